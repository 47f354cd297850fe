// SIP messages back from TCP segments: split anywhere, out of order, repeated, overlapping,
// interleaved with other streams, bounded, and forgotten when their stream ends.
#include "QVL_SnifferPacket.h"
#include "QVL_TcpSipReassembler.h"
#include "RecordFraming.h"

#include <QRandomGenerator>
#include <QtTest>

#include <algorithm>

using Reassembler = QVL_TcpSipReassembler;
using Loss = QVL_TcpSipReassembler::Loss;

using Pieces = QList<QPair<qsizetype, qsizetype>>;

namespace {

// Times in these tests are microseconds: realCapture() adds a frame's microseconds to its seconds
// times this value. The limits of 2 s and 60 s that the tests probe are written as multiples of
// it.
constexpr qint64 second = 1'000'000;

// Content-Length is taken from the body given, so the result marks its own end and can be joined
// straight to another message. With the default body and a three-character Call-ID it is 335
// bytes, 85 of them body; a second character in the Call-ID costs two bytes, since it also goes
// into the branch.
QByteArray invite(const QByteArray &number, const QByteArray &callID,
                  const QByteArray &body = "v=0\r\no=- 1 1 IN IP4 10.0.0.2\r\n"
                                           "s=-\r\nc=IN IP4 10.0.0.2\r\n"
                                           "t=0 0\r\nm=audio 6000 RTP/AVP 0\r\n") {
    return "INVITE sip:100@10.0.0.1:5060 SIP/2.0\r\n"
           "Via: SIP/2.0/TCP 10.0.0.2:40000;branch=z9hG4bK-" +
           callID +
           "\r\n"
           "From: \"Caller " +
           number + "\" <sip:" + number + "@10.0.0.2>;tag=1\r\n" +
           "To: <sip:100@10.0.0.1>\r\n"
           "Call-ID: " +
           callID +
           "\r\n"
           "CSeq: 1 INVITE\r\n"
           "Content-Type: application/sdp\r\n"
           "Content-Length: " +
           QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// There is no body and Content-Length is 0, so the message ends at its blank line and whatever
// follows in a stream must be read as a new start.
QByteArray response(const QByteArray &status, const QByteArray &callID) {
    return "SIP/2.0 " + status + "\r\nVia: SIP/2.0/TCP 10.0.0.2:40000\r\nCall-ID: " + callID +
           "\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n";
}

// One direction of one connection, and the segments it sends.
struct Flow {
    // The texts and the port numbers are set separately and nothing here keeps them in step. A
    // test that changes the port in a text has to change the number as well if the port matters to
    // it.
    QString source = QStringLiteral("10.0.0.2:40000");
    QString destination = QStringLiteral("10.0.0.1:5060 (sip)");
    quint16 sourcePort = 40000;
    quint16 destinationPort = 5060;
    // The first data byte has sequence 0xfffff001, so the byte at offset 4095 has sequence 0.
    // Shorter streams stay below the wrap; the 70000-byte ones in contentLength() cross it.
    quint32 initial = 0xfffff000u; // the sequence wraps within the first few kilobytes

    // The payload is a view into `stream`, not a copy, so the array must outlive the use of the
    // segment. `offset` and `length` aren't checked and must lie within the array; a length of 0
    // at the very end is fine and is how the tests send a bare FIN, RST or ACK.
    Reassembler::Segment segment(const QByteArray &stream, qsizetype offset, qsizetype length, qint64 time,
                                 quint8 flags = 0x18) const {
        Reassembler::Segment s;
        s.transport = QStringLiteral("TCP/IP");
        s.source = source;
        s.destination = destination;
        s.sourcePort = sourcePort;
        s.destinationPort = destinationPort;
        // A SYN uses up one sequence number, so data starts at initial + 1. The sum is unsigned
        // 32-bit and wraps modulo 2^32, as TCP's own numbering does.
        s.sequence = initial + 1 + quint32(offset);
        s.flags = flags;
        s.payload =
            std::span(reinterpret_cast<const uchar *>(stream.constData()) + offset, std::size_t(length));
        s.time = time;
        return s;
    }
    // Built through segment() for the addresses, then set back to `initial` itself, because
    // segment() has already added the 1 that belongs to the first data byte. The payload is empty,
    // so the temporary array passed in is not read later.
    Reassembler::Segment syn(qint64 time) const {
        Reassembler::Segment s = segment({}, 0, 0, time, Reassembler::synFlag);
        s.sequence = initial;
        return s;
    }
    Reassembler::Segment reversed(Reassembler::Segment s) const {
        std::swap(s.source, s.destination);
        std::swap(s.sourcePort, s.destinationPort);
        return s;
    }
};

// Keeps what the reassembler hands out over many calls, so a test can compare the total at its
// end. `messages` holds just the bytes for easy comparison; `full` holds the same messages in the
// same order with their ends and transport.
struct Collected {
    QList<QByteArray> messages;
    QList<Reassembler::Message> full;
    QList<Reassembler::Lost> losses;
    // Output gathers over several add() calls until it is cleared: forgettingStreams() makes
    // several before one take() and expects the messages of all of them. Clearing here is what
    // keeps a message from being counted twice at the next take().
    void take(Reassembler::Output &out) {
        for (const Reassembler::Message &message : out.messages) {
            messages.append(message.bytes);
            full.append(message);
        }
        losses.append(QList<Reassembler::Lost>(out.losses.begin(), out.losses.end()));
        out.clear();
    }
    qsizetype lossesOf(Loss loss) const {
        return std::count_if(losses.cbegin(), losses.cend(),
                             [loss](const auto &l) { return l.loss == loss; });
    }
};

// Feeds `flow`'s stream as the given (offset, length) pieces, each at its own time.
Collected feed(Reassembler &reassembler, const Flow &flow, const QByteArray &stream, const Pieces &pieces,
               bool withSyn = true) {
    // Pieces are 1 ms apart, so even a stream of some 450 bytes sent a byte at a time spans under
    // half a second. That keeps a piece sent out of order well inside the two seconds a hole may
    // stay open, and the stream inside its 60 s of idleness.
    Collected collected;
    Reassembler::Output out;
    qint64 time = 1000 * second;
    // The SYN fixes where the stream begins. With it, a first piece that isn't at offset 0 is
    // known to leave a hole before it; without it, the reassembler can only take the stream as
    // joined midway, as joinedMidMessage() does.
    if (withSyn)
        reassembler.add(flow.syn(time), out);
    for (const auto &[offset, length] : pieces) {
        time += 1000;
        reassembler.add(flow.segment(stream, offset, length, time), out);
        collected.take(out);
    }
    return collected;
}

// The last piece is cut to what is left: 450 bytes by 200 give {0, 200}, {200, 200}, {400, 50}. A
// size of 0 gives no pieces; `piece` must be above 0 or the loop doesn't advance.
Pieces inPiecesOf(qsizetype size, qsizetype piece) {
    Pieces pieces;
    for (qsizetype at = 0; at < size; at += piece)
        pieces.append({at, std::min(piece, size - at)});
    return pieces;
}

// The segment of a decoded TCP packet, as the capture thread hands it to the reassembler.
Reassembler::Segment segmentOf(const QVL_SnifferPacket &packet, const QVL_SnifferPacket::TcpSegment &tcp,
                               qint64 time) {
    Reassembler::Segment segment;
    segment.transport = packet.transport();
    segment.source = packet.source();
    segment.destination = packet.destination();
    segment.sourcePort = tcp.sourcePort;
    segment.destinationPort = tcp.destinationPort;
    segment.sequence = tcp.sequence;
    segment.flags = tcp.flags;
    segment.payload = std::span(tcp.payload, std::size_t(tcp.payloadLength));
    segment.time = time;
    return segment;
}

} // namespace

// QtTest runs the private slots one by one, and a slot whose name ends in _data supplies the rows
// for the slot it is named after. The tests build their own reassemblers and share no state, so
// they can run singly or in another order.
class tst_TcpSipReassembler final : public QObject {
    Q_OBJECT

private slots:
    // One INVITE and the answer after it, cut into two segments at every byte, then sent a byte
    // at a time: always the same two messages, byte for byte.
    void splitAtEveryBoundary() {
        const QByteArray first = invite("5550101", "a1@host");
        const QByteArray later = response("180 Ringing", "a1@host");
        const QByteArray stream = first + later;
        const Flow flow;
        // The cut runs from 1 to size - 1, so neither segment is empty. The cuts fall inside the
        // first line, between CR and LF, inside the blank line, in the body and exactly between
        // the two messages.
        for (qsizetype cut = 1; cut < stream.size(); ++cut) {
            Reassembler reassembler;
            const Collected got = feed(reassembler, flow, stream, {{0, cut}, {cut, stream.size() - cut}});
            QCOMPARE(got.messages, (QList<QByteArray>{first, later}));
            // Nothing may stay behind once the last message has ended; a byte still held here
            // would mean an end was found too early or too late.
            QCOMPARE(reassembler.heldBytes(), 0);
        }
        Reassembler reassembler;
        // One byte a segment is the hardest case for finding line ends and the blank line, since
        // no segment contains more than one character of them.
        const Collected got = feed(reassembler, flow, stream, inPiecesOf(stream.size(), 1));
        QCOMPARE(got.messages, (QList<QByteArray>{first, later}));
        QCOMPARE(got.full.first().source, flow.source);
        QCOMPARE(got.full.first().destination, flow.destination);
        QCOMPARE(got.full.first().transport, QStringLiteral("TCP/IP"));
        QVERIFY(got.losses.isEmpty());
    }

