#pragma once

#include "QVL_CaptureRecord.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

struct QVL_SnifferNameTables;
class QVL_SnifferTreeNode;

// Reads big-endian fields out of one byte range. Every header field of a packet is read through
// it, so no read can leave the packet's own copy of its record: a read that would is a fault in
// this class, asserted in debug builds and answered with 0 otherwise.
class QVL_ByteReader final {
public:
    QVL_ByteReader(const uchar *begin, qsizetype size)
        : m_begin(begin)
        , m_size(size) {}

    // True when `width` bytes from `at` lie inside the range.
    [[nodiscard]] bool contains(const uchar *at, qsizetype width) const;
    [[nodiscard]] quint8 u8(const uchar *header, qsizetype offset) const;
    [[nodiscard]] quint16 be16(const uchar *header, qsizetype offset) const;
    [[nodiscard]] quint32 be32(const uchar *header, qsizetype offset) const;

private:
    const uchar *m_begin;
    qsizetype m_size;
};

// One captured Ethernet frame. Owns a copy of its capture record and points into it at the
// Ethernet header, past any 802.1Q / 802.1ad tags at the IPv4 or IPv6 header, at the TCP, UDP or
// ICMP header and at the payload. Read-only once made, so any thread may ask it questions.
class QVL_SnifferPacket final {
public:
    Q_DISABLE_COPY_MOVE(QVL_SnifferPacket)
    ~QVL_SnifferPacket();

    // Sizes of the headers as far as this class reads them.
    static constexpr qsizetype etherHeaderSize = 14;
    static constexpr qsizetype ipHeaderSize = 20;
    static constexpr qsizetype tcpHeaderSize = 20;
    static constexpr qsizetype udpHeaderSize = 8;
    static constexpr qsizetype icmpHeaderSize = 4; // type, code, checksum
    static constexpr qsizetype frameCheckSize = 4;
    static constexpr qsizetype vlanTagSize = 4;    // tag protocol identifier, tag control
    static constexpr qsizetype ip6HeaderSize = 40; // without extension headers
    static constexpr int maximumVlanTags = 8;      // more is no network's doing: left unread
    static constexpr int maximumIp6ExtensionHeaders = 8;

    // What decoding steps over, in the one place that says so: the raw-byte screen that decides
    // which frames are decoded at all must step over exactly the same.
    // 802.1Q, 802.1ad, and the 0x9100 that older switches put on the outer tag.
    static constexpr bool isVlanTagType(quint16 type) {
        return type == 0x8100 || type == 0x88A8 || type == 0x9100;
    }
    static constexpr quint8 ip6HopByHop = 0;
    static constexpr quint8 ip6Routing = 43;
    static constexpr quint8 ip6Fragment = 44;
    static constexpr quint8 ip6DestinationOptions = 60;
    static constexpr bool isIp6ExtensionHeader(quint8 next) {
        return next == ip6HopByHop || next == ip6Routing || next == ip6DestinationOptions ||
               next == ip6Fragment;
    }
    // Ether types that are no IP, known and quietly left alone: PUP, ARP, reverse ARP, loopback.
    static constexpr bool isKnownNonIpType(quint16 type) {
        return type == 0x0200 || type == 0x0806 || type == 0x8035 || type == 0x9000;
    }

    // Why a frame's call-carrying part could not be read, for a person who wonders why a call was
    // missed. None for every frame read to its transport layer, and for every frame that is no IP
    // at all in a way this program knows (ARP, say).
    enum class Problem {
        none,
        unknownNetworkLayer, // an ether type this program does not read, or too many VLAN tags
        cutNetworkHeader,    // a VLAN tag, IPv4 or IPv6 header that runs past the captured bytes
        cutTransportHeader,  // a TCP, UDP or IPv6 extension header cut short
        unknownTransport,    // an IP protocol or IPv6 extension header this program does not read
    };
    // The reason in a few words, as the key of its localised text; null for none.
    [[nodiscard]] static const char *problemText(Problem problem);

    // The IP protocol number of UDP, which a fragment's protocol names.
    static constexpr quint8 protocolUDP = 17;

