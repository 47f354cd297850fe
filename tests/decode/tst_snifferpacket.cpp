/*
 * Checks which captured records become a packet, and how an accepted one is laid out and described
 * as text. Frames are built layer by layer with the RecordFraming helpers, wrapped by record() and
 * passed through make(), which yields null for a refused record. Expected header positions are
 * counted from the Ethernet header. The port names in the expected texts come from the tables
 * loaded in initTestCase, so that slot has to run first. The time zone set in timeStamp and the
 * packet counter belong to the whole process, so a test must not assume their starting values.
 */
#include "QVL_CaptureRecord.h"
#include "QVL_SnifferPacket.h"
#include "RecordFraming.h"

#include <QFile>
#include <QtTest>

#include <cstdlib>
#include <ctime>
#include <memory>

using namespace RecordFraming;

namespace {

// Builds the packet from an exactly-sized heap copy of `bytes`, so that the address sanitizer
// sees any read past the bytes the packet was given.
std::unique_ptr<QVL_SnifferPacket> make(const QByteArray &bytes, qsizetype available = -1) {
    // A negative `available` means all of `bytes`. A smaller value cuts the record short, so 17
    // hands over a header that lacks its last byte.
    const qsizetype size = available < 0 ? bytes.size() : available;
    // At least one byte is allocated, so a size of 0 still passes a valid pointer and tests the
    // length check, not a null check.
    std::unique_ptr<uchar[]> exact(new uchar[size_t(qMax<qsizetype>(size, 1))]);
    std::memcpy(exact.get(), bytes.constData(), size_t(qMin(size, bytes.size())));
    // The buffer is freed when this function returns, so the packet can only be examined
    // afterwards because it keeps its own copy of the bytes.
    return QVL_SnifferPacket::packetWithBytes(exact.get(), size);
}

// Longer than 18 bytes, so a UDP frame carrying it passes 60 bytes (42 of headers plus the text)
// and gets no padding. Tests can therefore compare the payload with this text exactly.
const QByteArray sipInvite = "INVITE sip:100@192.168.1.1 SIP/2.0\r\n"
                             "From: \"Alice\" <sip:200@192.168.1.20>;tag=1\r\n"
                             "Call-ID: a84b4c76e66710\r\n\r\n";

// With the default IP header the UDP header starts at 14 + 20 = 34 and the payload at 42. The
// check sequence adds 4 bytes at the end, which is why the tests subtract 46 from a frame's size
// to get its payload length.
QByteArray udpFrame(quint16 source, quint16 destination, const QByteArray &payload, const IPv4 &ip = {}) {
    return onWire(ethernet(0x0800, ipv4(ip, udp(source, destination, payload))));
}

// The record with only its header-length field changed, the frame left at byte 18.
QByteArray withHeaderLengthField(QByteArray bytes, quint16 hdrlen) {
    // The field is the two bytes at offset 16, after four 32-bit fields, and is written in the
    // host's byte order. `bytes` is taken by value, so the caller's record stays as it was.
    std::memcpy(bytes.data() + 16, &hdrlen, 2);
    return bytes;
}

// Distances are taken from the Ethernet header, so a record header of 18 bytes begins at -18. An
// unset header gives -1, which no header inside the frame can have.
qsizetype offsetOf(const QVL_SnifferPacket &packet, const uchar *at) {
    return at == nullptr ? -1 : at - packet.h_eth();
}

} // namespace

// Qt Test runs the private slots in the order declared here. A slot whose name ends in _data fills
// the table for the slot of the same name without that ending, which then runs once for each row,
// so the two must be renamed together.
class TestSnifferPacket final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void recordHeader();
    void wireLength_data();
    void wireLength();
    void refusedRecords_data();
    void refusedRecords();
    void lengthAtSixteenBitLimit();

    void udpLayout();
    void frameAfterLongerHeader();
    void ipOptionsAreSkipped();
    void headersThatDoNotFit_data();
    void headersThatDoNotFit();

    void transportByEtherType_data();
    void transportByEtherType();
    void arpFrame();
    void summaryTexts_data();
    void summaryTexts();

    void contentString_data();
    void contentString();
    void timeStamp_data();
    void timeStamp();
    void indexCountsEveryConstruction();
    void description();
};

void TestSnifferPacket::initTestCase() {
    // Fixed tables replace whatever the machine has installed, so expected texts such as "5060
    // (sip)" do not vary between systems.
    QVL_SnifferPacket::loadNameTablesForTesting(TALVENNA_TEST_DATA_DIR "/services",
                                                TALVENNA_TEST_DATA_DIR "/protocols");
    // Stops here if the tables did not load; otherwise the tests would fail later on missing port
    // names, far from the cause.
    QVERIFY(QVL_SnifferPacket::udpServiceName(5060).has_value());
}

