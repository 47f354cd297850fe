#pragma once

#include <QtGlobal>

#include <optional>

// The header in front of every frame in the capture stream: the BSD packet filter's record
// header with a 32-bit time stamp, in the byte order of this machine. The frame starts at
// `hdrlen` bytes from the record start and holds `caplen` bytes; the next record starts at
// `totalLength()`, rounded up to a multiple of 4 as the packet filter aligns its records.
struct QVL_CaptureRecordHeader {
    // Fields as laid out on the stream (offsets 0, 4, 8, 12, 16; two bytes of padding follow).
    qint32 seconds = 0;
    qint32 microseconds = 0;
    quint32 caplen = 0;
    quint32 datalen = 0; // the frame's length on the wire, frame check sequence included
    quint16 hdrlen = 0;

    static constexpr qsizetype headerSize = 18;
    static constexpr qsizetype alignment = 4;
    static constexpr quint32 minWireLength = 64;   // smallest Ethernet frame with its check sequence
    static constexpr quint32 maxWireLength = 1518; // largest untagged Ethernet frame with it
    // The largest record the capture helper writes: an 18-byte header and a full frame, aligned.
    static constexpr qsizetype maxRecordLength =
        (headerSize + maxWireLength + alignment - 1) / alignment * alignment;

    // Reads the header at the start of `bytes`; none when fewer than `headerSize` bytes are
    // available, so a stream reader knows it must wait for more.
    [[nodiscard]] static std::optional<QVL_CaptureRecordHeader> read(const void *bytes, qsizetype available);

    // hdrlen + caplen rounded up to the alignment: the distance to the next record.
    [[nodiscard]] qint64 totalLength() const {
        const qint64 used = qint64(hdrlen) + qint64(caplen);
        return (used + alignment - 1) / alignment * alignment;
    }

    // False for a header that no capture helper can have written: the frame would overlap the
    // header, or the record would be longer than the largest one. A stream reader that meets it
    // has lost its place and must not trust the length.
    [[nodiscard]] bool isPossible() const { return hdrlen >= headerSize && totalLength() <= maxRecordLength; }
};
