#include "AppController.h"

#include "CallDetection.h"
#include "CallNotification.h"
#include "CompanionChannel.h"
#include "CompanionWatch.h"
#include "PhoneFormatter.h"
#include "QVL_Localization.h"
#include "QVL_LogEntryText.h"
#include "QVL_LogSink.h"
#include "QVL_NSKeyedUnarchiveFromDataTransformer.h"
#include "QVL_NSStringAdditions.h"
#include "QVL_Preferences.h"
#include "QVL_SleepWatcher.h"
#include "QVL_UserDefaults.h"
#include "SessionBus.h"

#include <QDateTime>
#include <QMetaProperty>
#include <QMutexLocker>
#include <QStringList>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <mutex>

namespace {

// How many bus messages a saved capture's reading lets wait before it waits itself: enough to keep
// the bus busy, far short of the queue's limit, so that reading a file does not fill the queue's
// memory.
constexpr int busQueueForFileReading = 1024;
// As long as the bus daemon is given before it is said not to answer.
constexpr int busWaitForRoomMs = 3000;

} // namespace

using QVL_Localization::localizedString;

AppController::AppController(QObject *parent)
    : QObject(parent)
    , m_sessionBus(std::make_unique<SessionBus>())
    , m_notification(std::make_unique<CallNotification>(m_sessionBus.get()))
    , m_companionWatch(std::make_unique<CompanionWatch>(*m_sessionBus)) {
    connect(m_companionWatch.get(), &CompanionWatch::troubleDetected, this,
            qOverload<const QString &>(&AppController::log));
    connect(m_sessionBus.get(), &SessionBus::said, this, qOverload<const QString &>(&AppController::log));
    // Connected from the start, so that the first call is not held up by it; announcements wait in
    // the link's bounded queue while there is no bus.
    m_sessionBus->start();
}

AppController::~AppController() = default;

QList<QPair<QString, QVariant>> AppController::registeredDefaults() {
    return QVL_Preferences::registeredDefaults();
}

void AppController::initialize() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Registered for the life of the process, so the registry may keep it.
        static QVL_NSKeyedUnarchiveFromDataTransformer transformer;
        QVL_NSKeyedUnarchiveFromDataTransformer::setValueTransformer(
            &transformer, QStringLiteral("QVL_NSKeyedUnarchiveFromDataTransformer"));

        QVL_Preferences::registerDefaults();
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
        connect(m_sniffer, &QVL_Sniffer::framesDropped, this,
                [this](const QVL_Sniffer::Statistics &statistics) {
                    log(QVL_Sniffer::droppedFramesText(statistics));
                });
        connect(m_sniffer, &QVL_Sniffer::streamMessagesLost, this,
                qOverload<const QString &>(&AppController::log));
    }

    setShouldLog(QVL_Preferences::shouldLog());
    setWatchesSipOverTcp(QVL_Preferences::watchSIPOverTCP());

    emit mainWindowWanted();

    if (QVL_Preferences::firstRun()) {
        emit prefsWindowWanted();
        // Never written by the program over a damaged file: that would put the user's file aside
        // before they changed anything.
        if (!QVL_UserDefaults::preferencesFileIsDamaged())
            QVL_Preferences::setFirstRun(false);
    }

    connect(QVL_UserDefaults::changeNotifier(), &QVL_UserDefaultsNotifier::defaultChanged, this,
            &AppController::defaultChanged);

    log(localizedString("Talvenna SIP Monitor launched."));

    logPreferencesProblems();
    connect(QVL_UserDefaults::changeNotifier(), &QVL_UserDefaultsNotifier::problemsReported, this,
            &AppController::logPreferencesProblems);

    if (!m_skipsStartOnLaunch && QVL_Preferences::startOnLaunch())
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
    // A saved capture does not depend on the network: it reads on through sleep, and is never
    // turned into a live capture on waking.
    setWasConnected(m_sniffer && m_sniffer->isSniffing() && !m_sniffer->captureReadsFile());
    if (wasConnected())
        m_sniffer->capture();
}

void AppController::systemDidWake() {
    if (wasConnected())
        scheduleCapture();
}

void AppController::defaultChanged(const QString &key) {
    const std::optional<QVL_Preferences::Key> changed = QVL_Preferences::keyNamed(key);
    if (changed == QVL_Preferences::Key::shouldLog)
        setShouldLog(QVL_Preferences::shouldLog());
    else if (changed == QVL_Preferences::Key::watchSIPOverTCP)
        setWatchesSipOverTcp(QVL_Preferences::watchSIPOverTCP());
    // The copy is made here, on the main thread, so that the next INVITE finds it ready.
    m_settings.refresh();
}

