// Feeds arbitrary byte streams, cut into arbitrary reads, to the capture stream walk, and makes
// and describes a packet from every record it yields (or reads its counts, for the helper's statistics
// records), as the capture thread does. The first input
// bytes choose the read sizes; the rest is the stream. The same stream fed in one piece must
// give the same records whenever neither walk lost its place.
#include "QVL_CaptureStreamReader.h"
#include "QVL_Sniffer.h"
#include "QVL_SnifferPacket.h"
#include "capturestatistics.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

struct Seen {
    std::vector<QByteArray> records;
    qsizetype characters = 0;
    std::uint64_t leftOut = 0;
};

void take(Seen &seen, const char *record, qsizetype length) {
    check(length >= QVL_CaptureRecordHeader::headerSize &&
          length <= QVL_CaptureStreamReader::maxRecordLength);
    check(length % QVL_CaptureRecordHeader::alignment == 0);
    seen.records.emplace_back(record, length);
    if (const auto counts =
            capture_statistics::read({reinterpret_cast<const std::uint8_t *>(record), std::size_t(length)})) {
        seen.leftOut += counts->leftOut;
        return;
    }
    if (const auto packet = QVL_SnifferPacket::packetWithBytes(record, length)) {
        if (const std::optional<QString> text = QVL_Sniffer::packetString(*packet))
            seen.characters += text->size();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4)
        return 0;
    // Four bytes of read sizes, used in turn: 1 to 8192 bytes each.
    std::vector<qsizetype> pieces;
    for (int i = 0; i < 4; ++i)
        pieces.push_back(qsizetype(data[i]) * 33 % QVL_CaptureStreamReader::readSize + 1);
    const char *stream = reinterpret_cast<const char *>(data + 4);
    const qsizetype length = qsizetype(size - 4);

    QVL_CaptureStreamReader cut;
    Seen cutSeen;
    qsizetype at = 0;
    for (std::size_t turn = 0; at < length; ++turn) {
        const qsizetype piece = std::min(pieces[turn % pieces.size()], length - at);
        std::memcpy(cut.space().data(), stream + at, std::size_t(piece));
        cut.commit(piece, [&cutSeen](const char *record, qsizetype n) { take(cutSeen, record, n); });
        at += piece;
    }
    check(cut.pending() >= 0 && cut.pending() < QVL_CaptureStreamReader::maxRecordLength);

    QVL_CaptureStreamReader whole;
    Seen wholeSeen;
    whole.feed(stream, length, [&wholeSeen](const char *record, qsizetype n) { take(wholeSeen, record, n); });
    if (cut.dropped() == 0 && whole.dropped() == 0) {
        check(cutSeen.records == wholeSeen.records);
        check(cutSeen.leftOut == wholeSeen.leftOut);
        check(cut.pending() == whole.pending());
    }
    return 0;
}
