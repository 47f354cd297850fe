/*
 * Turns a record's first bytes into a header struct, checking the length first because the
 * fixed-size span below takes a full header for granted.
 */
#include "QVL_CaptureRecord.h"

std::optional<QVL_CaptureRecordHeader> QVL_CaptureRecordHeader::read(const void *bytes, qsizetype available) {
    if (bytes == nullptr || available < headerSize)
        return std::nullopt;
    const capture_record::Header h =
        capture_record::readHeader(std::span<const std::uint8_t, capture_record::kHeaderLength>(
            static_cast<const std::uint8_t *>(bytes), capture_record::kHeaderLength));
    return QVL_CaptureRecordHeader{h.seconds, h.microseconds, h.capturedLength, h.wireLength, h.headerLength};
}
