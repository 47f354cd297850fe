#include "QVL_SipScreen.h"

#include "QVL_CaptureRecord.h"
#include "QVL_SnifferPacket.h"

#include <cstring>

namespace QVL_SipScreen {

namespace {

// Decoding's own sizes and rules: a frame is stepped through here as decoding steps through it.
constexpr qsizetype etherHeaderSize = QVL_SnifferPacket::etherHeaderSize;
constexpr qsizetype ipHeaderSize = QVL_SnifferPacket::ipHeaderSize;
constexpr qsizetype udpHeaderSize = QVL_SnifferPacket::udpHeaderSize;

// Steps from `at` over zero bytes in `direction` (+1 or -1) within [begin, end); null when none is left.
const uchar *nextCharacter(const uchar *at, const uchar *begin, const uchar *end, int direction) {
    while (at >= begin && at < end) {
        if (*at != 0)
            return at;
        at += direction;
    }
    return nullptr;
}

} // namespace

bool mayHoldSipVersion(std::span<const uchar> bytes) {
    const uchar *const begin = bytes.data();
    const uchar *const end = begin + bytes.size();
    // Led by the slash, the rarest of the five characters in ordinary traffic, so memchr does the scanning.
    for (const uchar *slash = begin; slash < end;) {
        slash = static_cast<const uchar *>(std::memchr(slash, '/', std::size_t(end - slash)));
        if (!slash)
            return false;
        const uchar *after = nextCharacter(slash + 1, begin, end, +1);
        if (after && *after == '2') {
            // "sip" backwards; a byte ORed with 0x20 is the lower-case letter exactly for its two cases.
            const uchar *at = slash;
            bool matched = true;
            for (const uchar wanted : {uchar('p'), uchar('i'), uchar('s')}) {
                at = nextCharacter(at - 1, begin, end, -1);
                if (!at || (*at | 0x20) != wanted) {
                    matched = false;
                    break;
                }
            }
            if (matched)
                return true;
        }
        ++slash;
    }
    return false;
}

namespace {

constexpr uchar protocolICMP = 1;
constexpr uchar protocolTCP = 6;
constexpr uchar protocolUDP = 17;
constexpr uchar protocolICMPv6 = 58;

bool holdsSipVersion(const uchar *bytes, qint64 length) {
    return length > 0 && mayHoldSipVersion({bytes, std::size_t(length)});
}

// The IPv4 packet at `ip`, `length` bytes of it captured.
bool ipv4MayCarry(const uchar *ip, qint64 length) {
    if (length < ipHeaderSize)
        return holdsSipVersion(ip, length); // a cut header: worth a look only to say so
    switch (ip[9]) {
    case protocolUDP:
        // A piece of a fragmented datagram is put together with the others before it is read.
        if ((ip[6] & 0x3F) != 0 || ip[7] != 0)
            return true;
        // The payload lies after the UDP header, wherever the IPv4 header's length field puts it
        // (decoding believes even a length below 20), so everything from the earliest place it
        // could start is read.
        return holdsSipVersion(ip + udpHeaderSize, length - udpHeaderSize);
    case protocolTCP:
    case protocolICMP:
        return false;
    default:
        return holdsSipVersion(ip, length); // not read: said when it holds SIP
    }
}

// The IPv6 packet at `ip`, `length` bytes of it captured: its extension headers are stepped over
// as decoding steps over them.
bool ipv6MayCarry(const uchar *ip, qint64 length) {
    constexpr qint64 ip6HeaderSize = QVL_SnifferPacket::ip6HeaderSize;
    if (length < ip6HeaderSize)
        return holdsSipVersion(ip, length);
    uchar next = ip[6];
    qint64 at = ip6HeaderSize;
    for (int headers = 0; headers < QVL_SnifferPacket::maximumIp6ExtensionHeaders; ++headers) {
        if (next == QVL_SnifferPacket::ip6Fragment)
            return true; // a fragment header: put together with the others first
        if (!QVL_SnifferPacket::isIp6ExtensionHeader(next))
            break;
        if (at + 8 > length)
            return holdsSipVersion(ip, length);
        next = ip[at];
        at += (qint64(ip[at + 1]) + 1) * 8;
    }
    if (next == protocolTCP || next == protocolICMPv6)
        return false;
    at = qMin(at, length);
    return holdsSipVersion(ip + at, length - at);
}

} // namespace

bool mayCarrySipDatagram(const char *record, qsizetype length) {
    const std::optional<QVL_CaptureRecordHeader> header = QVL_CaptureRecordHeader::read(record, length);
    if (!header || header->hdrlen < QVL_CaptureRecordHeader::headerSize || header->hdrlen > length)
        return false;
    const qint64 frameLength = qMin<qint64>(header->caplen, length - qint64(header->hdrlen));
    const auto *frame = reinterpret_cast<const uchar *>(record) + header->hdrlen;
    // What decoding refuses makes no packet at all; it is worth a look only to say so.
    if (header->datalen < QVL_CaptureRecordHeader::minWireLength ||
        header->datalen > QVL_CaptureRecordHeader::maxWireLength || frameLength < etherHeaderSize)
        return header->datalen != 0 && holdsSipVersion(frame, frameLength);
    // Plain IPv4 first: it is nearly all the traffic there is.
    if (frame[12] == 0x08 && frame[13] == 0x00)
        return ipv4MayCarry(frame + etherHeaderSize, frameLength - etherHeaderSize);
    qint64 network = etherHeaderSize;
    quint16 type = quint16((frame[12] << 8) | frame[13]);
    constexpr qint64 tagSize = QVL_SnifferPacket::vlanTagSize;
    for (int tags = 0; tags < QVL_SnifferPacket::maximumVlanTags && QVL_SnifferPacket::isVlanTagType(type) &&
                       network + tagSize <= frameLength;
         ++tags) {
        type = quint16((frame[network + 2] << 8) | frame[network + 3]);
        network += tagSize;
    }
    switch (type) {
    case 0x0800:
        return ipv4MayCarry(frame + network, frameLength - network);
    case 0x86DD:
        return ipv6MayCarry(frame + network, frameLength - network);
    default:
        if (QVL_SnifferPacket::isKnownNonIpType(type))
            return false;
        // A link layer decoding does not read: said when it holds SIP.
        return holdsSipVersion(frame + network, frameLength - network);
    }
}

bool mayCarryTcpSegment(const char *record, qsizetype length) {
    const std::optional<QVL_CaptureRecordHeader> header = QVL_CaptureRecordHeader::read(record, length);
    if (!header || header->hdrlen < QVL_CaptureRecordHeader::headerSize)
        return false;
    if (header->datalen < QVL_CaptureRecordHeader::minWireLength ||
        header->datalen > QVL_CaptureRecordHeader::maxWireLength)
        return false;
    const qint64 frameLength = qMin<qint64>(header->caplen, length - qint64(header->hdrlen));
    if (frameLength < etherHeaderSize + ipHeaderSize)
        return false;
    const auto *frame = reinterpret_cast<const uchar *>(record) + header->hdrlen;
    const quint16 etherType = quint16(frame[12] << 8 | frame[13]);
    if (etherType == 0x0800)
        return frame[etherHeaderSize + 9] == protocolTCP;
    // IPv6 and tagged frames are left to decoding, which steps over what comes first.
    return etherType == 0x86DD || QVL_SnifferPacket::isVlanTagType(etherType);
}

} // namespace QVL_SipScreen