void TestSnifferPacket::recordHeader() {
    const QByteArray bytes = record(onWire(QByteArray(60, 'x')), RecordHeader().at(-5, 7).headerLength(18));
    // 18 bytes is the least a header can be read from: 17 bytes give nothing, and so does a null
    // pointer even when the stated length is enough.
    QVERIFY(!QVL_CaptureRecordHeader::read(bytes.constData(), 17));
    QVERIFY(!QVL_CaptureRecordHeader::read(nullptr, 18));
    const auto header = QVL_CaptureRecordHeader::read(bytes.constData(), 18);
    QVERIFY(header);
    // The seconds are signed: -5 has to come back as -5, not as a large positive number.
    QCOMPARE(header->seconds, -5);
    QCOMPARE(header->microseconds, 7);
    QCOMPARE(header->caplen, 64u);
    QCOMPARE(header->datalen, 64u);
    QCOMPARE(header->hdrlen, quint16(18));
    QCOMPARE(header->totalLength(), qint64(84)); // 18 + 64 = 82, aligned to 84
    QCOMPARE(header->totalLength(), qint64(bytes.size()));
    // The largest field values show that the sum is made in 64 bits. 0xFFFFFFFF + 0xFFFF is
    // 0x10000FFFE, which rounds up to 0x100010000; in 32 bits the carry would be lost and the
    // record would appear to be only 0x10000 bytes long.
    QVL_CaptureRecordHeader huge = *header;
    huge.caplen = 0xFFFFFFFFu;
    huge.hdrlen = 0xFFFF;
    QCOMPARE(huge.totalLength(), qint64(0x100010000ll)); // 0xFFFFFFFF + 0xFFFF, aligned
}

// The rows stand on both sides of each limit: 63 and 64 at the lower end, maxWireLength and one
// more at the upper. The sizes around 1518 and the larger ones in between show that there is no
// further limit at the ordinary Ethernet frame size.
void TestSnifferPacket::wireLength_data() {
    QTest::addColumn<quint32>("wire");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("0") << 0u << false;
    QTest::newRow("63") << 63u << false;
    QTest::newRow("64") << 64u << true;
    QTest::newRow("1518") << 1518u << true;
    QTest::newRow("1519") << 1519u << true;
    QTest::newRow("1522, a full-size tagged frame") << 1522u << true;
    QTest::newRow("9022, a jumbo frame") << 9022u << true;
    QTest::newRow("65540, glued by receive offload") << 65540u << true;
    QTest::newRow("largest") << QVL_CaptureRecordHeader::maxWireLength << true;
    QTest::newRow("beyond the largest") << QVL_CaptureRecordHeader::maxWireLength + 1 << false;
    QTest::newRow("0xFFFFFFFF") << 0xFFFFFFFFu << false;
}

// The test is on the wire length alone, whatever the captured length.
void TestSnifferPacket::wireLength() {
    QFETCH(quint32, wire);
    QFETCH(bool, accepted);
    for (const int size : {64, 200, 1518}) {
        // The 14 bytes of Ethernet header and the 4 of check sequence make up the 18 taken off, so
        // the frame is exactly `size` bytes. With 64 as the smallest size no padding is added.
        const QByteArray frame = onWire(ethernet(0x0806, QByteArray(size - 18, '\1')));
        QCOMPARE(make(record(frame, RecordHeader().wire(wire))) != nullptr, accepted);
    }
}

// Each row breaks a record in one place and leaves the rest plausible, so that a single check has
// to refuse it. `available` is the byte count passed to make(), with -1 for the whole record.
void TestSnifferPacket::refusedRecords_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qsizetype>("available");

    const QByteArray frame = udpFrame(5060, 5060, sipInvite);
    const quint32 size = quint32(frame.size());
    const auto rec = [&](RecordHeader header) { return record(frame, header); };

    // The count is given explicitly because record() may add alignment bytes after the frame. With
    // those included, one more captured byte could still lie within the buffer and the record
    // would not be faulty.
    QTest::newRow("caplen one beyond the bytes given")
        << rec(RecordHeader().captured(size + 1)) << qsizetype(18 + size);
    // 0x7FFFFFF0 + 18 is 0x80000002, which is negative as a signed 32-bit number. A length check
    // that added in that type would let this record through.
    QTest::newRow("caplen far beyond the bytes given")
        << rec(RecordHeader().captured(0x7FFFFFF0u)) << qsizetype(-1);
    QTest::newRow("bytes end inside the frame") << rec({}) << qsizetype(18 + size - 1);
    // 13 is one byte less than an Ethernet header. The wire length is set to 64, which is
    // acceptable, so the refusal has to come from the captured length.
    QTest::newRow("caplen 13") << rec(RecordHeader().captured(13).wire(64)) << qsizetype(-1);
    QTest::newRow("caplen 0") << rec(RecordHeader().captured(0).wire(64)) << qsizetype(-1);
    QTest::newRow("hdrlen 17") << rec(RecordHeader().headerLength(17)) << qsizetype(-1);
    QTest::newRow("hdrlen 0") << rec(RecordHeader().headerLength(0)) << qsizetype(-1);
    QTest::newRow("hdrlen beyond the record") << withHeaderLengthField(rec({}), 4000) << qsizetype(-1);
    // The captured length is right, but a header of 22 bytes moves the frame 4 bytes on, so its
    // end at 22 + size lies 4 bytes past the 18 + size available.
    QTest::newRow("hdrlen past the frame's start")
        << withHeaderLengthField(rec({}), 22) << qsizetype(18 + size);
    QTest::newRow("hdrlen 0xFFFF") << withHeaderLengthField(rec({}), 0xFFFF) << qsizetype(-1);
    QTest::newRow("zero record header") << QByteArray(18, '\0') + frame << qsizetype(-1);
    QTest::newRow("header cut short") << rec({}) << qsizetype(17);
    QTest::newRow("no bytes") << rec({}) << qsizetype(0);
}