    // Several messages in one segment, with the keep-alive line ends SIP over TCP sends between
    // them, and a body split over segments.
    void severalMessagesInOneSegment() {
        const QByteArray a = invite("5550101", "a@h");
        const QByteArray b = response("100 Trying", "a@h");
        const QByteArray c = invite("5550102", "c@h", QByteArray(3000, 'x'));
        // The stream is 3699 bytes. The first 1400 hold both short messages and the start of the
        // third, at offset 447; its body runs from 699 to the end, through the second segment and
        // into the third. The line ends between messages belong to none of them, so the expected
        // list leaves them out.
        const QByteArray stream = "\r\n\r\n" + a + b + "\r\n\r\n" + c;
        Reassembler reassembler;
        const Collected got = feed(reassembler, Flow{}, stream, inPiecesOf(stream.size(), 1400));
        QCOMPARE(got.messages, (QList<QByteArray>{a, b, c}));
    }

    // Segments out of order, repeated and overlapping: each message once, whole and in order.
    void outOfOrderRepeatedOverlapping_data() {
        QTest::addColumn<Pieces>("pieces"); // over the stream of three messages
        // The three messages come to 1395 bytes, so pieces of 200 make seven, the last of 195. The
        // offsets written out in the rows below rely on this size being above 950.
        const qsizetype size = streamOfThree().size();
        Pieces forward = inPiecesOf(size, 200);
        Pieces backward = forward;
        std::reverse(backward.begin(), backward.end());
        // The stream's first bytes come last, so six segments wait behind one hole and are let go
        // together.
        QTest::newRow("every segment in reverse") << backward;
        Pieces twice;
        for (const auto &piece : forward)
            twice << piece << piece;
        QTest::newRow("every segment twice") << twice;
        // Seven pieces give three swapped pairs, and the seventh stays in its place. A hole opens
        // and closes again at each pair.
        Pieces swapped = forward;
        for (qsizetype i = 0; i + 1 < swapped.size(); i += 2)
            std::swap(swapped[i], swapped[i + 1]);
        QTest::newRow("neighbours swapped") << swapped;
        // Each piece starts inside the data already delivered and adds only its tail: {100, 400}
        // after {0, 300} brings the new bytes 300 to 499.
        QTest::newRow("overlapping in order") << Pieces{{0, 300}, {100, 400}, {450, 500}, {900, size - 900}};
        // The three held pieces overlap one another, and {550, 100} lies wholly inside the first.
        // {0, 520} then closes the hole and also repeats the first 20 held bytes, which must not
        // come out twice.
        QTest::newRow("overlapping ahead of a hole")
            << Pieces{{500, 300}, {600, 400}, {550, 100}, {0, 520}, {950, size - 950}};
        QTest::newRow("retransmitted after delivery")
            << Pieces{{0, size}, {0, 500}, {300, size - 300}, {0, size}};
        // Both copies start at 400, so keeping whichever came first would lose bytes 450 to 699
        // and leave a hole after {0, 400} arrives. The longer one has to win.
        QTest::newRow("a longer copy of a held segment")
            << Pieces{{400, 50}, {400, 300}, {0, 400}, {700, size - 700}};
    }
    void outOfOrderRepeatedOverlapping() {
        // QFETCH takes its type as a single macro argument, so the list of pairs, with a comma in
        // its type, has to go by its alias.
        QFETCH(Pieces, pieces);
        const QByteArray stream = streamOfThree();
        Reassembler reassembler;
        const Collected got = feed(reassembler, Flow{}, stream, pieces);
        QCOMPARE(got.messages, threeMessages());
        QVERIFY(got.losses.isEmpty());
        QCOMPARE(reassembler.heldBytes(), 0);
    }

