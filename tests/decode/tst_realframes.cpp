// Frames of real SIP calls, pings and ARP, captured by tcpdump between two network namespaces
// (data/make-fixtures.sh), framed as the capture helper frames them, decoded, and compared with
// what tshark said about the same frames (data/*.tshark, written by the same script).
#include "QVL_FragmentReassembly.h"
#include "QVL_SnifferPacket.h"
#include "QVL_SnifferTreeNode.h"
#include "RecordFraming.h"

#include <QDateTime>
#include <QFile>
#include <QStringDecoder>
#include <QtTest>

using namespace RecordFraming;

namespace {

// One frame's fields as tshark printed them, by field name; absent fields are empty.
struct TsharkFrame {
    // An absent field can't be told from an empty one: both read as an empty string here and as 0
    // through number().
    QHash<QString, QString> fields;
    [[nodiscard]] QString operator[](const QString &name) const { return fields.value(name); }
    // Base 0 lets the prefix choose the radix, so "0x0800" gives 2048 and "64" gives 64. Text that
    // isn't a number gives 0 without an error.
    [[nodiscard]] qint64 number(const QString &name) const {
        return fields.value(name).toLongLong(nullptr, 0);
    }
};

// The first line names the columns and each later line is one row, matched to the names by
// position. Gives nullopt when the file can't be opened or a row has a different number of
// columns, so a damaged fixture fails the caller's QVERIFY.
std::optional<QList<TsharkFrame>> readTshark(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return std::nullopt;
    // The last character is dropped unchecked, so the header line must end in a newline; the rows
    // below may lack one.
    const QStringList header = QString::fromUtf8(file.readLine()).chopped(1).split(u'\t');
    QList<TsharkFrame> frames;
    while (!file.atEnd()) {
        QString text = QString::fromUtf8(file.readLine());
        if (text.endsWith(u'\n'))
            text.chop(1);
        // split() keeps empty parts, so a field tshark left blank still holds its column and the
        // size check below works.
        const QStringList values = text.split(u'\t');
        if (values.size() != header.size())
            return std::nullopt;
        TsharkFrame frame;
        for (int i = 0; i < header.size(); ++i)
            frame.fields.insert(header[i], values[i]);
        frames.append(frame);
    }
    return frames;
}

// Looks two levels down: a child of the root named group, then its child named name. The first
// match wins. nullopt means there is no such line, which differs from a line with an empty value.
std::optional<QString> line(const QVL_SnifferTreeNode &root, const QString &group, const QString &name) {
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

// Wrapped in an optional because QCOMPARE wants the same type on both sides and line() returns
// one.
std::optional<QString> number(qint64 value) {
    return QString::number(value);
}

// Brings tshark's lower-case hex to the decoder's form: "0x1a2b" is read as 6699 and comes out as
// "0x1A2B", with leading zeros kept to four digits.
std::optional<QString> hex16(qint64 value) {
    return QString::asprintf("0x%04X", unsigned(value));
}

// tshark gives the IP flags as the top three bits of the field (0x02 DF, 0x01 MF).
QString fragmentationOptions(qint64 flags) {
    // Names go from the highest bit down, so 0x03 gives "DF, MF" and 0 gives "None". The order
    // matters, as the text is compared whole.
    QStringList names;
    if (flags & 0x04)
        names << u"Reserved"_qs;
    if (flags & 0x02)
        names << u"DF"_qs;
    if (flags & 0x01)
        names << u"MF"_qs;
    return names.isEmpty() ? u"None"_qs : names.join(u", "_qs);
}

// Names go from the lowest bit up: 0x12 has bits 1 and 4 set and gives "SYN, ACK". Bits above the
// eighth are ignored.
QString tcpFlags(qint64 flags) {
    static const char *const bitNames[] = {"FIN", "SYN", "RST", "PUSH", "ACK", "URG", "ECE", "CWR"};
    QStringList names;
    for (int bit = 0; bit < 8; ++bit) {
        if (flags & (1 << bit))
            names << QString::fromLatin1(bitNames[bit]);
    }
    return names.isEmpty() ? u"None"_qs : names.join(u", "_qs);
}

} // namespace

class TestRealFrames final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void frameCheckSequence();
    void decodeAsTsharkDoes_data();
    void decodeAsTsharkDoes();
    void taggedAndIPv6AsTsharkDoes();
};