void TestSnifferPacket::refusedRecords() {
    QFETCH(QByteArray, bytes);
    QFETCH(qsizetype, available);
    QVERIFY(make(bytes, available) == nullptr);
}

// Records longer than 32 KiB (offloaded segments on lo and veth) are copied whole.
void TestSnifferPacket::lengthAtSixteenBitLimit() {
    const QByteArray frame = udpFrame(5060, 5060, sipInvite);
    // These are lengths of the copy, record header included. 32767 and 32768 lie on either side of
    // the signed 16-bit limit, and 65554 means a frame of 65536 bytes, which would become 0 in an
    // unsigned 16-bit field.
    for (const int length : {32767, 32768, 65554, 65535 + 18 + 4}) {
        // The filler goes after the finished frame, so its last four bytes stand where the check
        // sequence is expected. The IP and UDP length fields still describe the short message.
        const QByteArray longest = frame + QByteArray(length - 18 - frame.size(), 'p');
        auto packet = make(record(longest, RecordHeader().wire(quint32(longest.size()))));
        QVERIFY(packet);
        QCOMPARE(packet->p_len(), qint32(length));
        // The payload length follows from the bytes captured, not from the UDP length field: 18
        // for the record header and 46 for the other headers and the check sequence come off, and
        // all the filler but its last four bytes counts.
        QCOMPARE(packet->d_len(), qint32(length - 18 - 46));
    }
}

void TestSnifferPacket::udpLayout() {
    const QByteArray frame = udpFrame(49152, 5060, sipInvite);
    const QByteArray bytes = record(frame);
    auto packet = make(bytes);
    QVERIFY(packet);
    QCOMPARE(packet->p_len(), qint32(18 + frame.size()));
    QCOMPARE(packet->h_bpf(), packet->packet());
    QCOMPARE(offsetOf(*packet, packet->h_bpf()), qsizetype(-18));
    QCOMPARE(offsetOf(*packet, packet->h_ip()), qsizetype(14));
    QCOMPARE(offsetOf(*packet, packet->h_udp()), qsizetype(34));
    // The transport headers exclude each other: once the UDP header is set, the other two stay
    // null.
    QVERIFY(packet->h_tcp() == nullptr && packet->h_icmp() == nullptr);
    QCOMPARE(offsetOf(*packet, packet->data()), qsizetype(42));
    QCOMPARE(packet->d_len(), qint32(frame.size() - 46));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(packet->data()), packet->d_len()), sipInvite);
    // The copy is the record: header and frame, not the caller's alignment padding.
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(packet->packet()), packet->p_len()),
             bytes.left(18 + frame.size()));
}

// The frame begins at the header length, not at the end of the 18 header bytes.
void TestSnifferPacket::frameAfterLongerHeader() {
    // With a header length of 24 the frame starts 6 bytes later than usual. A fixed 18 would take
    // those 6 bytes for the destination address and shift each later field, so the port and the
    // text below would come out wrong.
    const QByteArray frame = udpFrame(49152, 5060, sipInvite);
    auto packet = make(record(frame, RecordHeader().headerLength(24)));
    QVERIFY(packet);
    QCOMPARE(packet->h_eth() - packet->h_bpf(), 24);
    QCOMPARE(packet->p_len(), qint32(24 + frame.size()));
    QCOMPARE(packet->destination(), QStringLiteral("192.168.1.1:5060 (sip)"));
    QCOMPARE(packet->contentString(), std::optional<QString>(QString::fromLatin1(sipInvite)));
}

void TestSnifferPacket::ipOptionsAreSkipped() {
    IPv4 ip;
    // The low four bits count 32-bit words: 6 × 4 = 24 bytes, the 20 fixed ones and the 4 of
    // options. Both fields are set here so that the announced length agrees with the bytes
    // present.
    ip.versionIHL = 0x46;
    ip.options = QByteArray::fromHex("94040000"); // router alert
    auto packet = make(record(udpFrame(5060, 5060, sipInvite, ip)));
    QVERIFY(packet);
    QCOMPARE(packet->h_udp() - packet->h_ip(), 24);
    // Had the options not been skipped, the four bytes 94 04 00 00 would have been read as the two
    // ports, and the destination would show as 0.
    QCOMPARE(packet->hostPort(true), QStringLiteral(":5060 (sip)"));
    QCOMPARE(packet->contentString(), std::optional<QString>(QString::fromLatin1(sipInvite)));
}

