#pragma once

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QVL_SnifferPacket;

// The hand-over of packets from the capture thread to the packet tables on the main thread. The
// capture thread never waits for the window: it appends to a bounded list under a lock held only
// for the append, and when the window falls behind and the list is full, the packet is left out of
// the tables and counted. Call detection never goes through here, so it loses nothing.
//
// The main thread is woken once per batch: the first packet after a take() calls `wake` (on the
// capture thread), and nothing more is signalled until the main thread takes the batch.
class QVL_PacketTableFeed final {
public:
    // One packet for the tables, with the texts its rows are matched by.
    struct Item {
        std::shared_ptr<const QVL_SnifferPacket> packet;
        QString transport;
        QString source;
        QString destination;
    };

    // At most `bound` packets wait; SIP datagrams may use `sipReserve` places more, so a person
    // browsing after a burst still finds the calls in it.
    QVL_PacketTableFeed(std::size_t bound, std::size_t sipReserve, std::function<void()> wake);
    Q_DISABLE_COPY_MOVE(QVL_PacketTableFeed)
    ~QVL_PacketTableFeed() = default;

    // Whether the tables take packets at all (a limit of 0 keeps none). Any thread.
    [[nodiscard]] bool isOpen() const { return m_open.load(std::memory_order_relaxed); }
    void setOpen(bool open) { m_open.store(open, std::memory_order_relaxed); }

    // Capture thread. Whether a packet offered now would be taken: asked before the packet is
    // even made, so a full list costs no decoding. A packet that would not be taken is counted.
    [[nodiscard]] bool wouldTake(bool sip);
    // Capture thread: appends the packet, or counts it as dropped. True when it was taken.
    bool offer(Item item, bool sip);

    // Main thread: the oldest `most` packets waiting (all of them by default). When none are left,
    // the next offer wakes the main thread again; when some are, the main thread comes back for
    // them by itself.
    [[nodiscard]] std::vector<Item> take(std::size_t most = std::size_t(-1));
    // Main thread: drops what waits without counting it (the tables were emptied).
    void discardPending();

    // Packets left out of the tables because the window fell behind, since the start.
    [[nodiscard]] quint64 dropped() const { return m_dropped.load(std::memory_order_relaxed); }
    void resetDropped() { m_dropped.store(0, std::memory_order_relaxed); }
    // The packets waiting now (tests and the benchmark).
    [[nodiscard]] std::size_t pending() const;

private:
    const std::size_t m_bound;
    const std::size_t m_sipReserve;
    const std::function<void()> m_wake;
    std::atomic<bool> m_open{true};
    std::atomic<quint64> m_dropped{0};
    mutable std::mutex m_lock;
    std::vector<Item> m_items; // under m_lock
    bool m_woken = false;      // under m_lock: a wake is on its way and not yet answered by take()
};
