// The packet's detail tree: one group per header, one line per field.
#include "QVL_SnifferPacket.h"
#include "QVL_SnifferTreeNode.h"

#include <QStringList>

namespace {

// An IP protocol number as the tree shows it: "UDP (0x11)", "(null) (0xFD)" for one without a name.
QString protocolLine(quint8 number) {
    // The name comes from the shared tables, so after cleanup() the look-up finds nothing and the
    // hex number alone identifies the protocol.
    const std::optional<QString> name = QVL_SnifferPacket::protocolName(number);
    return (name ? name->toUpper() : QStringLiteral("(null)")) +
           QString::asprintf(" (0x%02X)", unsigned(number));
}

// `bit` is a mask, not a bit position. The names are handed to QLatin1String as C strings, so they
// must be null-terminated.
struct BitName {
    quint32 bit;
    const char *name;
};

// One ", Name" piece per set bit in the given order, the first ", " dropped; `none` when no
// bit is set.
template <size_t N> QString bitNames(quint32 value, const BitName (&names)[N], const char *none) {
    // The order of the table decides the order of the text, not the order of the bits. With
    // tcpFlagBits, 0x18 first builds ", PUSH, ACK" and then returns "PUSH, ACK". Set bits that the
    // table does not list are ignored, so a type-of-service byte of 0x03 still gives `none`.
    QString text;
    for (const BitName &entry : names) {
        if (value & entry.bit)
            text += QLatin1String(", ") + QLatin1String(entry.name);
    }
    // A single match already adds two separator characters plus a name, so a text shorter than
    // three characters means that nothing matched.
    return text.size() < 3 ? QString::fromLatin1(none) : text.mid(2);
}

// The three type-of-service bits. The two lowest bits of the byte are no such bit: they are the
// ECN field, shown on a line of its own.
constexpr BitName typeOfServiceBits[] = {{0x10, "LowDelay"}, {0x08, "ThroughPut"}, {0x04, "Reliability"}};
// The flag bits in the order they stand in the header.
constexpr BitName fragmentBits[] = {{0x8000, "Reserved"}, {0x4000, "DF"}, {0x2000, "MF"}};
// Listed from the lowest bit up, so a SYN-ACK segment (0x12) reads "SYN, ACK".
constexpr BitName tcpFlagBits[] = {{0x01, "FIN"}, {0x02, "SYN"}, {0x04, "RST"}, {0x08, "PUSH"},
                                   {0x10, "ACK"}, {0x20, "URG"}, {0x40, "ECE"}, {0x80, "CWR"}};

// The ECN field: the two lowest bits of the type-of-service byte.
QString ecnName(quint8 typeOfService) {
    // The position in the array is the value of the field, so the order must stay: 1 is
    // ECN-capable(1) and 2 is ECN-capable(0), which looks reversed but follows the bit patterns.
    static const char *const names[] = {"not-ECT", "ECN-capable(1)", "ECN-capable(0)",
                                        "congestion experienced"};
    // The mask limits the index to 0 to 3, exactly the entries of the array, whatever the upper
    // six bits hold.
    return QString::fromLatin1(names[typeOfService & 0x03]);
}

// Pads to four digits, so 0x1A becomes "0x001A" and checksums and ether types line up.
QString hex16(quint16 value) {
    return QString::asprintf("0x%04X", unsigned(value));
}

// Splits the type numbers into ranges: 0 to 19 from the first table, 20 to 29 as one shared text,
// 30 to 41 from the second table, and everything above as "Reserved". Every type therefore gets a
// text, unlike a code in icmpCodeName().
QString icmpTypeName(quint8 type) {
    static const char *const names[] = {"Echo reply",
                                        "Reserved",
                                        "Reserved",
                                        "Destination unreachable",
                                        "Source quench",
                                        "Redirect",
                                        "Alternate host address",
                                        "Reserved",
                                        "Echo request",
                                        "Router advertisement",
                                        "Router solicitation",
                                        "Time exceeded",
                                        "Parameter problem",
                                        "Timestamp request",
                                        "Timestamp reply",
                                        "Information request",
                                        "Information reply",
                                        "Address mask request",
                                        "Address mask reply",
                                        "Reserved for security"};
    // The first entry stands for type 30. Inserting or removing an entry shifts the name of every
    // type after it.
    static const char *const laterNames[] = {"Traceroute",
                                             "Datagram conversion error",
                                             "Mobile host redirect",
                                             "IPv6 Where-Are-You",
                                             "IPv6 I-Am-Here",
                                             "Mobile registration request",
                                             "Mobile registration reply",
                                             "Domain name request",
                                             "Domain name reply",
                                             "SKIP discovery protocol",
                                             "Photuris, security failures",
                                             "Experimental mobility protocols"};
    if (type < std::size(names))
        return QString::fromLatin1(names[type]);
    if (type < 30)
        return QStringLiteral("Reserved for robustness experiment");
    // Types below 30 have already returned, so the unsigned subtraction cannot wrap. Type 35 gives
    // index 5, "Mobile registration request"; type 42 gives 12, one past the end, and falls
    // through.
    if (type - 30u < std::size(laterNames))
        return QString::fromLatin1(laterNames[type - 30]);
    return QStringLiteral("Reserved");
}

// None for a type without codes of its own or a code not listed for its type.
const char *icmpCodeName(quint8 type, quint8 code) {
    // In this table and the three below, the array index is the ICMP code, so entries must keep
    // their places.
    static const char *const unreachable[] = {"Destination network unreachable",
                                              "Destination host unreachable",
                                              "Destination protocol unreachable",
                                              "Destination port unreachable",
                                              "Fragmentation required (DF set)",
                                              "Source route failed",
                                              "Destination network unknown",
                                              "Destination host unknown",
                                              "Source host isolated",
                                              "Network administratively prohibited",
                                              "Host administratively prohibited",
                                              "Network unreachable for TOS",
                                              "Host unreachable for TOS",
                                              "Communication administratively prohibited"};
    static const char *const redirect[] = {
        "Redirect Datagram for the Network", "Redirect Datagram for the Host",
        "Redirect Datagram for the TOS & network", "Redirect Datagram for the TOS & host"};
    static const char *const timeExceeded[] = {"TTL expired in transit", "Fragment reassembly time exceeded"};
    static const char *const parameterProblem[] = {"Pointer indicates the error", "Missing a required option",
                                                   "Bad length"};
    // Taking the array by reference keeps its length in the type, so one bounds check serves four
    // tables of different sizes. For type 3, code 4 gives "Fragmentation required (DF set)", while
    // code 14 is past the last entry and gives null.
    const auto pick = [code](const auto &names) -> const char * {
        return code < std::size(names) ? names[code] : nullptr;
    };
    switch (type) {
    case 3:
        return pick(unreachable);
    case 5:
        return pick(redirect);
    case 11:
        return pick(timeExceeded);
    case 12:
        return pick(parameterProblem);
    default:
        return nullptr;
    }
}

QString dottedAddress(const QVL_ByteReader &bytes, const uchar *header, qsizetype offset) {
    return QStringLiteral("%1.%2.%3.%4")
        .arg(bytes.u8(header, offset))
        .arg(bytes.u8(header, offset + 1))
        .arg(bytes.u8(header, offset + 2))
        .arg(bytes.u8(header, offset + 3));
}

} // namespace

