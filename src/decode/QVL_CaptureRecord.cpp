#include "QVL_CaptureRecord.h"

#include <cstring>

std::optional<QVL_CaptureRecordHeader> QVL_CaptureRecordHeader::read(const void *bytes, qsizetype available) {
    if (bytes == nullptr || available < headerSize)
        return std::nullopt;
    // The stream is only byte-aligned inside a read buffer: copy each field out.
    const auto *p = static_cast<const unsigned char *>(bytes);
    QVL_CaptureRecordHeader header;
    std::memcpy(&header.seconds, p + 0, sizeof header.seconds);
    std::memcpy(&header.microseconds, p + 4, sizeof header.microseconds);
    std::memcpy(&header.caplen, p + 8, sizeof header.caplen);
    std::memcpy(&header.datalen, p + 12, sizeof header.datalen);
    std::memcpy(&header.hdrlen, p + 16, sizeof header.hdrlen);
    return header;
}
