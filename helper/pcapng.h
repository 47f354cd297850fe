// A reader of pcapng capture files that keeps every interface's own link type. libpcap refuses a file
// whose interfaces differ in link type (Ethernet, Linux cooked and raw IP in one file, as tshark and
// mergecap write them); this reader hands over each packet with the link type of its interface, so
// that the helper converts every interface it supports and names the ones it skips. Free of libpcap:
// it reads the blocks of the format (section header, interface description, enhanced, simple and
// obsolete packet blocks) itself, in either byte order, and skips every other block.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace pcapng {

inline constexpr std::uint32_t kSectionHeader = 0x0A0D0D0A;
// A block longer than this is no capture anyone wrote: the file is damaged.
inline constexpr std::uint32_t kMaximumBlock = 16u << 20;

struct Interface {
    int section = 0;                // 1 for the file's first section
    std::size_t indexInSection = 0; // as the section's packets name it
    int linkType = 0;
    std::uint32_t snapLength = 0;
    // Time stamp units per second (if_tsresol), and seconds to add (if_tsoffset).
    std::uint64_t unitsPerSecond = 1000000;
    std::int64_t offsetSeconds = 0;
    bool usableClock = true; // false for a resolution finer than this reader can count
    std::uint64_t packets = 0;
};

struct Packet {
    std::size_t interface = 0; // into Reader::interfaces()
    std::int64_t seconds = 0;
    std::int64_t microseconds = 0;
    const std::uint8_t *bytes = nullptr;
    std::uint32_t capturedLength = 0;
    std::uint32_t originalLength = 0;
};

class Reader {
public:
    explicit Reader(std::FILE *file)
        : file_(file) {}

    enum class Status { packet, end, error };

    // The next packet; its bytes stay valid until the next call. On an error, error() says what.
    Status next(Packet &packet) {
        for (;;) {
            std::uint8_t head[8];
            const std::size_t got = std::fread(head, 1, sizeof head, file_);
            if (got == 0 && std::feof(file_))
                return Status::end;
            if (got != sizeof head)
                return fail("the file ends inside a block");
            std::uint32_t type = raw32(head);
            if (type == kSectionHeader) {
                // The byte order of the section is in its header: read it before the length.
                std::uint8_t order[4];
                if (std::fread(order, 1, 4, file_) != 4)
                    return fail("the file ends inside a section header");
                const std::uint32_t magic = raw32(order);
                if (magic == 0x1A2B3C4D)
                    swapped_ = false;
                else if (magic == 0x4D3C2B1A)
                    swapped_ = true;
                else
                    return fail("a section header with an unknown byte order");
                sectionStart_ = interfaces_.size();
                sections_++;
                const std::uint32_t length = u32(head + 4);
                if (length < 28 || length % 4 != 0 || length > kMaximumBlock)
                    return fail("a section header of impossible length");
                if (!skip(length - 12))
                    return fail("the file ends inside a section header");
                continue;
            }
            if (sections_ == 0)
                return fail("no section header at the start");
            type = u32(head);
            const std::uint32_t length = u32(head + 4);
            if (length < 12 || length % 4 != 0 || length > kMaximumBlock)
                return fail("a block of impossible length");
            body_.resize(length - 8);
            if (std::fread(body_.data(), 1, body_.size(), file_) != body_.size())
                return fail("the file ends inside a block");
            if (u32(body_.data() + body_.size() - 4) != length)
                return fail("a block whose two lengths differ");
            const std::size_t size = body_.size() - 4; // without the trailing length
            switch (type) {
            case 1: // interface description
                if (!describeInterface(size))
                    return fail("an interface description cut short");
                continue;
            case 6: // enhanced packet
                if (size < 20)
                    return fail("a packet block cut short");
                if (readPacket(packet, u32(body_.data()), u32(body_.data() + 4), u32(body_.data() + 8),
                               u32(body_.data() + 12), u32(body_.data() + 16), 20, size))
                    return Status::packet;
                if (!error_.empty())
                    return Status::error;
                continue;
            case 2: // obsolete packet
                if (size < 20)
                    return fail("a packet block cut short");
                if (readPacket(packet, u16(body_.data()), u32(body_.data() + 4), u32(body_.data() + 8),
                               u32(body_.data() + 12), u32(body_.data() + 16), 20, size))
                    return Status::packet;
                if (!error_.empty())
                    return Status::error;
                continue;
            case 3: { // simple packet: interface 0, no time stamp
                if (size < 4 || interfaces_.size() == sectionStart_)
                    return fail("a simple packet block without an interface");
                Interface &first = interfaces_[sectionStart_];
                const std::uint32_t original = u32(body_.data());
                std::uint32_t captured = std::uint32_t(size - 4);
                if (original < captured)
                    captured = original;
                if (first.snapLength != 0 && first.snapLength < captured)
                    captured = first.snapLength;
                packet = Packet{sectionStart_, 0, 0, body_.data() + 4, captured, original};
                first.packets++;
                return Status::packet;
            }
            default:
                continue; // name resolution, statistics, custom blocks...
            }
        }
    }

