#pragma once
// Test and benchmark support: frames built by hand, framed into capture records the way the
// capture helper frames them on Linux (Ethernet frame padded with zeros to 60 bytes, its CRC-32
// frame check sequence appended, an 18-byte record header in host byte order in front, the
// record padded to a multiple of 4), and a reader for the classic pcap files of the fixtures.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QtEndian>

#include <array>
#include <cstring>
#include <optional>

namespace RecordFraming {

// CRC-32 as Ethernet computes its frame check sequence (reflected polynomial 0xEDB88320).
inline quint32 crc32(const QByteArray &bytes) {
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t{};
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    quint32 crc = 0xFFFFFFFFu;
    for (char byte : bytes)
        crc = table[(crc ^ quint8(byte)) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// The frame as it stands on the wire: padded to 60 bytes, then its check sequence, least
// significant byte first.
inline QByteArray onWire(QByteArray frame) {
    if (frame.size() < 60)
        frame.append(QByteArray(60 - frame.size(), '\0'));
    const quint32 fcs = crc32(frame);
    for (int i = 0; i < 4; ++i)
        frame.append(char((fcs >> (8 * i)) & 0xFF));
    return frame;
}

struct RecordHeader {
    qint32 seconds = 1400000000;
    qint32 microseconds = 4211;
    std::optional<quint32> caplen;  // default: the frame's size
    std::optional<quint32> datalen; // default: the frame's size
    quint16 hdrlen = 18;

    RecordHeader &at(qint32 s, qint32 us) {
        seconds = s;
        microseconds = us;
        return *this;
    }
    RecordHeader &captured(quint32 value) {
        caplen = value;
        return *this;
    }
    RecordHeader &wire(quint32 value) {
        datalen = value;
        return *this;
    }
    RecordHeader &headerLength(quint16 value) {
        hdrlen = value;
        return *this;
    }
};

// One capture record around `frame` as given (no padding or check sequence added here).
inline QByteArray record(const QByteArray &frame, const RecordHeader &header = {}) {
    QByteArray bytes(qMax<int>(header.hdrlen, 18), '\0');
    const quint32 caplen = header.caplen.value_or(quint32(frame.size()));
    const quint32 datalen = header.datalen.value_or(quint32(frame.size()));
    std::memcpy(bytes.data() + 0, &header.seconds, 4);
    std::memcpy(bytes.data() + 4, &header.microseconds, 4);
    std::memcpy(bytes.data() + 8, &caplen, 4);
    std::memcpy(bytes.data() + 12, &datalen, 4);
    std::memcpy(bytes.data() + 16, &header.hdrlen, 2);
    bytes.append(frame);
    if (bytes.size() % 4 != 0)
        bytes.append(QByteArray(4 - bytes.size() % 4, '\0'));
    return bytes;
}

// ---- frames built by hand

inline void putBE16(QByteArray &bytes, int at, quint16 value) {
    bytes[at] = char(value >> 8);
    bytes[at + 1] = char(value & 0xFF);
}

inline QByteArray be16(quint16 value) {
    QByteArray bytes(2, '\0');
    putBE16(bytes, 0, value);
    return bytes;
}

inline QByteArray be32(quint32 value) {
    return be16(quint16(value >> 16)) + be16(quint16(value & 0xFFFF));
}

inline QByteArray ethernet(quint16 etherType, const QByteArray &payload,
                           const QByteArray &destination = QByteArray::fromHex("0a1b2c3d4e5f"),
                           const QByteArray &source = QByteArray::fromHex("00163e0a0b0c")) {
    return destination + source + be16(etherType) + payload;
}

struct IPv4 {
    quint8 versionIHL = 0x45;
    quint8 tos = 0;
    std::optional<quint16> totalLength; // default: computed
    quint16 identification = 0x1c46;
    quint16 flagsAndOffset = 0x4000;
    quint8 ttl = 64;
    quint8 protocol = 17;
    quint16 checksum = 0xb1e6;
    QByteArray source = QByteArray::fromHex("c0a80114");      // 192.168.1.20
    QByteArray destination = QByteArray::fromHex("c0a80101"); // 192.168.1.1
    QByteArray options;
};

inline QByteArray ipv4(const IPv4 &ip, const QByteArray &payload) {
    QByteArray bytes;
    bytes.append(char(ip.versionIHL));
    bytes.append(char(ip.tos));
    bytes += be16(ip.totalLength.value_or(quint16(20 + ip.options.size() + payload.size())));
    bytes += be16(ip.identification) + be16(ip.flagsAndOffset);
    bytes.append(char(ip.ttl));
    bytes.append(char(ip.protocol));
    bytes += be16(ip.checksum) + ip.source + ip.destination + ip.options + payload;
    return bytes;
}

inline QByteArray udp(quint16 source, quint16 destination, const QByteArray &payload,
                      quint16 checksum = 0x1234) {
    return be16(source) + be16(destination) + be16(quint16(8 + payload.size())) + be16(checksum) + payload;
}

struct TCP {
    quint16 source = 80;
    quint16 destination = 51000;
    quint32 sequence = 3141056179u;
    quint32 acknowledgement = 670922756u;
    quint8 dataOffset = 5;
    quint8 flags = 0x18;
    quint16 window = 64240;
    quint16 checksum = 0x73ff;
    quint16 urgent = 0;
    QByteArray options;
};

inline QByteArray tcp(const TCP &t, const QByteArray &payload) {
    QByteArray bytes = be16(t.source) + be16(t.destination) + be32(t.sequence) + be32(t.acknowledgement);
    bytes.append(char(t.dataOffset << 4));
    bytes.append(char(t.flags));
    bytes += be16(t.window) + be16(t.checksum) + be16(t.urgent) + t.options + payload;
    return bytes;
}

inline QByteArray icmp(quint8 type, quint8 code, quint16 checksum,
                       const QByteArray &rest = QByteArray(4, '\0')) {
    QByteArray bytes;
    bytes.append(char(type));
    bytes.append(char(code));
    return bytes + be16(checksum) + rest;
}

// One 802.1Q (or, with another `tagType`, 802.1ad) tag in front of `etherType`: what goes after
// the hardware addresses in place of the plain type. ethernet(0x8100, vlanTag(77, 0x0800) + ip) is a
// tagged frame.
inline QByteArray vlanTag(quint16 control, quint16 innerType) {
    return be16(control) + be16(innerType);
}

struct IPv6 {
    quint32 versionClassFlow = 0x60000000;
    std::optional<quint16> payloadLength; // default: computed
    quint8 nextHeader = 17;
    quint8 hopLimit = 64;
    QByteArray source = QByteArray::fromHex("fd770000000000000000000000000001");      // fd77::1
    QByteArray destination = QByteArray::fromHex("fd770000000000000000000000000002"); // fd77::2
};

inline QByteArray ipv6(const IPv6 &ip, const QByteArray &payload) {
    return be32(ip.versionClassFlow) + be16(ip.payloadLength.value_or(quint16(payload.size()))) +
           QByteArray(1, char(ip.nextHeader)) + QByteArray(1, char(ip.hopLimit)) + ip.source +
           ip.destination + payload;
}

// An IPv6 extension header of the hop-by-hop, routing or destination options kind, `units` × 8 bytes
// long in all.
inline QByteArray ipv6Extension(quint8 nextHeader, int units = 1) {
    QByteArray bytes(units * 8, '\0');
    bytes[0] = char(nextHeader);
    bytes[1] = char(units - 1);
    return bytes;
}

inline QByteArray ipv6FragmentHeader(quint8 nextHeader, quint16 offset, bool more, quint32 identification) {
    QByteArray bytes(2, '\0');
    bytes[0] = char(nextHeader);
    return bytes + be16(quint16(offset | (more ? 1 : 0))) + be32(identification);
}

// ---- pcap files

struct PcapFrame {
    qint64 seconds = 0;
    qint32 microseconds = 0;
    QByteArray bytes;
};

// Reads a classic pcap file of Ethernet frames (either byte order, micro- or nanosecond
// stamps). None when the file is missing, not pcap, not Ethernet, or cut short.
inline std::optional<QList<PcapFrame>> readPcap(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray all = file.readAll();
    if (all.size() < 24)
        return std::nullopt;
    const auto *p = reinterpret_cast<const uchar *>(all.constData());
    const quint32 magic = qFromLittleEndian<quint32>(p);
    bool little = true;
    bool nanoseconds = false;
    switch (magic) {
    case 0xa1b2c3d4u:
        break;
    case 0xa1b23c4du:
        nanoseconds = true;
        break;
    case 0xd4c3b2a1u:
        little = false;
        break;
    case 0x4d3cb2a1u:
        little = false;
        nanoseconds = true;
        break;
    default:
        return std::nullopt;
    }
    const auto u32 = [&](qsizetype at) {
        return little ? qFromLittleEndian<quint32>(p + at) : qFromBigEndian<quint32>(p + at);
    };
    if (u32(20) != 1) // LINKTYPE_ETHERNET
        return std::nullopt;
    QList<PcapFrame> frames;
    qsizetype at = 24;
    while (at < all.size()) {
        if (all.size() - at < 16)
            return std::nullopt;
        const quint32 included = u32(at + 8);
        if (included > quint32(all.size() - at - 16))
            return std::nullopt;
        PcapFrame frame;
        frame.seconds = u32(at);
        frame.microseconds = qint32(nanoseconds ? u32(at + 4) / 1000 : u32(at + 4));
        frame.bytes = all.mid(at + 16, included);
        frames.append(frame);
        at += 16 + included;
    }
    return frames;
}

} // namespace RecordFraming
