/*
 * Checks the tree of named values that content() builds for a packet, and the payload bytes it
 * returns. Each test builds a frame, makes a packet from it and passes a root node to content();
 * the root then holds one group per protocol layer, and each group holds one node per field. The
 * helpers line() and names() read the result by group and field name, so the exact labels and
 * their order are part of what is tested. Calling content() again replaces what the root held
 * before. The protocol names come from tables that initTestCase loads first.
 */
#include "QVL_SnifferPacket.h"
#include "QVL_SnifferTreeNode.h"
#include "RecordFraming.h"

#include <QtTest>

using namespace RecordFraming;

namespace {

// Unlike a plain pointer to a frame, the result outlives `bytes`, which is destroyed on return;
// the packet works from its own copy.
std::unique_ptr<QVL_SnifferPacket> make(const QByteArray &frame, RecordHeader header = {}) {
    const QByteArray bytes = record(frame, header);
    return QVL_SnifferPacket::packetWithBytes(bytes.constData(), bytes.size());
}

// The value of the line `name` in group `group`; none when either is missing.
std::optional<QString> line(const QVL_SnifferTreeNode &root, const QString &group, const QString &name) {
    // A missing line and a line with an empty value are different results: the first gives no
    // value, the second an empty string. The ICMP test relies on this for codes that have no name.
    for (const auto &g : root.children()) {
        if (g->name() != group)
            continue;
        for (const auto &field : g->children()) {
            if (field->name() == name)
                return field->value();
        }
    }
    return std::nullopt;
}

// The names keep the order of the children, so comparing the list checks the sequence of the lines
// and shows up extra or missing ones.
QStringList names(const QVL_SnifferTreeNode &node) {
    QStringList list;
    for (const auto &child : node.children())
        list << child->name();
    return list;
}

QByteArray tosFrame(quint8 tos) {
    IPv4 ip;
    ip.tos = tos;
    return onWire(ethernet(0x0800, ipv4(ip, udp(5060, 5060, "x"))));
}

} // namespace

class TestSnifferTree final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void nodeOperations();
    void udpTree();
    void tcpTree();
    void nonIPv4Tree();
    void typeOfService_data();
    void typeOfService();
    void fragmentation_data();
    void fragmentation();
    void tcpFlags_data();
    void tcpFlags();
    void icmpTypesAndCodes_data();
    void icmpTypesAndCodes();
    void protocolWithoutName();
    void rootHoldsOnlyTheLastPacket();
};

// The text in the "Protocol" line, such as "UDP (0x11)", depends on the protocol table. Loading
// fixed files keeps it the same on each machine.
void TestSnifferTree::initTestCase() {
    QVL_SnifferPacket::loadNameTablesForTesting(TALVENNA_TEST_DATA_DIR "/services",
                                                TALVENNA_TEST_DATA_DIR "/protocols");
}

void TestSnifferTree::nodeOperations() {
    auto root = QVL_SnifferTreeNode::node();
    QVERIFY(root->name().isEmpty() && root->value().isEmpty());
    QVERIFY(root->parent() == nullptr);
    QCOMPARE(root->childCount(), quint64(0));

    // The returned pointer does not own the node; the root does. It stays usable only as long as
    // the node remains in the tree.
    QVL_SnifferTreeNode *first = root->addChildWithDataName(u"a"_qs, u"1"_qs);
    auto second = QVL_SnifferTreeNode::nodeWithDataName(u"b"_qs, u"2"_qs);
    QVL_SnifferTreeNode *secondAt = second.get();
    // Ownership moves into the root while the node keeps its address, so `secondAt`, taken before
    // the move, is still valid afterwards.
    QCOMPARE(root->addChild(std::move(second)), secondAt);
    QCOMPARE(root->childCount(), quint64(2));
    QCOMPARE(root->childAtIndex(0), first);
    QCOMPARE(root->childAtIndex(1), secondAt);
    // An index equal to the child count is already out of range and gives null.
    QVERIFY(root->childAtIndex(2) == nullptr);
    QCOMPARE(first->parent(), root.get());
    QCOMPARE(secondAt->name(), u"b"_qs);
    QCOMPARE(secondAt->value(), u"2"_qs);

    // A child moved under another node follows its new parent.
    auto other = QVL_SnifferTreeNode::node();
    std::vector<std::unique_ptr<QVL_SnifferTreeNode>> moved;
    moved.push_back(QVL_SnifferTreeNode::nodeWithDataName(u"c"_qs, u"3"_qs));
    // Nodes handed over as a whole list must get their parent set just like those added one at a
    // time.
    other->setChildren(std::move(moved));
    QCOMPARE(other->childAtIndex(0)->parent(), other.get());

    // `first` and `secondAt` pointed to nodes owned by this root, so neither may be used from here
    // on.
    root->removeAllChildren();
    QCOMPARE(root->childCount(), quint64(0));
}