void AppController::setDeviceNameTextField(QObject *field) {
    if (m_deviceNameTextField)
        disconnect(m_deviceNameTextField, nullptr, this, nullptr);
    m_deviceNameTextField = field;
    {
        QMutexLocker locker(&m_deviceNameLock);
        m_hasDeviceNameField = field != nullptr;
        m_deviceName = field ? field->property("text").toString() : QString();
    }
    if (!field)
        return;
    // The capture thread may never touch the field, so it reads this copy instead.
    const QMetaProperty text = field->metaObject()->property(field->metaObject()->indexOfProperty("text"));
    if (text.hasNotifySignal())
        connect(field, text.notifySignal(), this,
                metaObject()->method(metaObject()->indexOfSlot("deviceNameFieldChanged()")));
    connect(field, &QObject::destroyed, this, [this] {
        QMutexLocker locker(&m_deviceNameLock);
        m_hasDeviceNameField = false;
    });
}

void AppController::deviceNameFieldChanged() {
    if (!m_deviceNameTextField)
        return;
    const QString text = m_deviceNameTextField->property("text").toString();
    QMutexLocker locker(&m_deviceNameLock);
    m_deviceName = text;
}

QString AppController::deviceName() const {
    {
        QMutexLocker locker(&m_deviceNameLock);
        if (m_hasDeviceNameField)
            return m_deviceName;
    }
    return m_settings.current()->deviceName;
}

void AppController::logPreferencesProblems() {
    const QStringList problems = QVL_UserDefaults::takeReportedProblems();
    for (const QString &problem : problems)
        log(problem);
}

void AppController::log(const QString &text) {
    log(QVL_LogEntryText::Entry{text, {}, true, QVL_LogEntryText::Kind::message});
}

void AppController::log(const QVL_LogEntryText::Entry &entry) {
    if (m_logTextView) {
        m_logTextView->logEntry(entry);
    } else if (m_printsLog) {
        QMutexLocker locker(&m_printLock);
        const QByteArray text = QVL_LogEntryText::entryText(entry, QDateTime::currentDateTime()).toUtf8();
        std::fwrite(text.constData(), 1, std::size_t(text.size()), stdout);
        std::fflush(stdout);
    }
}

void AppController::toggleControls(bool idle) {
    Q_UNUSED(idle);
}

void AppController::parsePacketString(const QString &packetString) {
    if (CallDetection::isSipDatagramText(packetString))
        examineSipMessage(packetString);
}

void AppController::parseStreamMessageString(const QString &messageString) {
    // Only while watching: a message reassembled before the preference was switched off is not
    // examined after it.
    if (watchesSipOverTcp() && CallDetection::isSipStreamMessageText(messageString))
        examineSipMessage(messageString);
}

void AppController::examineSipMessage(const QString &packetString) {
    // A call is announced before anything is logged: the log entries that belong before the
    // announcement (the datagram itself, when logging is on) are made right after it, still in
    // their order. The datagram is outside text, shown as it came.
    const bool logDatagram = shouldLog();
    const auto logDatagramNow = [&] {
        if (logDatagram)
            log(QVL_LogEntryText::outsideText(packetString));
    };
    if (!CallDetection::isInviteText(packetString))
        return logDatagramNow();

    const CallDetection::Invite invite = CallDetection::readInvite(packetString);
    const std::shared_ptr<const DetectionSettings> settings = m_settings.current();
    const bool preferAsserted = (invite.assertedIdentity || invite.remotePartyID) && !invite.withheld &&
                                settings->preferAssertedIdentity;
    const CallDetection::Caller caller = CallDetection::callerOf(invite, preferAsserted);
    const QString &extensions = settings->extensionName;
    const auto isOwn = [&](const std::optional<QString> &number) {
        return number && CallDetection::isOwnExtension(*number, extensions);
    };
    if (isOwn(caller.number) || (invite.from.number && isOwn(CallDetection::cleanText(*invite.from.number))))
        return logDatagramNow(); // the user's own call: not logged, not announced, not remembered

    if (invite.refusal) {
        // A phone answers it with an error and never rings, and it names no call to remember.
        logDatagramNow();
        log(QVL_LogEntryText::Entry{
            QVL_Localization::localizedString("Not announced: a SIP INVITE that a phone would refuse (%@)."),
            {*invite.refusal}});
        return;
    }

    const auto now = std::chrono::steady_clock::now();
    if (invite.toHasTag) {
        m_recentCallIDs.seen(*invite.callID, now);
        logDatagramNow();
        // The caller's number and name are outside values: filled in as they are, never unescaped.
        log(QVL_LogEntryText::Entry{
            QVL_Localization::localizedString(
                "Not announced: SIP INVITE from \"%@\" (\"%@\") within a call already under way."),
            {caller.number.value_or(QString()), caller.name}});
        return;
    }
    if (const std::optional<QString> source = CallDetection::sourceAddress(packetString);
        source && m_ownAddresses.contains(*source, now) && settings->ignoreOutgoingCalls) {
        logDatagramNow();
        if (!m_recentCallIDs.seen(*invite.callID, now))
            log(QVL_LogEntryText::Entry{
                QVL_Localization::localizedString(
                    "Not announced: SIP INVITE sent by this computer (%@), a call you make."),
                {*source}});
        return;
    }

    const bool repeated = m_recentCallIDs.seen(*invite.callID, now);
    if (caller.number && !repeated) {
        m_invite = InviteContext{packetString, invite.callID};
        incomingCallDetected(*caller.number, caller.name);
        m_invite.reset();
        m_callsDetected.fetch_add(1, std::memory_order_relaxed);
        logDatagramNow();
        // The caller's number and name are outside values: never unescaped, shown as they came.
        log(QVL_LogEntryText::Entry{
            QVL_Localization::localizedString("Detected incoming SIP call from \"%@\" (\"%@\")."),
            {*caller.number, caller.name},
            true,
            QVL_LogEntryText::Kind::detection});
    } else {
        logDatagramNow();
    }
}

