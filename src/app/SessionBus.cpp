/*
 * Carries messages from any thread to the session bus through a bounded queue that a Sender drains
 * on its own thread. post() appends and wakes the Sender; drain() sends until the queue is empty
 * or too much is unread, and round trips to the daemon show how much it has read and reopen the
 * window. A timer on the same thread notices a lost connection, silence and drops, and reconnects.
 * m_lock guards the queue, the connection and the unread count, while the sending counters belong
 * to the Sender's thread alone.
 */
#include "SessionBus.h"

#include "QVL_Localization.h"

#include <QDBusPendingCallWatcher>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMetaObject>
#include <QTimer>

#include <algorithm>

using QVL_Localization::localizedString;

namespace {

QDBusMessage roundTrip() {
    return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                          QStringLiteral("/org/freedesktop/DBus"),
                                          QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId"));
}

} // namespace

QString SessionBus::address() {
    const QString named = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    if (!named.isEmpty())
        return named;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString socket = runtime + QStringLiteral("/bus");
    // The emptiness check matters because an unset variable would make this test "/bus" in the
    // root directory.
    if (!runtime.isEmpty() && QFileInfo::exists(socket))
        return QStringLiteral("unix:path=") + socket;
    return {};
}

QDBusConnection SessionBus::openConnection(const QString &name) {
    // By its address, read afresh each time: the bus library remembers the first session address
    // it saw, and a bus that came back may have a new one. Without an address there is nothing to
    // try (the library would start a bus of its own).
    const QString where = address();
    if (where.isEmpty())
        return QDBusConnection(name);
    return QDBusConnection::connectToBus(where, name);
}

// Everything that talks to the bus daemon, on the sending thread.
class SessionBus::Sender final : public QObject {
public:
    explicit Sender(SessionBus &bus)
        : m_bus(bus) {
        m_watch.setInterval(bus.m_limits.watchMs);
        QObject::connect(&m_watch, &QTimer::timeout, this, [this] { watch(); });
        m_sinceProgress.start();
        m_sinceDropReport.start();
    }

    void begin() { m_watch.start(); }
    void setWatchInterval(int ms) { m_watch.setInterval(ms); }

    void drain() {
        // Cleared before the queue is looked at: a post from now on queues another drain. Cleared
        // at the end instead, a message posted just after the last look would find the flag still
        // set and stay waiting.
        m_bus.m_drainQueued.store(false, std::memory_order_release);
        const Limits &limits = m_bus.m_limits;
        for (;;) {
            Item item;
            QDBusConnection connection{QString()};
            {
                QMutexLocker locker(&m_bus.m_lock);
                // The unread window is what bounds the library's outgoing buffer. With a limit of
                // 1024, 1500 sent and 476 read stops the loop, and the reply to a round trip calls
                // drain() again.
                if (m_bus.m_queue.empty() || !m_bus.isConnected() ||
                    m_sent - m_read >= quint64(std::max(1, limits.unread)))
                    break;
                item = std::move(m_bus.m_queue.front());
                m_bus.m_queue.pop_front();
                // A copy taken under the lock, so that sending happens without it and post() is
                // not held up.
                connection = m_bus.m_connection;
                m_bus.m_roomWaitRanOut = false;
                m_bus.m_roomMade.wakeAll();
            }
            if (m_sent == m_read)
                m_sinceProgress.restart(); // the daemon's silence counts from its first unread message
            if (!sendOne(connection, item)) {
                // The connection broke under the message: it waits for the next one.
                QMutexLocker locker(&m_bus.m_lock);
                // Back to the front, so the order of messages survives the break; watch() later
                // finds the connection gone and replaces it.
                m_bus.m_queue.push_front(std::move(item));
                break;
            }
            ++m_sent;
            updateUnread();
            if (m_sent - m_askedUpTo >= quint64(std::max(1, limits.batch)))
                askHowFar(connection);
        }
        // Covers a tail shorter than a batch, such as 3 messages after the last round trip. If one
        // is still outstanding, its reply runs drain() and comes back here.
        if (m_sent > m_askedUpTo && m_asking == 0 && m_bus.isConnected())
            askHowFar(m_bus.connection());
    }