// Groups are added from the outside in: capture record, Ethernet, VLAN tags, then the IP header,
// whose decoder adds the transport group itself. Only stored fields are read, so a packet can be
// shown repeatedly.
std::optional<QByteArray> QVL_SnifferPacket::content(QVL_SnifferTreeNode &root) const {
    // Without this, showing a second packet in the same tree would append its groups to those of
    // the first.
    root.removeAllChildren();

    auto bpf = QVL_SnifferTreeNode::nodeWithDataName(QStringLiteral("BPF"), QString(QLatin1String("")));
    bpf->addChildWithDataName(QStringLiteral("Time"), time(true));
    // This is the number of bytes captured, which can be less than the frame had on the wire.
    bpf->addChildWithDataName(QStringLiteral("Length"),
                              QStringLiteral("%1 octets").arg(qint32(m_header.caplen)));
    // The node is moved away here, so all its lines have to be added before this point. The same
    // holds for every group below.
    root.addChild(std::move(bpf));

    const QVL_ByteReader bytes = reader();
    auto ethernet =
        QVL_SnifferTreeNode::nodeWithDataName(QStringLiteral("Ethernet"), QString(QLatin1String("")));
    ethernet->addChildWithDataName(QStringLiteral("Source"), hostMAC(false));
    ethernet->addChildWithDataName(QStringLiteral("Destination"), hostMAC(true));
    // Points at the last four bytes of the copy. A packet is only made with at least a 14-byte
    // Ethernet header, so stepping back four bytes stays inside it.
    const uchar *check = packet() + p_len() - frameCheckSize;
    ethernet->addChildWithDataName(QStringLiteral("CRC (Checksum)"),
                                   QString::asprintf("%02x:%02x:%02x:%02x", bytes.u8(check, 0),
                                                     bytes.u8(check, 1), bytes.u8(check, 2),
                                                     bytes.u8(check, 3)));
    root.addChild(std::move(ethernet));

    // Runs from the outermost tag inwards and adds one group per tag; an untagged frame adds none.
    for (int i = 0; i < m_vlanTags; ++i) {
        // The control word packs three fields: priority in the top three bits, drop eligible in
        // bit 12, and the ID in the low twelve. For 0x6064 that gives priority 3, not drop
        // eligible, and ID 100.
        const quint16 control = vlanTagControl(i);
        // Every tag type other than 0x8100 is labelled 802.1ad, including the 0x9100 that
        // isVlanTagType() also accepts.
        auto vlan = QVL_SnifferTreeNode::nodeWithDataName(
            QStringLiteral("VLAN"),
            vlanTagProtocol(i) == 0x8100 ? QStringLiteral("802.1Q") : QStringLiteral("802.1ad"));
        vlan->addChildWithDataName(QStringLiteral("ID"), QString::number(control & 0x0FFF));
        vlan->addChildWithDataName(QStringLiteral("Priority"), QString::number(control >> 13));
        vlan->addChildWithDataName(QStringLiteral("Drop eligible"),
                                   (control & 0x1000) != 0 ? QStringLiteral("Yes") : QStringLiteral("No"));
        // A tag's type is that of what follows it: the next tag's protocol, or the network type
        // for the innermost. With an 0x88A8 tag around an 0x8100 tag carrying IPv4, the outer
        // group shows 0x8100 and the inner one 0x0800.
        const quint16 carried = i + 1 < m_vlanTags ? vlanTagProtocol(i + 1) : m_networkType;
        vlan->addChildWithDataName(QStringLiteral("Type"), hex16(carried));
        root.addChild(std::move(vlan));
    }

    // At most one of the two pointers is set. With neither, as for ARP, the tree ends at the
    // Ethernet or VLAN groups.
    if (m_h_ip != nullptr)
        decodeIP(root);
    else if (m_h_ip6 != nullptr)
        decodeIPv6(root);

    // The length is tested first, so a packet without payload never has its data pointer examined.
    if (m_d_len <= 0 || !bytes.contains(m_data, m_d_len))
        return std::nullopt;
    // The constructor copies the bytes, so the result may outlive the packet. The explicit length
    // keeps zero bytes in the payload from ending it early.
    return QByteArray(reinterpret_cast<const char *>(m_data), m_d_len);
}