void TestSnifferTree::udpTree() {
    const QByteArray payload = "SIP/2.0 200 OK\r\n\r\n";
    IPv4 ip;
    ip.tos = 0x10;
    ip.identification = 0xad33;
    ip.checksum = 0x17cf;
    QByteArray frame = onWire(ethernet(0x0800, ipv4(ip, udp(5060, 49152, payload, 0x00ab))));
    // The last four bytes are the check sequence. Distinct values show that it is read from the
    // end of the frame and printed in the order in which it was sent.
    frame.replace(frame.size() - 4, 4, QByteArray::fromHex("1a2b3c4d"));
    // The "Time" line is in local time. With the zone set to UTC, second 1394384742 reads 17:05:42
    // wherever the test runs.
    qputenv("TZ", "UTC");
    tzset();
    auto packet = make(frame, RecordHeader().at(1394384742, 4211));
    QVERIFY(packet);

    QVL_SnifferTreeNode root;
    const std::optional<QByteArray> bytes = packet->content(root);
    // The payload is 18 bytes, so 42 + 18 fills the 60 bytes exactly and the padding added here is
    // 0 bytes long. The expression stays right if the text is made shorter.
    QCOMPARE(bytes, std::optional<QByteArray>(payload + QByteArray(60 - 42 - payload.size(), '\0')));
    QCOMPARE(names(root), QStringList({"BPF", "Ethernet", "IP", "UDP"}));
    QCOMPARE(root.childAtIndex(0)->value(), QString());
    QCOMPARE(root.childAtIndex(2)->value(), u"v4"_qs);
    QCOMPARE(root.childAtIndex(2)->parent(), &root);

    QCOMPARE(names(*root.childAtIndex(0)), QStringList({"Time", "Length"}));
    QCOMPARE(line(root, "BPF", "Time"), std::optional<QString>(u"2014.03.09 17:05:42.004211"_qs));
    // The length is that of the frame with its check sequence, 60 + 4, without the record header.
    QCOMPARE(line(root, "BPF", "Length"), std::optional<QString>(u"64 octets"_qs));

    QCOMPARE(names(*root.childAtIndex(1)), QStringList({"Source", "Destination", "CRC (Checksum)"}));
    QCOMPARE(line(root, "Ethernet", "Source"), std::optional<QString>(u"00:16:3e:0a:0b:0c"_qs));
    QCOMPARE(line(root, "Ethernet", "Destination"), std::optional<QString>(u"0a:1b:2c:3d:4e:5f"_qs));
    QCOMPARE(line(root, "Ethernet", "CRC (Checksum)"), std::optional<QString>(u"1a:2b:3c:4d"_qs));

    QCOMPARE(names(*root.childAtIndex(2)),
             QStringList({"TOS (Type Of Service)", "ECN (Explicit Congestion Notification)", "Total length",
                          "Identification", "Fragment offset", "Fragmentation Options", "Time To Live (TTL)",
                          "Protocol", "Checksum", "Source", "Destination"}));
    QCOMPARE(line(root, "IP", "TOS (Type Of Service)"), std::optional<QString>(u"LowDelay"_qs));
    QCOMPARE(line(root, "IP", "Total length"), std::optional<QString>(QString::number(28 + payload.size())));
    // Multi-byte fields are converted from network order: 0xAD33 is 173 × 256 + 51 = 44339. Read
    // in the wrong order it would be 13229.
    QCOMPARE(line(root, "IP", "Identification"), std::optional<QString>(u"44339"_qs));
    QCOMPARE(line(root, "IP", "Fragment offset"), std::optional<QString>(u"0"_qs));
    QCOMPARE(line(root, "IP", "Fragmentation Options"), std::optional<QString>(u"DF"_qs));
    QCOMPARE(line(root, "IP", "Time To Live (TTL)"), std::optional<QString>(u"64"_qs));
    QCOMPARE(line(root, "IP", "Protocol"), std::optional<QString>(u"UDP (0x11)"_qs));
    QCOMPARE(line(root, "IP", "Checksum"), std::optional<QString>(u"0x17CF"_qs));
    QCOMPARE(line(root, "IP", "Source"), std::optional<QString>(u"192.168.1.20"_qs));
    QCOMPARE(line(root, "IP", "Destination"), std::optional<QString>(u"192.168.1.1"_qs));

    QCOMPARE(names(*root.childAtIndex(3)),
             QStringList({"Port source", "Port destination", "Length", "Checksum"}));
    QCOMPARE(line(root, "UDP", "Port source"), std::optional<QString>(u"5060"_qs));
    QCOMPARE(line(root, "UDP", "Port destination"), std::optional<QString>(u"49152"_qs));
    QCOMPARE(line(root, "UDP", "Length"), std::optional<QString>(QString::number(8 + payload.size())));
    // Checksums are printed with four hexadecimal digits, so 0x00AB keeps its leading zeros.
    QCOMPARE(line(root, "UDP", "Checksum"), std::optional<QString>(u"0x00AB"_qs));

    // An empty UDP payload still gets the whole tree, and no bytes. Its frame is long enough
    // that no padding turns into payload.
    IPv4 padded;
    padded.options = QByteArray(20, '\1');
    // An IHL of 10 gives a 40-byte header, matching the 20 option bytes above. The frame is then
    // 14 + 40 + 8 = 62 bytes, past the 60 where padding stops; with a plain header, 18 zero bytes
    // would count as payload.
    padded.versionIHL = 0x4A;
    auto empty = make(onWire(ethernet(0x0800, ipv4(padded, udp(5060, 5060, {})))));
    QVERIFY(empty);
    // The root still holds the tree of the first packet. No returned bytes does not mean that
    // nothing was done: the four groups checked next belong to this packet.
    QVERIFY(!empty->content(root));
    QCOMPARE(names(root), QStringList({"BPF", "Ethernet", "IP", "UDP"}));
    QCOMPARE(root.childAtIndex(3)->childCount(), quint64(4));
}

