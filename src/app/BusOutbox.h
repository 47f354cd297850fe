#pragma once

#include <QDBusMessage>
#include <QtGlobal>

// Messages for the session bus that must not hold up their sender: the capture thread posts an
// announcement and goes straight back to the packets, and a thread of the outbox's own turns the
// messages into bus traffic (the marshalling is the costly part), in the order they were posted,
// taking all that waits at each wake-up. Nothing waits for a reply.
//
// The outbox is bounded: when its capacity of messages wait, a further one is dropped and counted.
// Whatever waits when the application ends is sent before its event loop goes.
class BusOutbox final {
public:
    BusOutbox() = delete;

    static constexpr qsizetype defaultCapacity = 8192;

    // Queues the message for the session bus; any thread, never waits for the bus. False when
    // the message was dropped because the outbox was full.
    static bool post(QDBusMessage message);
    // Waits until everything posted before the call has been handed to the bus connection (at most
    // `milliseconds`); true when it has. For the end of a capture and for tests.
    static bool flush(int milliseconds = 5000);
    // Messages dropped since the start because the outbox was full.
    [[nodiscard]] static quint64 droppedCount();
    // How many messages may wait (defaultCapacity unless set; 0 drops every message, for tests of
    // what a stuck bus does).
    static void setCapacity(qsizetype capacity);
};