// Adds to `root` without emptying it; only content() does that. A set m_h_ip guarantees the 20
// fixed bytes, which cover every offset read here. Options after them are not shown.
void QVL_SnifferPacket::decodeIP(QVL_SnifferTreeNode &root) const {
    if (m_h_ip == nullptr)
        return;
    const QVL_ByteReader bytes = reader();
    // The upper four bits are the version and the lower four the header length in 32-bit words, so
    // 0x45 shows as "v4".
    const quint8 versionIHL = bytes.u8(m_h_ip, 0);
    auto ip = QVL_SnifferTreeNode::nodeWithDataName(QStringLiteral("IP"),
                                                    QStringLiteral("v%1").arg(versionIHL >> 4));
    // One byte feeds two lines: 0x12 shows "LowDelay" for the service bits and "ECN-capable(0)"
    // for the low two.
    const quint8 typeOfService = bytes.u8(m_h_ip, 1);
    ip->addChildWithDataName(QStringLiteral("TOS (Type Of Service)"),
                             bitNames(typeOfService, typeOfServiceBits, "Default"));
    ip->addChildWithDataName(QStringLiteral("ECN (Explicit Congestion Notification)"),
                             ecnName(typeOfService));
    ip->addChildWithDataName(QStringLiteral("Total length"), QString::number(bytes.be16(m_h_ip, 2)));
    ip->addChildWithDataName(QStringLiteral("Identification"), QString::number(bytes.be16(m_h_ip, 4)));
    // The top three bits are flags and the low thirteen the offset, so 0x20B9 shows "MF" and 185.
    // The offset is shown as it stands in the header, in units of eight bytes: 185 means byte
    // 1480. decodeIPv6() shows its offset in bytes instead.
    const quint16 flagsAndOffset = bytes.be16(m_h_ip, 6);
    ip->addChildWithDataName(QStringLiteral("Fragment offset"), QString::number(flagsAndOffset & 0x1FFF));
    ip->addChildWithDataName(QStringLiteral("Fragmentation Options"),
                             bitNames(flagsAndOffset, fragmentBits, "None"));
    ip->addChildWithDataName(QStringLiteral("Time To Live (TTL)"), QString::number(bytes.u8(m_h_ip, 8)));
    ip->addChildWithDataName(QStringLiteral("Protocol"), protocolLine(bytes.u8(m_h_ip, 9)));
    ip->addChildWithDataName(QStringLiteral("Checksum"), hex16(bytes.be16(m_h_ip, 10)));
    ip->addChildWithDataName(QStringLiteral("Source"), dottedAddress(bytes, m_h_ip, 12));
    ip->addChildWithDataName(QStringLiteral("Destination"), dottedAddress(bytes, m_h_ip, 16));
    // Added before the transport decoders run, so the IP group stands above the TCP, UDP or ICMP
    // one.
    root.addChild(std::move(ip));
    // Each of these returns at once when the packet has no such header.
    decodeTCP(root);
    decodeUDP(root);
    decodeICMP(root);
}

