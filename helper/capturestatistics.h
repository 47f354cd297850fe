// The helper's account of what a live capture lost, carried in the capture stream as a record of its
// own, so that it arrives in order with the frames and needs no second channel.
//
// A statistics record is an ordinary record whose wire length is 0 (no frame has a wire length below
// 64, so a decoder skips it as it skips any impossible frame) and whose 48 captured bytes are, in host
// byte order: the 8 bytes "QVLSTATS", three 64-bit counts since the capture started (frames the
// capture received, frames the kernel dropped because its buffer was full, frames the interface
// dropped), then a 32-bit flag word (bit 0: the capture has ended, these are the final counts), 4
// zero bytes, and a fourth 64-bit count: frames the helper left out of the stream because their
// link header was cut short or carries a protocol that has no Ethernet form.
//
// A saved capture has no drops to tell: its reading ends with a final record only when frames were
// left out.
#pragma once

#include "capturerecord.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

namespace capture_statistics {

inline constexpr std::array<std::uint8_t, 8> kMagic = {'Q', 'V', 'L', 'S', 'T', 'A', 'T', 'S'};
inline constexpr std::size_t kBodyLength = 48;
inline constexpr std::size_t kRecordLength =
    capture_record::alignedLength(capture_record::kHeaderLength, kBodyLength);
inline constexpr std::uint32_t kFinalFlag = 1;

struct Counts {
    std::uint64_t received = 0;
    std::uint64_t droppedByKernel = 0;
    std::uint64_t droppedByInterface = 0;
    bool final = false;
    std::uint64_t leftOut = 0;

    [[nodiscard]] std::uint64_t dropped() const { return droppedByKernel + droppedByInterface; }
    friend bool operator==(const Counts &, const Counts &) = default;
};

// Writes the record into `out` and returns its length; 0 when `out` is too small.
[[nodiscard]] inline std::size_t makeRecord(std::int64_t seconds, std::int64_t microseconds,
                                            const Counts &counts, std::span<std::uint8_t> out) {
    if (out.size() < kRecordLength)
        return 0;
    std::memset(out.data(), 0, kRecordLength);
    std::uint8_t *const header = out.data();
    capture_record::detail::storeHost(header, std::int32_t(std::uint32_t(seconds)));
    capture_record::detail::storeHost(header + 4, std::int32_t(microseconds));
    capture_record::detail::storeHost(header + 8, std::uint32_t(kBodyLength));
    capture_record::detail::storeHost(header + 12, std::uint32_t(0));
    capture_record::detail::storeHost(header + 16, std::uint16_t(capture_record::kHeaderLength));
    std::uint8_t *const body = header + capture_record::kHeaderLength;
    std::memcpy(body, kMagic.data(), kMagic.size());
    capture_record::detail::storeHost(body + 8, counts.received);
    capture_record::detail::storeHost(body + 16, counts.droppedByKernel);
    capture_record::detail::storeHost(body + 24, counts.droppedByInterface);
    capture_record::detail::storeHost(body + 32, std::uint32_t(counts.final ? kFinalFlag : 0));
    capture_record::detail::storeHost(body + 40, counts.leftOut);
    return kRecordLength;
}

// The counts of a record (header and captured bytes, `record.size()` of them readable); none when it
// is not a statistics record. Cheap enough to ask of every record: the wire length decides first.
[[nodiscard]] inline std::optional<Counts> read(std::span<const std::uint8_t> record) {
    if (record.size() < capture_record::kHeaderLength + kBodyLength)
        return std::nullopt;
    const capture_record::Header header =
        capture_record::readHeader(std::span<const std::uint8_t, capture_record::kHeaderLength>(
            record.data(), capture_record::kHeaderLength));
    if (header.wireLength != 0 || header.capturedLength != kBodyLength ||
        header.headerLength < capture_record::kHeaderLength ||
        record.size() < std::size_t(header.headerLength) + kBodyLength)
        return std::nullopt;
    const std::uint8_t *const body = record.data() + header.headerLength;
    if (std::memcmp(body, kMagic.data(), kMagic.size()) != 0)
        return std::nullopt;
    Counts counts;
    std::uint32_t flags = 0;
    std::memcpy(&counts.received, body + 8, 8);
    std::memcpy(&counts.droppedByKernel, body + 16, 8);
    std::memcpy(&counts.droppedByInterface, body + 24, 8);
    std::memcpy(&flags, body + 32, 4);
    std::memcpy(&counts.leftOut, body + 40, 8);
    counts.final = (flags & kFinalFlag) != 0;
    return counts;
}

} // namespace capture_statistics