void TestSnifferTree::tcpTree() {
    IPv4 ip;
    ip.protocol = 6;
    TCP t;
    // Values above the signed range show that the fields are printed unsigned: as a signed number
    // this one would read -1. The acknowledgement and the window size are also too large for
    // signed types of their width.
    t.sequence = 0xFFFFFFFFu;
    t.acknowledgement = 3141056180u;
    t.flags = 0x12;
    t.window = 65160;
    t.checksum = 0x73ff;
    t.urgent = 7;
    auto packet = make(onWire(ethernet(0x0800, ipv4(ip, tcp(t, "HTTP/1.1 200 OK\r\n\r\n")))));
    QVERIFY(packet);
    QVL_SnifferTreeNode root;
    QCOMPARE(packet->content(root), std::optional<QByteArray>("HTTP/1.1 200 OK\r\n\r\n"));
    QCOMPARE(names(root), QStringList({"BPF", "Ethernet", "IP", "TCP"}));
    QCOMPARE(names(*root.childAtIndex(3)),
             QStringList({"Port source", "Port destination", "SEQ (Sequence number)", "ACK (Acknowledgement)",
                          "Flags", "Window size", "Checksum", "Urgent pointer"}));
    QCOMPARE(line(root, "TCP", "Port source"), std::optional<QString>(u"80"_qs));
    QCOMPARE(line(root, "TCP", "Port destination"), std::optional<QString>(u"51000"_qs));
    QCOMPARE(line(root, "TCP", "SEQ (Sequence number)"), std::optional<QString>(u"4294967295"_qs));
    QCOMPARE(line(root, "TCP", "ACK (Acknowledgement)"), std::optional<QString>(u"3141056180"_qs));
    // 0x12 is 0x02 for SYN and 0x10 for ACK, and the names are joined from the lowest bit up.
    QCOMPARE(line(root, "TCP", "Flags"), std::optional<QString>(u"SYN, ACK"_qs));
    QCOMPARE(line(root, "TCP", "Window size"), std::optional<QString>(u"65160"_qs));
    QCOMPARE(line(root, "TCP", "Checksum"), std::optional<QString>(u"0x73FF"_qs));
    QCOMPARE(line(root, "TCP", "Urgent pointer"), std::optional<QString>(u"7"_qs));
    QCOMPARE(line(root, "IP", "Protocol"), std::optional<QString>(u"TCP (0x06)"_qs));
}