    // Two connections and both directions of one, their segments interleaved: every message
    // comes from its own stream, named by its own ends.
    void interleavedStreams() {
        Flow a;
        Flow b;
        b.source = QStringLiteral("10.0.0.3:40001");
        b.sourcePort = 40001;
        // Unlike the other two initial numbers, this one and the one for the answers are far from
        // the wrap, so the sequence numbers of one stream make no sense in another. Bytes put into
        // the wrong stream would show up as a hole or as old data.
        b.initial = 77;
        Flow answers; // a's answers, from 5060
        answers.source = a.destination;
        answers.destination = a.source;
        answers.sourcePort = 5060;
        answers.destinationPort = 40000;
        answers.initial = 123456;
        const QByteArray streamA = invite("5550101", "a@h") + invite("5550103", "a2@h");
        const QByteArray streamB = invite("5550102", "b@h");
        const QByteArray streamAnswers = response("100 Trying", "a@h") + response("180 Ringing", "a@h");

        Reassembler reassembler;
        Reassembler::Output out;
        QHash<QString, QList<QByteArray>> bySource;
        qint64 time = second;
        // A failed QCOMPARE in here returns from the lambda only: the test is marked as failed,
        // but the loop below goes on. The destination is checked against the source, since
        // messages of `a` and `b` go to the same end and only the answers go the other way.
        const auto add = [&](const Reassembler::Segment &segment) {
            reassembler.add(segment, out);
            for (const Reassembler::Message &message : out.messages) {
                QCOMPARE(message.destination,
                         message.source == answers.source ? answers.destination : a.destination);
                bySource[message.source].append(message.bytes);
            }
            out.clear();
        };
        add(a.syn(time));
        add(b.syn(time));
        add(answers.syn(time));
        // The seed is fixed, so the cuts are the same on each run and a failure can be repeated.
        QRandomGenerator random(13);
        qsizetype atA = 0, atB = 0, atAnswers = 0;
        while (atA < streamA.size() || atB < streamB.size() || atAnswers < streamAnswers.size()) {
            time += 100;
            // `at` is a reference to the stream's own position, so each stream advances at its own
            // pace and drops out when it is sent. Lengths are 1 to 300 bytes, cut to what is left,
            // so most rounds break messages at different places in the three streams.
            const auto step = [&](const Flow &flow, const QByteArray &stream, qsizetype &at) {
                if (at >= stream.size())
                    return;
                const qsizetype length = std::min<qsizetype>(1 + random.bounded(300), stream.size() - at);
                add(flow.segment(stream, at, length, time));
                at += length;
            };
            step(a, streamA, atA);
            step(b, streamB, atB);
            step(answers, streamAnswers, atAnswers);
        }
        QCOMPARE(bySource.value(a.source),
                 (QList<QByteArray>{invite("5550101", "a@h"), invite("5550103", "a2@h")}));
        QCOMPARE(bySource.value(b.source), QList<QByteArray>{invite("5550102", "b@h")});
        QCOMPARE(bySource.value(answers.source),
                 (QList<QByteArray>{response("100 Trying", "a@h"), response("180 Ringing", "a@h")}));
        // Directions are counted, not connections: `a` and its answers are two, `b` is the third.
        QCOMPARE(reassembler.streamCount(), 3);
    }

