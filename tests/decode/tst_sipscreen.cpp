// The raw-byte screen in front of decoding: what it lets through, and above all that it never turns
// away a record whose packet text call detection would read (a UDP packet whose text holds "SIP/2").
#include "RecordFraming.h"

#include "QVL_SipScreen.h"
#include "QVL_SnifferPacket.h"

#include <QRandomGenerator>
#include <QtTest>

using namespace RecordFraming;

namespace {

std::span<const uchar> bytesOf(const QByteArray &bytes) {
    return {reinterpret_cast<const uchar *>(bytes.constData()), std::size_t(bytes.size())};
}

// What the full path decides: a packet, of transport UDP/IP, whose payload text holds "SIP/2".
bool decodedAsSipDatagram(const QByteArray &record) {
    const std::unique_ptr<QVL_SnifferPacket> packet =
        QVL_SnifferPacket::packetWithBytes(record.constData(), record.size());
    if (!packet || packet->transport() != QLatin1String("UDP/IP"))
        return false;
    const std::optional<QString> text = packet->contentString();
    return text && text->contains(QLatin1String("SIP/2"), Qt::CaseInsensitive);
}

bool screened(const QByteArray &record) {
    return QVL_SipScreen::mayCarrySipDatagram(record.constData(), record.size());
}

QByteArray udpRecord(const QByteArray &payload, const IPv4 &ip = {}) {
    return record(onWire(ethernet(0x0800, ipv4(ip, udp(5060, 5060, payload)))));
}

} // namespace

class tst_SipScreen final : public QObject {
    Q_OBJECT

private slots:
    void versionSearch_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("found");
        QTest::newRow("request line") << QByteArray("INVITE sip:1@h SIP/2.0\r\n") << true;
        QTest::newRow("lower case") << QByteArray("sip/2.0 200 ok") << true;
        QTest::newRow("mixed case, at the very end") << QByteArray("xx sIp/2") << true;
        QTest::newRow("zero bytes inside, as the text leaves them out") << QByteArray("S\0I\0\0P/\0"
                                                                                      "2",
                                                                                      9)
                                                                        << true;
        QTest::newRow("several slashes before") << QByteArray("a/b//c/SIP/2") << true;
        QTest::newRow("other version") << QByteArray("SIP/3.0") << false;
        QTest::newRow("blank before the slash") << QByteArray("SIP /2.0") << false;
        QTest::newRow("cut before the digit") << QByteArray("SIP/") << false;
        QTest::newRow("cut before the letters") << QByteArray("IP/2") << false;
        QTest::newRow("Latin-1 letters are no s, i or p") << QByteArray("\xd3\xc9\xd0/2") << false;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("RTP-like") << QByteArray(172, char(0x80)) << false;
    }

    void versionSearch() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, found);
        QCOMPARE(QVL_SipScreen::mayHoldSipVersion(bytesOf(bytes)), found);
    }

    // Each row: the screen's answer, and the full path's, which it must never contradict by saying no.
    void records_data() {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<bool>("passes");
        const QByteArray invite = "INVITE sip:100@192.168.1.1 SIP/2.0\r\nCall-ID: a\r\n\r\n";
        QTest::newRow("SIP INVITE over UDP") << udpRecord(invite) << true;
        QTest::newRow("SIP response over UDP") << udpRecord("SIP/2.0 180 Ringing\r\n\r\n") << true;
        QTest::newRow("RTP over UDP") << udpRecord(QByteArray(172, 'U')) << false;
        IPv4 withOptions;
        withOptions.versionIHL = 0x46;
        withOptions.options = QByteArray(4, '\1');
        QTest::newRow("IPv4 options before UDP") << udpRecord(invite, withOptions) << true;
        IPv4 shortHeader;
        shortHeader.versionIHL = 0x40; // decoding believes it: the UDP header is read at the IP header
        QTest::newRow("IPv4 header length 0") << udpRecord("SIP/2.0 100 Trying\r\n\r\n", shortHeader) << true;
        IPv4 tcpHeader;
        tcpHeader.protocol = 6;
        QTest::newRow("SIP over TCP")
            << record(onWire(ethernet(0x0800, ipv4(tcpHeader, tcp({}, invite))))) << false;
        QTest::newRow("IPv6") << record(onWire(ethernet(0x86DD, QByteArray(40, '\0') + invite))) << false;
        // Refused, but holding SIP: let through to be reported as not read.
        QTest::newRow("wire length refused by decoding")
            << record(ethernet(0x0800, ipv4({}, udp(5060, 5060, invite))), RecordHeader().wire(63)) << true;
        QTest::newRow("wire length refused, no SIP")
            << record(ethernet(0x0800, ipv4({}, udp(4000, 4000, QByteArray(40, 'r')))),
                      RecordHeader().wire(63))
            << false;
        QTest::newRow("frame shorter than an IPv4 header")
            << record(ethernet(0x0800, QByteArray(10, '\0')), RecordHeader().wire(64)) << false;
    }

    void records() {
        QFETCH(QByteArray, record);
        QFETCH(bool, passes);
        QCOMPARE(screened(record), passes);
        if (decodedAsSipDatagram(record))
            QVERIFY(screened(record));
    }

    // Random frames, many of them near misses (the version written in pieces, zero bytes between,
    // odd header lengths, cut captures): whatever decoding reads as a SIP datagram the screen passes.
    void neverTurnsAwayASipDatagram() {
        QRandomGenerator random(20261216);
        const QList<QByteArray> pieces = {"SIP/2",
                                          "sip/2.0",
                                          "S\0IP/\0"
                                          "2",
                                          "SIP",
                                          "/2",
                                          "sIp/",
                                          "\0",
                                          "INVITE "};
        int sipDatagrams = 0;
        for (int i = 0; i < 20000; ++i) {
            QByteArray payload;
            const int parts = int(random.bounded(6));
            for (int k = 0; k < parts; ++k) {
                if (random.bounded(2))
                    payload += pieces.at(int(random.bounded(qsizetype(pieces.size()))));
                else
                    payload += QByteArray(int(random.bounded(6)), char(random.bounded(256)));
            }
            IPv4 ip;
            ip.versionIHL = quint8(0x40 | random.bounded(16));
            ip.protocol = random.bounded(8) ? 17 : quint8(random.bounded(256));
            ip.options = QByteArray(int(random.bounded(3)) * 4, '\0');
            QByteArray frame =
                onWire(ethernet(random.bounded(10) ? 0x0800 : 0x0806, ipv4(ip, udp(5060, 5060, payload))));
            const quint32 wire = quint32(frame.size());
            if (random.bounded(4) == 0)
                frame.truncate(int(random.bounded(qsizetype(frame.size()) + 1)));
            const QByteArray bytes = record(frame, RecordHeader().wire(wire));
            if (decodedAsSipDatagram(bytes)) {
                ++sipDatagrams;
                QVERIFY2(screened(bytes), bytes.toHex().constData());
            }
        }
        QVERIFY(sipDatagrams > 1000); // the cases that matter were there
    }
};

QTEST_GUILESS_MAIN(tst_SipScreen)
#include "tst_sipscreen.moc"
