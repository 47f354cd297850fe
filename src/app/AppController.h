#pragma once

#include <QDBusConnection>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringView>
#include <QVariant>

#include "DetectionSettings.h"
#include "OwnAddresses.h"
#include "QVL_CaptureRecord.h"
#include "QVL_LogEntryText.h"
#include "QVL_Sniffer.h"
#include "QVL_SnifferDelegate.h"
#include "RecentCallIDs.h"

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

class CallListener;
class CallNotification;
class CompanionWatch;
class QVL_LogSink;
class QVL_SleepWatcher;
class SessionBus;

// Ties the call monitor together: start-up, the preference keys, the log entry point, and (on
// the capture thread) SIP call detection and the announcement to the companion application.
// Headless: it knows no widget. The window layer shows the windows it asks for and hands it the
// log view as a QVL_LogSink.
class AppController final : public QObject, public QVL_SnifferDelegate {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AppController)
public:
    explicit AppController(QObject *parent = nullptr);
    ~AppController() override;

    // First stage of start-up: registers the colour transformer and the preference defaults.
    // Runs once per process however often it is called.
    static void initialize();
    // The registered defaults (the table of QVL_Preferences), in their order of registration.
    [[nodiscard]] static QList<QPair<QString, QVariant>> registeredDefaults();

    // Second stage of start-up, once the references are set: asks for the main window, and on
    // the first run for the preferences window too, then logs the launch.
    void awakeFromNib();
    // The bus the sleep and wake announcements come from: the system bus unless set (tests).
    // Set before awakeFromNib().
    void setSystemBus(const QDBusConnection &bus) { m_systemBus = bus; }

    // The system's sleep and wake announcements: capture stops before sleep and starts again
    // one second after wake when it was running.
    void systemWillSleep();
    void systemDidWake();

    [[nodiscard]] bool shouldLog() const { return m_shouldLog.load(std::memory_order_relaxed); }
    void setShouldLog(bool value) { m_shouldLog.store(value, std::memory_order_relaxed); }
    [[nodiscard]] bool wasConnected() const { return m_wasConnected; }
    void setWasConnected(bool value) { m_wasConnected = value; }
    // The device-name field: any object with a `text` property that notifies its changes (the
    // preferences window's line edit). None: the `deviceName` preference is read instead.
    void setDeviceNameTextField(QObject *field);
    // Set once at assembly; lives as long as the application (the capture thread logs through it).
    [[nodiscard]] QVL_LogSink *logTextView() const { return m_logTextView; }
    void setLogTextView(QVL_LogSink *view) { m_logTextView = view; }
    [[nodiscard]] QVL_Sniffer *sniffer() const { return m_sniffer; }
    void setSniffer(QVL_Sniffer *sniffer) { m_sniffer = sniffer; }
    // Without a log view, entries go to standard output exactly as the view would show them:
    // for the headless monitor. Set before anything is logged.
    void setPrintsLogToStandardOutput(bool print) { m_printsLog = print; }
    // The command line starts its own capture: start on launch, which toggles capture a second
    // later, would stop it. Set before awakeFromNib().
    void setSkipsStartOnLaunch(bool skip) { m_skipsStartOnLaunch = skip; }

    // The device-name field's current text, safe to read from the capture thread: the field is
    // mirrored on the main thread whenever it changes. Without a field, the `deviceName` preference.
    [[nodiscard]] QString deviceName() const;

    // Calls detected (and announced) since start; callable from any thread.
    [[nodiscard]] qint64 callsDetected() const { return m_callsDetected.load(std::memory_order_relaxed); }

    // One date-stamped line in the log; callable from any thread.
    void log(const QString &text);
    // An entry with outside values, shown as they came (see QVL_LogEntryText).
    void log(const QVL_LogEntryText::Entry &entry);
    // What went wrong with the preferences files, said in the log.
    void logPreferencesProblems();
    void toggleControls(bool idle) override;

    // Told of every announced call on the capture thread (history, actions, the bus signal).
    // Not owned; add before capture starts, keep until the capture controller is gone.
    void addCallListener(CallListener *listener) { m_callListeners.push_back(listener); }

    // Call detection, on the capture thread.
    void parsePacket(const QVL_SnifferPacket &packet) override;
    void parsePacketString(const QString &packetString) override;
    // With logging on, says why a frame holding "SIP/2" could not be read.
    void packetNotUnderstood(const char *reason, const QString &frameText) override;
    // A whole SIP message of a TCP stream, examined as a datagram's text is.
    void parseStreamMessageString(const QString &messageString) override;
    // Call detection reads nothing but SIP datagram texts (and the messages of TCP streams, which
    // the capture thread reassembles itself), so the capture thread may skip every other frame
    // on its raw bytes.
    [[nodiscard]] bool examinesOnlySipDatagramTexts() const override { return true; }
    // Mirror of the `watchSIPOverTCP` preference.
    [[nodiscard]] bool watchesSipOverTcp() const override {
        return m_watchesSipOverTcp.load(std::memory_order_relaxed);
    }
    void setWatchesSipOverTcp(bool value) { m_watchesSipOverTcp.store(value, std::memory_order_relaxed); }
    void incomingCallDetected(const QString &number, const QString &name);
    // The desktop notification of each announced call.
    [[nodiscard]] CallNotification *callNotification() const { return m_notification.get(); }
    // The session bus link everything announced leaves through (see SessionBus).
    [[nodiscard]] SessionBus &sessionBus() const { return *m_sessionBus; }
    // Whether a companion hears the announcements; its trouble is logged and shown in the status line.
    [[nodiscard]] CompanionWatch *companionWatch() const { return m_companionWatch.get(); }
    void updateLoggingHighlightWithMyAddress(const QString &address) override;
    // The number in the formats of the `phoneFormats` preference (see PhoneFormatter).
    [[nodiscard]] QString formatPhoneNumber(const QString &number) const;
    [[nodiscard]] static std::optional<QString> formatPhoneNumber(const QString &number,
                                                                  const QString &withFormat);