// Two ends matter in these rows: the end of the copy, and the end of the data four bytes earlier,
// where the check sequence begins. A header pointer needs its fixed part to fit the copy, while
// the payload is measured against the data. A UDP header can therefore be set although part of it
// overlaps the check sequence.
void TestSnifferPacket::headersThatDoNotFit_data() {
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QString>("transport");
    // Offsets from the Ethernet header; -1 for an unset header.
    QTest::addColumn<qsizetype>("ip");
    QTest::addColumn<qsizetype>("transportHeader");
    QTest::addColumn<qsizetype>("data");
    QTest::addColumn<int>("dataLength");

    const QByteArray fcs = QByteArray::fromHex("deadbeef"); // stands for the check sequence
    // onWire() is not used, since its padding to 60 bytes would hide the short lengths under test.
    // The check sequence is added by hand instead.
    const auto frame = [&](const IPv4 &ip, const QByteArray &payload) {
        return ethernet(0x0800, ipv4(ip, payload)) + fcs;
    };
    IPv4 udpIP;
    IPv4 tcpIP;
    tcpIP.protocol = 6;
    IPv4 icmpIP;
    icmpIP.protocol = 1;

    // UDP: four bytes of header and the check sequence: the header is in the copy, no payload.
    QTest::newRow("UDP header cut short") << frame(udpIP, QByteArray::fromHex("13c413c4")) << "UDP/IP"
                                          << qsizetype(14) << qsizetype(34) << qsizetype(34) << 0;
    // Only two UDP bytes before the copy ends at the check sequence: no UDP header at all.
    QTest::newRow("UDP header beyond the copy")
        << ethernet(0x0800, ipv4(udpIP, QByteArray::fromHex("13c4"))) + fcs.left(2) << "IP" << qsizetype(14)
        << qsizetype(-1) << qsizetype(34) << 0;
    // The smallest complete case: the header fits, the payload position moves past it to 34 + 8 =
    // 42, and nothing is left before the check sequence.
    QTest::newRow("UDP empty payload") << frame(udpIP, udp(5060, 5060, {})) << "UDP/IP" << qsizetype(14)
                                       << qsizetype(34) << qsizetype(42) << 0;

    // When the announced header is longer than the data, the payload position stays at 34 with
    // length 0 instead of moving to 34 + 60, beyond the end of the copy.
    TCP longOptions;
    longOptions.dataOffset = 15; // 60 bytes announced, 20 present
    QTest::newRow("TCP data offset beyond the data") << frame(tcpIP, tcp(longOptions, {})) << "TCP/IP"
                                                     << qsizetype(14) << qsizetype(34) << qsizetype(34) << 0;
    TCP zeroOffset;
    zeroOffset.dataOffset = 0; // the payload starts at the TCP header itself
    // The offset is used as given, without a minimum of 20 bytes. With 0 the whole segment counts
    // as payload: 20 bytes of header and 4 of text make 24.
    QTest::newRow("TCP data offset 0") << frame(tcpIP, tcp(zeroOffset, "abcd")) << "TCP/IP" << qsizetype(14)
                                       << qsizetype(34) << qsizetype(34) << 24;
    TCP shortOffset;
    shortOffset.dataOffset = 2;
    // Two words are 8 bytes, so the payload starts at 34 + 8 = 42, inside the fixed header, and 24
    // - 8 = 16 bytes remain.
    QTest::newRow("TCP data offset 2") << frame(tcpIP, tcp(shortOffset, "abcd")) << "TCP/IP" << qsizetype(14)
                                       << qsizetype(34) << qsizetype(42) << 16;
    // 12 bytes and the check sequence make 16, fewer than the 20 of a fixed TCP header. The packet
    // falls back to plain "IP" and reports no payload, although 12 bytes follow the IP header.
    QTest::newRow("TCP header beyond the copy")
        << ethernet(0x0800, ipv4(tcpIP, QByteArray(12, 't'))) + fcs << "IP" << qsizetype(14) << qsizetype(-1)
        << qsizetype(34) << 0;

    // ICMP keeps its header in the payload; the check sequence counts as copy, not payload.
    QTest::newRow("ICMP fewer than 4 bytes") << frame(icmpIP, QByteArray::fromHex("0800")) << "ICMP"
                                             << qsizetype(14) << qsizetype(34) << qsizetype(34) << 2;
    // One byte short of a whole IP header before the check sequence: the IP header does not fit
    // the data, so the ICMP header is taken at the IP header's own start.
    QTest::newRow("ICMP after an IP header longer than the data")
        << ethernet(0x0800, ipv4(icmpIP, {})).left(33) + fcs << "ICMP" << qsizetype(14) << qsizetype(14)
        << qsizetype(14) << 0;

    // An IP header longer than the bytes left: the transport header sits at the IP header.
    IPv4 longIP;
    longIP.versionIHL = 0x4F;
    // An IHL of 15 announces 60 bytes, but only 20 + 8 + 1 = 29 are there, so nothing is skipped
    // and no payload is reported.
    QTest::newRow("IHL beyond the data") << frame(longIP, udp(5060, 5060, "x")) << "UDP/IP" << qsizetype(14)
                                         << qsizetype(14) << qsizetype(14) << 0;
    IPv4 zeroIHL;
    zeroIHL.versionIHL = 0x40;
    // The UDP header is taken at the IP header's own start, 14, and the payload 8 bytes later at
    // 22. Of the 29 bytes of data, 29 - 8 = 21 remain.
    QTest::newRow("IHL 0") << frame(zeroIHL, udp(5060, 5060, "x")) << "UDP/IP" << qsizetype(14)
                           << qsizetype(14) << qsizetype(22) << 21;
    IPv4 ihl3;
    ihl3.versionIHL = 0x43;
    // Three words are 12 bytes: the UDP header is taken at 14 + 12 = 26, the payload at 34, and 29
    // - 12 - 8 = 9 bytes remain.
    QTest::newRow("IHL 3") << frame(ihl3, udp(5060, 5060, "x")) << "UDP/IP" << qsizetype(14) << qsizetype(26)
                           << qsizetype(34) << 9;
    IPv4 version6;
    version6.versionIHL = 0x65;
    // The ether type alone decides that this is IPv4. The version bits are not tested, and the low
    // four bits still give the usual 20 bytes.
    QTest::newRow("version 6 under ether type 0x0800")
        << frame(version6, udp(5060, 5060, "x")) << "UDP/IP" << qsizetype(14) << qsizetype(34)
        << qsizetype(42) << 1;
    IPv4 other;
    other.protocol = 47;
    QTest::newRow("IPv4 other protocol")
        << frame(other, "gre!") << "IP" << qsizetype(14) << qsizetype(-1) << qsizetype(34) << 4;
    // 10 bytes and the check sequence are 14, less than the 20 an IP header needs, so h_ip() stays
    // null and the 10 bytes count as Ethernet payload.
    QTest::newRow("IP header beyond the copy") << ethernet(0x0800, QByteArray(10, 'i')) + fcs << "Unknown"
                                               << qsizetype(-1) << qsizetype(-1) << qsizetype(14) << 10;
    // 16 bytes in all, less 14 for the header and 4 for the check sequence, give -2. The payload
    // length can thus be negative, and code using it must test for greater than zero, not for
    // unequal to zero.
    QTest::newRow("Ethernet header and check sequence overlap")
        << ethernet(0x0800, "ab") << "Unknown" << qsizetype(-1) << qsizetype(-1) << qsizetype(14) << -2;
}