    // A stream is forgotten at its FIN, at a RST (both directions), and after 60 s without a
    // segment; a message cut short by its end is never handed on.
    void forgettingStreams_data() {
        QTest::addColumn<QString>("end");
        QTest::addColumn<bool>("midMessage");
        QTest::addColumn<int>("streamsLeft");
        QTest::newRow("FIN after a whole message") << "fin" << false << 1;
        QTest::newRow("FIN in the middle of a message") << "fin" << true << 1;
        QTest::newRow("FIN ahead of a hole, the hole filled later") << "fin-early" << false << 1;
        QTest::newRow("RST") << "rst" << true << 0;
        QTest::newRow("RST from the other end") << "rst-reverse" << false << 0;
        QTest::newRow("idle 61 s") << "idle" << true << 1;
    }
    void forgettingStreams() {
        QFETCH(QString, end);
        QFETCH(bool, midMessage);
        QFETCH(int, streamsLeft);
        const Flow flow;
        Flow answers;
        answers.source = flow.destination;
        answers.destination = flow.source;
        answers.sourcePort = 5060;
        answers.destinationPort = 40000;
        const QByteArray whole = invite("5550101", "a@h");
        // 100 bytes end inside the second message's headers, so the stream stops with a message
        // begun that can't be completed.
        const QByteArray stream = whole + (midMessage ? invite("5550102", "b@h").left(100) : QByteArray());
        const QByteArray answer = response("100 Trying", "a@h");

        Reassembler reassembler;
        Reassembler::Output out;
        Collected got;
        qint64 time = 10 * second;
        reassembler.add(flow.syn(time), out);
        reassembler.add(answers.syn(time), out);
        // This direction gives a baseline of two streams, so the count afterwards tells a FIN,
        // which ends one direction, from a RST, which ends both.
        reassembler.add(answers.segment(answer, 0, answer.size(), time), out);
        if (end == QLatin1String("fin-early")) {
            // The FIN takes its place after the segment's last byte. Acting on it at once would
            // drop the stream while bytes 0 to 99 are still on their way, and the message would be
            // lost.
            reassembler.add(flow.segment(stream, 100, stream.size() - 100, time, 0x19), out);
            QCOMPARE(reassembler.streamCount(), 2); // the FIN waits for the hole
            reassembler.add(flow.segment(stream, 0, 100, time), out);
        } else {
            reassembler.add(flow.segment(stream, 0, stream.size(), time), out);
        }
        got.take(out);
        QCOMPARE(got.messages, (QList<QByteArray>{answer, whole}));
        // In the "fin-early" row the FIN took effect as soon as the hole closed, so that stream is
        // already gone and none of the branches below sends anything more for it.
        QCOMPARE(reassembler.streamCount(), end == QLatin1String("fin-early") ? 1 : 2);

        if (end == QLatin1String("fin")) {
            // An empty segment just after the last data byte, so the FIN is in order and acts at
            // once. The flags are the FIN bit with ACK; the RST rows use the same position.
            reassembler.add(flow.segment(stream, stream.size(), 0, time, 0x11), out);
        } else if (end == QLatin1String("rst")) {
            reassembler.add(flow.segment(stream, stream.size(), 0, time, 0x04), out);
        } else if (end == QLatin1String("rst-reverse")) {
            reassembler.add(answers.segment(answer, answer.size(), 0, time, 0x04), out);
        } else if (end == QLatin1String("idle")) {
            // The other direction stays alive; this one falls silent.
            reassembler.add(answers.segment(answer, answer.size(), 0, time + 59 * second, 0x10), out);
            reassembler.add(answers.segment(answer, answer.size(), 0, time + 61 * second, 0x10), out);
        }
        got.take(out);
        QCOMPARE(reassembler.streamCount(), streamsLeft);
        QCOMPARE(got.messages.size(), 2); // nothing more, and never the cut message
        QCOMPARE(got.lossesOf(Loss::unfinished), midMessage ? 1 : 0);

        // The same ends again later: a new connection, read from its SYN.
        reassembler.add(flow.syn(time + 100 * second), out);
        reassembler.add(flow.segment(whole, 0, whole.size(), time + 100 * second), out);
        got.take(out);
        QCOMPARE(got.messages.size(), 3);
    }

    // A SYN with another initial sequence number on a followed stream starts it over.
    void newConnectionBetweenTheSameEnds() {
        Flow flow;
        const QByteArray whole = invite("5550101", "a@h");
        Reassembler reassembler;
        Reassembler::Output out;
        Collected got;
        reassembler.add(flow.syn(second), out);
        reassembler.add(flow.segment(whole, 0, 80, second), out);
        // The new number is far from where the old stream stood. The 80 bytes already read must be
        // dropped and reported as unfinished; joined to the new data, they would spoil its first
        // message.
        flow.initial = 5000;
        reassembler.add(flow.syn(2 * second), out);
        reassembler.add(flow.segment(whole, 0, whole.size(), 2 * second), out);
        got.take(out);
        QCOMPARE(got.messages, QList<QByteArray>{whole});
        QCOMPARE(got.lossesOf(Loss::unfinished), 1);
    }

