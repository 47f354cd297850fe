/*
 * Builds the window layer and wires it to the controller, the sniffer and the call services
 * through signals; awake() then starts the live parts in a second step. Later preference changes
 * arrive through one notifier and are dispatched by key to the log view or to the quit behaviour.
 * The tray icon, the presence of a tray and one preference together decide whether closing the
 * last window ends the application, and that answer is worked out afresh on a timer as well as on
 * changes.
 */
#include "UserInterface.h"

#include "AppController.h"
#include "CallNotification.h"
#include "CallServices.h"
#include "CallsPreferences.h"
#include "CallsWindow.h"
#include "CaptureStatus.h"
#include "MainWindow.h"
#include "PacketBrowser.h"
#include "PreferencesWindow.h"
#include "QVL_LoggingScrollView.h"
#include "QVL_PopUpButton.h"
#include "QVL_Preferences.h"
#include "QVL_Sniffer.h"
#include "QVL_SnifferControls.h"
#include "QVL_UserDefaults.h"
#include "QVL_WindowFrames.h"
#include "TrayIcon.h"

#include <QApplication>
#include <QBoxLayout>
#include <QClipboard>
#include <QCloseEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <climits>

// Members are built in the order the class declares them, and later ones rely on it: the call
// services take the controller by reference, the calls window takes the services' history, and the
// controls and status take the raw sniffer pointer. Moving a field in the class changes what
// exists at that moment, and also the order of destruction, which is the reverse.
UserInterface::UserInterface(QObject *parent)
    : QObject(parent)
    , m_mainWindow(std::make_unique<MainWindow>())
    , m_prefsWindow(std::make_unique<PreferencesWindow>())
    , m_appController(std::make_unique<AppController>())
    , m_callServices(std::make_unique<CallServices>(*m_appController))
    , m_callsWindow(std::make_unique<CallsWindow>(m_callServices->history()))
    , m_sniffer(std::make_unique<QVL_Sniffer>())
    , m_snifferControls(std::make_unique<QVL_SnifferControls>(m_sniffer.get()))
    , m_captureStatus(std::make_unique<CaptureStatus>(m_sniffer.get(), m_appController.get())) {
    const auto bringForward = [](QWidget *window) {
        window->show();
        window->raise();
        window->activateWindow();
    };
    // The flag and the tray are tested when the signal arrives, so setStartsInTray() still counts
    // after construction. With the flag set but no tray, the window is shown all the same.
    connect(m_appController.get(), &AppController::mainWindowWanted, this, [this, bringForward] {
        if (m_startsInTray && QSystemTrayIcon::isSystemTrayAvailable())
            return;
        bringForward(m_mainWindow.get());
    });
    connect(m_appController.get(), &AppController::prefsWindowWanted, this,
            [this, bringForward] { bringForward(m_prefsWindow.get()); });
    // A second start in this session asks this monitor to come forward, and ends.
    m_callServices->monitorBus().setHasWindow(true);
    connect(&m_callServices->monitorBus(), &MonitorBus::raiseRequested, this, &UserInterface::showMainWindow);
    CallsWindow::addTo(*m_mainWindow, *m_callsWindow, m_callServices->history());
    CallsPreferences::addTo(*m_prefsWindow);
    m_prefsWindow->fitToScreen();
    m_appController->setDeviceNameTextField(m_prefsWindow->deviceNameTextField());
    m_appController->setLogTextView(m_mainWindow->logView());
    m_appController->setSniffer(m_sniffer.get());

    m_captureButton = new QPushButton(m_mainWindow.get());
    m_captureButton->setObjectName(QStringLiteral("captureButton"));
    m_mainWindow->captureControls()->addWidget(m_captureButton);
    m_sniffer->setDelegate(m_appController.get());
    m_sniffer->setHasPacketTables(true);
    m_snifferControls->setCaptureButton(m_captureButton);

    m_networkInterfacePopUpButton = new QVL_PopUpButton(m_mainWindow.get());
    m_networkInterfacePopUpButton->setObjectName(QStringLiteral("networkInterfacePopUpButton"));
    m_networkInterfacePopUpButton->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // Inserting at the button's own index pushes the button one place on, so the pop-up lands
    // directly before it: with the button at 2, the pop-up takes 2 and the button moves to 3. The
    // button must therefore be in the layout already.
    m_mainWindow->captureControls()->insertWidget(m_mainWindow->captureControls()->indexOf(m_captureButton),
                                                  m_networkInterfacePopUpButton);
    m_snifferControls->setNetworkInterfacePopUpButton(m_networkInterfacePopUpButton);

    // The status line always says what the monitor is doing, so it is never a passing message. A
    // narrow window cuts it, so its tool tip holds all of it (dropped frames come at its end).
    const auto showStatus = [bar = m_mainWindow->statusBar()](const QString &text) {
        bar->showMessage(text);
        bar->setToolTip(text);
    };
    // Shown once by hand, because the connection below only brings changes made from now on.
    showStatus(m_captureStatus->text());
    // The status bar is the context object, so the connection ends with the bar whose raw pointer
    // the lambda holds.
    connect(m_captureStatus.get(), &CaptureStatus::textChanged, m_mainWindow->statusBar(), showStatus);

    connect(m_mainWindow.get(), &MainWindow::preferencesRequested, this,
            [this, bringForward] { bringForward(m_prefsWindow.get()); });

    // The stored colours and the entry limit are applied once here; the notifier connected below
    // reports only later changes.
    for (const QVL_Preferences::Key key : QVL_Preferences::keysOfType(QVL_Preferences::Type::archivedColor))
        applyColor(key);
    applyLogEntryLimit();
    connect(QVL_UserDefaults::changeNotifier(), &QVL_UserDefaultsNotifier::defaultChanged, this,
            [this](const QString &name) {
                const std::optional<QVL_Preferences::Key> key = QVL_Preferences::keyNamed(name);
                // Defaults that belong to no known preference are passed over.
                if (!key)
                    return;
                if (*key == QVL_Preferences::Key::keepRunningInTray)
                    updateQuitOnLastWindowClosed();
                else if (*key == QVL_Preferences::Key::logEntryLimit)
                    applyLogEntryLimit();
                else
                    applyColor(*key);
            });

    // The notification's "Copy Number" needs the clipboard, which only the window layer has.
    CallNotification *notification = m_appController->callNotification();
    notification->setOffersCopyNumber(true);
    connect(notification, &CallNotification::copyNumberRequested, this,
            [](const QString &number) { QGuiApplication::clipboard()->setText(number); });

    m_mainWindow->setWindowIcon(TrayIcon::applicationIcon());
    m_prefsWindow->setWindowIcon(TrayIcon::applicationIcon());
    // The icon is made even when no tray is there yet: a panel that starts after the monitor (both
    // started at login) takes it up when it comes. Whether closing the window quits follows the
    // tray's coming and going.
    createTrayIcon();
    // The tray's presence is polled every 5000 ms, so a tray that comes or goes changes the quit
    // setting within about five seconds.
    auto *trayWatch = new QTimer(this);
    connect(trayWatch, &QTimer::timeout, this, &UserInterface::updateQuitOnLastWindowClosed);
    trayWatch->start(5000);
    // keepsRunningInTray() is true only when the icon exists, so the pointer needs no test of its
    // own.
    connect(qApp, &QGuiApplication::lastWindowClosed, this, [this] {
        if (keepsRunningInTray())
            m_trayIcon->tellStillRunning();
    });

    for (QWidget *window :
         {static_cast<QWidget *>(m_mainWindow.get()), static_cast<QWidget *>(m_prefsWindow.get())}) {
        // The filter is what lets eventFilter() see the close event and store the frame that a
        // later launch can restore.
        QVL_WindowFrames::positionWindowOnLaunch(window);
        window->installEventFilter(this);
    }
}