// Qt Test runs this before the other slots. The fixture tables stand in for the system's own, so
// that names such as the "TCP" in "TCP (0x06)" don't depend on the machine running the test.
void TestRealFrames::initTestCase() {
    QVL_SnifferPacket::loadNameTablesForTesting(TALVENNA_TEST_DATA_DIR "/services",
                                                TALVENNA_TEST_DATA_DIR "/protocols");
}

// The framing the tests rely on: the standard CRC-32 check value, and the Ethernet property
// that the check sequence over a frame with its own check sequence leaves the fixed residue.
void TestRealFrames::frameCheckSequence() {
    QCOMPARE(crc32("123456789"), 0xCBF43926u);
    // Only a 14-byte Ethernet header goes in: onWire() has to fill it up to 60 bytes and add the
    // four check bytes to reach the 64 expected below.
    const QByteArray frame = onWire(QByteArray::fromHex("ffffffffffff00163e0a0b0c0806"));
    QCOMPARE(frame.size(), 64);
    // The XOR undoes the final inversion of CRC-32, leaving the raw register, which is where the
    // fixed residue shows.
    QCOMPARE(crc32(frame) ^ 0xFFFFFFFFu, 0xDEBB20E3u);
}

// Each row gives the common stem of a .pcap and a .tshark file in the test data directory.
void TestRealFrames::decodeAsTsharkDoes_data() {
    QTest::addColumn<QString>("capture");
    QTest::newRow("SIP over UDP, pings, ICMP unreachable, ARP, IPv6") << "sip-udp";
    QTest::newRow("SIP over TCP") << "sip-tcp";
}