    // Content-Length decides where a message ends, and is never trusted beyond the limit.
    void contentLength_data() {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QList<QByteArray>>("messages");
        QTest::addColumn<int>("tooLarge");
        const QByteArray next = invite("5550199", "next@h");
        // Left without its closing blank line, so that rows can add a Content-Length before ending
        // the headers. Most rows put `next` after the message under test: a wrong idea of where
        // that one ends would damage or lose `next`.
        const QByteArray headers = "INVITE sip:1@h SIP/2.0\r\nCall-ID: x\r\n";
        QTest::newRow("missing: the message ends with its headers")
            << headers + "\r\n" + next << QList<QByteArray>{headers + "\r\n", next} << 0;
        // With no length given, the body can't be told from what follows. The message is handed on
        // as headers alone, and the reader skips lines until one begins a message; nothing counts
        // as too large.
        QTest::newRow("missing, with a body: the body is passed over")
            << headers + "\r\nv=0\r\nm=audio 1 RTP/AVP 0\r\n" + next
            << QList<QByteArray>{headers + "\r\n", next} << 0;
        QTest::newRow("compact form") << headers + "l: 4\r\n\r\nbody" + next
                                      << QList<QByteArray>{headers + "l: 4\r\n\r\nbody", next} << 0;
        QTest::newRow("blanks around the value")
            << headers + "Content-Length :  4 \r\n\r\nbody" + next
            << QList<QByteArray>{headers + "Content-Length :  4 \r\n\r\nbody", next} << 0;
        // Believing either value would take the first 4 or 9 bytes of `next` as a body, and its
        // INVITE would no longer be recognised.
        QTest::newRow("two that disagree: read as missing")
            << headers + "Content-Length: 4\r\nl: 9\r\n\r\n" + next
            << QList<QByteArray>{headers + "Content-Length: 4\r\nl: 9\r\n\r\n", next} << 0;
        QTest::newRow("not a number: read as missing")
            << headers + "Content-Length: -4\r\n\r\n" + next
            << QList<QByteArray>{headers + "Content-Length: -4\r\n\r\n", next} << 0;
        QTest::newRow("bare line feeds")
            << QByteArray("INVITE sip:1@h SIP/2.0\nl: 2\n\nab") + next
            << QList<QByteArray>{"INVITE sip:1@h SIP/2.0\nl: 2\n\nab", next} << 0;
        const QByteArray large = headers + "Content-Length: 70000\r\n\r\n";
        QTest::newRow("too large: cut, its body passed over, the next one read")
            << large + QByteArray(70000, 'b') + next << QList<QByteArray>{next} << 1;
        // The number doesn't fit in 64 bits. It must still count as too large and not as
        // unreadable, or the headers would be handed on as a message. No `next` follows, since the
        // body to be passed over would not end.
        QTest::newRow("absurdly large")
            << headers + "Content-Length: 99999999999999999999999\r\n\r\nxyz" << QList<QByteArray>{} << 1;
        // The 25 is "Content-Length: " with 16 bytes, five digits and the four of the two line
        // ends. The headers are 36 bytes, so the body is 65536 - 36 - 25 = 65475, and the whole
        // message is exactly 65536 bytes, which must still be accepted.
        QTest::newRow("exactly the limit")
            << headers + "Content-Length: " + QByteArray::number(65536 - headers.size() - 25) + "\r\n\r\n" +
                   QByteArray(65536 - headers.size() - 25, 'b') + next
            << QList<QByteArray>{headers +
                                     "Content-Length: " + QByteArray::number(65536 - headers.size() - 25) +
                                     "\r\n\r\n" + QByteArray(65536 - headers.size() - 25, 'b'),
                                 next}
            << 0;
        // No blank line comes within the limit, so the block is given up as one loss. The line end
        // after the filler lets `next` start on a line of its own, where it can be found again.
        QTest::newRow("headers without end beyond the limit")
            << headers + QByteArray(70000, 'h') + "\r\n" + next << QList<QByteArray>{next} << 1;
    }
    void contentLength() {
        QFETCH(QByteArray, stream);
        QFETCH(QList<QByteArray>, messages);
        QFETCH(int, tooLarge);
        // The first size puts many headers in one segment; the second breaks nearly each line, and
        // often the blank line, across two. The time stays the same throughout, so no timeout can
        // affect the result.
        for (const qsizetype piece : {qsizetype(1460), qsizetype(7)}) {
            Reassembler reassembler;
            Collected got;
            Reassembler::Output out;
            qint64 time = second;
            const Flow flow;
            reassembler.add(flow.syn(time), out);
            qint64 mostHeld = 0;
            for (const auto &[offset, length] : inPiecesOf(stream.size(), piece)) {
                reassembler.add(flow.segment(stream, offset, length, time), out);
                got.take(out);
                // Read after each add(), since a peak in the middle of the stream would be gone by
                // the end.
                mostHeld = std::max(mostHeld, reassembler.heldBytes());
            }
            QCOMPARE(got.messages, messages);
            QCOMPARE(got.lossesOf(Loss::tooLarge), tooLarge);
            // Never more than one message's worth, and one segment, held.
            QVERIFY2(mostHeld <= 65536 + piece, QByteArray::number(mostHeld));
        }
    }

    // A message longer than the limit is reported with its length; what it costs in memory stays
    // bounded while its body flows past.
    void tooLargeIsReportedAndNotHeld() {
        const QByteArray headers =
            "INVITE sip:1@h SIP/2.0\r\nCall-ID: big\r\nContent-Length: 1000000\r\n\r\n";
        const QByteArray stream = headers + QByteArray(1000000, 'b') + invite("5550101", "after@h");
        Reassembler reassembler;
        Collected got;
        Reassembler::Output out;
        const Flow flow;
        reassembler.add(flow.syn(second), out);
        for (const auto &[offset, length] : inPiecesOf(stream.size(), 1460)) {
            reassembler.add(flow.segment(stream, offset, length, second), out);
            got.take(out);
            // The limit here is far below the size of one message: the body must be thrown away as
            // it arrives, not collected up to 65536 bytes and then dropped.
            QVERIFY(reassembler.heldBytes() <= 1460 * 2);
        }
        QCOMPARE(got.losses.size(), 1);
        QCOMPARE(got.losses.first().loss, Loss::tooLarge);
        // The loss counts the headers and the announced body, 1000000 bytes, though most of it was
        // not held at any time.
        QCOMPARE(got.losses.first().bytes, headers.size() + 1000000);
        QCOMPARE(got.losses.first().source, flow.source);
        QCOMPARE(got.messages, QList<QByteArray>{invite("5550101", "after@h")});
    }