    void watch() {
        // The flag says what was last announced and the connection says what is true now; their
        // difference is a loss not yet reported. The flag falls first, so that senders and waiters
        // see the loss before lost() is emitted.
        if (m_bus.isConnected() && !m_bus.connection().isConnected()) {
            m_bus.m_connected.store(false, std::memory_order_release);
            forgetConnection();
            emit m_bus.lost();
        }
        if (!m_bus.isConnected())
            connectAgain();
        // Silence counts only while something is unread, and is said once until the daemon makes
        // progress.
        if (m_bus.isConnected() && m_sent > m_read && !m_silenceSaid &&
            m_sinceProgress.elapsed() >= m_bus.m_limits.silenceMs) {
            m_silenceSaid = true;
            emit m_bus.said(silentText(m_bus.m_limits.queued));
        }
        reportDrops(false);
    }

private:
    bool sendOne(const QDBusConnection &connection, const Item &item) {
        if (!connection.isConnected())
            return false;
        // Without a handler, send() reports failure at once. A call counts as sent as soon as it
        // is handed over, and a later failure reaches its handler as an error reply.
        if (!item.onReply)
            return connection.send(item.message);
        auto *call = new QDBusPendingCallWatcher(connection.asyncCall(item.message), this);
        QObject::connect(call, &QDBusPendingCallWatcher::finished, this,
                         [this, handler = item.onReply](QDBusPendingCallWatcher *finished) {
                             finished->deleteLater();
                             // The watcher finishes on the sending thread; queuing to m_bus moves
                             // the handler to the SessionBus object's thread.
                             QMetaObject::invokeMethod(
                                 &m_bus, [handler, reply = finished->reply()] { handler(reply); },
                                 Qt::QueuedConnection);
                         });
        return true;
    }

    // A round trip to the daemon: when it answers, it has read every message sent before.
    void askHowFar(const QDBusConnection &connection) {
        // The count is fixed now, since messages sent while the reply is on its way are not
        // covered by it. The conclusion rests on the daemon reading one connection's messages in
        // order.
        const quint64 upTo = m_sent;
        const int generation = m_generation;
        m_askedUpTo = upTo;
        ++m_asking;
        auto *call = new QDBusPendingCallWatcher(connection.asyncCall(roundTrip()), this);
        QObject::connect(call, &QDBusPendingCallWatcher::finished, this,
                         [this, upTo, generation](QDBusPendingCallWatcher *finished) {
                             finished->deleteLater();
                             // The counters restart at zero on a new connection, so a late reply
                             // from the old one must touch neither m_read nor m_asking.
                             if (generation != m_generation)
                                 return; // a connection that is gone
                             --m_asking;
                             // With 100 sent, 64 read and 100 asked about, an error sets
                             // m_askedUpTo back to 64, and the drain() below sees 100 > 64 and
                             // asks again.
                             if (finished->isError()) {
                                 // Unanswered in time: asked again for whatever is still unread.
                                 if (m_asking == 0)
                                     m_askedUpTo = m_read;
                             } else if (upTo > m_read) {
                                 m_read = upTo;
                                 m_sinceProgress.restart();
                                 updateUnread();
                                 if (m_silenceSaid) {
                                     m_silenceSaid = false;
                                     // Drops from the silent time are said before the good news,
                                     // without waiting for the report interval.
                                     reportDrops(true);
                                     emit m_bus.said(localizedString(
                                         "The session bus answers again: calls are announced again."));
                                 }
                             }
                             // Progress may have opened the unread window, so waiting messages can
                             // go now.
                             drain();
                         });
    }

    // Copies the difference to where other threads can read it under the lock, and wakes
    // waitUntilSent() on the same condition that it tests.
    void updateUnread() {
        QMutexLocker locker(&m_bus.m_lock);
        m_bus.m_unread = m_sent - m_read;
        if (m_bus.m_unread == 0 && m_bus.m_queue.empty())
            m_bus.m_allRead.wakeAll();
    }

    // What was sent but not confirmed on the old connection is not sent again; only messages still
    // in the queue go to the next one.
    void forgetConnection() {
        ++m_generation;
        m_sent = m_read = m_askedUpTo = 0;
        m_asking = 0;
        m_silenceSaid = false;
        updateUnread();
    }