void TestSnifferTree::nonIPv4Tree() {
    auto packet = make(onWire(ethernet(0x0806, QByteArray(28, '\2'))));
    QVERIFY(packet);
    QVL_SnifferTreeNode root;
    // The 18 zero bytes are padding: 14 + 28 is 42, and the frame is filled up to 60. They are
    // returned as payload because nothing in this frame marks where the content ends.
    QCOMPARE(packet->content(root), std::optional<QByteArray>(QByteArray(28, '\2') + QByteArray(18, '\0')));
    QCOMPARE(names(root), QStringList({"BPF", "Ethernet"}));
}

// One byte feeds two lines. 0x1E is 0001 1110: 0x10, 0x08 and 0x04 give the three names, and the
// remaining 10 in the lowest two bits gives "ECN-capable(0)". The top three bits are precedence
// and appear in neither line, which is why 0xE3 still reads "Default".
void TestSnifferTree::typeOfService_data() {
    QTest::addColumn<int>("tos");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("ecn");
    QTest::newRow("0") << 0x00 << "Default"
                       << "not-ECT";
    QTest::newRow("0x10") << 0x10 << "LowDelay"
                          << "not-ECT";
    QTest::newRow("0x18") << 0x18 << "LowDelay, ThroughPut"
                          << "not-ECT";
    // The two lowest bits are the ECN field, not a type-of-service bit ("MinCost").
    QTest::newRow("0x1E") << 0x1E << "LowDelay, ThroughPut, Reliability"
                          << "ECN-capable(0)";
    QTest::newRow("0x02") << 0x02 << "Default"
                          << "ECN-capable(0)";
    QTest::newRow("0x01") << 0x01 << "Default"
                          << "ECN-capable(1)";
    QTest::newRow("precedence and ECN bits only") << 0xE3 << "Default"
                                                  << "congestion experienced";
}

void TestSnifferTree::typeOfService() {
    QFETCH(int, tos);
    QFETCH(QString, text);
    QFETCH(QString, ecn);
    auto packet = make(tosFrame(quint8(tos)));
    QVERIFY(packet);
    QVL_SnifferTreeNode root;
    (void)packet->content(root);
    QCOMPARE(line(root, "IP", "TOS (Type Of Service)"), std::optional<QString>(text));
    QCOMPARE(line(root, "IP", "ECN (Explicit Congestion Notification)"), std::optional<QString>(ecn));
}

// The top three bits are the flags and the lower 13 the offset. 0x20B9 splits into 0x2000, which
// is MF, and 0x0B9, which is 185. The offset is shown as stored, in units of 8 bytes, so 185
// stands for byte 1480. The last fragment is known by an offset without MF, and its options read
// "None".
void TestSnifferTree::fragmentation_data() {
    QTest::addColumn<int>("flagsAndOffset");
    QTest::addColumn<QString>("offset");
    QTest::addColumn<QString>("options");
    QTest::newRow("none") << 0x0000 << "0"
                          << "None";
    QTest::newRow("DF") << 0x4000 << "0"
                        << "DF";
    QTest::newRow("MF, offset 185") << 0x20B9 << "185"
                                    << "MF";
    QTest::newRow("last fragment") << 0x00B9 << "185"
                                   << "None";
    // All 13 offset bits set give 8191. A mask one bit too wide or too narrow would change this
    // number or lose one of the three names.
    QTest::newRow("all bits, largest offset") << 0xFFFF << "8191"
                                              << "Reserved, DF, MF";
}

