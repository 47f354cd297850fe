/*
 * Shows the capture state and the last caller in the system tray. The setters change the stored
 * state and call update, which derives the icon, the capture item's text and the tool tip from it.
 * Clicks and menu choices only emit requests: the capture item does not change the state itself,
 * which waits for setCapturing.
 */
#include "TrayIcon.h"

#include "CallNotification.h"

#include <QAction>
#include <QDateTime>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace {

const QString kIconName = QStringLiteral("org.talvenna.SIPMonitor");
constexpr int kSizes[] = {16, 22, 24, 32, 48, 64};
// A name or number longer than this is cut in the tool tip; the log keeps it whole.
constexpr qsizetype kMaxShown = 64;

// The raw text is cut to twice the limit, 128 characters, before cleaning. That bounds the work on
// a very long name yet leaves spare characters for those the cleaning removes.
QString shown(const QString &text) {
    // Hidden characters out, markup escaped: the tool tip may be shown as rich text.
    QString clean = CallNotification::displayText(text.left(kMaxShown * 2));
    if (clean.size() > kMaxShown)
        clean = clean.left(kMaxShown) + QChar(0x2026);
    return clean;
}

} // namespace

QIcon TrayIcon::applicationIcon() {
    // Resources linked in from a static library may not register themselves; this has to come
    // before any :/icons path is read.
    Q_INIT_RESOURCE(icons);
    if (QIcon::hasThemeIcon(kIconName))
        return QIcon::fromTheme(kIconName);
    QIcon icon;
    for (const int size : kSizes)
        icon.addFile(QStringLiteral(":/icons/%1-%2.png").arg(kIconName).arg(size), QSize(size, size));
    return icon;
}

QIcon TrayIcon::stateIcon(bool capturing) {
    const QIcon base = applicationIcon();
    QIcon icon;
    for (const int size : kSizes) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        if (capturing) {
            painter.drawPixmap(0, 0, base.pixmap(size, size));
            // A green dot with a white rim in the lower right corner: capturing.
            const qreal dot = qMax<qreal>(6, size * 0.42);
            // At size 16 the dot is 6.72 wide and starts at 9.28, with a rim of 1; at 64 it is
            // 26.88 wide with a rim of 4.
            const QRectF rect(size - dot, size - dot, dot, dot);
            painter.setPen(QPen(Qt::white, qMax<qreal>(1, size / 16.0)));
            painter.setBrush(QColor(0x2e, 0xb8, 0x4b));
            painter.drawEllipse(rect.adjusted(0.5, 0.5, -0.5, -0.5));
        } else {
            painter.drawPixmap(0, 0, base.pixmap(QSize(size, size), QIcon::Disabled));
        }
        // Painting must be finished before the icon takes its copy of the pixmap.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

TrayIcon::TrayIcon(QObject *parent)
    : QObject(parent)
    , m_menu(std::make_unique<QMenu>())
    , m_tray(std::make_unique<QSystemTrayIcon>()) {
    m_menu->setObjectName(QStringLiteral("trayMenu"));
    m_show = m_menu->addAction(tr("Show Talvenna SIP Monitor"));
    m_show->setObjectName(QStringLiteral("trayShowAction"));
    // The text stays empty until update, at the end of the constructor, sets it from the state.
    m_capture = m_menu->addAction(QString());
    m_capture->setObjectName(QStringLiteral("trayCaptureAction"));
    m_menu->addSeparator();
    m_quit = m_menu->addAction(tr("Quit"));
    m_quit->setObjectName(QStringLiteral("trayQuitAction"));
    connect(m_show, &QAction::triggered, this, &TrayIcon::showWindowRequested);
    connect(m_capture, &QAction::triggered, this, &TrayIcon::captureRequested);
    connect(m_quit, &QAction::triggered, this, &TrayIcon::quitRequested);

    // The tray icon does not take ownership of the menu, which remains with this object.
    m_tray->setContextMenu(m_menu.get());
    connect(m_tray.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                    emit showWindowRequested();
            });
    update();
}

TrayIcon::~TrayIcon() {
    // The tray icon refers to the menu; it goes first.
    m_tray.reset();
}

void TrayIcon::show() {
    m_tray->show();
}

// The icon's own flag tells only that it was shown, and stays true when the desktop has no tray,
// so both are asked.
bool TrayIcon::isVisible() const {
    return m_tray->isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayIcon::setCapturing(bool capturing) {
    // An unchanged state returns early, which spares drawing the six pixmaps again.
    if (m_capturing == capturing)
        return;
    m_capturing = capturing;
    update();
}

void TrayIcon::setLastCaller(const QString &number, const QString &name) {
    const QString time = QLocale().toString(QTime::currentTime(), QLocale::ShortFormat);
    // The three texts are filled in by one arg call, so a "%1" inside a caller's name is not taken
    // for a placeholder. The time is that of this call and is fixed in the text.
    m_lastCaller = tr("Last call: %1 (%2) at %3").arg(shown(name), shown(number), time);
    update();
}

void TrayIcon::tellStillRunning() {
    if (m_toldStillRunning || !isVisible())
        return;
    // Set only once the message is really going out; a call made while the icon is not visible
    // leaves the notice for later.
    m_toldStillRunning = true;
    m_tray->showMessage(tr("Talvenna SIP Monitor"),
                        m_capturing ? tr("Still watching for calls here. Quit from this icon's menu.")
                                    : tr("Still running here. Quit from this icon's menu."),
                        stateIcon(m_capturing), 5000);
}

QString TrayIcon::toolTip() const {
    return m_tray->toolTip();
}

// Called again after each change of state, and once from the constructor, when there is no caller
// line yet.
void TrayIcon::update() {
    m_tray->setIcon(stateIcon(m_capturing));
    m_capture->setText(m_capturing ? tr("Stop Capture") : tr("Start Capture"));
    // Rich text, so that the escaped caller texts show as they were sent.
    QStringList lines{QStringLiteral("<b>Talvenna SIP Monitor</b>"),
                      m_capturing ? tr("Capturing") : tr("Not capturing")};
    if (!m_lastCaller.isEmpty())
        lines.append(m_lastCaller);
    m_tray->setToolTip(QStringLiteral("<qt>") + lines.join(QStringLiteral("<br>")) + QStringLiteral("</qt>"));
}
