// VLAN-tagged frames, IPv6 with its extension headers, and fragmented datagrams put together again:
// frames built by hand, framed as the capture helper frames them.
#include "QVL_AddressText.h"
#include "QVL_FragmentReassembly.h"
#include "QVL_SipScreen.h"
#include "QVL_SnifferPacket.h"
#include "QVL_SnifferTreeNode.h"
#include "RecordFraming.h"

#include <QtTest>

using namespace RecordFraming;
using Problem = QVL_SnifferPacket::Problem;

// Makes Problem storable in a QVariant, which is how addColumn<Problem> and QFETCH carry a column.
// The macro specialises a template, so it stands at global scope, ahead of the unnamed namespace.
Q_DECLARE_METATYPE(QVL_SnifferPacket::Problem)

namespace {

// Exactly-sized heap copy, so that the address sanitizer sees any read past the record.
std::unique_ptr<QVL_SnifferPacket> make(const QByteArray &bytes) {
    // An empty record still gets one byte of storage, so the pointer handed on is a real one while
    // the length stays 0.
    std::unique_ptr<uchar[]> exact(new uchar[size_t(qMax<qsizetype>(bytes.size(), 1))]);
    std::memcpy(exact.get(), bytes.constData(), size_t(bytes.size()));
    // The buffer is freed on return, while the tests go on reading the packet. This works only as
    // long as the packet does not point into the bytes it was given.
    return QVL_SnifferPacket::packetWithBytes(exact.get(), bytes.size());
}

// Its port 5062 and the fd77:: addresses agree with the headers built around it below. The blank
// line occurs once, at the very end, and reassembly() relies on that to insert another header
// before it.
const QByteArray invite = "INVITE sip:100@[fd77::2]:5062 SIP/2.0\r\n"
                          "From: \"Alice\" <sip:200@[fd77::1]>;tag=1\r\n"
                          "Call-ID: v6call\r\n\r\n";

// Builds a frame with its tags in front of the inner type. For tags {100, 77} with 0x88A8 outside,
// the bytes after the addresses are 88A8 0064 8100 004D, then the inner type and the payload. Only
// the first tag takes outerTagType; those behind it are written as 0x8100.
QByteArray tagged(const QList<quint16> &tags, quint16 innerType, const QByteArray &payload,
                  quint16 outerTagType = 0x8100) {
    QByteArray afterAddresses;
    for (qsizetype i = 0; i < tags.size(); ++i)
        afterAddresses += be16(i == 0 ? outerTagType : 0x8100) + be16(tags[i]);
    // ethernet() writes the first type itself: strip the leading one written above.
    return ethernet(tags.isEmpty() ? innerType : outerTagType,
                    afterAddresses.mid(2) + be16(innerType) + payload);
}

// For IPv4 only, since the type is fixed at 0x0800; IPv6 pieces are framed where they are built.
QByteArray fragmentFrame(const QByteArray &ipPacket) {
    return onWire(ethernet(0x0800, ipPacket));
}

} // namespace