    [[nodiscard]] const std::string &error() const { return error_; }
    // Every interface the file has described so far, section after section, in its order.
    [[nodiscard]] const std::vector<Interface> &interfaces() const { return interfaces_; }

private:
    Status fail(const char *why) {
        error_ = why;
        return Status::error;
    }

    bool skip(std::size_t bytes) {
        std::vector<std::uint8_t> scratch(bytes);
        return bytes == 0 || std::fread(scratch.data(), 1, bytes, file_) == bytes;
    }

    static std::uint32_t raw32(const std::uint8_t *p) {
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    std::uint16_t u16(const std::uint8_t *p) const {
        std::uint16_t v;
        std::memcpy(&v, p, 2);
        return swapped_ ? std::uint16_t((v >> 8) | (v << 8)) : v;
    }
    std::uint32_t u32(const std::uint8_t *p) const {
        const std::uint32_t v = raw32(p);
        return swapped_ ? __builtin_bswap32(v) : v;
    }
    std::uint64_t u64(const std::uint8_t *p) const {
        std::uint64_t v;
        std::memcpy(&v, p, 8);
        return swapped_ ? __builtin_bswap64(v) : v;
    }

    bool describeInterface(std::size_t size) {
        if (size < 8)
            return false;
        Interface interface;
        interface.section = sections_;
        interface.indexInSection = interfaces_.size() - sectionStart_;
        interface.linkType = u16(body_.data());
        interface.snapLength = u32(body_.data() + 4);
        // Options: code, length, value padded to 4, until the end or code 0.
        for (std::size_t at = 8; at + 4 <= size;) {
            const std::uint16_t code = u16(body_.data() + at);
            const std::uint16_t length = u16(body_.data() + at + 2);
            at += 4;
            if (code == 0 || at + length > size)
                break;
            const std::uint8_t *value = body_.data() + at;
            if (code == 9 && length >= 1) { // if_tsresol
                const unsigned exponent = value[0] & 0x7F;
                const bool binary = (value[0] & 0x80) != 0;
                if (binary ? exponent > 63 : exponent > 19) {
                    interface.usableClock = false;
                } else {
                    std::uint64_t units = 1;
                    for (unsigned i = 0; i < exponent; ++i)
                        units *= binary ? 2 : 10;
                    interface.unitsPerSecond = units;
                }
            } else if (code == 14 && length >= 8) { // if_tsoffset
                interface.offsetSeconds = std::int64_t(u64(value));
            }
            at += (std::size_t(length) + 3) & ~std::size_t(3);
        }
        interfaces_.push_back(interface);
        return true;
    }

    // True with a packet; false for a block to pass over, or with error_ set for a damaged file.
    bool readPacket(Packet &packet, std::uint32_t interface, std::uint32_t high, std::uint32_t low,
                    std::uint32_t captured, std::uint32_t original, std::size_t dataAt, std::size_t size) {
        if (interface >= interfaces_.size() - sectionStart_) {
            error_ = "a packet of an interface the file does not describe";
            return false;
        }
        interface += std::uint32_t(sectionStart_);
        if (captured > size - dataAt) {
            error_ = "a packet longer than its block";
            return false;
        }
        Interface &owner = interfaces_[interface];
        const std::uint64_t stamp = (std::uint64_t(high) << 32) | low;
        const std::uint64_t units = owner.usableClock ? owner.unitsPerSecond : 1000000;
        packet.interface = interface;
        packet.seconds = std::int64_t(stamp / units) + owner.offsetSeconds;
        packet.microseconds = std::int64_t((unsigned __int128)(stamp % units) * 1000000 / units);
        packet.bytes = body_.data() + dataAt;
        packet.capturedLength = captured;
        packet.originalLength = original;
        owner.packets++;
        return true;
    }

    std::FILE *file_;
    std::vector<std::uint8_t> body_;
    std::vector<Interface> interfaces_;
    std::size_t sectionStart_ = 0;
    bool swapped_ = false;
    int sections_ = 0;
    std::string error_;
};

} // namespace pcapng
