#include "AppController.h"

#include "QVL_Localization.h"
#include "QVL_LoggingScrollView.h"
#include "QVL_NSColorAdditions.h"
#include "QVL_NSKeyedUnarchiveFromDataTransformer.h"
#include "QVL_SleepWatcher.h"
#include "QVL_UserDefaults.h"

#include <QDateTime>
#include <QLineEdit>
#include <QMutexLocker>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <mutex>

using QVL_Localization::localizedString;

AppController::AppController(QObject *parent)
    : QObject(parent) {}

AppController::~AppController() = default;

QList<QPair<QString, QVariant>> AppController::registeredDefaults() {
    using QVL_NSColorAdditions::archivedData;
    return {
        {QStringLiteral("firstRun"), true},
        {QStringLiteral("deviceName"), localizedString("My SIP Device")},
        {QStringLiteral("extensionName"), QString()},
        {QStringLiteral("networkInterface"), QStringLiteral("en1")},
        {QStringLiteral("shouldLog"), false},
        {QStringLiteral("highlight1Color"), archivedData(QVL_LoggingScrollView::defaultHighlight1Color())},
        {QStringLiteral("highlight1ErrorColor"),
         archivedData(QVL_LoggingScrollView::defaultHighlight1ErrorColor())},
        {QStringLiteral("highlight2Color"), archivedData(QVL_LoggingScrollView::defaultHighlight2Color())},
        {QStringLiteral("highlight2ErrorColor"),
         archivedData(QVL_LoggingScrollView::defaultHighlight2ErrorColor())},
        {QStringLiteral("errorColor"), archivedData(QVL_LoggingScrollView::defaultErrorColor())},
        {QStringLiteral("startOnLaunch"), false},
        {QStringLiteral("stripPrefix"), QString()},
        {QStringLiteral("addPrefix"), QString()},
        {QStringLiteral("formatPhoneNumbers"), false},
        // Beyond the fourteen: the phone formats have no address book to come from on Linux,
        // and the desktop notification can be switched off.
        {QStringLiteral("phoneFormats"),
         QStringList{QStringLiteral("(###) ###-####"), QStringLiteral("1 (###) ###-####"),
                     QStringLiteral("+1 (###) ###-####")}},
        {QStringLiteral("showNotification"), true},
        // The call history and what runs for each call.
        {QStringLiteral("historyRetentionDays"), 365},
        {QStringLiteral("callActionCommand"), QStringList()},
        {QStringLiteral("callActionTimeout"), 10},
        {QStringLiteral("callActionURL"), QString()},
    };
}

void AppController::initialize() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Registered for the life of the process, so the registry may keep it.
        static QVL_NSKeyedUnarchiveFromDataTransformer transformer;
        QVL_NSKeyedUnarchiveFromDataTransformer::setValueTransformer(
            &transformer, QStringLiteral("QVL_NSKeyedUnarchiveFromDataTransformer"));

        QVariantMap defaults;
        for (const auto &[key, value] : registeredDefaults())
            defaults.insert(key, value);
        QVL_UserDefaults::registerDefaults(defaults);
    });
}

void AppController::awakeFromNib() {
    m_sleepWatcher = std::make_unique<QVL_SleepWatcher>(m_systemBus.value_or(QDBusConnection::systemBus()));
    connect(m_sleepWatcher.get(), &QVL_SleepWatcher::systemWillSleep, this, &AppController::systemWillSleep);
    connect(m_sleepWatcher.get(), &QVL_SleepWatcher::systemDidWake, this, &AppController::systemDidWake);
    if (m_sniffer) {
        // Holding the inhibitor while capturing lets the system wait for the stop before it sleeps.
        connect(m_sniffer, &QVL_Sniffer::sniffingChanged, m_sleepWatcher.get(),
                &QVL_SleepWatcher::setCapturing);
        m_sleepWatcher->setCapturing(m_sniffer->isSniffing());
    }

    setShouldLog(QVL_UserDefaults::readBoolDefault(QStringLiteral("shouldLog")));

    if (m_mainWindow) {
        m_mainWindow->show();
        m_mainWindow->raise();
        m_mainWindow->activateWindow();
    }

    if (QVL_UserDefaults::readBoolDefault(QStringLiteral("firstRun"))) {
        if (m_prefsWindow) {
            m_prefsWindow->show();
            m_prefsWindow->raise();
            m_prefsWindow->activateWindow();
        }
        QVL_UserDefaults::writeBoolDefault(false, QStringLiteral("firstRun"));
    }

    connect(QVL_UserDefaults::changeNotifier(), &QVL_UserDefaultsNotifier::defaultChanged, this,
            &AppController::defaultChanged);

    log(localizedString("Talvenna SIP Monitor launched."));

    if (!m_skipsStartOnLaunch && QVL_UserDefaults::readBoolDefault(QStringLiteral("startOnLaunch")))
        scheduleCapture();
}

void AppController::scheduleCapture() {
    // Precise: a coarse timer may fire a little before the second is up.
    QTimer::singleShot(1000, Qt::PreciseTimer, this, [this] {
        if (m_sniffer)
            m_sniffer->capture();
    });
}

void AppController::systemWillSleep() {
    setWasConnected(m_sniffer && m_sniffer->isSniffing());
    if (wasConnected())
        m_sniffer->capture();
}

void AppController::systemDidWake() {
    if (wasConnected())
        scheduleCapture();
}

void AppController::defaultChanged(const QString &key) {
    if (key == QLatin1String("shouldLog"))
        setShouldLog(QVL_UserDefaults::readBoolDefault(QStringLiteral("shouldLog")));
}

void AppController::setDeviceNameTextField(QLineEdit *field) {
    m_deviceNameTextField = field;
    {
        QMutexLocker locker(&m_deviceNameLock);
        m_hasDeviceNameField = field != nullptr;
        m_deviceName = field ? field->text() : QString();
    }
    if (!field)
        return;
    // The capture thread may never touch the widget, so it reads this copy instead.
    connect(field, &QLineEdit::textChanged, this, [this](const QString &text) {
        QMutexLocker locker(&m_deviceNameLock);
        m_deviceName = text;
    });
    connect(field, &QObject::destroyed, this, [this] {
        QMutexLocker locker(&m_deviceNameLock);
        m_hasDeviceNameField = false;
    });
}

QString AppController::deviceName() const {
    {
        QMutexLocker locker(&m_deviceNameLock);
        if (m_hasDeviceNameField)
            return m_deviceName;
    }
    return QVL_UserDefaults::readDefault(QStringLiteral("deviceName")).toString();
}

void AppController::log(const QString &text) {
    if (m_logTextView) {
        m_logTextView->logEntry(text, true);
    } else if (m_printsLog) {
        QMutexLocker locker(&m_printLock);
        const QByteArray entry =
            QVL_LoggingScrollView::entryText(text, true, QDateTime::currentDateTime()).toUtf8();
        std::fwrite(entry.constData(), 1, std::size_t(entry.size()), stdout);
        std::fflush(stdout);
    }
}

void AppController::toggleControls(bool idle) {
    Q_UNUSED(idle);
}
