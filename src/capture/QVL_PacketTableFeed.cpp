/*
 * Queues packets under a mutex between the thread that offers them and the one that takes them in
 * batches. The flag m_woken ties the two together: offer sets it when it signals, and take clears
 * it only on emptying the list.
 */
#include "QVL_PacketTableFeed.h"

#include "QVL_SnifferPacket.h"

#include <iterator>

QVL_PacketTableFeed::QVL_PacketTableFeed(std::size_t bound, std::size_t sipReserve,
                                         std::function<void()> wake)
    : m_bound(bound)
    , m_sipReserve(sipReserve)
    , m_wake(std::move(wake)) {}

bool QVL_PacketTableFeed::wouldTake(bool sip) {
    std::size_t waiting = 0;
    {
        std::lock_guard guard(m_lock);
        waiting = m_items.size();
    }
    // With a bound of 100 and a reserve of 20, other packets are refused from 100 waiting, SIP
    // from 120.
    if (waiting < m_bound + (sip ? m_sipReserve : 0))
        return true;
    m_dropped.fetch_add(1, std::memory_order_relaxed);
    return false;
}

bool QVL_PacketTableFeed::offer(Item item, bool sip) {
    bool wake = false;
    {
        std::lock_guard guard(m_lock);
        if (m_items.size() >= m_bound + (sip ? m_sipReserve : 0)) {
            m_dropped.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        m_items.push_back(std::move(item));
        if (!m_woken) {
            m_woken = true;
            wake = true;
        }
    }
    // Outside the lock: the wake posts an event, which may allocate.
    if (wake && m_wake)
        m_wake();
    return true;
}

std::vector<QVL_PacketTableFeed::Item> QVL_PacketTableFeed::take(std::size_t most) {
    std::vector<Item> batch;
    std::lock_guard guard(m_lock);
    if (m_items.size() <= most) {
        batch.swap(m_items);
        // Cleared only here. After a partial take it stays set, so offers remain silent and the
        // taker must return unprompted.
        m_woken = false;
        return batch;
    }
    batch.reserve(most);
    std::move(m_items.begin(), m_items.begin() + std::ptrdiff_t(most), std::back_inserter(batch));
    m_items.erase(m_items.begin(), m_items.begin() + std::ptrdiff_t(most));
    return batch;
}

void QVL_PacketTableFeed::discardPending() {
    std::vector<Item> gone;
    {
        std::lock_guard guard(m_lock);
        // The flag m_woken stays as it is: a wake already sent still leads to a take, which finds
        // the list empty and clears it.
        gone.swap(m_items);
    }
    // The packets are released here, outside the lock.
}

std::size_t QVL_PacketTableFeed::pending() const {
    std::lock_guard guard(m_lock);
    return m_items.size();
}