signals:
    // A call was announced, with the number as announced and the caller's name as received.
    // Emitted on the capture thread.
    void callAnnounced(const QString &number, const QString &name);
    // awakeFromNib() wants the main window shown and brought forward.
    void mainWindowWanted();
    // awakeFromNib() on the first run wants the preferences window shown and brought forward.
    void prefsWindowWanted();

private slots:
    void deviceNameFieldChanged();

private:
    void defaultChanged(const QString &key);
    // capture: once, one second from now, on the main thread.
    void scheduleCapture();

    // What detection reads of the preferences for each INVITE, copied once per change.
    DetectionSettingsCache m_settings;

    // A SIP message (datagram or stream message) that passed the transport's own test.
    void examineSipMessage(const QString &text);

    std::atomic<bool> m_shouldLog{false};
    std::atomic<bool> m_watchesSipOverTcp{false};
    std::atomic<qint64> m_callsDetected{0};
    bool m_wasConnected = false;
    QPointer<QObject> m_deviceNameTextField;
    QVL_LogSink *m_logTextView = nullptr;
    QPointer<QVL_Sniffer> m_sniffer;
    bool m_printsLog = false;
    bool m_skipsStartOnLaunch = false;
    std::optional<QDBusConnection> m_systemBus;
    std::unique_ptr<QVL_SleepWatcher> m_sleepWatcher;
    // Before everything that sends through it, and gone after them.
    std::unique_ptr<SessionBus> m_sessionBus;
    std::unique_ptr<CallNotification> m_notification;
    std::unique_ptr<CompanionWatch> m_companionWatch;
    // Keeps printed entries whole and in the order log() was called, from any thread.
    QMutex m_printLock;

    mutable QMutex m_deviceNameLock;
    QString m_deviceName;
    bool m_hasDeviceNameField = false;

    // Touched only on the capture thread.
    RecentCallIDs m_recentCallIDs;
    OwnAddresses m_ownAddresses;

    // What the announcement's listeners are told beyond number and name; capture thread only.
    void tellCallListeners(const QString &headerNumber, const QString &number, const QString &name,
                           const QString &device, const QVL_Sniffer::Source &source);
    std::vector<CallListener *> m_callListeners;
    struct InviteContext {
        QStringView packetString;
        std::optional<QString> callID;
    };
    std::optional<InviteContext> m_invite;                 // while an INVITE is being announced
    std::optional<QVL_CaptureRecordHeader> m_packetHeader; // the packet being handled, if known
};