// Qt Test runs the private slots as tests and pairs a slot with the table of the same name plus
// _data, running it once per row. A failed QVERIFY or QCOMPARE returns from the slot at once,
// which is why null checks stand before the first use of a pointer. The class is defined in a
// source file, so the .moc include at the end is needed for its slots to be found.
class TestTaggedAndIPv6 final : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the other slots. The expected texts such as "5060 (sip)" and "80 (http)"
    // depend on these name tables, while 5062 and 51000 are expected as bare numbers. The
    // directory macro must be a string literal, because it is joined to the file name by the
    // preprocessor's neighbouring-literal rule.
    void initTestCase() {
        QVL_SnifferPacket::loadNameTablesForTesting(TALVENNA_TEST_DATA_DIR "/services",
                                                    TALVENNA_TEST_DATA_DIR "/protocols");
    }

    // Each address must come to exactly 16 bytes, since addressText() passes on a pointer without
    // a length. fromHex() skips characters that are not hex digits, so a mistyped one would
    // shorten the address without an error.
    void addressText_data() {
        QTest::addColumn<QByteArray>("address");
        QTest::addColumn<QString>("text");
        QTest::newRow("unique local") << QByteArray::fromHex("fd770000000000000000000000000002") << "fd77::2";
        QTest::newRow("unspecified") << QByteArray(16, '\0') << "::";
        QTest::newRow("loopback") << QByteArray::fromHex("00000000000000000000000000000001") << "::1";
        QTest::newRow("leading zeros dropped, lower case")
            << QByteArray::fromHex("20010DB800000000000000000000ABCD") << "2001:db8::abcd";
        // Only the third group is zero here, so it stays as a plain 0; "::" needs a run of at
        // least two.
        QTest::newRow("a single zero group is not shortened")
            << QByteArray::fromHex("20010db8000000010001000100010001") << "2001:db8:0:1:1:1:1:1";
        // The groups are 2001, 0, 0, 1, 0, 0, 0, 1: the run of three wins over the earlier run of
        // two, which is written out.
        QTest::newRow("the longest run")
            << QByteArray::fromHex("20010000000000010000000000000001") << "2001:0:0:1::1";
        // Both zero runs are two groups long, so the tie goes to the left one and the right one is
        // written as 0:0.
        QTest::newRow("the first of equal runs")
            << QByteArray::fromHex("20010db8000000000001000000000001") << "2001:db8::1:0:0:1";
        QTest::newRow("run at the end")
            << QByteArray::fromHex("fe800000000000000000000000000000") << "fe80::";
        // The ffff group after ten zero bytes switches the last four bytes to dotted decimal: c0
        // a8 01 05 gives 192.168.1.5.
        QTest::newRow("IPv4-mapped") << QByteArray::fromHex("00000000000000000000ffffc0a80105")
                                     << "::ffff:192.168.1.5";
        QTest::newRow("no zeros") << QByteArray::fromHex("ffffffffffffffffffffffffffffffff")
                                  << "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff";
    }

    void addressText() {
        QFETCH(QByteArray, address);
        QFETCH(QString, text);
        QCOMPARE(QVL_AddressText::ipv6(reinterpret_cast<const uchar *>(address.constData())), text);
    }

    void decoding_data() {
        // The values of a row must follow the order and the exact types of these columns. A plain
        // literal is stored as a QString, so payloads are given as QByteArray, and the last column
        // needs 0u, not 0.
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QString>("transport");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("destination");
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<int>("tags");
        QTest::addColumn<Problem>("problem");
        QTest::addColumn<quint32>("wire"); // 0: the frame's own length

        const QByteArray v4udp = ipv4({}, udp(5060, 5062, invite));
        QTest::newRow("802.1Q tag, IPv4 UDP") << onWire(tagged({77}, 0x0800, v4udp)) << "UDP/IP"
                                              << "192.168.1.20:5060 (sip)"
                                              << "192.168.1.1:5062" << invite << 1 << Problem::none << 0u;
        // The outer tag is 100 with type 0x88A8 and the inner one 77 with 0x8100, so the decoder
        // has to step over two different tag types to reach the IPv4 packet.
        QTest::newRow("802.1ad and 802.1Q tags (Q-in-Q)")
            << onWire(tagged({100, 77}, 0x0800, v4udp, 0x88A8)) << "UDP/IP"
            << "192.168.1.20:5060 (sip)"
            << "192.168.1.1:5062" << invite << 2 << Problem::none << 0u;
        const QByteArray v6udp = ipv6({}, udp(5060, 5062, invite));
        QTest::newRow("IPv6 UDP") << onWire(ethernet(0x86DD, v6udp)) << "UDP/IPv6"
                                  << "[fd77::1]:5060 (sip)"
                                  << "[fd77::2]:5062" << invite << 0 << Problem::none << 0u;
        QTest::newRow("tagged IPv6 UDP") << onWire(tagged({77}, 0x86DD, v6udp)) << "UDP/IPv6"
                                         << "[fd77::1]:5060 (sip)"
                                         << "[fd77::2]:5062" << invite << 1 << Problem::none << 0u;
        // Next header 0 announces the hop-by-hop options. Each extension then names the one behind
        // it: the first names 43 (routing), the second 60 (destination options), the third 17
        // (UDP). The second argument varies, so a decoder that stepped by one fixed size would
        // miss the UDP header.
        IPv6 hopByHop;
        hopByHop.nextHeader = 0;
        QTest::newRow("hop-by-hop, routing and destination options skipped")
            << onWire(ethernet(0x86DD, ipv6(hopByHop, ipv6Extension(43) + ipv6Extension(60, 2) +
                                                          ipv6Extension(17, 3) + udp(5060, 5062, invite))))
            << "UDP/IPv6"
            << "[fd77::1]:5060 (sip)"
            << "[fd77::2]:5062" << invite << 0 << Problem::none << 0u;
        IPv6 fragmented;
        fragmented.nextHeader = 44;
        // Offset 0 with no more pieces to come means the fragment header splits nothing, so the
        // row expects the same result as plain IPv6 UDP.
        QTest::newRow("atomic fragment: a whole datagram")
            << onWire(ethernet(
                   0x86DD, ipv6(fragmented, ipv6FragmentHeader(17, 0, false, 7) + udp(5060, 5062, invite))))
            << "UDP/IPv6"
            << "[fd77::1]:5060 (sip)"
            << "[fd77::2]:5062" << invite << 0 << Problem::none << 0u;
        QTest::newRow("first fragment has its UDP header")
            << onWire(ethernet(
                   0x86DD, ipv6(fragmented, ipv6FragmentHeader(17, 0, true, 7) + udp(5060, 5062, invite))))
            << "UDP/IPv6"
            << "[fd77::1]:5060 (sip)"
            << "[fd77::2]:5062" << invite << 0 << Problem::none << 0u;
        // The offset is given in bytes and is a multiple of 8 (181 units). This piece starts in
        // the middle of the datagram, so there are no ports to read: the addresses stand alone,
        // and that is not a problem to report.
        QTest::newRow("later fragment has none")
            << onWire(ethernet(0x86DD, ipv6(fragmented, ipv6FragmentHeader(17, 1448, false, 7) + invite)))
            << "IPv6"
            << "fd77::1"
            << "fd77::2" << invite << 0 << Problem::none << 0u;
        IPv6 tcpNext;
        tcpNext.nextHeader = 6;
        QTest::newRow("IPv6 TCP") << onWire(ethernet(0x86DD, ipv6(tcpNext, tcp({}, invite)))) << "TCP/IPv6"
                                  << "[fd77::1]:80 (http)"
                                  << "[fd77::2]:51000" << invite << 0 << Problem::none << 0u;
        IPv6 icmp6;
        icmp6.nextHeader = 58;
        // Type 128 is the ICMPv6 echo request. The row expects the whole message as payload,
        // header included, and decoding() looks for the 128 in the detail tree.
        const QByteArray echo = icmp(128, 0, 0x1234, QByteArray(8, 'e'));
        QTest::newRow("ICMPv6 keeps its header in the payload")
            << onWire(ethernet(0x86DD, ipv6(icmp6, echo))) << "ICMPv6"
            << "fd77::1"
            << "fd77::2" << echo << 0 << Problem::none << 0u;
        // Bytes after the IPv6 payload length are no payload: padding, or a trailer.
        IPv6 shortLength;
        // Ten bytes are the 8 of the UDP header and the 2 of "ab", so "TRAILER" lies outside the
        // packet although it is inside the frame.
        shortLength.payloadLength = 10;
        QTest::newRow("bytes past the payload length left out")
            << onWire(ethernet(0x86DD, ipv6(shortLength, udp(5060, 5060, "ab") + "TRAILER"))) << "UDP/IPv6"
            << "[fd77::1]:5060 (sip)"
            << "[fd77::2]:5060 (sip)" << QByteArray("ab") << 0 << Problem::none << 0u;
        IPv6 esp;
        esp.nextHeader = 50;
        // The content of ESP is encrypted, so decoding stops at the IPv6 layer: all 24 bytes are
        // payload and the problem is an unknown transport.
        QTest::newRow("ESP is not read")
            << onWire(ethernet(0x86DD, ipv6(esp, QByteArray(24, 'x')))) << "IPv6"
            << "fd77::1"
            << "fd77::2" << QByteArray(24, 'x') << 0 << Problem::unknownTransport << 0u;
        // Only 16 bytes of the extension header are kept, fewer than its own length field claims.
        // The addresses are still known, but there is no payload.
        QTest::newRow("extension header cut short")
            << onWire(ethernet(0x86DD, ipv6(hopByHop, ipv6Extension(17, 4).left(16)))) << "IPv6"
            << "fd77::1"
            << "fd77::2" << QByteArray() << 0 << Problem::cutTransportHeader << 0u;
        // Captured without its last bytes: the IPv6 header runs past what there is.
        QTest::newRow("IPv6 header cut short")
            << ethernet(0x86DD, QByteArray(34, '\x60')) << "IPv6" << QString() << QString()
            << QByteArray(30, '\x60') << 0 << Problem::cutNetworkHeader << 64u;
        // Addresses, tag and types take 18 bytes and the ARP message 28, which makes 46; the 14
        // zeros are the padding up to 60. No length field bounds the message, so the padding
        // counts as payload.
        QTest::newRow("tagged ARP") << onWire(tagged({5}, 0x0806, QByteArray(28, 'a'))) << "ARP"
                                    << "00:16:3e:0a:0b:0c"
                                    << "0a:1b:2c:3d:4e:5f" << QByteArray(28, 'a') + QByteArray(14, '\0') << 1
                                    << Problem::none << 0u;
        QTest::newRow("unknown type behind a tag")
            << onWire(tagged({5}, 0x8847, QByteArray(40, 'm'))) << "Unknown"
            << "00:16:3e:0a:0b:0c"
            << "0a:1b:2c:3d:4e:5f" << QByteArray(40, 'm') + QByteArray(2, '\0') << 1
            << Problem::unknownNetworkLayer << 0u;
        // The decoder is expected to stop after eight tags. They end at 14 + 8 * 4 = 46, so the
        // payload begins with the value of the ninth tag. The length, size - 50, takes off those
        // 46 bytes and the last four of the frame.
        QByteArray nine = onWire(tagged({1, 2, 3, 4, 5, 6, 7, 8, 9}, 0x0800, v4udp));
        QTest::newRow("more tags than any network uses")
            << nine << "VLAN"
            << "00:16:3e:0a:0b:0c"
            << "0a:1b:2c:3d:4e:5f" << nine.mid(14 + 32, nine.size() - 50) << 8 << Problem::unknownNetworkLayer
            << 0u;
    }

    void decoding() {
        QFETCH(QByteArray, frame);
        QFETCH(QString, transport);
        QFETCH(QString, source);
        QFETCH(QString, destination);
        QFETCH(QByteArray, payload);
        QFETCH(int, tags);
        QFETCH(Problem, problem);
        QFETCH(quint32, wire);
        // A wire value of 0 keeps the default record header; another value states an original
        // length that differs from the bytes captured.
        const auto packet = make(record(frame, wire ? RecordHeader().wire(wire) : RecordHeader()));
        QVERIFY(packet);
        QCOMPARE(packet->transport(), transport);
        // The address texts of a row are compared only for packets that report themselves as IP,
        // so those in other rows serve as description.
        if (packet->isIP()) {
            QCOMPARE(packet->source(), source);
            QCOMPARE(packet->destination(), destination);
        }
        QCOMPARE(packet->vlanTagCount(), tags);
        QCOMPARE(packet->problem(), problem);
        // QByteArray takes a negative size to mean a zero-terminated string and would read on
        // until it met a zero byte, hence the lower bound of 0.
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(packet->data()), qMax(0, packet->d_len())),
                 payload);
        // The detail tree shows every tag and the IPv6 header.
        QVL_SnifferTreeNode root;
        (void)packet->content(root);
        // Groups are counted, not just looked for, so a tag shown twice or dropped fails as well.
        // With nine tags, eight groups are expected, the same number vlanTagCount() gives.
        int vlanGroups = 0;
        bool ipv6Group = false;
        for (const auto &group : root.children()) {
            vlanGroups += group->name() == u"VLAN"_qs;
            ipv6Group = ipv6Group || group->name() == u"IPv6"_qs;
        }
        QCOMPARE(vlanGroups, tags);
        // Both ways round: an IPv6 group without a decoded header fails, and so does a header
        // without its group.
        QCOMPARE(ipv6Group, packet->h_ip6() != nullptr);
        if (transport == u"ICMPv6"_qs) {
            // ICMPv6 numbers its messages its own way: shown as numbers, not as ICMP's names.
            const auto group = std::find_if(root.children().begin(), root.children().end(),
                                            [](const auto &g) { return g->name() == u"ICMPv6"_qs; });
            QVERIFY(group != root.children().end());
            QCOMPARE((*group)->children().front()->value(), u"128"_qs);
        }
    }

    // What the raw-byte screen lets through is at least every frame that decodes as a SIP datagram,
    // tagged or over IPv6, and every piece of a fragmented UDP datagram.
    void screen_data() {
        // The rows hold bare frames; screen() adds the record header before it asks the screen.
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<bool>("passes");
        QTest::newRow("tagged IPv4 SIP")
            << onWire(tagged({77}, 0x0800, ipv4({}, udp(5060, 5060, invite)))) << true;
        QTest::newRow("IPv6 SIP") << onWire(ethernet(0x86DD, ipv6({}, udp(5060, 5060, invite)))) << true;
        QTest::newRow("tagged IPv6 RTP")
            << onWire(tagged({77}, 0x86DD, ipv6({}, udp(4000, 4000, QByteArray(160, 'U'))))) << false;
        IPv6 tcpNext;
        tcpNext.nextHeader = 6;
        // The same INVITE as above, but in a TCP segment: this screen is for datagrams, and TCP
        // has its own, tested in tcpScreenKnowsEveryTag().
        QTest::newRow("IPv6 TCP SIP") << onWire(ethernet(0x86DD, ipv6(tcpNext, tcp({}, invite)))) << false;
        IPv6 fragmented;
        fragmented.nextHeader = 44;
        // "abcd" has nothing of SIP in it and there is no UDP header. The piece must pass all the
        // same, because the rest of its message may be in other pieces.
        QTest::newRow("later IPv6 fragment")
            << onWire(ethernet(0x86DD, ipv6(fragmented, ipv6FragmentHeader(17, 8, false, 1) + "abcd")))
            << true;
        IPv4 later;
        // 185 units of 8 bytes put this piece at byte 1480. The more-fragments bit is clear, so it
        // is the last one of its datagram.
        later.flagsAndOffset = 185;
        QTest::newRow("later IPv4 fragment") << onWire(ethernet(0x0800, ipv4(later, "abcdefgh"))) << true;
        // The decoder does not know this type, but a frame dropped here could not be reported as a
        // problem later on.
        QTest::newRow("unknown type holding SIP, to be reported")
            << onWire(tagged({5}, 0x8847, invite)) << true;
    }

    // Every tag the decoder steps over, the screen for SIP over TCP lets through: a segment it
    // turned away would never reach the stream reassembler.
    void tcpScreenKnowsEveryTag_data() {
        QTest::addColumn<quint16>("tagType");
        QTest::newRow("802.1Q") << quint16(0x8100);
        QTest::newRow("802.1ad") << quint16(0x88A8);
        QTest::newRow("0x9100") << quint16(0x9100);
    }

    void tcpScreenKnowsEveryTag() {
        QFETCH(quint16, tagType);
        IPv6 tcpNext;
        tcpNext.nextHeader = 6;
        const QByteArray bytes =
            record(onWire(tagged({77}, 0x86DD, ipv6(tcpNext, tcp({}, invite)), tagType)));
        // The decoder and the screen are given the same record. The first check proves that the
        // frame really holds a TCP segment behind its tag, so a refusal by the screen can only be
        // the screen's own.
        const auto packet = make(bytes);
        QVERIFY(packet && packet->tcpSegment());
        QCOMPARE(packet->transport(), u"TCP/IPv6"_qs);
        QVERIFY(QVL_SipScreen::mayCarryTcpSegment(bytes.constData(), bytes.size()));
    }

    void screen() {
        QFETCH(QByteArray, frame);
        QFETCH(bool, passes);
        const QByteArray bytes = record(frame);
        QCOMPARE(QVL_SipScreen::mayCarrySipDatagram(bytes.constData(), bytes.size()), passes);
    }

    // A long INVITE cut into pieces, the pieces given in every order the table names: the whole
    // datagram comes back once, when its last piece is in, byte for byte.
    void reassembly_data() {
        QTest::addColumn<bool>("overIPv6");
        QTest::addColumn<QList<int>>("order");
        QTest::addColumn<bool>("whole");
        QTest::newRow("IPv4 in order") << false << QList<int>{0, 1, 2} << true;
        // Here the piece that fixes the total length comes before the start of the datagram; in
        // the next row the piece with the UDP header comes last.
        QTest::newRow("IPv4 last first") << false << QList<int>{2, 0, 1} << true;
        QTest::newRow("IPv4 first last") << false << QList<int>{1, 2, 0} << true;
        QTest::newRow("IPv6 in order") << true << QList<int>{0, 1, 2} << true;
        QTest::newRow("IPv6 reversed") << true << QList<int>{2, 1, 0} << true;
        QTest::newRow("IPv4 missing piece") << false << QList<int>{0, 2} << false;
        // The second copy must spoil the datagram. If only the extra copy were ignored, pieces 0,
        // 1 and 2 would still complete it and the row would fail.
        QTest::newRow("IPv6 repeated piece refused") << true << QList<int>{0, 1, 1, 2} << false;
        QTest::newRow("IPv4 repeated piece refused") << false << QList<int>{0, 0, 1, 2} << false;
    }

    void reassembly() {
        QFETCH(bool, overIPv6);
        QFETCH(QList<int>, order);
        QFETCH(bool, whole);
        QByteArray body = invite;
        // Puts one more header in front of the blank line, so that the lines added below count as
        // the body of the message.
        body.replace("\r\n\r\n", "\r\nContent-Type: application/sdp\r\n\r\n");
        // The text starts at 130 bytes and grows by 51 a line, so it stops at 3037; the UDP header
        // makes the datagram 3045 bytes long.
        while (body.size() < 3000)
            body += "a=fmtp:101 0-15 and a long line of SDP attributes\r\n";
        const QByteArray datagram = udp(5060, 5062, body);
        // Offsets travel in units of 8 bytes, so all pieces but the last must have such a length.
        // 3045 bytes give pieces of 1232, 1232 and 581, at offsets 0, 1232 and 2464.
        const int pieceLength = 1232; // a multiple of 8
        QList<QByteArray> frames;
        for (int offset = 0; offset < datagram.size(); offset += pieceLength) {
            const QByteArray piece = datagram.mid(offset, pieceLength);
            const bool more = offset + pieceLength < datagram.size();
            if (overIPv6) {
                IPv6 header;
                header.nextHeader = 44;
                // The helper takes the offset in bytes. The identification is the same for all
                // pieces, which is what ties them together.
                frames << onWire(ethernet(
                    0x86DD, ipv6(header, ipv6FragmentHeader(17, quint16(offset), more, 0xABCD1234) + piece)));
            } else {
                IPv4 header;
                // 0x2000 is the more-fragments bit, and the low 13 bits hold the offset in units
                // of 8 bytes: 0, 154 and 308 for the three pieces.
                header.flagsAndOffset = quint16((more ? 0x2000 : 0) | (offset / 8));
                frames << fragmentFrame(ipv4(header, piece));
            }
        }
        // The order lists index the pieces as 0 to 2, so a change to the body or the piece length
        // that gives another number has to stop here.
        QCOMPARE(frames.size(), 3);
        QVL_FragmentReassembly reassembly;
        std::optional<QByteArray> result;
        int results = 0;
        for (const int index : order) {
            const auto packet = make(record(frames[index]));
            QVERIFY(packet && packet->fragment());
            QCOMPARE(packet->fragment()->ipv6, overIPv6);
            // add() gives a value only when a datagram is complete. Counting the results, not just
            // keeping the last, shows up a datagram delivered twice.
            if (auto got = reassembly.add(*packet)) {
                result = got;
                ++results;
            }
        }
        QCOMPARE(results, whole ? 1 : 0);
        // The incomplete rows must end here, because result is empty and is dereferenced below.
        if (!whole) {
            const auto counts = reassembly.counts();
            QCOMPARE(counts.reassembled, 0);
            return;
        }
        QCOMPARE(reassembly.datagramsInFlight(), 0);
        // The result is a full record again, so it goes through the same decoder as a captured one
        // and must now show ports and text, and no fragment.
        const auto packet = make(*result);
        QVERIFY(packet);
        QVERIFY(!packet->fragment());
        QCOMPARE(packet->transport(), overIPv6 ? u"UDP/IPv6"_qs : u"UDP/IP"_qs);
        QCOMPARE(packet->hostPort(true), u":5062"_qs);
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(packet->data()), packet->d_len()), body);
        QVERIFY(packet->contentString()->contains(u"Call-ID: v6call"_qs));
    }

    // Overlapping pieces spoil the whole datagram; pieces that never complete are forgotten after
    // their time, and no more datagrams are held than the bound.
    void reassemblyBounds() {
        // Makes one IPv4 piece of a datagram. The offset is in units of 8 bytes, so the default 16
        // bytes cover two units; seconds is the capture time in the record header.
        const auto piece = [](quint16 offsetUnits, bool more, quint16 id, qint32 seconds,
                              const QByteArray &bytes = QByteArray(16, 'x')) {
            IPv4 header;
            header.identification = id;
            header.flagsAndOffset = quint16((more ? 0x2000 : 0) | offsetUnits);
            return make(record(fragmentFrame(ipv4(header, bytes)), RecordHeader().at(seconds, 0)));
        };
        QVL_FragmentReassembly overlap;
        QVERIFY(!overlap.add(*piece(0, true, 1, 100)));
        // Unit 1 is byte 8, while the first piece covers bytes 0 to 15. Neither piece is kept, so
        // nothing is left in flight.
        QVERIFY(!overlap.add(*piece(1, false, 1, 100))); // starts inside the first piece
        QCOMPARE(overlap.counts().overlapping, 1);
        QCOMPARE(overlap.datagramsInFlight(), 0);

        QVL_FragmentReassembly expiry;
        QVERIFY(!expiry.add(*piece(0, true, 2, 100)));
        // Time is taken from the records, not from the clock, so the test need not wait. The
        // arrival of datagram 3, one second past the lifetime, clears out datagram 2 and leaves
        // only itself.
        QVERIFY(!expiry.add(*piece(0, true, 3, 100 + QVL_FragmentReassembly::lifetimeSeconds + 1)));
        QCOMPARE(expiry.counts().expired, 1);
        QCOMPARE(expiry.datagramsInFlight(), 1);

        QVL_FragmentReassembly crowded;
        // All pieces carry the same second, so none is dropped for its age: it is the bound that
        // pushes out ten, and they are counted as expired too. The identification has 16 bits, so
        // the ids are distinct only while the bound plus 10 stays within 65536.
        for (int id = 0; id < QVL_FragmentReassembly::maximumDatagrams + 10; ++id)
            QVERIFY(!crowded.add(*piece(0, true, quint16(id), 100)));
        QCOMPARE(crowded.datagramsInFlight(), QVL_FragmentReassembly::maximumDatagrams);
        QCOMPARE(crowded.counts().expired, 10);
        // The newest are still there: their last pieces complete them.
        QVERIFY(crowded.add(*piece(2, false, quint16(QVL_FragmentReassembly::maximumDatagrams + 9), 100)));

        QVL_FragmentReassembly tooLong;
        // The offset fits its 13 bits, but 8190 * 8 + 100 = 65620 runs past the 65535 bytes an
        // IPv4 packet can have, so the piece is refused at once.
        QVERIFY(!tooLong.add(*piece(8190, false, 4, 100, QByteArray(100, 'y'))));
        QCOMPARE(tooLong.counts().malformed, 1);
    }
};

// Runs the slots under a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestTaggedAndIPv6)
#include "tst_taggedandipv6.moc"
