#pragma once

#include "capturerecord.h"

#include <QtGlobal>

#include <optional>

// One record header of the capture stream, as the decoder keeps it with its packet. The format
// itself (field offsets, header length, alignment, the longest record) is the capture helper's,
// defined once in capturerecord.h for both ends of the pipe.
struct QVL_CaptureRecordHeader {
    qint32 seconds = 0;
    qint32 microseconds = 0;
    quint32 caplen = 0;
    quint32 datalen = 0; // the frame's length on the wire, frame check sequence included
    quint16 hdrlen = 0;

    static constexpr qsizetype headerSize = qsizetype(capture_record::kHeaderLength);
    static constexpr qsizetype alignment = qsizetype(capture_record::kAlignment);
    // The wire lengths decoding accepts: from the smallest Ethernet frame with its check sequence
    // up to what no link carries. Longer than 1518 bytes are tagged full-size frames (1522, 1526
    // with two tags), jumbo frames, and the segments that receive offload glues together on lo and
    // veth (64 KiB, 512 KiB with BIG TCP); the record holds as much of them as was captured.
    static constexpr quint32 minWireLength =
        quint32(capture_record::kMinimumFrameLength + capture_record::kFcsLength);
    static constexpr quint32 maxWireLength = 1u << 20;

    // Reads the header at the start of `bytes`; none when fewer than `headerSize` bytes are
    // available, so a stream reader knows it must wait for more.
    [[nodiscard]] static std::optional<QVL_CaptureRecordHeader> read(const void *bytes, qsizetype available);

    // hdrlen + caplen rounded up to the alignment: the distance to the next record.
    [[nodiscard]] qint64 totalLength() const { return qint64(capture_record::alignedLength(hdrlen, caplen)); }
};