// The tree-node argument selects this overload over the private one that takes a QVL_ByteReader.
void QVL_SnifferPacket::decodeIPv6(QVL_SnifferTreeNode &root) const {
    if (m_h_ip6 == nullptr)
        return;
    const QVL_ByteReader bytes = reader();
    // The first 32 bits hold the version (4 bits), traffic class (8) and flow label (20).
    // 0x6AB12345 splits into version 6, class 0xAB and label 0x12345.
    const quint32 first = bytes.be32(m_h_ip6, 0);
    auto ip =
        QVL_SnifferTreeNode::nodeWithDataName(QStringLiteral("IPv6"), QStringLiteral("v%1").arg(first >> 28));
    ip->addChildWithDataName(QStringLiteral("Traffic class"),
                             QString::asprintf("0x%02X", (first >> 20) & 0xFF));
    ip->addChildWithDataName(QStringLiteral("Flow label"), QString::asprintf("0x%05X", first & 0xFFFFF));
    ip->addChildWithDataName(QStringLiteral("Payload length"), QString::number(bytes.be16(m_h_ip6, 4)));
    // This is the fixed header's own field. When extension headers follow, it names the first of
    // them rather than the transport: a fragment header directly after it shows 0x2C.
    ip->addChildWithDataName(QStringLiteral("Next header"), protocolLine(bytes.u8(m_h_ip6, 6)));
    ip->addChildWithDataName(QStringLiteral("Hop limit"), QString::number(bytes.u8(m_h_ip6, 7)));
    ip->addChildWithDataName(QStringLiteral("Source"), hostAddr(false));
    ip->addChildWithDataName(QStringLiteral("Destination"), hostAddr(true));
    // IPv6 keeps fragment details in an extension header, so these lines appear only for a piece
    // of a fragmented datagram. The IPv4 group always has its fragment lines, because those fields
    // are part of its fixed header.
    if (const std::optional<Fragment> piece = fragment()) {
        ip->addChildWithDataName(QStringLiteral("Fragment offset"), QString::number(piece->offset));
        ip->addChildWithDataName(QStringLiteral("More fragments"),
                                 piece->moreFragments ? QStringLiteral("Yes") : QStringLiteral("No"));
        ip->addChildWithDataName(QStringLiteral("Identification"),
                                 QString::asprintf("0x%08X", piece->identification));
    }
    root.addChild(std::move(ip));
    // Each of these returns at once when the packet has no such header.
    decodeTCP(root);
    decodeUDP(root);
    decodeICMP(root);
}

