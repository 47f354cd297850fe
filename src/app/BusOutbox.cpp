#include "BusOutbox.h"

#include <QCoreApplication>
#include <QDBusConnection>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace {

struct Outbox {
    std::mutex lock;
    std::condition_variable wake;   // the sender: something to send, or stop
    std::condition_variable handed; // flush(): the sender handed some messages to the bus
    std::deque<QDBusMessage> waiting;
    quint64 posted = 0;   // messages accepted so far
    quint64 handedOn = 0; // of them, handed to the bus connection
    quint64 dropped = 0;
    qsizetype capacity = BusOutbox::defaultCapacity;
    bool stopping = false;
    std::thread sender;

    void run() {
        std::unique_lock<std::mutex> locker(lock);
        for (;;) {
            wake.wait(locker, [this] { return stopping || !waiting.empty(); });
            if (waiting.empty())
                return; // stopping, and everything has gone
            std::deque<QDBusMessage> batch = std::exchange(waiting, {});
            locker.unlock();
            QDBusConnection bus = QDBusConnection::sessionBus();
            const bool connected = bus.isConnected();
            for (const QDBusMessage &message : batch) {
                if (connected)
                    bus.send(message);
            }
            const auto count = quint64(batch.size());
            batch.clear(); // the messages' data goes with this thread's turn, not the next post's
            locker.lock();
            handedOn += count;
            handed.notify_all();
        }
    }
};

Outbox &outbox() {
    static Outbox instance;
    return instance;
}

// Runs while the application object still exists: the last messages go out and the sender ends
// before the bus connections do.
void stopSender() {
    Outbox &o = outbox();
    {
        const std::lock_guard<std::mutex> locker(o.lock);
        o.stopping = true;
    }
    o.wake.notify_one();
    if (o.sender.joinable())
        o.sender.join();
    const std::lock_guard<std::mutex> locker(o.lock);
    o.stopping = false; // a later application object starts a new sender
}

} // namespace

bool BusOutbox::post(QDBusMessage message) {
    Outbox &o = outbox();
    {
        const std::lock_guard<std::mutex> locker(o.lock);
        if (!o.sender.joinable()) {
            if (!QCoreApplication::instance()) {
                // No application, no bus connection to hand over to later: sent here and now.
                QDBusConnection bus = QDBusConnection::sessionBus();
                return bus.isConnected() && bus.send(message);
            }
            o.sender = std::thread([&o] { o.run(); });
            qAddPostRoutine(stopSender);
        }
        if (qsizetype(o.waiting.size()) >= o.capacity) {
            ++o.dropped;
            return false;
        }
        o.waiting.push_back(std::move(message));
        ++o.posted;
        if (o.waiting.size() > 1)
            return true; // the sender has been woken for the first of them
    }
    o.wake.notify_one();
    return true;
}

bool BusOutbox::flush(int milliseconds) {
    Outbox &o = outbox();
    std::unique_lock<std::mutex> locker(o.lock);
    const quint64 target = o.posted;
    return o.handed.wait_for(locker, std::chrono::milliseconds(milliseconds),
                             [&] { return o.handedOn >= target; });
}

void BusOutbox::setCapacity(qsizetype capacity) {
    Outbox &o = outbox();
    const std::lock_guard<std::mutex> locker(o.lock);
    o.capacity = std::max<qsizetype>(0, capacity);
}

quint64 BusOutbox::droppedCount() {
    Outbox &o = outbox();
    const std::lock_guard<std::mutex> locker(o.lock);
    return o.dropped;
}