void TestRealFrames::decodeAsTsharkDoes() {
    QFETCH(QString, capture);
    const auto frames = readPcap(TALVENNA_TEST_DATA_DIR "/" + capture + ".pcap");
    const auto expected = readTshark(TALVENNA_TEST_DATA_DIR "/" + capture + ".tshark");
    QVERIFY(frames && expected);
    // Row i of the text is taken to describe frame i of the capture, so the two must be equally
    // long before the loop indexes both.
    QCOMPARE(frames->size(), expected->size());
    // Without a lower bound, an empty pair of fixtures would skip the loop's checks altogether.
    QVERIFY(frames->size() >= 10);

    int sipPayloads = 0;
    for (qsizetype i = 0; i < frames->size(); ++i) {
        const PcapFrame &captured = frames->at(i);
        const TsharkFrame &tshark = expected->at(i);
        // The capture holds neither padding nor check sequence; onWire() supplies both. The
        // offsets and lengths below therefore refer to wire, not to captured.bytes.
        const QByteArray wire = onWire(captured.bytes);
        const QByteArray bytes =
            record(wire, RecordHeader().at(qint32(captured.seconds), captured.microseconds));
        const auto packet = QVL_SnifferPacket::packetWithBytes(bytes.constData(), bytes.size());
        // Only the QVERIFY2 checks print this frame name; a failing QCOMPARE shows just the two
        // values.
        const QByteArray where = capture.toLatin1() + " frame " + tshark["frame.number"].toLatin1();
        QVERIFY2(packet, where);
        // tshark's length is that of the frame as captured, before onWire() lengthens it. A
        // mismatch also shows that rows and frames are out of step.
        QVERIFY2(tshark.number(u"frame.len"_qs) == captured.bytes.size(), where);

        // The flag picks the side: false for the source, true for the destination. hostAddr() and
        // hostPort() follow the same convention.
        QCOMPARE(packet->hostMAC(false), tshark["eth.src"]);
        QCOMPARE(packet->hostMAC(true), tshark["eth.dst"]);
        QCOMPARE(qint64(packet->etherType()), tshark.number(u"eth.type"_qs));

        QVL_SnifferTreeNode root;
        // One call does two things: it hangs the field lines under root, where line() finds them,
        // and returns the payload.
        const std::optional<QByteArray> payload = packet->content(root);
        // QDateTime shows this in local time, so the decoder's text is expected in local time too.
        // Microseconds are appended by hand since QDateTime resolves only milliseconds: 42 becomes
        // ".000042".
        const QDateTime stamp = QDateTime::fromSecsSinceEpoch(captured.seconds);
        QCOMPARE(line(root, "BPF", "Time"),
                 std::optional<QString>(stamp.toString(u"yyyy.MM.dd HH:mm:ss"_qs) +
                                        QString::asprintf(".%06d", captured.microseconds)));
        // The length includes padding and check sequence: a 42-byte ARP frame is filled up to 60
        // bytes and shown as "64 octets".
        QCOMPARE(line(root, "BPF", "Length"),
                 std::optional<QString>(QString::number(wire.size()) + " octets"));
        // The check sequence is shown as its four bytes in wire order, not as one number.
        QCOMPARE(line(root, "Ethernet", "CRC (Checksum)"),
                 std::optional<QString>(QString::fromLatin1(wire.right(4).toHex(':'))));

        if (tshark["eth.type"] == u"0x86dd"_qs) {
            // Neighbour discovery and listener reports: the capture taggedAndIPv6AsTsharkDoes() reads
            // compares IPv6 field by field.
            QVERIFY2(packet->h_ip() == nullptr && packet->h_ip6() != nullptr, where);
            QCOMPARE(packet->transport(), u"ICMPv6"_qs);
            continue;
        }
        // Whatever is neither IPv6 nor IPv4 must be ARP in these captures. With no IP address to
        // show, source and destination are the MAC addresses. The payload of a 64-byte frame is 64
        // - 18 = 46 bytes: 28 of ARP and 18 of padding.
        if (tshark["eth.type"] != u"0x0800"_qs) {
            QVERIFY2(packet->h_ip() == nullptr, where);
            QCOMPARE(packet->transport(), u"ARP"_qs);
            QCOMPARE(packet->source(), tshark["eth.src"]);
            QCOMPARE(packet->destination(), tshark["eth.dst"]);
            // Everything after the Ethernet header but the check sequence, padding included.
            QCOMPARE(payload, std::optional<QByteArray>(wire.mid(14, wire.size() - 18)));
            continue;
        }

        QVERIFY2(packet->h_ip() != nullptr, where);
        QCOMPARE(packet->hostAddr(false), tshark["ip.src"]);
        QCOMPARE(packet->hostAddr(true), tshark["ip.dst"]);
        QCOMPARE(line(root, "IP", "Total length"), number(tshark.number(u"ip.len"_qs)));
        QCOMPARE(line(root, "IP", "Identification"), number(tshark.number(u"ip.id"_qs)));
        QCOMPARE(line(root, "IP", "Fragment offset"), number(tshark.number(u"ip.frag_offset"_qs)));
        QCOMPARE(line(root, "IP", "Fragmentation Options"),
                 std::optional<QString>(fragmentationOptions(tshark.number(u"ip.flags"_qs))));
        QCOMPARE(line(root, "IP", "Time To Live (TTL)"), number(tshark.number(u"ip.ttl"_qs)));
        QCOMPARE(line(root, "IP", "Checksum"), hex16(tshark.number(u"ip.checksum"_qs)));
        QCOMPARE(line(root, "IP", "Source"), std::optional<QString>(tshark["ip.src"]));
        QCOMPARE(line(root, "IP", "Destination"), std::optional<QString>(tshark["ip.dst"]));

        const qint64 protocol = tshark.number(u"ip.proto"_qs);
        // A length in bytes, options included, so 14 + ipHeader is where the transport header
        // starts in wire.
        const qint64 ipHeader = tshark.number(u"ip.hdr_len"_qs);
        // A fragment after the first carries no transport header of its own; tshark shows none,
        // and neither does this decoder.
        const bool laterFragment = tshark.number(u"ip.frag_offset"_qs) > 0;
        // Stays 0 for ICMP, whose header counts as part of the payload; TCP and UDP set it so that
        // the payload starts after their headers.
        qint64 transportHeader = 0;
        QByteArray tsharkPayload;
        if (protocol == 6) {
            QCOMPARE(packet->transport(), u"TCP/IP"_qs);
            // The header comparisons below need a TCP header in this very frame, which a later
            // fragment would not have.
            QVERIFY2(!laterFragment, where);
            transportHeader = tshark.number(u"tcp.hdr_len"_qs);
            // A segment without data has no such field; the empty string then gives empty bytes,
            // as wanted.
            tsharkPayload = QByteArray::fromHex(tshark["tcp.payload"].toLatin1());
            // hostPort() may add a service name after a blank, as in ":5060 (sip)". Cutting at the
            // first blank leaves ":5060", the part tshark can confirm.
            QCOMPARE(packet->hostPort(false).section(u' ', 0, 0), ":" + tshark["tcp.srcport"]);
            QCOMPARE(packet->hostPort(true).section(u' ', 0, 0), ":" + tshark["tcp.dstport"]);
            QCOMPARE(line(root, "TCP", "Port source"), std::optional<QString>(tshark["tcp.srcport"]));
            QCOMPARE(line(root, "TCP", "Port destination"), std::optional<QString>(tshark["tcp.dstport"]));
            // The raw fields are needed: tshark's plain sequence and acknowledgement numbers are
            // by default relative to the start of the connection.
            QCOMPARE(line(root, "TCP", "SEQ (Sequence number)"),
                     std::optional<QString>(tshark["tcp.seq_raw"]));
            QCOMPARE(line(root, "TCP", "ACK (Acknowledgement)"),
                     std::optional<QString>(tshark["tcp.ack_raw"]));
            QCOMPARE(line(root, "TCP", "Flags"),
                     std::optional<QString>(tcpFlags(tshark.number(u"tcp.flags"_qs))));
            QCOMPARE(line(root, "TCP", "Window size"),
                     std::optional<QString>(tshark["tcp.window_size_value"]));
            QCOMPARE(line(root, "TCP", "Checksum"), hex16(tshark.number(u"tcp.checksum"_qs)));
            QCOMPARE(line(root, "TCP", "Urgent pointer"),
                     std::optional<QString>(tshark["tcp.urgent_pointer"]));
            QCOMPARE(line(root, "IP", "Protocol"), std::optional<QString>(u"TCP (0x06)"_qs));
        } else if (protocol == 17) {
            QCOMPARE(packet->transport(), u"UDP/IP"_qs);
            QVERIFY2(!laterFragment, where);
            // A UDP header has a fixed size, so there is no length field to read as there is for
            // TCP.
            transportHeader = 8;
            tsharkPayload = QByteArray::fromHex(tshark["udp.payload"].toLatin1());
            QCOMPARE(packet->hostPort(false).section(u' ', 0, 0), ":" + tshark["udp.srcport"]);
            QCOMPARE(packet->hostPort(true).section(u' ', 0, 0), ":" + tshark["udp.dstport"]);
            QCOMPARE(line(root, "UDP", "Length"), std::optional<QString>(tshark["udp.length"]));
            QCOMPARE(line(root, "UDP", "Checksum"), hex16(tshark.number(u"udp.checksum"_qs)));
            QCOMPARE(line(root, "IP", "Protocol"), std::optional<QString>(u"UDP (0x11)"_qs));
        } else {
            // Protocols other than TCP and UDP must be ICMP here; a new fixture with another
            // protocol stops at this line. The expected payload is cut from wire by the IP
            // lengths, since it must include the ICMP header.
            QCOMPARE(protocol, qint64(1));
            // A later fragment has no ICMP header of its own.
            QCOMPARE(packet->transport(), laterFragment ? u"IP"_qs : u"ICMP"_qs);
            QCOMPARE(packet->source(), tshark["ip.src"]);
            QCOMPARE(packet->destination(), tshark["ip.dst"]);
            // In a later fragment these bytes would be message data, not type, code and checksum.
            if (!laterFragment) {
                QCOMPARE(qint64(packet->h_icmp()[0]), tshark.number(u"icmp.type"_qs));
                QCOMPARE(qint64(packet->h_icmp()[1]), tshark.number(u"icmp.code"_qs));
                QCOMPARE(line(root, "ICMP", "Checksum"), hex16(tshark.number(u"icmp.checksum"_qs)));
            }
            // The ICMP message, header included, is the payload.
            tsharkPayload = wire.mid(14 + ipHeader, tshark.number(u"ip.len"_qs) - ipHeader);
        }
        // Address and port text are joined, service name included. The port number inside
        // hostPort() was compared with tshark above, so it can serve as the expected value.
        if (protocol == 6 || protocol == 17) {
            QCOMPARE(packet->source(), tshark["ip.src"] + packet->hostPort(false));
            QCOMPARE(packet->destination(), tshark["ip.dst"] + packet->hostPort(true));
        }

        // The payload runs to the check sequence, so a frame padded to 60 bytes carries its
        // padding zeros in the payload; they give no characters in the text.
        const qsizetype start = 14 + ipHeader + transportHeader;
        // What lies between the end of tshark's payload and the four check bytes. For a bare TCP
        // ACK with 20-byte headers, start is 54 and wire has 64 bytes, which leaves 64 - 4 - 54 =
        // 6 bytes of padding.
        const QByteArray padding =
            wire.mid(start + tsharkPayload.size(), wire.size() - 4 - start - tsharkPayload.size());
        // A byte other than zero here would be real data that tshark's payload does not account
        // for.
        QVERIFY2(padding.count('\0') == padding.size(), where);
        const QByteArray whole = tsharkPayload + padding;
        // No payload at all is reported as nullopt, not as an empty array.
        QCOMPARE(payload, whole.isEmpty() ? std::nullopt : std::optional<QByteArray>(whole));
        // The text leaves zero bytes out, wherever they stand, so they go before decoding.
        QByteArray visible = tsharkPayload;
        visible.replace('\0', QByteArray());
        // UTF-8 where the whole payload is valid UTF-8, else one character per byte.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        // Keep the type QString: decode() converts only when its result is turned into a string,
        // and hasError() tells nothing before that. The name hides the list of tshark rows for the
        // rest of the loop body.
        QString expected = utf8.decode(visible);
        if (utf8.hasError())
            expected = QString::fromLatin1(visible);
        // A payload of nothing but zeros has bytes but no text, so content() returns it while
        // contentString() gives nullopt.
        QCOMPARE(packet->contentString(),
                 visible.isEmpty() ? std::nullopt : std::optional<QString>(expected));
        if (visible.contains("SIP/2.0"))
            ++sipPayloads;
    }
    // INVITE, 100, 180, 200, ACK, BYE, 200 at the least.
    QVERIFY(sipPayloads >= 6);
}