    // A hole that never fills (the capture lost a segment) is given up: by the bound on what may
    // wait behind it, or after two seconds; the messages after it still come.
    void holeGivenUp_data() {
        QTest::addColumn<bool>("byTime");
        QTest::newRow("bound on the bytes behind it") << false;
        QTest::newRow("two seconds") << true;
    }
    void holeGivenUp() {
        QFETCH(bool, byTime);
        QByteArray stream = invite("5550101", "lost@h");
        const qsizetype lostEnd = stream.size();
        QList<QByteArray> after;
        // 2000 bytes stay well under the 65536 that may wait, so only time can close the hole;
        // 80000 go past it while the clock stands still, so only the bound can. The callers'
        // numbers count up, which makes the messages distinct.
        while (stream.size() - lostEnd < (byTime ? 2000 : 80000)) {
            after.append(invite(QByteArray::number(5550200 + after.size()), "after@h"));
            stream += after.last();
        }
        Reassembler reassembler;
        Collected got;
        Reassembler::Output out;
        const Flow flow;
        qint64 time = second;
        reassembler.add(flow.syn(time), out);
        reassembler.add(flow.segment(stream, 0, 50, time), out); // a message begun, then the hole
        for (const auto &[offset, length] : inPiecesOf(stream.size() - lostEnd, 1000)) {
            // Offsets start from `lostEnd`, so bytes 50 to lostEnd - 1 are not sent at all. In the
            // "bound" row the 66th piece brings the waiting bytes to 66000 and over the limit.
            reassembler.add(flow.segment(stream, lostEnd + offset, length, time), out);
            got.take(out);
            QVERIFY(reassembler.heldBytes() <= 65536 + 1000 + 50);
        }
        if (byTime) {
            QVERIFY(got.messages.isEmpty());
            // Another stream's segment moves the capture's clock on.
            Flow other;
            other.source = QStringLiteral("10.0.0.9:40009");
            const QByteArray ping = "\r\n\r\n";
            // One microsecond past the two seconds. The hole's own stream gets no further segment,
            // so giving it up has to come from the capture's time and not from that stream's
            // activity. The payload is only line ends and adds no message of its own.
            reassembler.add(other.segment(ping, 0, 4, time + 2 * second + 1), out);
            got.take(out);
        }
        QCOMPARE(got.lossesOf(Loss::gap), 1);
        QCOMPARE(got.losses.first().bytes, lostEnd); // the hole and the 50 bytes before it
        // Behind the hole, every message that began after it.
        QVERIFY(!got.messages.isEmpty());
        // The message cut by the hole must not be joined to what follows it, so the first one out
        // is the one that starts right at `lostEnd`.
        QCOMPARE(got.messages.first(), after.first());
        if (byTime)
            QCOMPARE(got.messages, after);
    }

    // The bounds on directions and on all the bytes held: the least recently active stream
    // goes, said as a loss when it held part of a message.
    void totalBounds() {
        Reassembler::Limits limits;
        limits.totalBytes = 10000;
        limits.streams = 8;
        Reassembler reassembler(limits);
        Reassembler::Output out;
        Collected got;
        // The message announces 5000 bytes of body but only 3000 bytes of it in all are sent, so
        // each stream goes on holding its 3000 and completes nothing.
        const QByteArray partial = invite("5550101", "p@h", QByteArray(5000, 's')).left(3000);
        // Three streams hold 9000 bytes and a fourth would make 12000, over the 10000 allowed, so
        // from there on each new stream pushes out the oldest. Twelve streams leave three and give
        // nine losses. The times differ by 1 µs, which settles who is oldest.
        for (int n = 0; n < 12; ++n) {
            Flow flow;
            flow.source = QStringLiteral("10.0.0.%1:40000").arg(n + 10);
            reassembler.add(flow.syn(second + n), out);
            reassembler.add(flow.segment(partial, 0, partial.size(), second + n), out);
            got.take(out);
            QVERIFY(reassembler.heldBytes() <= limits.totalBytes);
            QVERIFY(reassembler.streamCount() <= limits.streams);
        }
        QCOMPARE(reassembler.streamCount(), 3);
        QCOMPARE(got.lossesOf(Loss::overflow), 9);
        QCOMPARE(got.losses.first().source, QStringLiteral("10.0.0.10:40000"));
        // Streams that hold nothing go quietly when the count is the bound.
        for (int n = 0; n < 20; ++n) {
            Flow flow;
            flow.source = QStringLiteral("10.0.1.%1:40000").arg(n);
            reassembler.add(flow.syn(2 * second), out);
        }
        got.take(out);
        QCOMPARE(reassembler.streamCount(), limits.streams);
        QCOMPARE(got.lossesOf(Loss::overflow), 9 + 3);
    }