    void connectAgain() {
        if (SessionBus::address().isEmpty())
            return;
        QString old;
        QString name;
        {
            QMutexLocker locker(&m_bus.m_lock);
            old = m_bus.m_connectionName;
            // Qt hands back the existing connection when a name is reused, so each attempt takes a
            // fresh serial number.
            name = QStringLiteral("talvenna-session-%1").arg(++m_bus.m_connectionSerial);
        }
        if (!old.isEmpty())
            QDBusConnection::disconnectFromBus(old);
        const QDBusConnection connection = SessionBus::openConnection(name);
        {
            // Stored even when the attempt failed, so the next attempt knows which name to remove
            // from Qt's list.
            QMutexLocker locker(&m_bus.m_lock);
            m_bus.m_connection = connection;
            m_bus.m_connectionName = name;
        }
        if (!connection.isConnected())
            return;
        // The counters must be reset before the flag is raised and drain() runs, or the new
        // connection would start with the old one's unread window.
        forgetConnection();
        m_bus.m_connected.store(true, std::memory_order_release);
        m_bus.m_everConnected.store(true, std::memory_order_release);
        emit m_bus.reconnected();
        drain();
    }

    void reportDrops(bool now) {
        quint64 count = 0;
        {
            QMutexLocker locker(&m_bus.m_lock);
            // The first drops are said at once, later ones at most once per interval, and `now`
            // skips the interval but not the zero check. If 5 drops are said and 20 more follow
            // within ten seconds, the next sentence says 20.
            if (m_bus.m_droppedUnsaid == 0 ||
                (!now && m_sinceDropReport.isValid() &&
                 m_sinceDropReport.elapsed() < m_bus.m_limits.dropReportMs && m_dropsSaid))
                return;
            count = std::exchange(m_bus.m_droppedUnsaid, 0);
        }
        m_dropsSaid = true;
        m_sinceDropReport.restart();
        emit m_bus.said(droppedText(count, m_bus.m_limits.queued));
    }

    SessionBus &m_bus;
    // A child of the Sender, so moveToThread() takes the timer along; without a parent it would
    // stay on the thread that called start().
    QTimer m_watch{this};
    QElapsedTimer m_sinceProgress;
    QElapsedTimer m_sinceDropReport;
    bool m_dropsSaid = false;
    bool m_silenceSaid = false;
    int m_generation = 0;
    // On the current connection: messages sent, known read by the daemon, asked about.
    quint64 m_sent = 0;
    quint64 m_read = 0;
    // m_read <= m_askedUpTo <= m_sent holds throughout, so the unsigned differences cannot wrap.
    quint64 m_askedUpTo = 0;
    int m_asking = 0;
};

SessionBus::SessionBus(QObject *parent)
    : QObject(parent) {
    m_thread.setObjectName(QStringLiteral("session bus"));
}

SessionBus::~SessionBus() {
    // The Sender's timer and reply watchers belong to its thread, so it is deleted there. This
    // needs the event loop still running, hence before quit(), and the wait would deadlock if the
    // destructor ran on the sending thread.
    if (m_sender) {
        Sender *sender = m_sender;
        QMetaObject::invokeMethod(
            sender, [sender] { delete sender; }, Qt::BlockingQueuedConnection);
        m_sender = nullptr;
    }
    m_thread.quit();
    m_thread.wait();
    QString name;
    {
        QMutexLocker locker(&m_lock);
        // Qt closes a connection only when its last copy is gone, so the member lets go before the
        // name is disconnected.
        m_connection = QDBusConnection(QString());
        name = m_connectionName;
    }
    if (!name.isEmpty())
        QDBusConnection::disconnectFromBus(name);
}

void SessionBus::setLimits(const Limits &limits) {
    // Atomic and set first, because post() reads this limit on whatever thread calls it, while
    // m_limits is left to the sending thread once that runs.
    m_queueLimit.store(limits.queued, std::memory_order_relaxed);
    if (!m_sender) {
        m_limits = limits;
        return;
    }
    // Blocks until applied, so the new limits are in force on return; calling this from the
    // sending thread would deadlock.
    QMetaObject::invokeMethod(
        m_sender,
        [this, limits] {
            m_limits = limits;
            m_sender->setWatchInterval(limits.watchMs);
        },
        Qt::BlockingQueuedConnection);
}