// Frames captured below VLAN tags (802.1Q, and 802.1Q inside 802.1ad): a SIPp call over IPv6,
// SIP messages fragmented over IPv6 and IPv4, neighbour discovery, ARP. Addresses, ports,
// transport and payload bytes as tshark read them, and the fragmented messages put together as
// tshark puts them together.
void TestRealFrames::taggedAndIPv6AsTsharkDoes() {
    // The capture comes with two texts: one row per frame in .tshark, and one row per reassembled
    // datagram in .reassembled.
    const auto frames = readPcap(TALVENNA_TEST_DATA_DIR "/sip-tagged.pcap");
    const auto expected = readTshark(TALVENNA_TEST_DATA_DIR "/sip-tagged.tshark");
    const auto reassembled = readTshark(TALVENNA_TEST_DATA_DIR "/sip-tagged.reassembled");
    QVERIFY(frames && expected && reassembled);
    QCOMPARE(frames->size(), expected->size());
    // tshark joins repeated occurrences of a field with commas, as when an ICMP error quotes
    // another packet's header. The first value belongs to the outermost header.
    const auto first = [](const QString &value) { return value.section(u',', 0, 0); };

    // One object serves the whole loop, because the pieces of a datagram arrive in different
    // frames.
    QVL_FragmentReassembly reassembly;
    QList<QByteArray> wholeDatagrams;
    int tagged = 0, ipv6 = 0, sip = 0, laterFragments = 0;
    for (qsizetype i = 0; i < frames->size(); ++i) {
        const PcapFrame &captured = frames->at(i);
        const TsharkFrame &tshark = expected->at(i);
        const QByteArray where = "sip-tagged frame " + tshark["frame.number"].toLatin1();
        const QByteArray bytes = record(onWire(captured.bytes),
                                        RecordHeader().at(qint32(captured.seconds), captured.microseconds));
        const auto packet = QVL_SnifferPacket::packetWithBytes(bytes.constData(), bytes.size());
        QVERIFY2(packet, where);
        QCOMPARE(packet->hostMAC(false), tshark["eth.src"]);
        QCOMPARE(packet->hostMAC(true), tshark["eth.dst"]);
        // On a tagged frame this type announces the outermost tag; networkType(), checked below,
        // gives the type that follows the tags.
        QCOMPARE(qint64(packet->etherType()), tshark.number(u"eth.type"_qs));
        QCOMPARE(packet->problem(), QVL_SnifferPacket::Problem::none);
        if (!tshark["vlan.id"].isEmpty()) {
            ++tagged;
            // At least one tag must be there before the last is indexed. Tags count from the
            // outside in, so the last is the 802.1Q one. The mask keeps the 12-bit VLAN ID and
            // drops the priority bits: 0x6064 gives 100.
            QVERIFY2(packet->vlanTagCount() >= 1, where);
            // tshark names the 802.1Q tag; an 802.1ad tag stands outside it.
            QCOMPARE(qint64(packet->vlanTagControl(packet->vlanTagCount() - 1) & 0x0FFF),
                     tshark.number(u"vlan.id"_qs));
            QCOMPARE(qint64(packet->networkType()), first(tshark["vlan.etype"]).toLongLong(nullptr, 0));
        } else {
            QCOMPARE(packet->vlanTagCount(), 0);
        }
        const QString ip6Source = first(tshark["ipv6.src"]);
        const QString ip4Source = first(tshark["ip.src"]);
        if (!ip6Source.isEmpty()) {
            ++ipv6;
            QVERIFY2(packet->h_ip6() != nullptr && packet->h_ip() == nullptr, where);
            QCOMPARE(packet->hostAddr(false), ip6Source);
            QCOMPARE(packet->hostAddr(true), first(tshark["ipv6.dst"]));
        } else if (!ip4Source.isEmpty()) {
            QVERIFY2(packet->h_ip() != nullptr, where);
            QCOMPARE(packet->hostAddr(false), ip4Source);
            QCOMPARE(packet->hostAddr(true), first(tshark["ip.dst"]));
        } else {
            // A frame without IP addresses must be ARP; the transport and fragment checks below do
            // not apply to it.
            QCOMPARE(packet->transport(), u"ARP"_qs);
            continue;
        }
        // The qMax matters: QByteArray takes a negative size to mean zero-terminated text and
        // would read on to the next zero byte.
        const QByteArray payload =
            QByteArray(reinterpret_cast<const char *>(packet->data()), qMax(0, packet->d_len()));
        const bool v6 = !ip6Source.isEmpty();
        const qint64 protocol = first(tshark[v6 ? u"ipv6.nxt"_qs : u"ip.proto"_qs]).toLongLong();
        // 1 is ICMP and 58 ICMPv6. An IPv6 next header of 0 is the hop-by-hop header, which
        // multicast listener reports carry before ICMPv6. ICMP is kept out of the next two
        // branches because a ping also has data.data and an ICMP error can quote UDP ports.
        const bool icmp = protocol == 1 || protocol == 58 || (v6 && protocol == 0);
        if (!tshark["data.data"].isEmpty() && !icmp) {
            // A later piece of a fragmented datagram: no transport header, the bytes as they are.
            ++laterFragments;
            QCOMPARE(packet->transport(), v6 ? u"IPv6"_qs : u"IP"_qs);
            QCOMPARE(payload, QByteArray::fromHex(tshark["data.data"].toLatin1()));
            QVERIFY2(packet->fragment() && packet->fragment()->offset > 0, where);
        } else if (!tshark["udp.srcport"].isEmpty() && !icmp) {
            // The first piece of a fragmented datagram comes here too, as it holds the UDP header.
            QCOMPARE(packet->transport(), v6 ? u"UDP/IPv6"_qs : u"UDP/IP"_qs);
            QCOMPARE(packet->hostPort(false).section(u' ', 0, 0), ":" + first(tshark["udp.srcport"]));
            QCOMPARE(packet->hostPort(true).section(u' ', 0, 0), ":" + first(tshark["udp.dstport"]));
            // Brackets keep the colons of an IPv6 address apart from the one hostPort() puts
            // before the port.
            const QString bracket = v6 ? u"["_qs : QString();
            const QString closing = v6 ? u"]"_qs : QString();
            QCOMPARE(packet->source(), bracket + packet->hostAddr(false) + closing + packet->hostPort(false));
            QCOMPARE(packet->destination(),
                     bracket + packet->hostAddr(true) + closing + packet->hostPort(true));
            QCOMPARE(payload, QByteArray::fromHex(first(tshark["udp.payload"]).toLatin1()));
            sip += payload.contains("SIP/2.0");
        } else {
            QCOMPARE(packet->transport(), v6 ? u"ICMPv6"_qs : u"ICMP"_qs);
            QCOMPARE(packet->source(), packet->hostAddr(false));
        }
        // Stands after the branches so that first and later pieces both reach add(), which returns
        // bytes only once a datagram is complete.
        if (packet->fragment()) {
            if (const std::optional<QByteArray> whole = reassembly.add(*packet))
                wholeDatagrams.append(*whole);
        }
    }
    // Lower bounds for each kind of frame, so that a changed capture can't leave a branch untested
    // unnoticed.
    QVERIFY(tagged >= 20 && ipv6 >= 10 && sip >= 7 && laterFragments >= 2);

    // Put together, the fragmented messages are what tshark put together, frame for frame.
    QCOMPARE(wholeDatagrams.size(), reassembled->size());
    for (qsizetype i = 0; i < wholeDatagrams.size(); ++i) {
        // A reassembled datagram comes back as a full record, so it can be decoded like a captured
        // one.
        const auto packet =
            QVL_SnifferPacket::packetWithBytes(wholeDatagrams[i].constData(), wholeDatagrams[i].size());
        QVERIFY(packet);
        QCOMPARE(packet->hostPort(false).section(u' ', 0, 0), ":" + reassembled->at(i)["udp.srcport"]);
        QCOMPARE(packet->hostPort(true).section(u' ', 0, 0), ":" + reassembled->at(i)["udp.dstport"]);
        const QByteArray expectedPayload = QByteArray::fromHex(reassembled->at(i)["udp.payload"].toLatin1());
        // More than a standard 1500-byte Ethernet payload can hold, so the message must have come
        // from several frames.
        QVERIFY(expectedPayload.size() > 2000);
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(packet->data()), packet->d_len()),
                 expectedPayload);
        QVERIFY(packet->contentString()->contains(u"Call-ID: long-"_qs));
    }
    QCOMPARE(reassembly.counts().reassembled, wholeDatagrams.size());
}

// Runs without a GUI application, so no display is needed. The .moc include has to follow because
// the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestRealFrames)
#include "tst_realframes.moc"
