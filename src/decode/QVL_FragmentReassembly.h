#pragma once

#include "QVL_SnifferPacket.h"

#include <QByteArray>
#include <QHash>

#include <optional>
#include <vector>

// Puts fragmented UDP datagrams (IPv4 and IPv6) together again, so that an INVITE whose long body
// made it larger than the link still reaches detection whole, with every header line after the
// first fragment. Bounded: at most `maximumDatagrams` datagrams in flight and `maximumBytes` held
// in all, each at most 64 KiB in `maximumPieces` pieces, and none kept longer than
// `lifetimeSeconds` of capture time. A datagram whose pieces overlap or repeat is dropped whole, as
// RFC 5722 asks for IPv6: overlapping pieces are how filters are slipped past. One capture thread
// owns one of these.
class QVL_FragmentReassembly final {
public:
    static constexpr int maximumDatagrams = 256;
    static constexpr qsizetype maximumBytes = 8 << 20;
    static constexpr int maximumPieces = 128;
    static constexpr qint64 lifetimeSeconds = 30;

    // What became of the datagrams, for the capture's summary.
    struct Counts {
        qint64 reassembled = 0;
        qint64 overlapping = 0; // dropped: pieces overlapped or repeated
        qint64 expired = 0;     // dropped: not complete within the lifetime, or crowded out
        qint64 malformed = 0;   // dropped: longer than an IP datagram can be, or too many pieces
        friend bool operator==(const Counts &, const Counts &) = default;
    };

    // Takes a piece of a fragmented UDP datagram (`packet.fragment()` set). Once the datagram is
    // complete, the capture record of the whole datagram in one frame (the first piece's Ethernet
    // and IP headers, no VLAN tags, no fragmentation left), ready for QVL_SnifferPacket; none until
    // then, and none for anything that is no UDP fragment.
    [[nodiscard]] std::optional<QByteArray> add(const QVL_SnifferPacket &packet);

    [[nodiscard]] Counts counts() const { return m_counts; }
    [[nodiscard]] int datagramsInFlight() const { return int(m_datagrams.size()); }

private:
    struct Piece {
        quint32 offset = 0;
        QByteArray bytes;
    };
    struct Datagram {
        qint64 firstSeen = 0; // capture time, seconds
        quint64 arrival = 0;  // order of arrival, to crowd out the oldest
        std::vector<Piece> pieces;
        qsizetype held = 0;
        std::optional<quint32> totalLength; // known once the last piece came
        QByteArray ethernet;                // destination and source hardware addresses
        QByteArray ipHeader;                // of the first piece: IPv4 with options, or the IPv6 fixed header
    };

    void expire(qint64 now);
    void drop(const QByteArray &key);
    [[nodiscard]] static QByteArray record(const Datagram &datagram, bool ipv6, quint8 protocol,
                                           const QVL_CaptureRecordHeader &last);

    QHash<QByteArray, Datagram> m_datagrams;
    qsizetype m_held = 0;
    quint64 m_arrivals = 0;
    Counts m_counts;
};