    // One piece of a fragmented IP datagram: where its bytes go in the whole, and the bytes.
    struct Fragment {
        bool ipv6 = false;
        quint32 identification = 0;
        quint32 offset = 0; // in bytes
        bool moreFragments = false;
        quint8 protocol = 0;          // of the whole datagram (UDP 17, ...)
        const uchar *bytes = nullptr; // inside the packet's copy
        qsizetype length = 0;
    };

    // Makes a packet from the capture record at `record`, of which `available` bytes may be
    // read. None when the record is refused: its wire length is below 64 or above
    // QVL_CaptureRecordHeader::maxWireLength, its header or frame do not fit in `available`, or its
    // frame is shorter than an Ethernet header. Every call counts in index().
    [[nodiscard]] static std::unique_ptr<QVL_SnifferPacket> packetWithBytes(const void *record,
                                                                            qsizetype available);
    // Records that the capture thread decided on their raw bytes to skip, without making a packet
    // of them: they count in index() all the same, as if each had been made and dropped.
    static void countSkippedRecords(qint64 records);

    // Summary texts, built anew on every call.
    [[nodiscard]] QString hostMAC(bool destination) const;
    [[nodiscard]] QString hostAddr(bool destination) const;
    // Reverse look-up of the address; blocks on the resolver. Only description() uses it.
    [[nodiscard]] QString hostName(bool destination) const;
    [[nodiscard]] QString hostPort(bool destination) const;
    [[nodiscard]] QString source() const;
    [[nodiscard]] QString destination() const;
    [[nodiscard]] QString transport() const;
    [[nodiscard]] QString protocol() const;
    [[nodiscard]] QString time(bool longForm) const;
    // The payload as text: decoded as UTF-8 when it is valid UTF-8, else one character per byte
    // (Latin-1); a zero byte gives no character. None when that gives no character at all.
    [[nodiscard]] std::optional<QString> contentString() const;
    // Payload bytes as text, the way contentString() reads a payload: UTF-8 when valid, else one
    // character per byte; zero bytes give no character. None when that gives no character.
    [[nodiscard]] static std::optional<QString> payloadText(const uchar *bytes, qsizetype length);

    // What a TCP segment says about its place in its stream.
    struct TcpSegment {
        quint16 sourcePort = 0;
        quint16 destinationPort = 0;
        quint32 sequence = 0;
        quint8 flags = 0; // FIN 0x01, SYN 0x02, RST 0x04, ...
        // The segment's data: within the IP packet's own length, so the padding of a short
        // Ethernet frame is not taken for data.
        const uchar *payload = nullptr;
        qsizetype payloadLength = 0;
    };
    // None for a packet that is not a TCP segment with its whole fixed header.
    [[nodiscard]] std::optional<TcpSegment> tcpSegment() const;

    // The 0-based ordinal of the most recently made packet, the same for every packet.
    [[nodiscard]] qint32 index() const;
    [[nodiscard]] QString description() const;

    // Detail tree: content() empties `root`, fills it with the packet's header groups and
    // returns the payload bytes, or none when there are none.
    std::optional<QByteArray> content(QVL_SnifferTreeNode &root) const;
    void decodeIP(QVL_SnifferTreeNode &root) const;
    void decodeTCP(QVL_SnifferTreeNode &root) const;
    void decodeUDP(QVL_SnifferTreeNode &root) const;
    void decodeICMP(QVL_SnifferTreeNode &root) const;
    void decodeIPv6(QVL_SnifferTreeNode &root) const;

