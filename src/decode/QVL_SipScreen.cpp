#include "QVL_SipScreen.h"

#include "QVL_CaptureRecord.h"

#include <cstring>

namespace QVL_SipScreen {

namespace {

constexpr qsizetype etherHeaderSize = 14;
constexpr qsizetype ipHeaderSize = 20;
constexpr qsizetype udpHeaderSize = 8;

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
    constexpr qint64 ip6HeaderSize = 40;
    if (length < ip6HeaderSize)
        return holdsSipVersion(ip, length);
    uchar next = ip[6];
    qint64 at = ip6HeaderSize;
    for (int headers = 0; headers < 8; ++headers) {
        if (next == 44)
            return true; // a fragment header: put together with the others first
        if (next != 0 && next != 43 && next != 60)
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
    for (int tags = 0;
         tags < 8 && (type == 0x8100 || type == 0x88A8 || type == 0x9100) && network + 4 <= frameLength;
         ++tags) {
        type = quint16((frame[network + 2] << 8) | frame[network + 3]);
        network += 4;
    }
    switch (type) {
    case 0x0800:
        return ipv4MayCarry(frame + network, frameLength - network);
    case 0x86DD:
        return ipv6MayCarry(frame + network, frameLength - network);
    case 0x0200:
    case 0x0806:
    case 0x8035:
    case 0x9000:
        return false;
    default:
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
    constexpr uchar protocolTCP = 6;
    switch (etherType) {
    case 0x0800:
        return frame[etherHeaderSize + 9] == protocolTCP;
    case 0x86DD: // IPv6
    case 0x8100: // 802.1Q
    case 0x88A8: // 802.1ad
    case 0x9100: // the outer tag of older switches, which decoding steps over too
        return true;
    default:
        return false;
    }
}

} // namespace QVL_SipScreen
