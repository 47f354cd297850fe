/*
 * Collects the pieces of fragmented UDP datagrams and, once one is complete, returns it as a
 * capture record that looks like a single unfragmented frame. Each call to add() first drops stale
 * datagrams, then finds or opens the piece's datagram, checks the piece against those held, stores
 * it and tests for completeness. Every datagram leaves the table through drop(), which keeps the
 * count of held bytes true, and the counters tell how it ended.
 */
#include "QVL_FragmentReassembly.h"

#include "capturerecord.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

constexpr quint8 protocolUDP = 17;
constexpr qsizetype addressesIPv4 = 12; // source and destination at this offset, 4 bytes each
constexpr qsizetype addressesIPv6 = 8;  // 16 bytes each
constexpr qsizetype maximumDatagramLength = 65535;

void putBig16(QByteArray &bytes, qsizetype at, quint16 value) {
    bytes[at] = char(value >> 8);
    bytes[at + 1] = char(value & 0xFF);
}

quint16 ipv4Checksum(const QByteArray &header) {
    quint32 sum = 0;
    for (qsizetype i = 0; i + 1 < header.size(); i += 2)
        sum += quint32((quint8(header[i]) << 8) | quint8(header[i + 1]));
    // Adds the carries back in until 16 bits remain: 0x2A3F1 becomes 0xA3F3, whose complement is
    // 0x5C0C.
    while (sum > 0xFFFF)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return quint16(~sum);
}

} // namespace

std::optional<QByteArray> QVL_FragmentReassembly::add(const QVL_SnifferPacket &packet) {
    const std::optional<QVL_SnifferPacket::Fragment> piece = packet.fragment();
    if (!piece || piece->protocol != protocolUDP)
        return std::nullopt;
    const QVL_CaptureRecordHeader stamp = packet.recordHeader();
    // Comes before the lookup, so a reused identification does not join a stale datagram's pieces.
    expire(stamp.seconds);

    const uchar *ip = piece->ipv6 ? packet.h_ip6() : packet.h_ip();
    if (ip == nullptr)
        return std::nullopt;
    // Which datagram: both addresses, the identification and the protocol (RFC 791, RFC 8200).
    QByteArray key;
    key.reserve(1 + 32 + 4 + 1);
    key.append(char(piece->ipv6 ? 6 : 4));
    key.append(reinterpret_cast<const char *>(ip + (piece->ipv6 ? addressesIPv6 : addressesIPv4)),
               piece->ipv6 ? 32 : 8);
    quint32 identification = qToBigEndian(piece->identification);
    key.append(reinterpret_cast<const char *>(&identification), 4);
    key.append(char(piece->protocol));

    auto found = m_datagrams.find(key);
    if (found == m_datagrams.end()) {
        // Makes room only when a new datagram begins, giving up the one that began first. Age is
        // taken from the arrival counter because capture times may run backwards.
        while (m_datagrams.size() >= maximumDatagrams ||
               (!m_datagrams.isEmpty() && m_held + piece->length > maximumBytes)) {
            const auto oldest =
                std::min_element(m_datagrams.cbegin(), m_datagrams.cend(),
                                 [](const Datagram &a, const Datagram &b) { return a.arrival < b.arrival; });
            ++m_counts.expired;
            drop(oldest.key());
        }
        Datagram fresh;
        fresh.firstSeen = stamp.seconds;
        fresh.arrival = ++m_arrivals;
        found = m_datagrams.insert(key, std::move(fresh));
    }
    Datagram &datagram = *found;

    const quint64 end = quint64(piece->offset) + quint64(piece->length);
    // One bad piece discards the whole datagram. Pieces before the last must be multiples of 8
    // bytes, since IP counts offsets in units of 8. A last piece may neither end before the number
    // of bytes already held nor contradict an end already known.
    const bool malformed =
        piece->length <= 0 || end > quint64(maximumDatagramLength) ||
        (piece->moreFragments && piece->length % 8 != 0) ||
        qsizetype(datagram.pieces.size()) >= maximumPieces ||
        (datagram.totalLength && end > *datagram.totalLength) ||
        (!piece->moreFragments &&
         (end < quint64(datagram.held) || (datagram.totalLength && end != *datagram.totalLength)));
    if (malformed) {
        ++m_counts.malformed;
        drop(key);
        return std::nullopt;
    }
    // Ranges exclude their end: with 0 to 1480 held, a piece at 1480 fits and one at 1472
    // overlaps. An exact duplicate counts as an overlap too, and also costs the datagram.
    const bool overlaps = std::any_of(datagram.pieces.begin(), datagram.pieces.end(), [&](const Piece &held) {
        return quint64(piece->offset) < quint64(held.offset) + quint64(held.bytes.size()) &&
               quint64(held.offset) < end;
    });
    if (overlaps) {
        ++m_counts.overlapping;
        drop(key);
        return std::nullopt;
    }
    if (!piece->moreFragments)
        datagram.totalLength = quint32(end);
    // Catches pieces that came before the end was known: with 2960 to 4440 held, a last piece
    // covering 1480 to 1500 passes the checks above but leaves the held one past the end.
    if (datagram.totalLength &&
        std::any_of(datagram.pieces.begin(), datagram.pieces.end(), [&](const Piece &held) {
            return quint64(held.offset) + quint64(held.bytes.size()) > *datagram.totalLength;
        })) {
        ++m_counts.malformed;
        drop(key);
        return std::nullopt;
    }
    datagram.pieces.push_back(
        Piece{piece->offset, QByteArray(reinterpret_cast<const char *>(piece->bytes), piece->length)});
    datagram.held += piece->length;
    m_held += piece->length;
    // Only the first piece supplies the headers. The 12 bytes are the two Ethernet addresses;
    // record() writes the type itself. For IPv4 the length field counts 4-byte words, so 5 means
    // 20 bytes and options are kept, while for IPv6 extension headers are left behind.
    if (piece->offset == 0) {
        datagram.ethernet = QByteArray(reinterpret_cast<const char *>(packet.h_eth()), 12);
        const qsizetype headerLength =
            piece->ipv6 ? QVL_SnifferPacket::ip6HeaderSize : qsizetype(ip[0] & 0x0F) * 4;
        datagram.ipHeader = QByteArray(reinterpret_cast<const char *>(ip), headerLength);
    }

    // No piece overlaps another or passes the end, so equal byte counts prove there is no gap, in
    // whatever order the pieces came.
    if (!datagram.totalLength || datagram.held != qsizetype(*datagram.totalLength) ||
        datagram.ipHeader.isEmpty())
        return std::nullopt;
    // The IPv4 header and the payload together must fit the total length field.
    if (!piece->ipv6 && datagram.ipHeader.size() + datagram.held > maximumDatagramLength) {
        ++m_counts.malformed;
        drop(key);
        return std::nullopt;
    }
    QByteArray whole = record(datagram, piece->ipv6, piece->protocol, stamp);
    ++m_counts.reassembled;
    drop(key);
    return whole;
}