// A set m_h_tcp guarantees the 20 fixed bytes, and the last read, at offset 18, ends exactly
// there. TCP options may follow but are not shown; reading them would need a bounds check of its
// own.
void QVL_SnifferPacket::decodeTCP(QVL_SnifferTreeNode &root) const {
    if (m_h_tcp == nullptr)
        return;
    const QVL_ByteReader bytes = reader();
    auto tcp = QVL_SnifferTreeNode::nodeWithDataName(QStringLiteral("TCP"), QString(QLatin1String("")));
    tcp->addChildWithDataName(QStringLiteral("Port source"), QString::number(bytes.be16(m_h_tcp, 0)));
    tcp->addChildWithDataName(QStringLiteral("Port destination"), QString::number(bytes.be16(m_h_tcp, 2)));
    // The raw number from the wire, not one relative to the start of the connection.
    tcp->addChildWithDataName(QStringLiteral("SEQ (Sequence number)"),
                              QString::number(bytes.be32(m_h_tcp, 4)));
    tcp->addChildWithDataName(QStringLiteral("ACK (Acknowledgement)"),
                              QString::number(bytes.be32(m_h_tcp, 8)));
    tcp->addChildWithDataName(QStringLiteral("Flags"), bitNames(bytes.u8(m_h_tcp, 13), tcpFlagBits, "None"));
    tcp->addChildWithDataName(QStringLiteral("Window size"), QString::number(bytes.be16(m_h_tcp, 14)));
    tcp->addChildWithDataName(QStringLiteral("Checksum"), hex16(bytes.be16(m_h_tcp, 16)));
    // Shown even when URG is not among the flags, although the field only has a meaning with it.
    tcp->addChildWithDataName(QStringLiteral("Urgent pointer"), QString::number(bytes.be16(m_h_tcp, 18)));
    root.addChild(std::move(tcp));
}

// Reads exactly the eight bytes that a set m_h_udp guarantees.
void QVL_SnifferPacket::decodeUDP(QVL_SnifferTreeNode &root) const {
    if (m_h_udp == nullptr)
        return;
    const QVL_ByteReader bytes = reader();
    auto udp = QVL_SnifferTreeNode::nodeWithDataName(QStringLiteral("UDP"), QString(QLatin1String("")));
    udp->addChildWithDataName(QStringLiteral("Port source"), QString::number(bytes.be16(m_h_udp, 0)));
    udp->addChildWithDataName(QStringLiteral("Port destination"), QString::number(bytes.be16(m_h_udp, 2)));
    // The header's own field, which counts the eight header bytes too: 20 bytes of data give 28.
    // It can differ from d_len(), which describes the payload held in the copy.
    udp->addChildWithDataName(QStringLiteral("Length"), QString::number(bytes.be16(m_h_udp, 4)));
    udp->addChildWithDataName(QStringLiteral("Checksum"), hex16(bytes.be16(m_h_udp, 6)));
    root.addChild(std::move(udp));
}

// Both IP versions share m_h_icmp, so the network header decides how the numbers are read. Only
// the first four bytes are guaranteed, and nothing past the checksum is read.
void QVL_SnifferPacket::decodeICMP(QVL_SnifferTreeNode &root) const {
    if (m_h_icmp == nullptr)
        return;
    const QVL_ByteReader bytes = reader();
    const quint8 type = bytes.u8(m_h_icmp, 0);
    if (m_h_ip6 != nullptr) {
        // ICMPv6 numbers its messages differently: the numbers as they are.
        auto icmp6 =
            QVL_SnifferTreeNode::nodeWithDataName(QStringLiteral("ICMPv6"), QString(QLatin1String("")));
        icmp6->addChildWithDataName(QStringLiteral("Type"), QString::number(type));
        icmp6->addChildWithDataName(QStringLiteral("Code"), QString::number(bytes.u8(m_h_icmp, 1)));
        icmp6->addChildWithDataName(QStringLiteral("Checksum"), hex16(bytes.be16(m_h_icmp, 2)));
        root.addChild(std::move(icmp6));
        // Leaving here keeps ICMPv6 numbers away from the ICMPv4 names below: type 3 means time
        // exceeded in ICMPv6, but the table would call it "Destination unreachable".
        return;
    }
    auto icmp = QVL_SnifferTreeNode::nodeWithDataName(QStringLiteral("ICMP"), QString(QLatin1String("")));
    icmp->addChildWithDataName(QStringLiteral("Type"), icmpTypeName(type));
    // A null name leaves the line out entirely, so an echo request shows no code. Type 3 with code
    // 3 shows "Destination port unreachable".
    if (const char *code = icmpCodeName(type, bytes.u8(m_h_icmp, 1)))
        icmp->addChildWithDataName(QStringLiteral("Code"), QString::fromLatin1(code));
    icmp->addChildWithDataName(QStringLiteral("Checksum"), hex16(bytes.be16(m_h_icmp, 2)));
    root.addChild(std::move(icmp));
}