void TestSnifferPacket::headersThatDoNotFit() {
    QFETCH(QByteArray, frame);
    QFETCH(QString, transport);
    QFETCH(qsizetype, ip);
    QFETCH(qsizetype, transportHeader);
    QFETCH(qsizetype, data);
    QFETCH(int, dataLength);

    // These frames are shorter than 64 bytes, so without a wire length of its own each record
    // would be refused before its layout was looked at.
    auto packet = make(record(frame, RecordHeader().wire(64)));
    QVERIFY(packet);
    QCOMPARE(packet->transport(), transport);
    QCOMPARE(offsetOf(*packet, packet->h_ip()), ip);
    // At most one of the three is set, so the order of the tests does not matter; when all are
    // null, offsetOf turns the result into -1.
    const uchar *header = packet->h_tcp()   ? packet->h_tcp()
                          : packet->h_udp() ? packet->h_udp()
                                            : packet->h_icmp();
    QCOMPARE(offsetOf(*packet, header), transportHeader);
    QCOMPARE(offsetOf(*packet, packet->data()), data);
    QCOMPARE(int(packet->d_len()), dataLength);
    QCOMPARE(packet->contentString().has_value(), dataLength > 0);
    // Every summary text can be asked for; none reads outside the copy.
    QVERIFY(!packet->source().isEmpty());
    QVERIFY(!packet->destination().isEmpty());
    QVERIFY(!packet->protocol().isEmpty());
}

void TestSnifferPacket::transportByEtherType_data() {
    QTest::addColumn<int>("etherType");
    QTest::addColumn<QString>("transport");
    QTest::newRow("PUP") << 0x0200 << "PUP";
    QTest::newRow("ARP") << 0x0806 << "ARP";
    QTest::newRow("ReverseARP") << 0x8035 << "ReverseARP";
    // A tag is stepped over: what it carries names the frame.
    QTest::newRow("VLAN tag before an unknown type") << 0x8100 << "Unknown";
    QTest::newRow("IPv6") << 0x86DD << "IPv6";
    QTest::newRow("Loopback") << 0x9000 << "Loopback";
    QTest::newRow("LLDP") << 0x88CC << "Unknown";
    QTest::newRow("zero") << 0x0000 << "Unknown";
}