    // Port 5060 is watched from the start; another port once SIP is seen on it, by a message's
    // first line; other traffic is never followed.
    void watchedPorts() {
        Reassembler reassembler;
        QVERIFY(reassembler.isWatchedPort(5060));
        QVERIFY(!reassembler.isWatchedPort(5080));
        const QByteArray http = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
        // The view doesn't own its bytes. Passing a temporary, as with response() below, works
        // because the temporary lives until the end of the whole call expression.
        const auto bytes = [](const QByteArray &b) {
            return std::span(reinterpret_cast<const uchar *>(b.constData()), std::size_t(b.size()));
        };
        QVERIFY(!reassembler.mayBelong(40000, 80, bytes(http)));
        // On a watched port the content isn't asked about, even for HTTP: a segment there may be
        // the middle of a message and show nothing of SIP.
        QVERIFY(reassembler.mayBelong(40000, 5060, bytes(http)));
        const QByteArray request = invite("5550101", "p@h");
        QVERIFY(reassembler.mayBelong(40000, 5080, bytes(request)));
        // Either end may be the SIP port, so here the source port is the one that isn't known yet,
        // and a status line counts as a first line just as a request line does.
        QVERIFY(reassembler.mayBelong(5080, 40000, bytes(response("200 OK", "p@h"))));
        // Port 5080 is still unknown although the request was accepted on it above: asking doesn't
        // teach the port, only add() does. The text must also start at the very beginning of a
        // message; "NVITE sip:..." isn't enough.
        QVERIFY(!reassembler.mayBelong(40000, 5080, bytes(request.mid(1))));
        QVERIFY(!reassembler.mayBelong(40000, 5080, bytes(request.mid(7))));

        Flow flow;
        flow.destination = QStringLiteral("10.0.0.1:5080");
        flow.destinationPort = 5080;
        Reassembler::Output out;
        Collected got;
        // Joined without its SYN: the first segment begins the INVITE, the second ends it.
        reassembler.add(flow.segment(request, 0, 100, second), out);
        QVERIFY(reassembler.isWatchedPort(5080));
        // The same kind of mid-message bytes that were refused before are now let through, because
        // the port has been learnt. Without that, the rest of a message split over segments would
        // be filtered out.
        QVERIFY(reassembler.mayBelong(40000, 5080, bytes(request.mid(100))));
        reassembler.add(flow.segment(request, 100, request.size() - 100, second), out);
        got.take(out);
        QCOMPARE(got.messages, QList<QByteArray>{request});

        // Traffic that is no SIP on a watched port is never handed on, and not held.
        Flow web;
        web.source = QStringLiteral("10.0.0.5:40005");
        // 200000 bytes without a single line end, sent to the default port 5060. The search for a
        // first line must not keep collecting while it waits for a line to finish.
        const QByteArray noise = QByteArray(200000, '\x17');
        for (const auto &[offset, length] : inPiecesOf(noise.size(), 1460)) {
            reassembler.add(web.segment(noise, offset, length, second), out);
            QVERIFY(reassembler.heldBytes() <= 65536 + 1460);
        }
        got.take(out);
        QCOMPARE(got.messages.size(), 1);

        // The learnt ports are bounded; 5060 stays.
        Reassembler::Limits limits;
        // Ten ports are learnt with room for three, so the latest, 6007 to 6009, remain and 6006
        // is the newest one dropped. Port 5060 isn't learnt and takes none of the room.
        limits.learntPorts = 3;
        Reassembler few(limits);
        for (quint16 port = 6000; port < 6010; ++port) {
            Flow learning;
            learning.destination = QStringLiteral("10.0.0.1:%1").arg(port);
            learning.destinationPort = port;
            few.add(learning.segment(request, 0, request.size(), second), out);
        }
        QVERIFY(few.isWatchedPort(5060));
        QVERIFY(few.isWatchedPort(6009) && few.isWatchedPort(6007));
        QVERIFY(!few.isWatchedPort(6006) && !few.isWatchedPort(6000));
    }

    // Joined in the middle of a message: passed over up to the first line that begins one.
    void joinedMidMessage() {
        const QByteArray first = invite("5550101", "a@h");
        const QByteArray later = invite("5550102", "b@h");
        const QByteArray stream = first + later;
        // These leave "NVITE sip:... SIP/2.0", then a piece of the Via line that contains
        // "SIP/2.0" in its middle, then the last five bytes of the body. None of them may be taken
        // for the start of a message.
        for (const qsizetype join : {qsizetype(1), qsizetype(40), first.size() - 5}) {
            Reassembler reassembler;
            Reassembler::Output out;
            Collected got;
            const Flow flow;
            // Pieces of 30 bytes split the 36-character request line of the second message, so its
            // start has to be recognised across segments.
            for (const auto &[offset, length] : inPiecesOf(stream.size() - join, 30)) {
                reassembler.add(flow.segment(stream, join + offset, length, second), out);
                got.take(out);
            }
            QCOMPARE(got.messages, QList<QByteArray>{later});
        }
    }

    // The keys are the texts the packet gives, whatever the network layer: an IPv6 stream reads
    // the same way.
    void anyAddressText() {
        Flow flow;
        // The address has colons of its own. The reassembler has to treat the text as a whole and
        // give it back unchanged, without looking for a port in it.
        flow.source = QStringLiteral("[fd77::2]:40000");
        flow.destination = QStringLiteral("[fd77::1]:5060 (sip)");
        const QByteArray stream = invite("5550101", "v6@h");
        Reassembler reassembler;
        const Collected got = feed(reassembler, flow, stream, inPiecesOf(stream.size(), 100));
        QCOMPARE(got.messages, QList<QByteArray>{stream});
        QCOMPARE(got.full.first().source, flow.source);
        QCOMPARE(got.full.first().destination, flow.destination);
    }

