/*
 * Copies one capture record and works out where its headers and payload lie, then answers
 * questions about it from that copy. packetWithBytes runs initWithBytes, which checks the record's
 * lengths, copies it, steps over VLAN tags and hands over to decodeIPv4 or decodeIPv6; both end in
 * decodeTransport unless a later fragment or a cut header stops them. Each stage moves m_data
 * forward and shrinks m_d_len, and leaves header pointers, fragment fields and a Problem behind
 * for the accessors. A header pointer that stays null means that layer was not found, so the texts
 * choose their wording by testing pointers. The packet counter and the service and protocol name
 * tables are shared by all packets: the counter is atomic, the tables are swapped as whole
 * snapshots.
 */
#include "QVL_SnifferPacket.h"

#include "QVL_AddressText.h"
#include "QVL_SnifferNameTables.h"

#include <QStringBuilder>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <cstring>
#include <ctime>
#include <limits>
#include <mutex>
#include <new>

namespace {

// Starts at -1 so that the first packet is number 0. Atomic so that a stray construction on
// another thread (a test, say) cannot tear it; it wraps instead of overflowing.
std::atomic<qint32> packetCounter{-1};

enum class Utf8Kind { Ascii, Multibyte, Invalid };

// Whether the bytes are plain ASCII, valid UTF-8 with characters beyond it (no overlong forms,
// surrogates or code points past U+10FFFF), or neither.
Utf8Kind utf8Kind(const uchar *bytes, qsizetype length) {
    // Only remembers that some longer sequence was seen; a faulty one ends the scan at once, so
    // reaching the end means the bytes are ASCII or valid UTF-8.
    bool multibyte = false;
    qsizetype i = 0;
    while (i < length) {
        // ASCII runs, the bulk of any SIP message, eight bytes at a time.
        if (i + 8 <= length) {
            quint64 eight;
            // Copied rather than read through a cast pointer, since the payload may start at any
            // alignment. The mask tests the top bit of all eight bytes, so byte order does not
            // matter.
            std::memcpy(&eight, bytes + i, sizeof eight);
            if ((eight & 0x8080808080808080ull) == 0) {
                i += 8;
                continue;
            }
        }
        const uchar lead = bytes[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // The bound is tested before the byte is read, so a sequence cut off by the end of the
        // payload counts as Invalid.
        const auto continuation = [&](qsizetype at, uchar low, uchar high) {
            return at < length && bytes[at] >= low && bytes[at] <= high;
        };
        qsizetype size = 0;
        // Leads 0xC0 and 0xC1 could only start overlong forms, so the range begins at 0xC2. The
        // narrower second-byte ranges below do the rest: E0 80 80 fails because 0x80 is below
        // 0xA0, and ED A0 80, a surrogate, because 0xA0 is above 0x9F.
        if (lead >= 0xC2 && lead <= 0xDF && continuation(i + 1, 0x80, 0xBF))
            size = 2;
        else if (lead >= 0xE0 && lead <= 0xEF &&
                 continuation(i + 1, lead == 0xE0 ? 0xA0 : 0x80, lead == 0xED ? 0x9F : 0xBF) &&
                 continuation(i + 2, 0x80, 0xBF))
            size = 3;
        else if (lead >= 0xF0 && lead <= 0xF4 &&
                 continuation(i + 1, lead == 0xF0 ? 0x90 : 0x80, lead == 0xF4 ? 0x8F : 0xBF) &&
                 continuation(i + 2, 0x80, 0xBF) && continuation(i + 3, 0x80, 0xBF))
            size = 4;
        // Also where a stray continuation byte (0x80 to 0xBF) ends up, as no branch above takes it
        // for a lead.
        if (size == 0)
            return Utf8Kind::Invalid;
        multibyte = true;
        i += size;
    }
    return multibyte ? Utf8Kind::Multibyte : Utf8Kind::Ascii;
}

std::once_flag nameTablesOnce;
// Replaced as a whole, never edited in place; null after cleanup, and then look-ups find no name.
std::atomic<std::shared_ptr<const QVL_SnifferNameTables>> currentNameTables;

constexpr quint16 etherTypeIPv4 = 0x0800;
constexpr quint16 etherTypeIPv6 = 0x86DD;
constexpr quint8 protocolICMP = 1;
constexpr quint8 protocolTCP = 6;
constexpr quint8 protocolICMPv6 = 58;
// Says that nothing follows the IPv6 headers, which is a regular end and no Problem.
constexpr quint8 ip6NoNextHeader = 59;

// Offsets of the fields read here.
constexpr qsizetype ethDestination = 0;
constexpr qsizetype ethSource = 6;
constexpr qsizetype ethType = 12;
constexpr qsizetype ipVersionIHL = 0;
constexpr qsizetype ipTotalLength = 2;
constexpr qsizetype ipIdentification = 4;
constexpr qsizetype ipFragment = 6;
constexpr qsizetype ipProtocol = 9;
constexpr qsizetype ip6PayloadLength = 4;
constexpr qsizetype ip6NextHeader = 6;
constexpr qsizetype ip6Source = 8;
constexpr qsizetype ip6Destination = 24;
constexpr qsizetype ipSource = 12;
constexpr qsizetype ipDestination = 16;
constexpr qsizetype portSource = 0;
constexpr qsizetype portDestination = 2;
constexpr qsizetype tcpDataOffset = 12;
constexpr qsizetype tcpSequence = 4;
constexpr qsizetype tcpFlags = 13;

QString hexByte(quint8 byte) {
    static constexpr char digits[] = "0123456789abcdef";
    const QChar pair[2] = {QLatin1Char(digits[byte >> 4]), QLatin1Char(digits[byte & 0xF])};
    return QString(pair, 2);
}

// Writes the IPv4 or IPv6 address at `offset` of `header` into `text` (room for
// QVL_AddressText::ipv6Capacity characters); returns the length.
qsizetype addressText(char *text, const QVL_ByteReader &bytes, const uchar *header, qsizetype offset,
                      bool ipv6) {
    const qsizetype width = ipv6 ? 16 : 4;
    // The writers get a bare pointer without a length, so the range has to be checked here. In a
    // build without assertions a failure gives length 0, an empty address.
    if (!bytes.contains(header + offset, width)) {
        Q_ASSERT_X(false, "QVL_SnifferPacket", "address outside the record");
        return 0;
    }
    return ipv6 ? QVL_AddressText::writeIpv6(text, header + offset)
                : QVL_AddressText::writeIpv4(text, header + offset);
}

} // namespace

// ---- byte reader

bool QVL_ByteReader::contains(const uchar *at, qsizetype width) const {
    // A width of 0 is accepted up to and including the end of the record; a negative one is
    // refused before it could turn into a huge unsigned value.
    if (at == nullptr || m_begin == nullptr || width < 0)
        return false;
    // Compare as integers: `at` may come from anywhere in a faulty caller.
    const auto begin = reinterpret_cast<quintptr>(m_begin);
    const auto where = reinterpret_cast<quintptr>(at);
    // Subtracts instead of adding `width` to the address, so nothing can wrap. With 60 bytes, a
    // position 58 bytes in and a width of 4, 60 - 58 leaves 2, and the answer is false.
    return where >= begin && where - begin <= quintptr(m_size) &&
           quintptr(m_size) - (where - begin) >= quintptr(width);
}

// The three readers share one rule: outside the record they stop a debug build and otherwise give
// 0, so a caller for which 0 would mean something must call contains first.
quint8 QVL_ByteReader::u8(const uchar *header, qsizetype offset) const {
    if (!contains(header + offset, 1)) {
        Q_ASSERT_X(false, "QVL_ByteReader", "read outside the record");
        return 0;
    }
    return header[offset];
}

quint16 QVL_ByteReader::be16(const uchar *header, qsizetype offset) const {
    if (!contains(header + offset, 2)) {
        Q_ASSERT_X(false, "QVL_ByteReader", "read outside the record");
        return 0;
    }
    // Network byte order: 0x08 followed by 0x00 gives 0x0800.
    return quint16((header[offset] << 8) | header[offset + 1]);
}

quint32 QVL_ByteReader::be32(const uchar *header, qsizetype offset) const {
    if (!contains(header + offset, 4)) {
        Q_ASSERT_X(false, "QVL_ByteReader", "read outside the record");
        return 0;
    }
    // Widened before the shift: a byte of 0x80 or more moved up by 24 would not fit a signed int.
    return (quint32(header[offset]) << 24) | (quint32(header[offset + 1]) << 16) |
           (quint32(header[offset + 2]) << 8) | quint32(header[offset + 3]);
}

// ---- construction

QVL_SnifferPacket::~QVL_SnifferPacket() = default;

// Null when memory runs out or initWithBytes refuses the record. A record whose headers are cut or
// unknown still gives a packet, with its Problem set.
std::unique_ptr<QVL_SnifferPacket> QVL_SnifferPacket::packetWithBytes(const void *record,
                                                                      qsizetype available) {
    initialize();
    std::unique_ptr<QVL_SnifferPacket> packet(new (std::nothrow) QVL_SnifferPacket);
    if (!packet) {
        // initWithBytes, which normally counts the record, is not reached on this path, so the
        // count is made here to keep the numbering in step with the capture.
        packetCounter.fetch_add(1, std::memory_order_relaxed);
        return nullptr;
    }
    if (!packet->initWithBytes(static_cast<const uchar *>(record), available))
        return nullptr;
    return packet;
}

// Moves the shared counter past records for which no packet is made, so that the next packet gets
// the number it would have had if they had all been decoded.
void QVL_SnifferPacket::countSkippedRecords(qint64 records) {
    packetCounter.fetch_add(qint32(records), std::memory_order_relaxed);
}

bool QVL_SnifferPacket::initWithBytes(const uchar *record, qsizetype available) {
    // Counted before any check, so a refused record uses up a number too.
    packetCounter.fetch_add(1, std::memory_order_relaxed);

    const auto header = QVL_CaptureRecordHeader::read(record, available);
    if (!header)
        return false;
    // A frame that starts inside the record header, or that runs past the bytes the caller has,
    // cannot be copied.
    const qint64 recordLength = qint64(header->hdrlen) + qint64(header->caplen);
    // The sum was made in 64 bits, so two large length fields cannot wrap round to a small total
    // that would pass this test.
    if (header->hdrlen < QVL_CaptureRecordHeader::headerSize || recordLength > available)
        return false;
    // m_p_len and m_d_len are 32-bit and signed.
    if (recordLength > std::numeric_limits<qint32>::max())
        return false;
    if (header->datalen < QVL_CaptureRecordHeader::minWireLength ||
        header->datalen > QVL_CaptureRecordHeader::maxWireLength)
        return false;
    // Without its Ethernet header a frame has nothing this class can tell.
    if (header->caplen < quint32(etherHeaderSize))
        return false;

    m_header = *header;
    m_p_len = qint32(recordLength);
    // The packet owns this copy. Every header, payload and fragment pointer set below points into
    // it, so they outlive the caller's buffer but not the packet.
    m_packet.reset(new (std::nothrow) uchar[size_t(m_p_len)]);
    if (!m_packet)
        return false;
    std::memcpy(m_packet.get(), record, size_t(m_p_len));

    // Taken only after the copy and its length are in place, because the pointers it will check
    // lie in the copy.
    const QVL_ByteReader bytes = reader();
    m_h_bpf = m_packet.get();
    m_h_eth = m_h_bpf + header->hdrlen;

    // 802.1Q and 802.1ad tags are stepped over here rather than taken out by the helper: the record
    // stays the frame that was on the wire (its check sequence still fits it), every link type and
    // every saved capture is read the same way, and the tags remain for the detail tree to show.
    const uchar *network = m_h_eth + etherHeaderSize;
    // With one tag, the type at offset 12 is 0x8100, the tag's control field stands at 14 and the
    // next type at 16, so the network header starts at 18. The loop repeats this for stacked tags
    // up to maximumVlanTags.
    quint16 type = bytes.be16(m_h_eth, ethType);
    while (isVlanTagType(type) && m_vlanTags < maximumVlanTags && bytes.contains(network, vlanTagSize)) {
        type = bytes.be16(network, 2);
        network += vlanTagSize;
        ++m_vlanTags;
    }
    // The type behind the tags, which transport() names for frames without an IP header;
    // etherType() rereads the outermost one.
    m_networkType = type;
    m_data = network;
    // What was captured after the link headers, less the frame check sequence. A frame too short
    // for both gives a value below zero, which contentString and tcpSegment treat as no payload.
    m_d_len = qint32(qint64(header->caplen) - (network - m_h_eth) - frameCheckSize);

    switch (type) {
    case etherTypeIPv4:
        if (bytes.contains(m_data, ipHeaderSize))
            decodeIPv4(bytes);
        else
            m_problem = Problem::cutNetworkHeader;
        break;
    case etherTypeIPv6:
        if (bytes.contains(m_data, ip6HeaderSize))
            decodeIPv6(bytes);
        else
            m_problem = Problem::cutNetworkHeader;
        break;
    default:
        if (isKnownNonIpType(type))
            break;
        // The loop stops at a tag type for two reasons: the tag itself is cut off, or the limit is
        // reached. Only the first is a cut header; a tag beyond the limit is reported as a layer
        // that is not read.
        m_problem = isVlanTagType(type) && m_vlanTags < maximumVlanTags ? Problem::cutNetworkHeader
                                                                        : Problem::unknownNetworkLayer;
        break;
    }
    // Problems found while decoding do not fail the packet; it can still show its hardware
    // addresses and time.
    return true;
}

void QVL_SnifferPacket::decodeIPv4(const QVL_ByteReader &bytes) {
    m_h_ip = m_data;
    // The low four bits count 32-bit words: 0x45 gives 5 * 4 = 20 bytes. The value is used as
    // read, also below 20, and QVL_SipScreen allows for that by scanning from the earliest place a
    // payload could start.
    const qint32 ipLength = (bytes.u8(m_h_ip, ipVersionIHL) & 0x0F) * 4;
    if (ipLength > m_d_len) {
        m_d_len = 0;
        m_problem = Problem::cutNetworkHeader;
    } else {
        m_data += ipLength;
        m_d_len -= ipLength;
    }
    const quint8 protocol = bytes.u8(m_h_ip, ipProtocol);
    const quint16 flagsAndOffset = bytes.be16(m_h_ip, ipFragment);
    // The mask keeps the more-fragments flag and the 13 offset bits and leaves out don't-fragment,
    // so 0x4000 is a whole datagram. 0x20B9 is a piece with more to come at offset 185 * 8 = 1480.
    if ((flagsAndOffset & 0x3FFF) != 0 && m_problem == Problem::none) {
        // A piece of a larger datagram: its bytes up to the total length (the rest is padding).
        const qint32 totalLength = bytes.be16(m_h_ip, ipTotalLength);
        // A non-null pointer here is what makes fragment() return a value.
        m_fragmentBytes = m_data;
        // A total length of 1500 with a 20-byte header gives 1480 bytes, or fewer if fewer were
        // captured. A total length smaller than the header gives 0.
        m_fragmentLength = qBound(0, totalLength - ipLength, m_d_len);
        m_fragmentOffset = quint32(flagsAndOffset & 0x1FFF) * 8;
        m_fragmentMore = (flagsAndOffset & 0x2000) != 0;
        m_fragmentIdentification = bytes.be16(m_h_ip, ipIdentification);
        m_fragmentProtocol = protocol;
        // A later piece starts in the middle of the datagram: what stands there is no header.
        if (m_fragmentOffset != 0)
            return;
    }
    // Reached for the first piece of a datagram as well, so that piece shows ports while later
    // ones show as plain IP.
    decodeTransport(bytes, protocol);
}

void QVL_SnifferPacket::decodeIPv6(const QVL_ByteReader &bytes) {
    m_h_ip6 = m_data;
    // The caller only checked that the header lies within the record; m_d_len also leaves out the
    // frame check sequence and can therefore be smaller.
    if (m_d_len < ip6HeaderSize) {
        m_d_len = 0;
        m_problem = Problem::cutNetworkHeader;
        return;
    }
    m_data += ip6HeaderSize;
    m_d_len -= ip6HeaderSize;
    // The payload length leaves out padding; 0 is a jumbogram, whose length is what was captured.
    const qint32 payloadLength = bytes.be16(m_h_ip6, ip6PayloadLength);
    // Only ever shortens: a length beyond the captured bytes leaves the captured end in force.
    if (payloadLength != 0 && payloadLength < m_d_len)
        m_d_len = payloadLength;

    quint8 next = bytes.u8(m_h_ip6, ip6NextHeader);
    // On each pass `next` is the type of the header at m_data. The loop ends at the first type
    // that is no extension header, which decodeTransport then reads.
    for (int headers = 0;; ++headers) {
        if (!isIp6ExtensionHeader(next))
            break;
        // Tested after the type, so exactly maximumIp6ExtensionHeaders headers may stand before a
        // transport header; one more ends decoding.
        if (headers == maximumIp6ExtensionHeaders) {
            m_problem = Problem::unknownTransport;
            return;
        }
        // Eight bytes is the smallest extension header and the whole size of a fragment header, so
        // the fixed offsets read below are covered by this one test.
        if (m_d_len < 8) {
            m_d_len = 0;
            m_problem = Problem::cutTransportHeader;
            return;
        }
        const quint8 following = bytes.u8(m_data, 0);
        if (next == ip6Fragment) {
            // The offset fills the upper 13 bits and so is already in bytes once the low three are
            // masked off; bit 0 says more follows. 0x05A9 means offset 1448 with more to come. The
            // two reserved bits are ignored.
            const quint16 offsetAndFlags = bytes.be16(m_data, 2);
            const quint32 identification = bytes.be32(m_data, 4);
            m_data += 8;
            m_d_len -= 8;
            next = following;
            // Offset 0 without more to come is a whole datagram in a fragment header (RFC 6946).
            if ((offsetAndFlags & 0xFFF9) == 0)
                continue;
            // Starts right behind the fragment header, so any extension headers that follow belong
            // to the piece's bytes, and m_fragmentProtocol names the first header in them.
            m_fragmentBytes = m_data;
            m_fragmentLength = m_d_len;
            m_fragmentOffset = offsetAndFlags & 0xFFF8;
            m_fragmentMore = (offsetAndFlags & 0x0001) != 0;
            m_fragmentIdentification = identification;
            m_fragmentProtocol = following;
            if (m_fragmentOffset != 0)
                return;
            // The first piece holds the start of the datagram, so its remaining headers can be
            // read like those of a whole one.
            continue;
        }
        // The length byte counts units of eight beyond the first: 0 means 8 bytes, 1 means 16.
        const qint32 length = (qint32(bytes.u8(m_data, 1)) + 1) * 8;
        if (length > m_d_len) {
            m_d_len = 0;
            m_problem = Problem::cutTransportHeader;
            return;
        }
        m_data += length;
        m_d_len -= length;
        next = following;
    }
    decodeTransport(bytes, next);
}

// Expects m_data at the transport header and m_d_len counting from there. Length checks set a
// Problem only if none is set yet, so the cause nearest the frame's start is the one reported.
void QVL_SnifferPacket::decodeTransport(const QVL_ByteReader &bytes, quint8 protocol) {
    // Each transport header is taken at the current payload start; when it does not fit, the
    // payload is empty and, if its fixed part runs past the copy, the header stays unset.
    switch (protocol) {
    case protocolICMP:
    case protocolICMPv6:
        // ICMP belongs to IPv4 and ICMPv6 to IPv6; either one over the other network layer is
        // reported as unknown.
        if ((protocol == protocolICMP) != (m_h_ip != nullptr)) {
            m_problem = Problem::unknownTransport;
            break;
        }
        // m_data is not moved, so for ICMP the content starts with the ICMP header itself.
        if (bytes.contains(m_data, icmpHeaderSize))
            m_h_icmp = m_data;
        break;
    case QVL_SnifferPacket::protocolUDP:
        if (bytes.contains(m_data, udpHeaderSize))
            m_h_udp = m_data;
        // This test uses the payload length, the one above the bounds of the record, so the ports
        // may be readable although the payload is reported as cut.
        if (m_d_len < udpHeaderSize) {
            m_d_len = 0;
            if (m_problem == Problem::none)
                m_problem = Problem::cutTransportHeader;
        } else {
            m_data += udpHeaderSize;
            m_d_len -= udpHeaderSize;
        }
        break;
    case protocolTCP: {
        // The data offset lies in the fixed header, so without all of that header nothing further
        // can be read and m_h_tcp stays null.
        if (!bytes.contains(m_data, tcpHeaderSize)) {
            m_d_len = 0;
            if (m_problem == Problem::none)
                m_problem = Problem::cutTransportHeader;
            break;
        }
        m_h_tcp = m_data;
        // The high four bits count 32-bit words: 0x50 is a 20-byte header, 0x80 one of 32 bytes
        // with options.
        const qint32 tcpLength = (bytes.u8(m_h_tcp, tcpDataOffset) >> 4) * 4;
        if (tcpLength > m_d_len) {
            m_d_len = 0;
            if (m_problem == Problem::none)
                m_problem = Problem::cutTransportHeader;
        } else {
            m_data += tcpLength;
            m_d_len -= tcpLength;
        }
        break;
    }
    case ip6NoNextHeader:
        break;
    default:
        if (m_problem == Problem::none)
            m_problem = Problem::unknownTransport;
        break;
    }
}

// Says nothing about the protocol: pieces of any datagram are returned, and the caller picks by
// the protocol field. The bytes point into this packet and must be copied to outlive it.
std::optional<QVL_SnifferPacket::Fragment> QVL_SnifferPacket::fragment() const {
    if (m_fragmentBytes == nullptr)
        return std::nullopt;
    return Fragment{m_h_ip6 != nullptr, m_fragmentIdentification, m_fragmentOffset, m_fragmentMore,
                    m_fragmentProtocol, m_fragmentBytes,          m_fragmentLength};
}

quint16 QVL_SnifferPacket::vlanTagProtocol(int index) const {
    if (index < 0 || index >= m_vlanTags)
        return 0;
    // Each tag is announced by the type field before it: tag 0 by the one at offset 12, tag 1 by
    // the one at 16.
    return reader().be16(m_h_eth, ethType + index * vlanTagSize);
}

quint16 QVL_SnifferPacket::vlanTagControl(int index) const {
    if (index < 0 || index >= m_vlanTags)
        return 0;
    // The control field opens the tag, two bytes after the type that announced it: offset 14 for
    // tag 0, 18 for tag 1.
    return reader().be16(m_h_eth, etherHeaderSize + index * vlanTagSize);
}

const char *QVL_SnifferPacket::problemText(Problem problem) {
    // Without a default branch the compiler can warn when a new Problem has no text here.
    switch (problem) {
    case Problem::none:
        return nullptr;
    case Problem::unknownNetworkLayer:
        return "a link layer or network protocol this program does not read";
    case Problem::cutNetworkHeader:
        return "a VLAN tag or IP header cut short";
    case Problem::cutTransportHeader:
        return "a UDP, TCP or IPv6 extension header cut short";
    case Problem::unknownTransport:
        return "an IP protocol or IPv6 extension header this program does not read";
    }
    return nullptr;
}

// ---- summary texts

quint16 QVL_SnifferPacket::etherType() const {
    // The type field as it stands in the Ethernet header, so 0x8100 for a tagged frame, whatever
    // the tag carries.
    return reader().be16(m_h_eth, ethType);
}

QString QVL_SnifferPacket::hostMAC(bool destination) const {
    const QVL_ByteReader bytes = reader();
    const qsizetype at = destination ? ethDestination : ethSource;
    QString text;
    // Six pairs of digits and five colons.
    text.reserve(17);
    for (qsizetype i = 0; i < 6; ++i) {
        if (i > 0)
            text += QLatin1Char(':');
        text += hexByte(bytes.u8(m_h_eth, at + i));
    }
    return text;
}

QString QVL_SnifferPacket::hostAddr(bool destination) const {
    if (m_h_ip == nullptr && m_h_ip6 == nullptr)
        return QString(QLatin1String(""));
    char text[QVL_AddressText::ipv6Capacity];
    // The returned length bounds the text, so the buffer needs no terminating zero.
    return QString::fromLatin1(text, addressText(text, reader(), m_h_ip != nullptr ? m_h_ip : m_h_ip6,
                                                 ipAddressOffset(destination), m_h_ip6 != nullptr));
}

// Decoding sets at most one of the two IP header pointers, so testing one is enough to choose the
// layout.
qsizetype QVL_SnifferPacket::ipAddressOffset(bool destination) const {
    if (m_h_ip6 != nullptr)
        return destination ? ip6Destination : ip6Source;
    return destination ? ipDestination : ipSource;
}

// Asks the system's resolver, which may wait on the network, so it does not belong on a path that
// has to keep up with a capture. Empty when there is no IP header or no name.
QString QVL_SnifferPacket::hostName(bool destination) const {
    if (m_h_ip == nullptr && m_h_ip6 == nullptr)
        return QString(QLatin1String(""));
    const QVL_ByteReader bytes = reader();
    const uchar *header = m_h_ip != nullptr ? m_h_ip : m_h_ip6;
    const qsizetype at = ipAddressOffset(destination);
    const qsizetype width = m_h_ip6 != nullptr ? 16 : 4;
    std::array<uchar, 16> address{};
    for (qsizetype i = 0; i < width; ++i)
        address[size_t(i)] = bytes.u8(header, at + i);

    // The reentrant form: this may run on any thread.
    hostent entry{};
    hostent *result = nullptr;
    int error = 0;
    // The name found is stored in this buffer, so it has to be copied into a QString before the
    // function returns. If the buffer is too small the call fails and the name stays empty.
    std::array<char, 8192> buffer{};
    if (gethostbyaddr_r(address.data(), socklen_t(width), m_h_ip6 != nullptr ? AF_INET6 : AF_INET, &entry,
                        buffer.data(), buffer.size(), &result, &error) != 0 ||
        result == nullptr || result->h_name == nullptr)
        return QString(QLatin1String(""));
    return QString::fromLocal8Bit(result->h_name);
}

// Falls back to the UDP table whenever there is no TCP header; hostPort and protocol call it only
// after finding one of the two headers.
std::optional<QString> QVL_SnifferPacket::serviceName(int port) const {
    return m_h_tcp != nullptr ? tcpServiceName(port) : udpServiceName(port);
}

// TCP and UDP keep their ports at the same offsets, so one pointer serves both. Gives ":5060
// (sip)" when the table knows the port, ":5060" when not, and nothing without a transport header.
QString QVL_SnifferPacket::hostPort(bool destination) const {
    const uchar *header = m_h_tcp != nullptr ? m_h_tcp : m_h_udp;
    if (header == nullptr)
        return QString(QLatin1String(""));
    const int port = reader().be16(header, destination ? portDestination : portSource);
    const std::optional<QString> name = serviceName(port);
    if (name)
        return QLatin1Char(':') % QString::number(port) % QLatin1String(" (") % *name % QLatin1Char(')');
    return QLatin1Char(':') % QString::number(port);
}

// The address and the port text in one piece, as source and destination show them; an IPv6
// address with a port in brackets, as URIs write it ("[fd77::2]:5062").
QString QVL_SnifferPacket::addressAndPort(bool destination) const {
    const bool ipv6 = m_h_ip6 != nullptr;
    // Two more characters for the brackets.
    char text[QVL_AddressText::ipv6Capacity + 2];
    const bool bracketed = ipv6 && (m_h_tcp != nullptr || m_h_udp != nullptr);
    char *at = text;
    if (bracketed)
        *at++ = '[';
    at += addressText(at, reader(), ipv6 ? m_h_ip6 : m_h_ip, ipAddressOffset(destination), ipv6);
    if (bracketed)
        *at++ = ']';
    // The view refers to the local buffer; the joined text is made into a QString within this
    // statement, before the buffer goes away.
    return QLatin1String(text, at - text) % hostPort(destination);
}

// Frames without an IP header are shown by hardware address instead.
QString QVL_SnifferPacket::source() const {
    if (!isIP())
        return hostMAC(false);
    return addressAndPort(false);
}

QString QVL_SnifferPacket::destination() const {
    if (!isIP())
        return hostMAC(true);
    return addressAndPort(true);
}

QString QVL_SnifferPacket::transport() const {
    if (m_h_ip != nullptr) {
        if (m_h_tcp != nullptr)
            return QStringLiteral("TCP/IP");
        if (m_h_udp != nullptr)
            return QStringLiteral("UDP/IP");
        if (m_h_icmp != nullptr)
            return QStringLiteral("ICMP");
        return QStringLiteral("IP");
    }
    if (m_h_ip6 != nullptr) {
        if (m_h_tcp != nullptr)
            return QStringLiteral("TCP/IPv6");
        if (m_h_udp != nullptr)
            return QStringLiteral("UDP/IPv6");
        if (m_h_icmp != nullptr)
            return QStringLiteral("ICMPv6");
        return QStringLiteral("IPv6");
    }
    // Reached without an IP header only. The VLAN types appear here when a tag was cut or stood
    // beyond the limit, and 0x86DD when the IPv6 header was cut.
    switch (m_networkType) {
    case 0x0200:
        return QStringLiteral("PUP");
    case 0x0806:
        return QStringLiteral("ARP");
    case 0x8035:
        return QStringLiteral("ReverseARP");
    case 0x8100:
    case 0x88A8:
    case 0x9100:
        return QStringLiteral("VLAN");
    case 0x86DD:
        return QStringLiteral("IPv6");
    case 0x9000:
        return QStringLiteral("Loopback");
    default:
        return QStringLiteral("Unknown");
    }
}

// Named after the destination port alone, so an answer sent from a known port to an unlisted one
// reads "Unknown". Without TCP or UDP the transport name is used.
QString QVL_SnifferPacket::protocol() const {
    const uchar *header = m_h_tcp != nullptr ? m_h_tcp : m_h_udp;
    if (header == nullptr)
        return transport();
    const std::optional<QString> name = serviceName(reader().be16(header, portDestination));
    return name ? name->toUpper() : QStringLiteral("Unknown");
}

QString QVL_SnifferPacket::time(bool longForm) const {
    const time_t seconds = m_header.seconds;
    tm local{};
    if (localtime_r(&seconds, &local) == nullptr)
        return QString(QLatin1String(""));
    if (longForm)
        return QString::asprintf("%04d.%02d.%02d %02d:%02d:%02d.%06d", local.tm_year + 1900, local.tm_mon + 1,
                                 local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                                 m_header.microseconds);
    // The division cuts and does not round: 123999 microseconds show as 123.
    return QString::asprintf("%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                             m_header.microseconds / 1000);
}

std::optional<QString> QVL_SnifferPacket::contentString() const {
    // Rules out the zero and negative lengths that short frames leave, and checks the whole range
    // once, since payloadText trusts the length it is given.
    if (m_d_len <= 0 || !reader().contains(m_data, m_d_len))
        return std::nullopt;
    return payloadText(m_data, m_d_len);
}

// Zero bytes give no character, and QVL_SipScreen::mayHoldSipVersion steps over them for the same
// reason. Change the two together, or the screen could turn away packets whose text holds "SIP/2".
std::optional<QString> QVL_SnifferPacket::payloadText(const uchar *data, qsizetype dataLength) {
    if (data == nullptr || dataLength <= 0)
        return std::nullopt;
    const char *bytes = reinterpret_cast<const char *>(data);
    qsizetype length = dataLength;
    // The common case, a payload without zero bytes, needs no copy.
    QByteArray withoutZeros;
    if (std::memchr(data, 0, size_t(dataLength)) != nullptr) {
        withoutZeros.reserve(dataLength);
        for (qsizetype i = 0; i < dataLength; ++i) {
            if (data[i] != 0)
                withoutZeros.append(char(data[i]));
        }
        // A payload of nothing but zero bytes counts as having no text.
        if (withoutZeros.isEmpty())
            return std::nullopt;
        // `bytes` now points into withoutZeros, which is declared outside this block so that it
        // lives until the conversion below.
        bytes = withoutZeros.constData();
        length = withoutZeros.size();
    }
    switch (utf8Kind(reinterpret_cast<const uchar *>(bytes), length)) {
    case Utf8Kind::Multibyte:
        return QString::fromUtf8(bytes, length);
    case Utf8Kind::Ascii:
    case Utf8Kind::Invalid:
        break;
    }
    // Latin-1 gives exactly one character per byte, so invalid UTF-8 loses nothing: a lone 0xE9
    // becomes "é", as the valid pair C3 A9 does in the branch above. For ASCII both conversions
    // agree.
    return QString::fromLatin1(bytes, length);
}

std::optional<QVL_SnifferPacket::TcpSegment> QVL_SnifferPacket::tcpSegment() const {
    if (m_h_tcp == nullptr || !isIP())
        return std::nullopt;
    const QVL_ByteReader bytes = reader();
    TcpSegment segment;
    segment.sourcePort = bytes.be16(m_h_tcp, portSource);
    segment.destinationPort = bytes.be16(m_h_tcp, portDestination);
    segment.sequence = bytes.be32(m_h_tcp, tcpSequence);
    segment.flags = bytes.u8(m_h_tcp, tcpFlags);
    // Starts from the captured payload; the IPv4 total length below can only shorten it.
    qsizetype length = m_d_len > 0 && bytes.contains(m_data, m_d_len) ? m_d_len : 0;
    // Over IPv6 the payload length has ended the data already.
    if (m_h_ip != nullptr && (bytes.u8(m_h_ip, ipVersionIHL) >> 4) == 4) {
        // The IP packet's own length ends the data; a total length of 0 (a segment the
        // interface had yet to cut, captured whole) leaves the frame's end as the end.
        const qint64 total = bytes.be16(m_h_ip, ipTotalLength);
        if (total != 0) {
            // Takes the IP and TCP headers off the total. A bare acknowledgement with a total of
            // 40 and 40 header bytes leaves 0, so the padding of a short Ethernet frame is not
            // taken for stream data.
            const qint64 within = total - (m_data - m_h_ip);
            length = qsizetype(qBound<qint64>(0, within, length));
        }
    }
    if (length > 0) {
        // Points into this packet, so it is valid only while the packet lives. A segment without
        // data keeps the defaults but is still returned, since its flags and sequence number
        // matter.
        segment.payload = m_data;
        segment.payloadLength = length;
    }
    return segment;
}

// Reads the shared counter, not a number kept in the packet, so it stands for this packet only
// until the next record is counted.
qint32 QVL_SnifferPacket::index() const {
    return packetCounter.load(std::memory_order_relaxed);
}

// Calls hostName twice, so it can wait on the resolver.
QString QVL_SnifferPacket::description() const {
    QString text = QString::asprintf("<QVL_SnifferPacket %p>", static_cast<const void *>(this));
    text += QString::asprintf(" - %d", index());
    text += QLatin1String("\n\t            transport: ") % transport();
    text += QLatin1String("\n\t               source: ") % source();
    text += QLatin1String("\n\t          destination: ") % destination();
    text += QLatin1String("\n\t             protocol: ") % protocol();
    text += QLatin1String("\n\t                 time: ") % time(true);
    text += QLatin1String("\n\t       hostMAC source: ") % hostMAC(false);
    text += QLatin1String("\n\t      hostAddr source: ") % hostAddr(false);
    text += QLatin1String("\n\t      hostName source: ") % hostName(false);
    text += QLatin1String("\n\t      hostPort source: ") % hostPort(false);
    text += QLatin1String("\n\t  hostMAC destination: ") % hostMAC(true);
    text += QLatin1String("\n\t hostAddr destination: ") % hostAddr(true);
    text += QLatin1String("\n\t hostName destination: ") % hostName(true);
    text += QLatin1String("\n\t hostPort destination: ") % hostPort(true);
    return text;
}

// ---- name tables

void QVL_SnifferPacket::initialize() {
    // Threads that arrive during the first load wait for it, so none sees the tables before they
    // are filled.
    std::call_once(nameTablesOnce, [] {
        currentNameTables.store(QVL_SnifferNameTables::fromFiles("/etc/services", "/etc/protocols"));
    });
}

void QVL_SnifferPacket::cleanup() {
    // Uses up the once-flag first; otherwise a later initialize() would load the tables again
    // after they were let go.
    initialize();
    // Readers hold their own reference, so a thread still decoding keeps the old tables alive
    // until its look-up ends; the last holder frees them.
    currentNameTables.store(nullptr);
}

void QVL_SnifferPacket::loadNameTablesForTesting(const char *servicesPath, const char *protocolsPath) {
    // The default load has to come first, or it would later replace the tables given here.
    initialize();
    currentNameTables.store(QVL_SnifferNameTables::fromFiles(servicesPath, protocolsPath));
}

std::shared_ptr<const QVL_SnifferNameTables> QVL_SnifferPacket::nameTables() {
    initialize();
    // Returns a counted reference, so the caller's tables stay whole even if they are replaced
    // meanwhile.
    return currentNameTables.load();
}

namespace {
// Returns a copy of the name, which stays valid after the caller lets the tables go.
std::optional<QString> lookUp(const QHash<int, QString> &table, int key) {
    const auto found = table.constFind(key);
    if (found == table.constEnd())
        return std::nullopt;
    return *found;
}
} // namespace

std::optional<QString> QVL_SnifferPacket::tcpServiceName(int port) {
    // Held in a local for the length of the look-up; null after cleanup, which reads as no name.
    const auto tables = nameTables();
    return tables ? lookUp(tables->tcpServices, port) : std::nullopt;
}

std::optional<QString> QVL_SnifferPacket::udpServiceName(int port) {
    const auto tables = nameTables();
    return tables ? lookUp(tables->udpServices, port) : std::nullopt;
}

std::optional<QString> QVL_SnifferPacket::protocolName(int number) {
    const auto tables = nameTables();
    return tables ? lookUp(tables->protocols, number) : std::nullopt;
}