void TestSnifferPacket::transportByEtherType() {
    QFETCH(int, etherType);
    QFETCH(QString, transport);
    // 0x45 is how an ordinary IPv4 header begins. The last check in this test shows that such
    // content is not taken for IP unless the ether type says so.
    auto packet = make(record(onWire(ethernet(quint16(etherType), QByteArray(46, '\x45')))));
    QVERIFY(packet);
    QCOMPARE(packet->transport(), transport);
    QCOMPARE(packet->protocol(), transport);
    QVERIFY(packet->h_ip() == nullptr);
}

void TestSnifferPacket::arpFrame() {
    const QByteArray arp = QByteArray::fromHex("0001080006040001") + QByteArray::fromHex("00163e0a0b0c") +
                           QByteArray::fromHex("c0a80114") + QByteArray(6, '\0') +
                           QByteArray::fromHex("c0a80101");
    // The 14-byte header and 28 bytes of ARP make 42; padding brings them to 60 and the check
    // sequence to 64, the smallest accepted wire length. The third argument replaces the
    // destination address with broadcast.
    const QByteArray frame = onWire(ethernet(0x0806, arp, QByteArray(6, '\xff')));
    QCOMPARE(frame.size(), 64);
    auto packet = make(record(frame));
    QVERIFY(packet);
    QCOMPARE(packet->transport(), QStringLiteral("ARP"));
    QCOMPARE(packet->protocol(), QStringLiteral("ARP"));
    QCOMPARE(packet->source(), QStringLiteral("00:16:3e:0a:0b:0c"));
    QCOMPARE(packet->destination(), QStringLiteral("ff:ff:ff:ff:ff:ff"));
    // Without an IP header the address is an empty string, not a null one. QCOMPARE treats the two
    // as equal, so the next line has to tell them apart.
    QCOMPARE(packet->hostAddr(false), QString());
    QVERIFY(!packet->hostAddr(false).isNull());
    QCOMPARE(packet->hostPort(true), QString());
    // The padding cannot be told from the payload here: the 46 bytes are 28 of ARP and 18 of
    // padding.
    QCOMPARE(packet->d_len(), qint32(46));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(packet->data()), packet->d_len()), frame.mid(14, 46));

    // The same frame as Linux hands it over, without its check sequence: 60 bytes on the wire.
    QVERIFY(make(record(frame.left(60))) == nullptr);
}

void TestSnifferPacket::summaryTexts_data() {
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QString>("transport");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("destination");
    QTest::addColumn<QString>("protocol");

    QTest::newRow("UDP to sip") << udpFrame(49152, 5060, sipInvite) << "UDP/IP"
                                << "192.168.1.20:49152"
                                << "192.168.1.1:5060 (sip)"
                                << "SIP";
    QTest::newRow("UDP to an unnamed port") << udpFrame(5060, 40000, "x") << "UDP/IP"
                                            << "192.168.1.20:5060 (sip)"
                                            << "192.168.1.1:40000"
                                            << "Unknown";
    // Names come from the table of the packet's own transport: 53 is only a UDP service.
    QTest::newRow("UDP to domain") << udpFrame(1024, 53, "q") << "UDP/IP"
                                   << "192.168.1.20:1024"
                                   << "192.168.1.1:53 (domain)"
                                   << "DOMAIN";
    IPv4 tcpIP;
    tcpIP.protocol = 6;
    // The source port has a name but the destination, 51000, has none, and the protocol column
    // follows the destination alone.
    QTest::newRow("TCP from http, protocol by destination")
        << onWire(ethernet(0x0800, ipv4(tcpIP, tcp({}, "HTTP/1.1 200 OK\r\n")))) << "TCP/IP"
        << "192.168.1.20:80 (http)"
        << "192.168.1.1:51000"
        << "Unknown";
    TCP toDomain;
    toDomain.destination = 53;
    // The lookup has to use the TCP names here. A search by number only would find the UDP entry
    // and show "domain".
    QTest::newRow("TCP to a port named only for UDP")
        << onWire(ethernet(0x0800, ipv4(tcpIP, tcp(toDomain, {})))) << "TCP/IP"
        << "192.168.1.20:80 (http)"
        << "192.168.1.1:53"
        << "Unknown";
    IPv4 icmpIP;
    icmpIP.protocol = 1;
    QTest::newRow("ICMP") << onWire(ethernet(0x0800, ipv4(icmpIP, icmp(8, 0, 0x1234)))) << "ICMP"
                          << "192.168.1.20"
                          << "192.168.1.1"
                          << "ICMP";
    IPv4 gre;
    gre.protocol = 47;
    gre.source = QByteArray::fromHex("0a000001");
    gre.destination = QByteArray::fromHex("ffffffff");
    QTest::newRow("other IP protocol") << onWire(ethernet(0x0800, ipv4(gre, "x"))) << "IP"
                                       << "10.0.0.1"
                                       << "255.255.255.255"
                                       << "IP";
}

