#pragma once
// Frames built for the benchmarks' generated captures: Ethernet, IPv4 (with its checksum), UDP,
// ARP; the INVITE they carry; and the pcap file they are written to.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

inline void put16(std::vector<unsigned char> &b, size_t at, unsigned v) {
    b[at] = (unsigned char)(v >> 8);
    b[at + 1] = (unsigned char)v;
}

inline unsigned ipChecksum(const unsigned char *h) {
    unsigned sum = 0;
    for (int i = 0; i < 20; i += 2)
        sum += (h[i] << 8) | h[i + 1];
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return ~sum & 0xFFFF;
}

// An Ethernet/IPv4 frame around a transport header and payload.
inline std::vector<unsigned char> ipFrame(int protocol, const std::vector<unsigned char> &transport,
                                          unsigned src, unsigned dst) {
    std::vector<unsigned char> f(14 + 20);
    const unsigned char macs[12] = {0x02, 0x54, 0x56, 0, 0, 1, 0x02, 0x54, 0x56, 0, 0, 2};
    std::memcpy(f.data(), macs, 12);
    put16(f, 12, 0x0800);
    unsigned char *ip = f.data() + 14;
    ip[0] = 0x45;
    put16(f, 16, unsigned(20 + transport.size()));
    ip[6] = 0x40;
    ip[8] = 64;
    ip[9] = (unsigned char)protocol;
    for (int i = 0; i < 4; ++i) {
        ip[12 + i] = (unsigned char)(src >> (24 - 8 * i));
        ip[16 + i] = (unsigned char)(dst >> (24 - 8 * i));
    }
    put16(f, 24, ipChecksum(ip));
    f.resize(34 + transport.size());
    std::memcpy(f.data() + 34, transport.data(), transport.size());
    return f;
}

inline std::vector<unsigned char> udp(unsigned sport, unsigned dport, const std::string &payload) {
    std::vector<unsigned char> u(8);
    put16(u, 0, sport);
    put16(u, 2, dport);
    put16(u, 4, unsigned(8 + payload.size()));
    u.resize(8 + payload.size());
    std::memcpy(u.data() + 8, payload.data(), payload.size());
    return u;
}

// A broadcast ARP frame: neither IP nor anything the monitor reads.
inline std::vector<unsigned char> arpFrame() {
    std::vector<unsigned char> f(42, 0);
    std::memset(f.data(), 0xFF, 6);
    f[12] = 0x08;
    f[13] = 0x06;
    return f;
}

// A SIP INVITE from `number` on `phone` ("10.231.51.2") to extension 100 on `pbx`, with Call-ID
// "<label>-<call>" and a display name "<Name> <call>"; `n` makes the branch and tag unique.
inline std::string inviteText(const std::string &pbx, const std::string &phone, const std::string &number,
                              const std::string &name, const std::string &label, long call, long n) {
    return "INVITE sip:100@" + pbx + " SIP/2.0\r\nVia: SIP/2.0/UDP " + phone + ":5062;branch=z9hG4bK" +
           std::to_string(n) + "\r\nFrom: \"" + name + " " + std::to_string(call) + "\" <sip:" + number +
           "@" + phone + ">;tag=" + std::to_string(n) + "\r\nTo: <sip:100@" + pbx + ">\r\nCall-ID: " + label +
           "-" + std::to_string(call) + "@" + phone + "\r\nCSeq: 1 INVITE\r\nContact: <sip:" + number + "@" +
           phone + ":5062>\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
}

// A pcap file (Ethernet, in this machine's byte order) written frame by frame, 50,000 frames a
// second from a fixed time.
class PcapWriter {
public:
    explicit PcapWriter(const char *path)
        : out_(std::fopen(path, "wb")) {
        const unsigned header[6] = {0xa1b2c3d4u, 0x00040002u, 0, 0, 65535, 1};
        if (out_)
            std::fwrite(header, 4, 6, out_);
    }
    ~PcapWriter() {
        if (out_)
            std::fclose(out_);
    }
    PcapWriter(const PcapWriter &) = delete;
    PcapWriter &operator=(const PcapWriter &) = delete;

    [[nodiscard]] bool isOpen() const { return out_ != nullptr; }
    void write(long n, const std::vector<unsigned char> &frame) {
        const unsigned record[4] = {unsigned(1700000000 + n / 50000), unsigned((n % 50000) * 20),
                                    unsigned(frame.size()), unsigned(frame.size())};
        std::fwrite(record, 4, 4, out_);
        std::fwrite(frame.data(), 1, frame.size(), out_);
    }

private:
    FILE *out_;
};