// Age runs from the first piece and later ones do not renew it. Keys are gathered first because
// drop() erases from the table being walked.
void QVL_FragmentReassembly::expire(qint64 now) {
    // Capture time may run backwards (a saved capture, a clock set back): a datagram far off in
    // either direction is as stale.
    QList<QByteArray> stale;
    for (auto it = m_datagrams.cbegin(); it != m_datagrams.cend(); ++it) {
        const qint64 age = now - it->firstSeen;
        if (age > lifetimeSeconds || age < -lifetimeSeconds)
            stale.append(it.key());
    }
    for (const QByteArray &key : stale) {
        ++m_counts.expired;
        drop(key);
    }
}

// References to the datagram are invalid afterwards, so callers in add() return at once. The key
// may be the table's own, hence it is not read after the erase.
void QVL_FragmentReassembly::drop(const QByteArray &key) {
    const auto found = m_datagrams.constFind(key);
    if (found == m_datagrams.cend())
        return;
    m_held -= found->held;
    m_datagrams.erase(found);
}

// Expects a complete datagram: the copies rely on add() having kept every piece within the held
// length. The record carries the time of the piece that completed it.
QByteArray QVL_FragmentReassembly::record(const Datagram &datagram, bool ipv6, quint8 protocol,
                                          const QVL_CaptureRecordHeader &last) {
    QByteArray payload(datagram.held, '\0');
    for (const Piece &piece : datagram.pieces)
        std::memcpy(payload.data() + piece.offset, piece.bytes.constData(), size_t(piece.bytes.size()));

    QByteArray ip = datagram.ipHeader;
    if (ipv6) {
        // The IPv6 length field leaves out the base header, unlike the IPv4 total length below.
        // Naming the protocol as next header takes the fragment header out of the chain.
        putBig16(ip, 4, quint16(payload.size()));
        ip[6] = char(protocol);
    } else {
        putBig16(ip, 2, quint16(ip.size() + payload.size()));
        // Clears the flags and offset, so the result no longer reads as a fragment. The checksum
        // field must be zero while the sum is taken.
        putBig16(ip, 6, 0);
        putBig16(ip, 10, 0);
        putBig16(ip, 10, ipv4Checksum(ip));
    }
    QByteArray frame;
    frame.reserve(14 + ip.size() + payload.size() + 64);
    frame.append(datagram.ethernet);
    frame.append(char(ipv6 ? 0x86 : 0x08));
    frame.append(char(ipv6 ? 0xDD : 0x00));
    frame.append(ip);
    frame.append(payload);
    if (frame.size() < qsizetype(capture_record::kMinimumFrameLength))
        frame.append(QByteArray(qsizetype(capture_record::kMinimumFrameLength) - frame.size(), '\0'));
    // Computed over the padded frame and appended low byte first.
    const quint32 fcs = capture_record::crc32(
        {reinterpret_cast<const std::uint8_t *>(frame.constData()), size_t(frame.size())});
    for (int i = 0; i < 4; ++i)
        frame.append(char((fcs >> (8 * i)) & 0xFF));

    QByteArray bytes(qsizetype(capture_record::kHeaderLength), '\0');
    const qint32 seconds = last.seconds;
    const qint32 microseconds = last.microseconds;
    // Both lengths include the check sequence, as nothing was cut. Fields are copied in the host's
    // byte order, and no padding follows the frame, so the result can be shorter than
    // totalLength().
    const quint32 length = quint32(frame.size());
    const quint16 headerLength = quint16(capture_record::kHeaderLength);
    std::memcpy(bytes.data(), &seconds, 4);
    std::memcpy(bytes.data() + 4, &microseconds, 4);
    std::memcpy(bytes.data() + 8, &length, 4);
    std::memcpy(bytes.data() + 12, &length, 4);
    std::memcpy(bytes.data() + 16, &headerLength, 2);
    bytes.append(frame);
    return bytes;
}