bool SessionBus::start() {
    // A repeated call starts nothing and only reports the present state.
    if (m_sender)
        return isConnected();
    const QString name = QStringLiteral("talvenna-session-%1").arg(++m_connectionSerial);
    const QDBusConnection connection = openConnection(name);
    {
        QMutexLocker locker(&m_lock);
        m_connection = connection;
        m_connectionName = name;
    }
    m_connected.store(connection.isConnected(), std::memory_order_release);
    m_everConnected.store(connection.isConnected(), std::memory_order_release);
    // Built even without a bus, since its watch is what finds one later. It reads m_limits while
    // no other thread runs, and begin() is then invoked on m_thread because a QTimer must be
    // started on its own thread. The first drain() sends what was posted before start().
    m_sender = new Sender(*this);
    m_sender->moveToThread(&m_thread);
    m_thread.start();
    QMetaObject::invokeMethod(m_sender, [sender = m_sender] {
        sender->begin();
        sender->drain();
    });
    return isConnected();
}

QDBusConnection SessionBus::connection() const {
    QMutexLocker locker(&m_lock);
    return m_connection;
}

void SessionBus::post(const QDBusMessage &message, ReplyHandler onReply) {
    {
        QMutexLocker locker(&m_lock);
        if (m_queue.size() >= std::size_t(std::max(1, m_queueLimit.load(std::memory_order_relaxed)))) {
            // A dropped call takes its handler with it, so that handler never runs.
            m_queue.pop_front();
            ++m_dropped;
            ++m_droppedUnsaid;
        }
        m_queue.push_back(Item{message, std::move(onReply)});
    }
    // A burst of posts queues one drain, not one per message. Before start() there is no Sender
    // and messages simply wait.
    if (m_sender && !m_drainQueued.exchange(true, std::memory_order_acq_rel))
        QMetaObject::invokeMethod(m_sender, [sender = m_sender] { sender->drain(); });
}

bool SessionBus::waitForQueueBelow(int length, int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    const auto limit = std::size_t(std::max(1, m_queueLimit.load(std::memory_order_relaxed)));
    // Clamped to what the queue can reach: with a limit of 8192, a length of 10000 becomes 8192,
    // and 0 becomes 1, which means an empty queue.
    const std::size_t below = std::clamp<std::size_t>(std::size_t(std::max(1, length)), 1, limit);
    QMutexLocker locker(&m_lock);
    while (m_queue.size() >= below) {
        if (!isConnected() || m_roomWaitRanOut || !m_sender)
            return false;
        // The deadline spans all wake-ups, so departures that do not shorten the queue enough
        // cannot extend the wait. The flag set on running out is cleared by drain() when a message
        // next leaves.
        if (!m_roomMade.wait(&m_lock, deadline)) {
            m_roomWaitRanOut = true;
            return false;
        }
    }
    return true;
}

bool SessionBus::waitUntilSent(int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    QMutexLocker locker(&m_lock);
    // Both parts are needed: an empty queue alone says only that messages have left, not that the
    // daemon has read them.
    while (!(m_queue.empty() && m_unread == 0)) {
        if (!isConnected())
            return false;
        if (!m_allRead.wait(&m_lock, deadline))
            return false;
    }
    return true;
}

quint64 SessionBus::droppedCount() const {
    QMutexLocker locker(&m_lock);
    return m_dropped;
}

int SessionBus::waitingCount() const {
    QMutexLocker locker(&m_lock);
    return int(m_queue.size());
}

QString SessionBus::lostText() {
    return localizedString(
        "Companion error: the session bus was lost, so calls are not announced to the companion application "
        "until it is back. The monitor connects again by itself.");
}

QString SessionBus::backText() {
    return localizedString(
        "The session bus is back: calls are announced to the companion application again.");
}

QString SessionBus::silentText(int kept) {
    return localizedString(
               "Companion error: the session bus does not answer, so calls wait to be announced; the newest "
               "%1 are kept.")
        .arg(kept);
}

QString SessionBus::droppedText(quint64 count, int kept) {
    // Each arg() fills the lowest-numbered marker left, so the count must come before the limit.
    return localizedString(
               "Companion error: %1 announcements were dropped because the session bus did not take them; "
               "only the newest %2 wait.")
        .arg(count)
        .arg(kept);
}
