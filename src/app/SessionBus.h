#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

// The monitor's link to the session bus, and the one way out for what it sends there (the
// companion's announcements, the monitor's own signal, desktop notifications).
//
// Sending never waits: messages go into a queue of bounded length and leave from a thread of
// their own. The bus daemon is given only so much that it has not yet read (a round trip to it
// after every few messages says how far it has got), so a daemon that stops reading (stopped,
// hung) holds a bounded number of messages, not an ever-growing outgoing buffer; when the queue
// is full, the oldest waiting message is dropped, counted and said. When the bus is lost, that is
// said, the queue keeps the newest messages, and the bus is connected to again as soon as it is
// back; whoever registered objects or watches on it is told to do so again.
class SessionBus final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SessionBus)
public:
    struct Limits {
        // Messages waiting to leave; beyond this the oldest is dropped. A few MiB at most, and
        // room for a saved capture's calls read faster than any phone line rings.
        int queued = 8192;
        // Messages sent that the bus daemon has not yet been seen to read.
        int unread = 1024;
        // A round trip is made after this many messages.
        int batch = 64;
        // A daemon that has read nothing for this long is said not to answer.
        int silenceMs = 3000;
        // How often the connection is looked at (lost? back?) and drops are said.
        int watchMs = 1000;
        // At most one sentence about drops in this time while they go on.
        int dropReportMs = 10000;
    };

    explicit SessionBus(QObject *parent = nullptr);
    // Waits for nothing that is still queued: what has not left is dropped with the object.
    ~SessionBus() override;

    // Any time, from this object's thread.
    void setLimits(const Limits &limits);
    // Connects to the session bus, on the calling thread, and starts the sending thread. False
    // when there is no session bus now; it is then looked for again at every watch.
    bool start();

    // The current connection; not connected while the bus is lost (or was never found).
    [[nodiscard]] QDBusConnection connection() const;
    [[nodiscard]] bool isConnected() const { return m_connected.load(std::memory_order_acquire); }
    // Whether it was ever connected: a bus missing now was then lost, not absent from the start.
    [[nodiscard]] bool wasEverConnected() const { return m_everConnected.load(std::memory_order_acquire); }

    using ReplyHandler = std::function<void(const QDBusMessage &reply)>;
    // From any thread, without waiting. With a handler, the message is a call whose reply (or
    // error) is handed to it on this object's thread; without, no reply is asked for.
    void post(const QDBusMessage &message, ReplyHandler onReply = {});

    // For a sender that can afford to wait (a saved capture being read, never live traffic): until
    // fewer than `length` messages wait in the queue (at most the queue's limit), as long as the
    // daemon keeps reading, at most `timeoutMs`. A short length keeps such a sender from filling
    // the queue and its memory. Once a wait has run out, later ones return at once until the
    // daemon reads again, so a stopped daemon costs one wait, not one per message. Never from the
    // sending thread. True when the queue is that short.
    bool waitForQueueBelow(int length, int timeoutMs);

    // Until every message posted so far has been read by the bus daemon, at most `timeoutMs`: for
    // a program about to end. True when they all were.
    bool waitUntilSent(int timeoutMs);

    // Messages dropped since start (queue full), and waiting now.
    [[nodiscard]] quint64 droppedCount() const;
    [[nodiscard]] int waitingCount() const;

    // The session bus's address as the environment gives it now; empty when there is none.
    [[nodiscard]] static QString address();
    // A new connection named `name` to the session bus at address(); not connected without one.
    [[nodiscard]] static QDBusConnection openConnection(const QString &name);

    [[nodiscard]] static QString lostText();
    [[nodiscard]] static QString backText();
    [[nodiscard]] static QString silentText(int kept);
    [[nodiscard]] static QString droppedText(quint64 count, int kept);

signals:
    // On this object's thread. The connection came back after it was lost: objects, names and
    // watches must be registered on connection() again.
    void reconnected();
    // The connection was lost.
    void lost();
    // A sentence for the log.
    void said(const QString &entry);

private:
    class Sender;
    struct Item {
        QDBusMessage message;
        ReplyHandler onReply;
    };

    Limits m_limits; // read and written on the sending thread once it runs
    std::atomic<int> m_queueLimit{Limits{}.queued};
    mutable QMutex m_lock;
    QDBusConnection m_connection{QString()}; // under m_lock
    QString m_connectionName;                // under m_lock
    std::deque<Item> m_queue;                // under m_lock
    quint64 m_dropped = 0;                   // under m_lock
    quint64 m_droppedUnsaid = 0;             // under m_lock
    quint64 m_unread = 0;                    // under m_lock: sent, not yet seen read by the daemon
    QWaitCondition m_allRead;
    QWaitCondition m_roomMade;     // a waiting message left the queue
    bool m_roomWaitRanOut = false; // under m_lock
    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_everConnected{false};
    std::atomic<bool> m_drainQueued{false};
    QThread m_thread;
    Sender *m_sender = nullptr; // lives on m_thread
    int m_connectionSerial = 0;

    friend class Sender;
};
