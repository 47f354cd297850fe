#include "../../helper/capturerecord.h"
#include "../decode/RecordFraming.h"

#include "QVL_CaptureStreamReader.h"

#include <QRandomGenerator>
#include <QtTest>

using namespace RecordFraming;

namespace {

QByteArray sipDatagram(int n) {
    const QByteArray sip =
        "INVITE sip:100@192.168.1.10 SIP/2.0\r\nFrom: <sip:" + QByteArray::number(5550100 + n) +
        "@192.168.1.20>\r\nCall-ID: " + QByteArray::number(n) + "@x\r\n\r\n";
    return ethernet(0x0800, ipv4({}, udp(5060, 5060, sip)));
}

// Records of assorted sizes (the smallest frame, padding of 0 to 3 bytes, a full-size frame),
// each as the helper writes it.
QList<QByteArray> assortedRecords() {
    QList<QByteArray> records;
    for (int n = 0; n < 6; ++n)
        records.append(record(onWire(sipDatagram(n).left(14 + 20 + 8 + n * 3))));
    records.append(record(onWire(ethernet(0x0800, ipv4({}, udp(9, 9, QByteArray(1472, 'x')))))));
    records.append(record(onWire(sipDatagram(7))));
    return records;
}

// Every record the reader yields, as bytes, for a stream fed in the given pieces.
QList<QByteArray> walk(QVL_CaptureStreamReader &reader, const QByteArray &stream,
                       const QList<qsizetype> &cuts) {
    QList<QByteArray> seen;
    const auto onRecord = [&seen](const char *bytes, qsizetype length) {
        seen.append(QByteArray(bytes, length));
    };
    qsizetype from = 0;
    for (qsizetype cut : cuts) {
        reader.feed(stream.constData() + from, cut - from, onRecord);
        from = cut;
    }
    reader.feed(stream.constData() + from, stream.size() - from, onRecord);
    return seen;
}

} // namespace

class tst_CaptureStreamReader final : public QObject {
    Q_OBJECT

private slots:
    void largestRecordIsTheHelpers() {
        QCOMPARE(QVL_CaptureStreamReader::maxRecordLength, qsizetype(capture_record::kMaxRecordLength));
    }

    // The mend of the lost records: wherever the pipe cuts the stream, the records are those of
    // the uncut stream, in order, and nothing is left over.
    void everyCutYieldsTheUncutRecords() {
        const QList<QByteArray> records = assortedRecords();
        const QByteArray stream = records.join();
        for (qsizetype cut = 0; cut <= stream.size(); ++cut) {
            QVL_CaptureStreamReader reader;
            const QList<QByteArray> seen = walk(reader, stream, {cut});
            QCOMPARE(seen, records);
            QCOMPARE(reader.pending(), 0);
        }
    }

    void byteByByteAndRandomPieces() {
        const QList<QByteArray> records = assortedRecords();
        const QByteArray stream = records.join().repeated(3);
        QList<qsizetype> everyByte;
        for (qsizetype i = 1; i < stream.size(); ++i)
            everyByte.append(i);
        QVL_CaptureStreamReader single;
        QCOMPARE(walk(single, stream, everyByte).size(), records.size() * 3);

        QRandomGenerator random(7);
        for (int round = 0; round < 50; ++round) {
            QList<qsizetype> cuts;
            for (qsizetype at = random.bounded(1, 3000); at < stream.size(); at += random.bounded(1, 3000))
                cuts.append(at);
            QVL_CaptureStreamReader reader;
            QCOMPARE(walk(reader, stream, cuts), records + records + records);
        }
    }

    // A record far longer than a read (a frame from segmentation offload) spans several reads
    // and keeps the stream in step.
    void recordLongerThanARead() {
        const QByteArray big = record(ethernet(0x0800, ipv4({}, udp(9, 9, QByteArray(60000, 'b')))));
        const QList<QByteArray> records = {assortedRecords().first(), big, assortedRecords().last()};
        QVL_CaptureStreamReader reader;
        QCOMPARE(walk(reader, records.join(), {}), records);
    }

    void walkWithinOneRead_data() {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QList<qsizetype>>("lengths");
        QTest::addColumn<qsizetype>("pending");

        const QByteArray a = record(onWire(sipDatagram(1)));
        const QByteArray cut = record(onWire(sipDatagram(2)));
        // caplen 61 and hdrlen 18: aligned length 80.
        const QByteArray odd = record(QByteArray(61, 'o'));
        QTest::newRow("three back to back")
            << a + odd + a << QList<qsizetype>{a.size(), 80, a.size()} << qsizetype(0);
        QTest::newRow("one filling the read") << a << QList<qsizetype>{a.size()} << qsizetype(0);
        QTest::newRow("last one cut, kept for the next read")
            << a + cut.left(40) << QList<qsizetype>{a.size()} << qsizetype(40);
        QTest::newRow("less than a header kept")
            << a + cut.left(17) << QList<qsizetype>{a.size()} << qsizetype(17);
    }

    void walkWithinOneRead() {
        QFETCH(QByteArray, stream);
        QFETCH(QList<qsizetype>, lengths);
        QFETCH(qsizetype, pending);
        QVL_CaptureStreamReader reader;
        QList<qsizetype> seen;
        reader.feed(stream.constData(), stream.size(),
                    [&seen](const char *, qsizetype length) { seen.append(length); });
        QCOMPARE(seen, lengths);
        QCOMPARE(reader.pending(), pending);
        QCOMPARE(reader.dropped(), 0);
    }

    // A header no helper writes means the reader has lost its place: the walk ends there and
    // what is buffered is dropped, records after it in the same read included.
    void impossibleHeaderDropsTheBuffer_data() {
        QTest::addColumn<QByteArray>("bad");
        QTest::newRow("all zero") << QByteArray(18, '\0');
        QTest::newRow("header length 17")
            << record(QByteArray(40, 'x'), RecordHeader().headerLength(17)).left(60);
        QTest::newRow("longer than the longest record") << record(
            QByteArray(40, 'x'), RecordHeader().captured(quint32(QVL_CaptureStreamReader::maxRecordLength)));
        QTest::newRow("captured length near 2^32")
            << record(QByteArray(40, 'x'), RecordHeader().captured(0xFFFFFFFEu));
        QTest::newRow("header length 65535")
            << record(QByteArray(40, 'x'), RecordHeader().headerLength(65535).captured(40)).left(60);
    }

    void impossibleHeaderDropsTheBuffer() {
        QFETCH(QByteArray, bad);
        const QByteArray good = record(onWire(sipDatagram(3)));
        const QByteArray stream = good + bad + good;
        QVL_CaptureStreamReader reader;
        qsizetype records = 0;
        reader.feed(stream.constData(), stream.size(), [&records](const char *, qsizetype) { ++records; });
        QCOMPARE(records, 1);
        QCOMPARE(reader.pending(), 0);
        QCOMPARE(reader.dropped(), stream.size() - good.size());

        // A stream that starts afresh at a record boundary is read again.
        records = 0;
        reader.feed(good.constData(), good.size(), [&records](const char *, qsizetype) { ++records; });
        QCOMPARE(records, 1);
    }
};

QTEST_GUILESS_MAIN(tst_CaptureStreamReader)
#include "tst_capturestreamreader.moc"
