// Feeds TCP segments to the SIP stream reassembler. The first byte chooses the game:
// - even: the rest is one direction's byte stream; sent whole, and cut into segments that come
//   out of order, repeated and overlapping (the cuts chosen by the input), it must give the same
//   messages and the same count of messages cut for their length;
// - odd: the rest is a run of segments of three streams with any flags, sequence numbers, times
//   and bytes, under small bounds that every step must keep.
#include "FuzzCheck.h"
#include "QVL_TcpSipReassembler.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using Reassembler = QVL_TcpSipReassembler;

Reassembler::Limits smallLimits() {
    Reassembler::Limits limits;
    limits.messageBytes = 512;
    limits.pendingBytes = 1024;
    limits.pendingSegments = 6;
    limits.totalBytes = 3000;
    limits.streams = 3;
    limits.idleMicroseconds = 60'000;
    limits.holeMicroseconds = 2'000;
    limits.learntPorts = 2;
    return limits;
}

Reassembler::Segment segment(int stream, quint32 sequence, quint8 flags, const uint8_t *bytes, size_t length,
                             qint64 time) {
    static const QString addresses[] = {QStringLiteral("10.0.0.2:40000"),
                                        QStringLiteral("10.0.0.1:5060 (sip)"),
                                        QStringLiteral("10.0.0.3:40001"), QStringLiteral("10.0.0.1:5080")};
    static const quint16 ports[] = {40000, 5060, 40001, 5080};
    // Streams 0 and 1 are the two directions of one connection; 2 goes to another port.
    const int from = stream == 1 ? 1 : stream == 2 ? 2 : 0;
    const int to = stream == 1 ? 0 : stream == 2 ? 3 : 1;
    Reassembler::Segment s;
    s.transport = QStringLiteral("TCP/IP");
    s.source = addresses[from];
    s.destination = addresses[to];
    s.sourcePort = ports[from];
    s.destinationPort = ports[to];
    s.sequence = sequence;
    s.flags = flags;
    s.payload = std::span<const uchar>(bytes, length);
    s.time = time;
    return s;
}

struct Result {
    std::vector<QByteArray> messages;
    qint64 tooLarge = 0;
};

// `complete`: every byte of the stream was sent, so nothing can be missing.
void collect(Reassembler::Output &out, Result &result, const Reassembler::Limits &limits, bool complete) {
    for (const Reassembler::Message &message : out.messages) {
        check(!message.bytes.isEmpty() && message.bytes.size() <= limits.messageBytes);
        check(message.bytes.front() != '\r' && message.bytes.front() != '\n');
        check(message.bytes.contains('\n'));
        result.messages.push_back(message.bytes);
    }
    for (const Reassembler::Lost &lost : out.losses) {
        if (lost.loss == Reassembler::Loss::tooLarge)
            ++result.tooLarge;
        if (complete)
            check(lost.loss != Reassembler::Loss::gap);
    }
    out.clear();
}

void differential(const uint8_t *data, size_t size) {
    if (size < 2)
        return;
    // The cut positions come from the first bytes; the stream is everything after them.
    const size_t cuts = std::min<size_t>(data[0] % 16, size - 1);
    const uint8_t *const plan = data + 1;
    const uint8_t *const stream = plan + cuts;
    const size_t length = size - 1 - cuts;
    const Reassembler::Limits limits = smallLimits();
    constexpr quint32 initial = 0xffffff00u; // wraps inside the stream

    Result whole;
    {
        Reassembler reassembler(limits);
        Reassembler::Output out;
        reassembler.add(segment(0, initial, Reassembler::synFlag, nullptr, 0, 1), out);
        reassembler.add(segment(0, initial + 1, 0x18, stream, length, 1), out);
        collect(out, whole, limits, true);
        check(reassembler.heldBytes() <= qint64(length));
    }

    // Segment sizes taken in turn from the plan (1 to 64 bytes); every second pair swapped,
    // every third segment sent twice, every fifth sent again overlapping its neighbour.
    std::vector<std::pair<size_t, size_t>> pieces;
    for (size_t at = 0, turn = 0; at < length; ++turn) {
        const size_t piece = std::min<size_t>(cuts ? plan[turn % cuts] % 64 + 1 : 7, length - at);
        pieces.emplace_back(at, piece);
        at += piece;
    }
    std::vector<std::pair<size_t, size_t>> sent;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i % 4 == 0 && i + 1 < pieces.size()) {
            sent.push_back(pieces[i + 1]);
            sent.push_back(pieces[i]);
            ++i;
        } else {
            sent.push_back(pieces[i]);
        }
        if (i % 3 == 0)
            sent.push_back(pieces[i]);
        if (i % 5 == 0 && i + 1 < pieces.size())
            sent.emplace_back(pieces[i].first, pieces[i].second + pieces[i + 1].second / 2);
    }
    Result cut;
    Reassembler reassembler(limits);
    Reassembler::Output out;
    reassembler.add(segment(0, initial, Reassembler::synFlag, nullptr, 0, 1), out);
    for (const auto &[offset, piece] : sent) {
        reassembler.add(segment(0, initial + 1 + quint32(offset), 0x18, stream + offset, piece, 1), out);
        collect(out, cut, limits, true);
        check(reassembler.heldBytes() <= limits.messageBytes + limits.pendingBytes + 128);
    }
    check(cut.messages == whole.messages);
    check(cut.tooLarge == whole.tooLarge);
}

void freeRun(const uint8_t *data, size_t size) {
    const Reassembler::Limits limits = smallLimits();
    Reassembler reassembler(limits);
    Reassembler::Output out;
    Result result;
    quint32 sequences[3] = {1000, 2000, 0xfffffff0u};
    qint64 time = 1;
    qint64 fed = 0;
    // Each segment: a control byte (stream, flags), a sequence step, a time step, a length, bytes.
    while (size >= 4) {
        const int stream = data[0] % 3;
        const quint8 flags = quint8((data[0] >> 2) & 0x07) | 0x10;
        const qint32 step = qint32(int8_t(data[1])) * 17;
        time += qint64(data[2]) * 50;
        const size_t length = std::min<size_t>(data[3], size - 4);
        data += 4;
        size -= 4;
        sequences[stream] += quint32(step);
        reassembler.add(segment(stream, sequences[stream], flags, data, length, time), out);
        fed += qint64(length);
        if ((flags & Reassembler::synFlag) == 0)
            sequences[stream] += quint32(length);
        data += length;
        size -= length;
        collect(out, result, limits, false);
        check(reassembler.heldBytes() >= 0 && reassembler.heldBytes() <= limits.totalBytes);
        check(reassembler.streamCount() <= limits.streams);
    }
    qint64 handedOn = 0;
    for (const QByteArray &message : result.messages)
        handedOn += message.size();
    check(handedOn <= fed);
    reassembler.expire(time + limits.idleMicroseconds + 1, out);
    out.clear();
    check(reassembler.streamCount() == 0 && reassembler.heldBytes() == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    if (data[0] % 2 == 0)
        differential(data + 1, size - 1);
    else
        freeRun(data + 1, size - 1);
    return 0;
}