    // A SIPp call over TCP as captured, through the packet record: six messages, each the bytes
    // the segments carried (the frames' padding and check sequences left out), and nothing left
    // once both ends have sent their FIN.
    void realCapture() {
        const auto frames =
            RecordFraming::readPcap(QStringLiteral(TALVENNA_SOURCE_DIR "/tests/decode/data/sip-tcp.pcap"));
        QVERIFY(frames);
        Reassembler reassembler;
        Reassembler::Output out;
        Collected got;
        QByteArray sent; // every payload byte, in capture order
        for (const RecordFraming::PcapFrame &frame : *frames) {
            RecordFraming::RecordHeader header;
            // The record gets the frame's own capture time, and the same time goes to add() below
            // as microseconds.
            header.at(qint32(frame.seconds), frame.microseconds);
            const QByteArray bytes = RecordFraming::record(RecordFraming::onWire(frame.bytes), header);
            const auto packet = QVL_SnifferPacket::packetWithBytes(bytes.constData(), bytes.size());
            QVERIFY(packet);
            const std::optional<QVL_SnifferPacket::TcpSegment> tcp = packet->tcpSegment();
            if (!tcp)
                continue;
            const std::span<const uchar> payload(tcp->payload, std::size_t(tcp->payloadLength));
            sent.append(reinterpret_cast<const char *>(tcp->payload), tcp->payloadLength);
            // Asked before the segment is added, for empty ones too, since a SYN or FIN that was
            // filtered out would leave the stream without its start or its end.
            QVERIFY(reassembler.mayBelong(tcp->sourcePort, tcp->destinationPort, payload));
            reassembler.add(segmentOf(*packet, *tcp, frame.seconds * second + frame.microseconds), out);
            got.take(out);
        }
        QStringList firstLines;
        QByteArray handedOn;
        for (const QByteArray &message : got.messages) {
            firstLines.append(QString::fromLatin1(message.left(message.indexOf('\r'))));
            handedOn += message;
        }
        QCOMPARE(firstLines,
                 (QStringList{QStringLiteral("INVITE sip:100@10.231.47.2:5060 SIP/2.0"),
                              QStringLiteral("SIP/2.0 180 Ringing"), QStringLiteral("SIP/2.0 200 OK"),
                              QStringLiteral("ACK sip:100@10.231.47.2:5060 SIP/2.0"),
                              QStringLiteral("BYE sip:100@10.231.47.2:5060 SIP/2.0"),
                              QStringLiteral("SIP/2.0 200 OK")}));
        QCOMPARE(handedOn, sent); // one message a segment here: every byte, in order
        QCOMPARE(got.messages.first().size(), 579 - 66);
        QVERIFY(got.full.first().source.startsWith(QStringLiteral("10.231.47.1:5061")));
        QVERIFY(got.losses.isEmpty());
        QCOMPARE(reassembler.streamCount(), 0);
    }

    // An INVITE in IPv6 frames, out of order and one behind a hop-by-hop header: the stream is
    // named by the packet's IPv6 texts, and its data ends where the payload length says.
    void ipv6Frames() {
        const QByteArray message = invite("5550106", "v6@h");
        Reassembler reassembler;
        Reassembler::Output out;
        Collected got;
        // Builds the frame from the inside out: TCP, then IPv6, then Ethernet. With `hopByHop`,
        // the IPv6 header's next header is 0 and the extension names 6, TCP, so the decoder must
        // walk through the extension to find the segment.
        const auto feedFrame = [&](quint32 sequence, quint8 flags, const QByteArray &payload, bool hopByHop) {
            RecordFraming::TCP header;
            header.source = 40000;
            header.destination = 5060;
            header.sequence = sequence;
            header.flags = flags;
            RecordFraming::IPv6 ip;
            ip.nextHeader = hopByHop ? 0 : 6;
            const QByteArray transport = RecordFraming::tcp(header, payload);
            const QByteArray frame = RecordFraming::ethernet(
                0x86DD,
                RecordFraming::ipv6(ip, hopByHop ? RecordFraming::ipv6Extension(6) + transport : transport));
            const QByteArray bytes = RecordFraming::record(RecordFraming::onWire(frame));
            const auto packet = QVL_SnifferPacket::packetWithBytes(bytes.constData(), bytes.size());
            QVERIFY(packet);
            const std::optional<QVL_SnifferPacket::TcpSegment> tcp = packet->tcpSegment();
            QVERIFY(tcp);
            // The length must be that of the payload alone: if the extension header were counted
            // in, it would be too long and would shift the stream.
            QCOMPARE(tcp->payloadLength, payload.size());
            reassembler.add(segmentOf(*packet, *tcp, second), out);
            got.take(out);
        };
        // The SYN has 100, so the message's first byte is 101. Ten bytes lead to 111; the frame at
        // 311 carries offset 210 and waits; the last one fills 111 to 310 and lets the whole
        // message out.
        feedFrame(100, Reassembler::synFlag, {}, false);
        feedFrame(101, 0x18, message.left(10), false);
        feedFrame(111 + 200, 0x18, message.mid(210), true);
        feedFrame(111, 0x18, message.mid(10, 200), false);
        QCOMPARE(got.messages, QList<QByteArray>{message});
        QCOMPARE(got.full.first().transport, QStringLiteral("TCP/IPv6"));
        QVERIFY2(got.full.first().source.startsWith(QStringLiteral("[fd77::1]:40000")),
                 qPrintable(got.full.first().source));
        QVERIFY(got.full.first().destination.startsWith(QStringLiteral("[fd77::2]:5060")));
    }

private:
    // Built afresh at each call but from fixed values, so the rows, the stream and the expected
    // list agree on the same bytes. The 700-byte body makes the last message span several pieces
    // of 200.
    static QList<QByteArray> threeMessages() {
        return {invite("5550101", "x1@h"), response("100 Trying", "x1@h"),
                invite("5550102", "x2@h", QByteArray(700, 's'))};
    }
    static QByteArray streamOfThree() {
        QByteArray stream;
        for (const QByteArray &message : threeMessages())
            stream += message;
        return stream;
    }
};

// Runs the tests with a core application and no GUI, so no display is needed. The class is
// declared in a .cpp file, which is why its moc output has to be included after it.
QTEST_GUILESS_MAIN(tst_TcpSipReassembler)
#include "tst_tcpsipreassembler.moc"