// Defined here because unique_ptr needs complete types to delete its objects, and the header only
// forward-declares them.
UserInterface::~UserInterface() = default;

void UserInterface::createTrayIcon() {
    // A second call does nothing, so the signals are not connected twice.
    if (m_trayIcon)
        return;
    m_trayIcon = std::make_unique<TrayIcon>();
    // Sets the present state; sniffingChanged carries only what follows.
    m_trayIcon->setCapturing(m_sniffer->isSniffing());
    connect(m_sniffer.get(), &QVL_Sniffer::sniffingChanged, m_trayIcon.get(), &TrayIcon::setCapturing);
    // Emitted on the capture thread; the tray icon lives on the main thread.
    connect(m_appController.get(), &AppController::callAnnounced, m_trayIcon.get(), &TrayIcon::setLastCaller,
            Qt::QueuedConnection);
    connect(m_trayIcon.get(), &TrayIcon::showWindowRequested, this, &UserInterface::showMainWindow);
    connect(m_trayIcon.get(), &TrayIcon::captureRequested, m_sniffer.get(), &QVL_Sniffer::capture);
    connect(m_trayIcon.get(), &TrayIcon::quitRequested, qApp, [] {
        // Closing sends visible windows a close event, on which eventFilter() saves their frames.
        // The explicit quit is needed because closing the last window does not end the application
        // while keepsRunningInTray() holds.
        QApplication::closeAllWindows();
        QCoreApplication::quit();
    });
    m_trayIcon->show();
    updateQuitOnLastWindowClosed();
}

