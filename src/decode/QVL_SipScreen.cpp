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

bool mayCarrySipDatagram(const char *record, qsizetype length) {
    const std::optional<QVL_CaptureRecordHeader> header = QVL_CaptureRecordHeader::read(record, length);
    if (!header || header->hdrlen < QVL_CaptureRecordHeader::headerSize)
        return false;
    // What decoding refuses makes no packet at all.
    if (header->datalen < QVL_CaptureRecordHeader::minWireLength ||
        header->datalen > QVL_CaptureRecordHeader::maxWireLength)
        return false;
    const qint64 frameLength = qMin<qint64>(header->caplen, length - qint64(header->hdrlen));
    if (frameLength < etherHeaderSize + ipHeaderSize)
        return false; // no IPv4 header: the packet's transport is not UDP
    const auto *frame = reinterpret_cast<const uchar *>(record) + header->hdrlen;
    const bool ipv4 = frame[12] == 0x08 && frame[13] == 0x00;
    constexpr uchar protocolUDP = 17;
    if (!ipv4 || frame[etherHeaderSize + 9] != protocolUDP)
        return false;
    // The payload lies after the UDP header, wherever the IPv4 header's length field puts it (decoding
    // believes even a length below 20), so everything from the earliest place it could start is read.
    constexpr qsizetype earliestPayload = etherHeaderSize + udpHeaderSize;
    return mayHoldSipVersion({frame + earliestPayload, std::size_t(frameLength - earliestPayload)});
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
        return true;
    default:
        return false;
    }
}

} // namespace QVL_SipScreen
