// The capture stream's framing: the one definition of the record format, shared by both ends of the
// pipe (the helper writes records with makeRecord(); the program reads them with readHeader() and
// walks them with alignedLength() and isPossible()). Free of libpcap and Qt, so that either end and
// the tests can use it on its own.
//
// One record: an 18-byte header in host byte order (seconds, microseconds, captured length, wire length,
// header length), the Ethernet frame as it was on the wire (padded to the 60-byte minimum and followed by
// its frame check sequence), then zero bytes up to the next multiple of 4.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

namespace capture_record {

inline constexpr std::size_t kHeaderLength = 18;
// Records start at multiples of this, as the packet filter aligns its records.
inline constexpr std::size_t kAlignment = 4;
inline constexpr std::size_t kEthernetHeaderLength = 14;
inline constexpr std::size_t kMinimumFrameLength = 60; // without the frame check sequence
inline constexpr std::size_t kFcsLength = 4;
// The most frame bytes a record carries. Longer frames (only ever seen with segmentation offload) are cut
// here; a cut frame has lost its tail, and with it its frame check sequence.
inline constexpr std::size_t kSnapLength = 65535;
// The longest record the helper writes. Frames of this size only come from segmentation offload;
// decoding refuses them, but a reader of the stream must stay in step.
inline constexpr std::size_t kMaxRecordLength =
    (kHeaderLength + kSnapLength + kFcsLength + kAlignment - 1) & ~(kAlignment - 1);

// The link types the helper understands. Everything but Ethernet gets a synthetic Ethernet header.
enum class LinkType {
    ethernet,
    rawIp,     // IPv4 or IPv6 by the version nibble (tun, WireGuard)
    ipv4,      // raw IPv4 only
    ipv6,      // raw IPv6 only
    linuxSll,  // Linux cooked capture, version 1
    linuxSll2, // Linux cooked capture, version 2 (the "any" device)
    null,      // BSD loopback: 4-byte address family, in either byte order
};

// libpcap's link-type numbers (DLT_*), spelt out so that this header needs no libpcap.
namespace dlt {
inline constexpr int null = 0;
inline constexpr int en10mb = 1;
inline constexpr int raw = 12;
inline constexpr int linktypeRaw = 101;
inline constexpr int loop = 108;
inline constexpr int linuxSll = 113;
inline constexpr int ipv4 = 228;
inline constexpr int ipv6 = 229;
inline constexpr int linuxSll2 = 276;
} // namespace dlt

[[nodiscard]] constexpr std::optional<LinkType> linkTypeForDlt(int value) {
    switch (value) {
    case dlt::en10mb:
        return LinkType::ethernet;
    case dlt::raw:
    case dlt::linktypeRaw:
        return LinkType::rawIp;
    case dlt::ipv4:
        return LinkType::ipv4;
    case dlt::ipv6:
        return LinkType::ipv6;
    case dlt::linuxSll:
        return LinkType::linuxSll;
    case dlt::linuxSll2:
        return LinkType::linuxSll2;
    case dlt::null:
    case dlt::loop:
        return LinkType::null;
    default:
        return std::nullopt;
    }
}

namespace detail {

// Eight tables, so that the CRC takes eight bytes a step ("slicing by 8"): it runs over every byte captured.
inline constexpr std::array<std::array<std::uint32_t, 256>, 8> kCrcTables = [] {
    std::array<std::array<std::uint32_t, 256>, 8> tables{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        tables[0][i] = c;
    }
    for (std::size_t t = 1; t < 8; ++t)
        for (std::size_t i = 0; i < 256; ++i)
            tables[t][i] = (tables[t - 1][i] >> 8) ^ tables[0][tables[t - 1][i] & 0xFF];
    return tables;
}();

[[nodiscard]] constexpr std::uint16_t big16(const std::uint8_t *p) {
    return std::uint16_t((p[0] << 8) | p[1]);
}

[[nodiscard]] constexpr std::uint32_t big32(const std::uint8_t *p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// Where the network-layer bytes start, and the Ethernet header that stands in for the link header.
struct Conversion {
    std::size_t linkHeaderLength = 0;
    std::array<std::uint8_t, kEthernetHeaderLength> ethernet{};
};

inline void setEtherType(Conversion &c, std::uint16_t type) {
    c.ethernet[12] = std::uint8_t(type >> 8);
    c.ethernet[13] = std::uint8_t(type);
}

[[nodiscard]] inline std::optional<std::uint16_t> etherTypeForIpVersion(std::span<const std::uint8_t> ip) {
    if (ip.empty())
        return std::nullopt;
    switch (ip[0] >> 4) {
    case 4:
        return 0x0800;
    case 6:
        return 0x86DD;
    default:
        return std::nullopt;
    }
}

// The cooked header's protocol field is an ether type, except for a few small values that stand for
// 802.3 frames, which Ethernet marks by their length in the same place.
[[nodiscard]] inline std::optional<std::uint16_t>
etherTypeForCookedProtocol(std::uint16_t protocol, std::uint16_t hardwareType, std::size_t bodyLength) {
    constexpr std::uint16_t arphrdNetlink = 824;
    if (hardwareType == arphrdNetlink)
        return std::nullopt;
    if (protocol >= 0x0600)
        return protocol;
    constexpr std::uint16_t novell8023 = 0x0001, llc8022 = 0x0004;
    if ((protocol == novell8023 || protocol == llc8022) && bodyLength <= 1500)
        return std::uint16_t(bodyLength);
    return std::nullopt;
}

[[nodiscard]] inline std::optional<Conversion> conversionFor(LinkType type,
                                                             std::span<const std::uint8_t> frame) {
    Conversion c;
    switch (type) {
    case LinkType::ethernet:
        return c;
    case LinkType::rawIp:
    case LinkType::ipv4:
    case LinkType::ipv6: {
        std::optional<std::uint16_t> etherType = type == LinkType::ipv4 ? std::optional<std::uint16_t>(0x0800)
                                                 : type == LinkType::ipv6
                                                     ? std::optional<std::uint16_t>(0x86DD)
                                                     : etherTypeForIpVersion(frame);
        if (!etherType || frame.empty())
            return std::nullopt;
        setEtherType(c, *etherType);
        return c;
    }
    case LinkType::null: {
        if (frame.size() < 4)
            return std::nullopt;
        // The family is in the byte order of the machine that captured, so either order may come.
        std::uint32_t family = big32(frame.data());
        if (family > 0xFFFF)
            family = __builtin_bswap32(family);
        constexpr std::uint32_t afInet = 2;
        constexpr std::array<std::uint32_t, 4> afInet6 = {10, 24, 28,
                                                          30}; // Linux, Net/OpenBSD, FreeBSD, Darwin
        if (family == afInet)
            setEtherType(c, 0x0800);
        else if (std::find(afInet6.begin(), afInet6.end(), family) != afInet6.end())
            setEtherType(c, 0x86DD);
        else
            return std::nullopt;
        c.linkHeaderLength = 4;
        return c;
    }
    case LinkType::linuxSll:
    case LinkType::linuxSll2: {
        const bool v2 = type == LinkType::linuxSll2;
        const std::size_t headerLength = v2 ? 20 : 16;
        if (frame.size() < headerLength)
            return std::nullopt;
        const std::uint8_t *h = frame.data();
        const std::uint16_t packetType = v2 ? h[10] : big16(h);
        const std::uint16_t hardwareType = v2 ? big16(h + 8) : big16(h + 2);
        const std::uint16_t addressLength = v2 ? h[11] : big16(h + 4);
        const std::uint8_t *address = v2 ? h + 12 : h + 6;
        const std::uint16_t protocol = v2 ? big16(h) : big16(h + 14);
        const std::optional<std::uint16_t> etherType =
            etherTypeForCookedProtocol(protocol, hardwareType, frame.size() - headerLength);
        if (!etherType)
            return std::nullopt;
        constexpr std::uint16_t packetBroadcast = 1;
        if (packetType == packetBroadcast)
            std::fill_n(c.ethernet.begin(), 6, std::uint8_t{0xFF});
        if (addressLength == 6)
            std::copy_n(address, 6, c.ethernet.begin() + 6);
        setEtherType(c, *etherType);
        c.linkHeaderLength = headerLength;
        return c;
    }
    }
    return std::nullopt;
}

template <typename T> void storeHost(std::uint8_t *p, T value) {
    std::memcpy(p, &value, sizeof value);
}

} // namespace detail

// IEEE 802.3 CRC-32 (reflected polynomial 0xEDB88320), continuing from `crc` (0 to start).
[[nodiscard]] constexpr std::uint32_t crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0) {
    const auto &t = detail::kCrcTables;
    crc = ~crc;
    std::size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        const std::uint32_t low =
            crc ^ (std::uint32_t(bytes[i]) | std::uint32_t(bytes[i + 1]) << 8 |
                   std::uint32_t(bytes[i + 2]) << 16 | std::uint32_t(bytes[i + 3]) << 24);
        crc = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
              t[3][bytes[i + 4]] ^ t[2][bytes[i + 5]] ^ t[1][bytes[i + 6]] ^ t[0][bytes[i + 7]];
    }
    for (; i < bytes.size(); ++i)
        crc = t[0][(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// The fields of a record header, as read back from a stream (bounds-checked by the caller).
struct Header {
    std::int32_t seconds = 0;
    std::int32_t microseconds = 0;
    std::uint32_t capturedLength = 0;
    std::uint32_t wireLength = 0;
    std::uint16_t headerLength = 0;
};

[[nodiscard]] inline Header readHeader(std::span<const std::uint8_t, kHeaderLength> bytes) {
    Header h;
    std::memcpy(&h.seconds, bytes.data(), 4);
    std::memcpy(&h.microseconds, bytes.data() + 4, 4);
    std::memcpy(&h.capturedLength, bytes.data() + 8, 4);
    std::memcpy(&h.wireLength, bytes.data() + 12, 4);
    std::memcpy(&h.headerLength, bytes.data() + 16, 2);
    return h;
}

// The distance from a record's start to the next record's.
[[nodiscard]] constexpr std::uint64_t alignedLength(std::uint64_t headerLength,
                                                    std::uint64_t capturedLength) {
    return (headerLength + capturedLength + kAlignment - 1) & ~std::uint64_t{kAlignment - 1};
}

// False for a header the helper cannot have written: a header shorter than itself, or a record longer
// than the longest one. A reader that meets one has lost its place and must not trust the length.
[[nodiscard]] constexpr bool isPossible(std::uint64_t headerLength, std::uint64_t capturedLength) {
    return headerLength >= kHeaderLength && alignedLength(headerLength, capturedLength) <= kMaxRecordLength;
}

// Writes the record for one captured frame of the given link type into `out` and returns its length; 0
// when the frame cannot be made into an Ethernet frame (a link header that is cut short or names a protocol
// that has no Ethernet form) or `out` is smaller than kMaxRecordLength.
// `originalLength` is the frame's length on the link as the capture reported it.
[[nodiscard]] inline std::size_t makeRecord(LinkType type, std::int64_t seconds, std::int64_t microseconds,
                                            std::span<const std::uint8_t> captured,
                                            std::uint64_t originalLength, std::span<std::uint8_t> out) {
    if (out.size() < kMaxRecordLength)
        return 0;
    const std::optional<detail::Conversion> conversion = detail::conversionFor(type, captured);
    if (!conversion)
        return 0;

    // A length below what was captured is a damaged file; the captured bytes are what there is.
    originalLength = std::max<std::uint64_t>(originalLength, captured.size());
    const std::span<const std::uint8_t> body = captured.subspan(conversion->linkHeaderLength);
    const std::size_t prefix = type == LinkType::ethernet ? 0 : kEthernetHeaderLength;
    const std::uint64_t onWire = originalLength - conversion->linkHeaderLength + prefix;
    const bool whole = prefix + body.size() == onWire && onWire <= kSnapLength;

    std::uint8_t *const frame = out.data() + kHeaderLength;
    std::memcpy(frame, conversion->ethernet.data(), prefix);
    const std::size_t bodyTaken = std::min(body.size(), kSnapLength - prefix);
    if (bodyTaken > 0)
        std::memcpy(frame + prefix, body.data(), bodyTaken);
    std::size_t frameLength = prefix + bodyTaken;
    if (whole) {
        if (frameLength < kMinimumFrameLength) {
            std::memset(frame + frameLength, 0, kMinimumFrameLength - frameLength);
            frameLength = kMinimumFrameLength;
        }
        const std::uint32_t fcs = crc32({frame, frameLength});
        for (std::size_t i = 0; i < kFcsLength; ++i)
            frame[frameLength + i] = std::uint8_t(fcs >> (8 * i)); // sent least significant byte first
        frameLength += kFcsLength;
    }
    const std::uint64_t wire = std::max<std::uint64_t>(onWire, kMinimumFrameLength) + kFcsLength;

    std::uint8_t *const header = out.data();
    // The layout's time stamp is 32 bits wide; seconds wrap in 2038 as the layout dictates.
    detail::storeHost(header, std::int32_t(std::uint32_t(seconds)));
    detail::storeHost(header + 4, std::int32_t(microseconds));
    detail::storeHost(header + 8, std::uint32_t(frameLength));
    detail::storeHost(header + 12, std::uint32_t(std::min<std::uint64_t>(wire, UINT32_MAX)));
    detail::storeHost(header + 16, std::uint16_t(kHeaderLength));

    const std::size_t length = alignedLength(kHeaderLength, frameLength);
    std::memset(frame + frameLength, 0, length - kHeaderLength - frameLength);
    return length;
}

} // namespace capture_record