void TestSnifferTree::fragmentation() {
    QFETCH(int, flagsAndOffset);
    QFETCH(QString, offset);
    QFETCH(QString, options);
    IPv4 ip;
    ip.flagsAndOffset = quint16(flagsAndOffset);
    auto packet = make(onWire(ethernet(0x0800, ipv4(ip, udp(1, 2, "x")))));
    QVERIFY(packet);
    QVL_SnifferTreeNode root;
    (void)packet->content(root);
    QCOMPARE(line(root, "IP", "Fragment offset"), std::optional<QString>(offset));
    QCOMPARE(line(root, "IP", "Fragmentation Options"), std::optional<QString>(options));
}

// Single bits test one name each, and 0xFF fixes the order of all eight. The two highest, 0x40 and
// 0x80, have to be named too, not masked off; with no bit set the line reads "None" instead of
// being empty.
void TestSnifferTree::tcpFlags_data() {
    QTest::addColumn<int>("flags");
    QTest::addColumn<QString>("text");
    QTest::newRow("SYN ACK") << 0x12 << "SYN, ACK";
    QTest::newRow("none") << 0x00 << "None";
    QTest::newRow("CWR") << 0x80 << "CWR";
    QTest::newRow("ECE") << 0x40 << "ECE";
    QTest::newRow("all") << 0xFF << "FIN, SYN, RST, PUSH, ACK, URG, ECE, CWR";
}

void TestSnifferTree::tcpFlags() {
    QFETCH(int, flags);
    QFETCH(QString, text);
    IPv4 ip;
    ip.protocol = 6;
    TCP t;
    t.flags = quint8(flags);
    auto packet = make(onWire(ethernet(0x0800, ipv4(ip, tcp(t, {})))));
    QVERIFY(packet);
    QVL_SnifferTreeNode root;
    (void)packet->content(root);
    QCOMPARE(line(root, "TCP", "Flags"), std::optional<QString>(text));
}

// The code has a meaning only together with the type: 3 is a port for type 3 and "TOS & host" for
// type 5. For the types with named codes, a row just past the last name shows that no neighbouring
// text is picked up. An absent `codeName` means that the tree has no "Code" line.
void TestSnifferTree::icmpTypesAndCodes_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("typeName");
    QTest::addColumn<std::optional<QString>>("codeName");
    const std::optional<QString> none;
    // The column holds an optional string, and the stream operator needs a value of exactly that
    // type, so the literals are wrapped here.
    const auto is = [](const char *name) { return std::optional<QString>(QString::fromLatin1(name)); };
    QTest::newRow("port unreachable")
        << 3 << 3 << "Destination unreachable" << is("Destination port unreachable");
    QTest::newRow("unreachable, last code")
        << 3 << 13 << "Destination unreachable" << is("Communication administratively prohibited");
    QTest::newRow("unreachable, unlisted code") << 3 << 14 << "Destination unreachable" << none;
    QTest::newRow("echo request") << 8 << 0 << "Echo request" << none;
    QTest::newRow("echo reply") << 0 << 3 << "Echo reply" << none;
    QTest::newRow("redirect host") << 5 << 1 << "Redirect" << is("Redirect Datagram for the Host");
    QTest::newRow("redirect TOS & host")
        << 5 << 3 << "Redirect" << is("Redirect Datagram for the TOS & host");
    QTest::newRow("redirect, unlisted code") << 5 << 4 << "Redirect" << none;
    QTest::newRow("TTL expired") << 11 << 0 << "Time exceeded" << is("TTL expired in transit");
    QTest::newRow("reassembly time") << 11 << 1 << "Time exceeded" << is("Fragment reassembly time exceeded");
    QTest::newRow("bad length") << 12 << 2 << "Parameter problem" << is("Bad length");
    QTest::newRow("parameter problem, unlisted code") << 12 << 3 << "Parameter problem" << none;
    QTest::newRow("2") << 2 << 0 << "Reserved" << none;
    QTest::newRow("7") << 7 << 0 << "Reserved" << none;
    QTest::newRow("19") << 19 << 0 << "Reserved for security" << none;
    QTest::newRow("20") << 20 << 0 << "Reserved for robustness experiment" << none;
    // 20, 25 and 29 are the two ends and a middle value of one range; 19 and 30 around it have
    // names of their own.
    QTest::newRow("25") << 25 << 0 << "Reserved for robustness experiment" << none;
    QTest::newRow("29") << 29 << 0 << "Reserved for robustness experiment" << none;
    QTest::newRow("30") << 30 << 0 << "Traceroute" << none;
    QTest::newRow("33") << 33 << 0 << "IPv6 Where-Are-You" << none;
    QTest::newRow("40") << 40 << 0 << "Photuris, security failures" << none;
    QTest::newRow("41") << 41 << 0 << "Experimental mobility protocols" << none;
    QTest::newRow("42") << 42 << 0 << "Reserved" << none;
    QTest::newRow("200") << 200 << 0 << "Reserved" << none;
    // The largest values of both bytes check that a lookup by type stays within the named range.
    QTest::newRow("255") << 255 << 255 << "Reserved" << none;
}