void TestSnifferPacket::summaryTexts() {
    QFETCH(QByteArray, frame);
    QFETCH(QString, transport);
    QFETCH(QString, source);
    QFETCH(QString, destination);
    QFETCH(QString, protocol);
    auto packet = make(record(frame));
    QVERIFY(packet);
    QCOMPARE(packet->transport(), transport);
    QCOMPARE(packet->source(), source);
    QCOMPARE(packet->destination(), destination);
    QCOMPARE(packet->protocol(), protocol);
    // true asks for the destination side and false for the source side, in the same way for
    // addresses, ports and names.
    QCOMPARE(packet->hostMAC(true), QStringLiteral("0a:1b:2c:3d:4e:5f"));
    QCOMPARE(packet->hostMAC(false), QStringLiteral("00:16:3e:0a:0b:0c"));
    // The source text is the address directly followed by the port text. hostPort() brings its own
    // colon and is empty for ICMP and other protocols, so no stray colon is left behind.
    QCOMPARE(packet->hostAddr(false) + packet->hostPort(false), source);
}

// The text is decoded as UTF-8 only if the whole payload is valid; otherwise each byte becomes one
// Latin-1 character. Zero bytes are dropped in both cases, and a payload that leaves no characters
// gives no value instead of an empty string.
void TestSnifferPacket::contentString_data() {
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<std::optional<QString>>("text");
    QTest::newRow("SIP request") << sipInvite << std::optional<QString>(QString::fromLatin1(sipInvite));
    QTest::newRow("every byte from 1 to 127") << [] {
        QByteArray all;
        for (int c = 1; c < 128; ++c)
            all.append(char(c));
        return all;
    }() << std::optional<QString>(QString::fromLatin1([] {
        QByteArray all;
        for (int c = 1; c < 128; ++c)
            all.append(char(c));
        return all;
    }()));
    QTest::newRow("high bytes map to Latin-1")
        << QByteArray("\x80\xe9\xff") << std::optional<QString>(u"\u0080é\u00ff"_qs);
    QTest::newRow("valid UTF-8 is decoded")
        << QByteArray("From: \"J\xc3\xbcrgen M\xc3\xbcller\" \xe2\x86\x92 \xf0\x9f\x93\x9e")
        << std::optional<QString>(u"From: \"Jürgen Müller\" \u2192 \U0001F4DE"_qs);
    // The first two bytes of the pair C3 BC would be one letter in UTF-8, but the lone FC at the
    // end is invalid, so the pair too appears as two Latin-1 characters.
    QTest::newRow("one invalid byte makes all Latin-1")
        << QByteArray("J\xc3\xbcrgen \xfc") << std::optional<QString>(u"J\u00c3\u00bcrgen \u00fc"_qs);
    QTest::newRow("overlong form is not UTF-8")
        << QByteArray("\xc0\xaf") << std::optional<QString>(u"\u00c0\u00af"_qs);
    QTest::newRow("surrogate is not UTF-8")
        << QByteArray("\xed\xa0\x80") << std::optional<QString>(u"\u00ed\u00a0\u0080"_qs);
    QTest::newRow("truncated sequence at the end")
        << QByteArray("abcdefgh\xe2\x86") << std::optional<QString>(u"abcdefgh\u00e2\u0086"_qs);
    // The zero byte is removed before decoding, which brings C3 and BC together as one valid
    // character.
    QTest::newRow("UTF-8 around zero bytes")
        << QByteArray("\xc3\0\xbc", 3) << std::optional<QString>(u"ü"_qs);
    QTest::newRow("zero bytes give no character")
        << QByteArray("A\0B\0", 4) << std::optional<QString>(u"AB"_qs);
    QTest::newRow("only zero bytes") << QByteArray(30, '\0') << std::optional<QString>();
    // onWire() fills the 42 header bytes up to 60, so the packet sees 18 zero bytes here, which
    // give no text either.
    QTest::newRow("empty") << QByteArray() << std::optional<QString>();
}

void TestSnifferPacket::contentString() {
    QFETCH(QByteArray, payload);
    QFETCH(std::optional<QString>, text);
    // Long enough that the padding to 60 bytes does not add to the payload.
    const QByteArray frame = udpFrame(5060, 5060, payload);
    auto packet = make(record(frame));
    QVERIFY(packet);
    QCOMPARE(packet->contentString(), text);
}

