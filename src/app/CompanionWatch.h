#pragma once

#include <QObject>
#include <QString>

#include <atomic>

class QDBusServiceWatcher;
class SessionBus;

// Whether anyone hears the announcements: watches who owns the companion's bus name and whether
// the session bus is there at all. When a call is announced and nobody listens, that is said once
// (one log entry and a note for the status line), not once per call, and said again only after a
// companion appeared and went away. Losing the session bus is said when it happens, and its
// return too: the watch then starts again on the new connection.
class CompanionWatch final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CompanionWatch)
public:
    // Watches on `bus`, which must outlive it.
    explicit CompanionWatch(SessionBus &bus, QObject *parent = nullptr);
    ~CompanionWatch() override;

    // After each announcement, from any thread (the capture thread). Never waits: while a companion
    // listens, or once the trouble has been said, it is one atomic load; otherwise at most one
    // look is queued to this object's thread, however many calls arrive meanwhile.
    void callAnnounced();

    // The trouble as the status line should show it; empty while a companion listens.
    [[nodiscard]] QString troubleText() const { return m_troubleText; }

    [[nodiscard]] static QString companionAbsentText();
    [[nodiscard]] static QString noSessionBusText();
    [[nodiscard]] static QString sessionBusLostText();

signals:
    // A sentence for the log, on this object's thread.
    void troubleDetected(const QString &entry);
    void troubleTextChanged(const QString &text);

private:
    enum class Owner { Unknown, Present, Absent };

    void lookAfterCall();
    void start();
    void evaluate();
    void ownerAppeared();
    void ownerGone();
    void busLost();
    void busBack();
    void say(const QString &text);
    void setTroubleText(const QString &text);

    // True while nothing needs saying after a call: a companion listens, or the trouble was said.
    std::atomic<bool> m_quiet{false};
    std::atomic<bool> m_lookQueued{false};

    // Main thread only from here.
    bool m_started = false;
    bool m_busMissing = false;
    bool m_said = false;
    bool m_callWhileUnknown = false;
    Owner m_owner = Owner::Unknown;
    SessionBus &m_bus;
    QDBusServiceWatcher *m_watcher = nullptr;
    QString m_troubleText;
};