    // Raw fields. Every pointer points into packet(), which holds p_len() bytes; a header
    // pointer is null unless the whole fixed part of that header lies inside the copy. h_ip() is
    // the IPv4 header, h_ip6() the IPv6 one; at most one of them is set, and a transport header
    // only with one of them.
    [[nodiscard]] const uchar *packet() const { return m_packet.get(); }
    [[nodiscard]] qint32 p_len() const { return m_p_len; }
    [[nodiscard]] const uchar *data() const { return m_data; }
    [[nodiscard]] qint32 d_len() const { return m_d_len; }
    [[nodiscard]] const uchar *h_bpf() const { return m_h_bpf; }
    [[nodiscard]] const uchar *h_eth() const { return m_h_eth; }
    [[nodiscard]] const uchar *h_ip() const { return m_h_ip; }
    [[nodiscard]] const uchar *h_tcp() const { return m_h_tcp; }
    [[nodiscard]] const uchar *h_udp() const { return m_h_udp; }
    [[nodiscard]] const uchar *h_icmp() const { return m_h_icmp; }
    [[nodiscard]] const uchar *h_ip6() const { return m_h_ip6; }
    [[nodiscard]] QVL_CaptureRecordHeader recordHeader() const { return m_header; }
    // The Ethernet header's own type field (0x8100 for a tagged frame).
    [[nodiscard]] quint16 etherType() const;
    // The VLAN tags read, outermost first, and the type of what they carry (the ether type for
    // an untagged frame).
    [[nodiscard]] int vlanTagCount() const { return m_vlanTags; }
    [[nodiscard]] quint16 vlanTagProtocol(int index) const;
    [[nodiscard]] quint16 vlanTagControl(int index) const;
    [[nodiscard]] quint16 networkType() const { return m_networkType; }
    // Whether the packet is IPv4 or IPv6 (with h_ip() or h_ip6() set).
    [[nodiscard]] bool isIP() const { return m_h_ip != nullptr || m_h_ip6 != nullptr; }
    [[nodiscard]] Problem problem() const { return m_problem; }
    // None unless the packet is a piece of a fragmented datagram (first or later).
    [[nodiscard]] std::optional<Fragment> fragment() const;

    // Name tables. initialize() loads "/etc/services" and "/etc/protocols" once per run; every
    // packet operation calls it first. cleanup() drops the tables for good: later look-ups find
    // nothing. Look-ups hold a reference to the tables they read, so cleanup() may run while a
    // capture thread is still decoding; that thread finishes with the tables it had.
    static void initialize();
    static void cleanup();
    [[nodiscard]] static std::optional<QString> tcpServiceName(int port);
    [[nodiscard]] static std::optional<QString> udpServiceName(int port);
    [[nodiscard]] static std::optional<QString> protocolName(int number);
    // Tests only: after the once-only load, replaces the tables with those read from other files.
    static void loadNameTablesForTesting(const char *servicesPath, const char *protocolsPath);

private:
    QVL_SnifferPacket() = default;
    bool initWithBytes(const uchar *record, qsizetype available);
    [[nodiscard]] QVL_ByteReader reader() const { return {m_packet.get(), m_p_len}; }
    [[nodiscard]] static std::shared_ptr<const QVL_SnifferNameTables> nameTables();
    [[nodiscard]] std::optional<QString> serviceName(int port) const;
    [[nodiscard]] QString addressAndPort(bool destination) const;
    [[nodiscard]] qsizetype ipAddressOffset(bool destination) const;

    void decodeIPv4(const QVL_ByteReader &bytes);
    void decodeIPv6(const QVL_ByteReader &bytes);
    void decodeTransport(const QVL_ByteReader &bytes, quint8 protocol);

    std::unique_ptr<uchar[]> m_packet;
    qint32 m_p_len = 0;
    const uchar *m_data = nullptr;
    qint32 m_d_len = 0;
    const uchar *m_h_bpf = nullptr;
    const uchar *m_h_eth = nullptr;
    const uchar *m_h_ip = nullptr;
    const uchar *m_h_tcp = nullptr;
    const uchar *m_h_udp = nullptr;
    const uchar *m_h_icmp = nullptr;
    const uchar *m_h_ip6 = nullptr;
    QVL_CaptureRecordHeader m_header;
    quint16 m_networkType = 0;
    quint8 m_vlanTags = 0;
    Problem m_problem = Problem::none;
    // A fragment's place in its datagram; m_fragmentBytes is null for a packet that is none.
    bool m_fragmentMore = false;
    quint8 m_fragmentProtocol = 0;
    quint32 m_fragmentIdentification = 0;
    quint32 m_fragmentOffset = 0;
    const uchar *m_fragmentBytes = nullptr;
    qint32 m_fragmentLength = 0;
};
