#pragma once

#include "QVL_CaptureRecord.h"

#include <cstdint>
#include <cstring>
#include <vector>

// Capture records made around fuzzed frames, for the targets that want the fuzzer past the record
// checks and into the frame.
namespace FuzzRecord {

// A wire length decoding accepts, chosen by `choice`.
inline quint32 wireLength(quint32 choice) {
    return QVL_CaptureRecordHeader::minWireLength +
           choice % (QVL_CaptureRecordHeader::maxWireLength - QVL_CaptureRecordHeader::minWireLength + 1);
}

// The frame behind a well-formed record header that gives `wire` as its wire length.
inline std::vector<uint8_t> framed(const uint8_t *frame, size_t size, quint32 wire) {
    std::vector<uint8_t> record(QVL_CaptureRecordHeader::headerSize + size);
    const qint32 seconds = 1400000000, microseconds = 4211;
    const quint32 caplen = quint32(size);
    const quint16 hdrlen = QVL_CaptureRecordHeader::headerSize;
    std::memcpy(record.data() + 0, &seconds, 4);
    std::memcpy(record.data() + 4, &microseconds, 4);
    std::memcpy(record.data() + 8, &caplen, 4);
    std::memcpy(record.data() + 12, &wire, 4);
    std::memcpy(record.data() + 16, &hdrlen, 2);
    if (size > 0)
        std::memcpy(record.data() + hdrlen, frame, size);
    return record;
}

} // namespace FuzzRecord
