#include "UserInterface.h"

#include "AppController.h"
#include "CallServices.h"
#include "CallsWindow.h"
#include "MainWindow.h"
#include "PreferencesWindow.h"
#include "QVL_LoggingScrollView.h"
#include "QVL_NSKeyedUnarchiveFromDataTransformer.h"
#include "QVL_PopUpButton.h"
#include "QVL_Sniffer.h"
#include "QVL_UserDefaults.h"

#include <QBoxLayout>
#include <QCloseEvent>
#include <QPushButton>
#include <QWidget>

UserInterface::UserInterface(QObject *parent)
    : QObject(parent)
    , m_mainWindow(std::make_unique<MainWindow>())
    , m_prefsWindow(std::make_unique<PreferencesWindow>())
    , m_appController(std::make_unique<AppController>())
    , m_callServices(std::make_unique<CallServices>(*m_appController))
    , m_callsWindow(std::make_unique<CallsWindow>(m_callServices->history()))
    , m_sniffer(std::make_unique<QVL_Sniffer>()) {
    CallsWindow::addTo(*m_mainWindow, *m_callsWindow, m_callServices->history());
    m_appController->setMainWindow(m_mainWindow.get());
    m_appController->setPrefsWindow(m_prefsWindow.get());
    m_appController->setDeviceNameTextField(m_prefsWindow->deviceNameTextField());
    m_appController->setLogTextView(m_mainWindow->logView());
    m_appController->setSniffer(m_sniffer.get());

    m_captureButton = new QPushButton(m_mainWindow.get());
    m_captureButton->setObjectName(QStringLiteral("captureButton"));
    m_mainWindow->captureControls()->addWidget(m_captureButton);
    m_sniffer->setDelegate(m_appController.get());
    m_sniffer->setCaptureButton(m_captureButton);
    connect(m_captureButton, &QPushButton::clicked, m_sniffer.get(), &QVL_Sniffer::capture);

    m_networkInterfacePopUpButton = new QVL_PopUpButton(m_mainWindow.get());
    m_networkInterfacePopUpButton->setObjectName(QStringLiteral("networkInterfacePopUpButton"));
    m_networkInterfacePopUpButton->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_mainWindow->captureControls()->insertWidget(m_mainWindow->captureControls()->indexOf(m_captureButton),
                                                  m_networkInterfacePopUpButton);
    m_sniffer->setNetworkInterfacePopUpButton(m_networkInterfacePopUpButton);
    connect(m_networkInterfacePopUpButton, &QComboBox::activated, m_sniffer.get(),
            [this] { m_sniffer->networkInterfaceChosen(m_networkInterfacePopUpButton); });

    connect(m_mainWindow.get(), &MainWindow::preferencesRequested, this, [this] {
        m_prefsWindow->show();
        m_prefsWindow->raise();
        m_prefsWindow->activateWindow();
    });

    for (const QString &key : PreferencesWindow::colorKeys())
        applyColor(key);
    connect(QVL_UserDefaults::changeNotifier(), &QVL_UserDefaultsNotifier::defaultChanged, this,
            [this](const QString &key) {
                if (PreferencesWindow::colorKeys().contains(key))
                    applyColor(key);
            });

    for (QWidget *window :
         {static_cast<QWidget *>(m_mainWindow.get()), static_cast<QWidget *>(m_prefsWindow.get())}) {
        QVL_UserDefaults::positionWindowOnLaunch(window);
        window->installEventFilter(this);
    }
}

UserInterface::~UserInterface() = default;

QVL_LoggingScrollView *UserInterface::logView() const {
    return m_mainWindow->logView();
}

void UserInterface::awake() {
    m_sniffer->awakeFromNib();
    m_appController->awakeFromNib();
    m_callServices->start();
}

bool UserInterface::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::Close) {
        if (auto *window = qobject_cast<QWidget *>(watched); window && window->isVisible())
            QVL_UserDefaults::saveWindowFrame(window);
    }
    return QObject::eventFilter(watched, event);
}

void UserInterface::applyColor(const QString &key) {
    QVL_NSKeyedUnarchiveFromDataTransformer transformer;
    const QVariant value = transformer.transformedValue(QVL_UserDefaults::readDefault(key));
    const std::optional<QColor> color = value.canConvert<QColor>() && value.value<QColor>().isValid()
                                            ? std::optional(value.value<QColor>())
                                            : std::nullopt;
    QVL_LoggingScrollView *view = logView();
    if (key == QLatin1String("highlight1Color"))
        view->setHighlight1Color(color);
    else if (key == QLatin1String("highlight1ErrorColor"))
        view->setHighlight1ErrorColor(color);
    else if (key == QLatin1String("highlight2Color"))
        view->setHighlight2Color(color);
    else if (key == QLatin1String("highlight2ErrorColor"))
        view->setHighlight2ErrorColor(color);
    else if (key == QLatin1String("errorColor"))
        view->setHighlightErrorColor(color);
}
