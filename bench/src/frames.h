#pragma once
// Frames built for the benchmarks' generated captures: Ethernet, IPv4 (with its checksum), UDP.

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