// All three conditions must hold at the moment of the call. With the preference on but no tray,
// the answer is false and closing the last window quits, so the monitor does not run on out of
// reach.
bool UserInterface::keepsRunningInTray() const {
    return m_trayIcon && QSystemTrayIcon::isSystemTrayAvailable() && QVL_Preferences::keepRunningInTray();
}

void UserInterface::updateQuitOnLastWindowClosed() {
    m_prefsWindow->setTrayAvailable(QSystemTrayIcon::isSystemTrayAvailable());
    QGuiApplication::setQuitOnLastWindowClosed(!keepsRunningInTray());
}

void UserInterface::showMainWindow() {
    m_mainWindow->show();
    // Only the minimised bit is cleared, so a window that was maximised as well comes back
    // maximised.
    m_mainWindow->setWindowState(m_mainWindow->windowState() & ~Qt::WindowMinimized);
    m_mainWindow->raise();
    m_mainWindow->activateWindow();
}

QVL_LoggingScrollView *UserInterface::logView() const {
    return m_mainWindow->logView();
}

void UserInterface::awake() {
    m_sniffer->awakeFromNib();
    // The packet tables exist once the sniffer has decided it keeps packets for them.
    if (QVL_PacketTables *tables = m_sniffer->packetTables(); tables && !m_packetBrowser) {
        // The test of m_packetBrowser keeps a repeated call from adding a second tab.
        m_packetBrowser = new PacketBrowser(*tables, m_mainWindow->tabs());
        m_mainWindow->tabs()->addTab(m_packetBrowser, tr("Packets"));
    }
    m_appController->awakeFromNib();
    // A monitor that only reads a saved capture leaves the session's one live monitor alone.
    m_callServices->start(!m_sniffer->captureFile());
}

// Runs before the window handles the event, while its frame can still be read. A hidden window's
// close event leaves the stored frame as it was, and passing on the base result lets the close go
// ahead.
bool UserInterface::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::Close) {
        if (auto *window = qobject_cast<QWidget *>(watched); window && window->isVisible())
            QVL_WindowFrames::saveWindowFrame(window);
    }
    return QObject::eventFilter(watched, event);
}

void UserInterface::applyLogEntryLimit() {
    // Clamped as a 64-bit value before the cast: 0 or a negative limit becomes 1, and 5000000000
    // becomes INT_MAX instead of wrapping.
    logView()->setMaximumEntryCount(int(std::clamp<qint64>(QVL_Preferences::logEntryLimit(), 1, INT_MAX)));
}

void UserInterface::applyColor(QVL_Preferences::Key key) {
    using Setter = void (QVL_LoggingScrollView::*)(const std::optional<QColor> &);
    // Maps each colour preference to its setter, built once on first use. A new colour key needs a
    // row here to have an effect.
    static const QHash<QVL_Preferences::Key, Setter> setters{
        {QVL_Preferences::Key::highlight1Color, &QVL_LoggingScrollView::setHighlight1Color},
        {QVL_Preferences::Key::highlight1ErrorColor, &QVL_LoggingScrollView::setHighlight1ErrorColor},
        {QVL_Preferences::Key::highlight2Color, &QVL_LoggingScrollView::setHighlight2Color},
        {QVL_Preferences::Key::highlight2ErrorColor, &QVL_LoggingScrollView::setHighlight2ErrorColor},
        {QVL_Preferences::Key::errorColor, &QVL_LoggingScrollView::setHighlightErrorColor},
        {QVL_Preferences::Key::detectionColor, &QVL_LoggingScrollView::setDetectionColor},
    };
    const auto setter = setters.constFind(key);
    // Keys without a setter are ignored; the notifier's last branch relies on this, as it passes
    // on every key it does not handle itself.
    if (setter != setters.constEnd())
        (logView()->*(*setter))(QVL_Preferences::readColor(key));
}