void TestSnifferPacket::timeStamp_data() {
    QTest::addColumn<int>("year");
    QTest::addColumn<int>("month");
    QTest::addColumn<int>("day");
    QTest::addColumn<int>("hour");
    QTest::addColumn<int>("minute");
    QTest::addColumn<int>("second");
    QTest::addColumn<qint32>("microseconds");
    QTest::addColumn<QString>("longForm");
    QTest::addColumn<QString>("shortForm");
    QTest::newRow("new year") << 2014 << 1 << 1 << 0 << 0 << 0 << 999 << "2014.01.01 00:00:00.000999"
                              << "00:00:00.000";
    QTest::newRow("afternoon") << 2014 << 3 << 9 << 17 << 5 << 42 << 4211 << "2014.03.09 17:05:42.004211"
                               << "17:05:42.004";
    // Milliseconds are cut off, not rounded: 999999 microseconds show as .999, as rounding would
    // carry into the next year. The date still fits signed 32-bit seconds.
    QTest::newRow("last microsecond")
        << 2037 << 12 << 31 << 23 << 59 << 59 << 999999 << "2037.12.31 23:59:59.999999"
        << "23:59:59.999";
}

void TestSnifferPacket::timeStamp() {
    QFETCH(int, year);
    QFETCH(int, month);
    QFETCH(int, day);
    QFETCH(int, hour);
    QFETCH(int, minute);
    QFETCH(int, second);
    QFETCH(qint32, microseconds);
    QFETCH(QString, longForm);
    QFETCH(QString, shortForm);

    // The texts are in local time, so the zone is fixed here. tzset() makes the C library take up
    // the new value, which then stays in force for the tests that follow.
    qputenv("TZ", "Europe/Helsinki");
    tzset();
    tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    // -1 leaves it to mktime() to decide whether summer time applies. A fixed 0 or 1 could shift
    // the result by an hour on some dates.
    local.tm_isdst = -1;
    const time_t seconds = mktime(&local);
    auto packet = make(record(udpFrame(5060, 5060, "x"), RecordHeader().at(qint32(seconds), microseconds)));
    QVERIFY(packet);
    QCOMPARE(packet->time(true), longForm);
    QCOMPARE(packet->time(false), shortForm);
}

void TestSnifferPacket::indexCountsEveryConstruction() {
    const QByteArray good = record(udpFrame(5060, 5060, "x"));
    auto first = make(good);
    QVERIFY(first);
    const qint32 before = first->index();
    auto second = make(good);
    // Both refused records still count: one fails on its wire length, the other has only 5 bytes.
    QVERIFY(make(record(udpFrame(5060, 5060, "x"), RecordHeader().wire(63))) == nullptr);
    QVERIFY(make(good, 5) == nullptr);
    QCOMPARE(second->index(), before + 3);
    // index() reads a counter common to all packets, not a number stored at construction, so the
    // older packet reports the new value as well.
    QCOMPARE(first->index(), second->index());
}

void TestSnifferPacket::description() {
    QFile hosts(QStringLiteral("/etc/hosts"));
    // The reverse look-up must be answered from the hosts file, never from the network.
    if (!hosts.open(QIODevice::ReadOnly) || !hosts.readAll().contains("127.0.0.1"))
        QSKIP("no /etc/hosts entry for 127.0.0.1");
    IPv4 loopback;
    loopback.source = QByteArray::fromHex("7f000001");
    loopback.destination = QByteArray::fromHex("7f000001");
    auto packet = make(record(udpFrame(49152, 5060, sipInvite, loopback)));
    QVERIFY(packet);
    const QString name = packet->hostName(true);
    QVERIFY(!name.isEmpty());
    // Both ends have the same address, so one name serves for both lines of the expected text.
    QCOMPARE(packet->hostName(false), name);

    // The pointer, the counter, the time and the host name differ between runs and are taken from
    // the packet itself; the labels and their alignment are fixed. No other packet may be built
    // before description() is called, or the counter in the text would no longer match.
    const QString expected = QString::asprintf("<QVL_SnifferPacket %p> - %d",
                                               static_cast<const void *>(packet.get()), packet->index()) +
                             "\n\t            transport: UDP/IP"
                             "\n\t               source: 127.0.0.1:49152"
                             "\n\t          destination: 127.0.0.1:5060 (sip)"
                             "\n\t             protocol: SIP"
                             "\n\t                 time: " +
                             packet->time(true) +
                             "\n\t       hostMAC source: 00:16:3e:0a:0b:0c"
                             "\n\t      hostAddr source: 127.0.0.1"
                             "\n\t      hostName source: " +
                             name +
                             "\n\t      hostPort source: :49152"
                             "\n\t  hostMAC destination: 0a:1b:2c:3d:4e:5f"
                             "\n\t hostAddr destination: 127.0.0.1"
                             "\n\t hostName destination: " +
                             name + "\n\t hostPort destination: :5060 (sip)";
    QCOMPARE(packet->description(), expected);
}

QTEST_GUILESS_MAIN(TestSnifferPacket)
#include "tst_snifferpacket.moc"