void TestSnifferTree::icmpTypesAndCodes() {
    QFETCH(int, type);
    QFETCH(int, code);
    QFETCH(QString, typeName);
    QFETCH(std::optional<QString>, codeName);
    IPv4 ip;
    ip.protocol = 1;
    // The same checksum is sent with each type and code, so it cannot be right for all of them;
    // the tree has to show the value carried, not a calculated one.
    auto packet = make(onWire(ethernet(0x0800, ipv4(ip, icmp(quint8(type), quint8(code), 0xF7FF)))));
    QVERIFY(packet);
    QVL_SnifferTreeNode root;
    (void)packet->content(root);
    QCOMPARE(names(root), QStringList({"BPF", "Ethernet", "IP", "ICMP"}));
    QCOMPARE(line(root, "ICMP", "Type"), std::optional<QString>(typeName));
    QCOMPARE(line(root, "ICMP", "Code"), codeName);
    QCOMPARE(line(root, "ICMP", "Checksum"), std::optional<QString>(u"0xF7FF"_qs));
    // The group has "Type" and "Checksum", and "Code" between them only when the code has a name.
    // The count proves that an unnamed code leaves no empty line.
    QCOMPARE(root.childAtIndex(3)->childCount(), quint64(codeName ? 3 : 2));
}

void TestSnifferTree::protocolWithoutName() {
    IPv4 ip;
    ip.protocol = 47;
    auto packet = make(onWire(ethernet(0x0800, ipv4(ip, "gre"))));
    QVERIFY(packet);
    QVL_SnifferTreeNode root;
    (void)packet->content(root);
    // 47 is 0x2F and has no entry in the loaded table. The line is still there, with "(null)" in
    // place of the name, so the number remains visible.
    QCOMPARE(line(root, "IP", "Protocol"), std::optional<QString>(u"(null) (0x2F)"_qs));
    // A protocol without its own group ends the tree at IP; its bytes are not examined further.
    QCOMPARE(names(root), QStringList({"BPF", "Ethernet", "IP"}));
}

void TestSnifferTree::rootHoldsOnlyTheLastPacket() {
    IPv4 tcpIP;
    tcpIP.protocol = 6;
    auto first = make(onWire(ethernet(0x0800, ipv4(tcpIP, tcp({}, "abc")))));
    auto second = make(onWire(ethernet(0x0806, QByteArray(28, '\0'))));
    QVL_SnifferTreeNode root;
    (void)first->content(root);
    // Four groups from the TCP packet come first, so anything left over would show in the second
    // tree, which has only two.
    QCOMPARE(root.childCount(), quint64(4));
    (void)second->content(root);
    QCOMPARE(names(root), QStringList({"BPF", "Ethernet"}));
}

// Starts without a graphical session, as nothing here needs a window. The .moc file is included
// after it because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestSnifferTree)
#include "tst_sniffertree.moc"
