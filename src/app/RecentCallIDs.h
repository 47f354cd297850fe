#pragma once

#include <QHash>
#include <QString>

#include <chrono>
#include <cstddef>
#include <deque>

// The Call-IDs of the INVITEs seen lately, so that each call is announced once however its
// retransmissions interleave with other calls'. An INVITE is retransmitted for up to 32 seconds
// (RFC 3261 Timer B); a Call-ID is kept for twice that after it was last seen, and the memory
// holds a bounded number of them, the oldest going first. Call-IDs are compared exactly.
class RecentCallIDs {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds retention{64};
    static constexpr std::size_t capacity = 2048;

    // Whether `callID` was seen within the retention before `now`; either way it counts as seen now.
    bool seen(const QString &callID, Clock::time_point now);
    // The number of Call-IDs that had to go before their time to keep the memory bounded.
    [[nodiscard]] std::size_t evictedEarly() const { return m_evictedEarly; }
    [[nodiscard]] std::size_t size() const { return m_lastSeen.size(); }

private:
    // Long Call-IDs are kept as a digest, so the memory stays small whatever the network sends.
    static QString key(const QString &callID);
    void forgetBefore(Clock::time_point limit);
    void dropOldest(bool early);

    struct Sighting {
        QString id;
        Clock::time_point when;
        quint64 number; // tells a Call-ID's latest sighting from its earlier ones
    };
    // The latest sighting's number of each Call-ID in the memory.
    QHash<QString, quint64> m_lastSeen;
    // Every sighting in order; those of a Call-ID seen again later are skipped when they go.
    std::deque<Sighting> m_sightings;
    quint64 m_sightingCount = 0;
    std::size_t m_evictedEarly = 0;
};