void AppController::packetNotUnderstood(const char *reason, const QString &frameText) {
    if (!shouldLog())
        return;
    // The frame's bytes are outside text: shown as they came, never unescaped.
    log(QVL_LogEntryText::Entry{
        QVL_Localization::localizedString(
            "Not read: a frame holding \"SIP/2\" that this program cannot decode (%@), so a call in it "
            "would be missed:\n%@"),
        {QVL_Localization::localizedString(reason), frameText}});
}

void AppController::incomingCallDetected(const QString &number, const QString &name) {
    const std::shared_ptr<const DetectionSettings> settings = m_settings.current();
    QString announced = CallDetection::cleanText(number);
    // Prefixes and formats are for numbers a phone dials, not for "anonymous" or a user name.
    if (CallDetection::looksDialled(announced)) {
        if (!settings->stripPrefix.isEmpty())
            announced = QVL_NSStringAdditions::deprefixCaseInsensitive(announced, settings->stripPrefix);
        announced.prepend(settings->addPrefix);
        if (settings->formatPhoneNumbers && settings->phoneFormats)
            announced = PhoneFormatter::formatPhoneNumber(announced, *settings->phoneFormats);
        announced = CallDetection::cleanText(announced);
    }
    const QString shownName = CallDetection::cleanText(name);
    const QString device = CallDetection::cleanText(deviceName());
    // Read once for the call: the bus wait and the call's record both need it.
    const QVL_Sniffer *sniffer = m_sniffer.data();
    const QVL_Sniffer::Source source = sniffer ? sniffer->captureSource() : QVL_Sniffer::Source{};
    // A saved capture is read as fast as the disk gives it, far faster than the bus daemon takes
    // announcements: its reading waits for the bus rather than dropping calls. Live traffic never
    // waits (the helper's buffer would overflow) and no real line rings that fast.
    if (source.isFile && QThread::currentThread() != thread())
        m_sessionBus->waitForQueueBelow(busQueueForFileReading, busWaitForRoomMs);
    CompanionChannel::callDetected(*m_sessionBus, announced, shownName, device);
    m_companionWatch->callAnnounced();
    if (settings->showNotification)
        m_notification->show(shownName, announced);
    emit callAnnounced(announced, shownName);
    tellCallListeners(number, announced, shownName, device, source);
}

void AppController::updateLoggingHighlightWithMyAddress(const QString &address) {
    if (!m_logTextView)
        return;
    // An IPv6 address stands in brackets in the packet texts that are logged (they carry a port).
    const QString written = address.contains(QLatin1Char(':')) && !address.startsWith(QLatin1Char('['))
                                ? QStringLiteral("[%1]").arg(address)
                                : address;
    m_logTextView->setHighlight1Key(QStringLiteral("(") + written);
    m_logTextView->setHighlight2Key(QString(QChar(0x2192)) + QLatin1Char(' ') + written);
}

QString AppController::formatPhoneNumber(const QString &number) const {
    // The copy is made anew after every change, so an edit in the preferences window applies to
    // the next call.
    const std::shared_ptr<const DetectionSettings> settings = m_settings.current();
    if (!settings->phoneFormats)
        return number;
    return PhoneFormatter::formatPhoneNumber(number, *settings->phoneFormats);
}

std::optional<QString> AppController::formatPhoneNumber(const QString &number, const QString &withFormat) {
    return PhoneFormatter::formatPhoneNumber(number, withFormat);
}
