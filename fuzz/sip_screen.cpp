// Differential: the raw-byte screen in front of decoding against the full path. Whatever record the
// full path would hand to call detection as a SIP datagram text (a packet text that begins with
// "UDP" and holds "SIP/2" in any case), the screen must let through; the screen may let through more.
// Likewise every record that decodes into a TCP segment must pass the screen for SIP over TCP.
// The payload search is also checked on its own against the payload text it stands for.
//
// The first input byte chooses how the rest is used: as a whole capture record (header included),
// as a frame behind a well-formed header, or as a UDP payload behind Ethernet, IPv4 and UDP headers
// built here (the next bytes choose the IPv4 header length, options and ports), which gets the
// fuzzer straight to the payload search.
#include "CallDetection.h"
#include "FuzzCheck.h"
#include "FuzzRecord.h"
#include "QVL_CaptureRecord.h"
#include "QVL_SipScreen.h"
#include "QVL_Sniffer.h"
#include "QVL_SnifferPacket.h"

#include <QCoreApplication>

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace {

// Ethernet, IPv4 (header length from `ihl`, its options from the input), UDP, then the payload.
std::vector<uint8_t> udpFrame(uint8_t ihl, const uint8_t *input, size_t size) {
    std::vector<uint8_t> frame(14, 0);
    frame[12] = 0x08; // IPv4
    const size_t ipLength = size_t(ihl & 0x0F) * 4;
    std::vector<uint8_t> ip(std::max<size_t>(ipLength, 20), 0);
    ip[0] = uint8_t(0x40 | (ihl & 0x0F));
    ip[8] = 64;
    ip[9] = 17; // UDP
    const uint8_t source[4] = {192, 168, 1, 20}, destination[4] = {192, 168, 1, 10};
    std::memcpy(&ip[12], source, 4);
    std::memcpy(&ip[16], destination, 4);
    const size_t options = std::min(ip.size() - 20, size);
    if (options > 0)
        std::memcpy(&ip[20], input, options);
    input += options;
    size -= options;
    std::vector<uint8_t> udp(8, 0);
    const size_t ports = std::min<size_t>(4, size);
    if (ports > 0)
        std::memcpy(udp.data(), input, ports);
    input += ports;
    size -= ports;
    const size_t udpLength = 8 + size;
    udp[4] = uint8_t(udpLength >> 8);
    udp[5] = uint8_t(udpLength);
    const size_t total = ip.size() + udpLength;
    ip[2] = uint8_t(total >> 8);
    ip[3] = uint8_t(total);
    frame.insert(frame.end(), ip.begin(), ip.end());
    frame.insert(frame.end(), udp.begin(), udp.end());
    frame.insert(frame.end(), input, input + size);
    while (frame.size() < 60)
        frame.push_back(0);
    frame.insert(frame.end(), 4, 0); // the check sequence's place
    return frame;
}

// What the capture thread would hand call detection, decided the long way.
bool detectionReads(const uint8_t *record, size_t size) {
    const auto packet = QVL_SnifferPacket::packetWithBytes(record, qsizetype(size));
    if (!packet)
        return false;
    const std::optional<QString> text = QVL_Sniffer::packetString(*packet);
    return text && CallDetection::isSipDatagramText(*text);
}

void compare(const uint8_t *record, size_t size) {
    const bool screened =
        QVL_SipScreen::mayCarrySipDatagram(reinterpret_cast<const char *>(record), qsizetype(size));
    if (!screened)
        check(!detectionReads(record, size));
    // While SIP over TCP is watched, every record that decodes into a TCP segment gets through.
    if (!QVL_SipScreen::mayCarryTcpSegment(reinterpret_cast<const char *>(record), qsizetype(size))) {
        const auto packet = QVL_SnifferPacket::packetWithBytes(record, qsizetype(size));
        check(!packet || !packet->tcpSegment());
    }
}

// The payload search alone: "SIP/2" in the text the bytes give, zero bytes left out, any case.
void compareSearch(const uint8_t *bytes, size_t size) {
    QByteArray text;
    for (size_t i = 0; i < size; ++i) {
        if (bytes[i] != 0)
            text.append(char(bytes[i]));
    }
    const bool expected = text.toLower().contains("sip/2");
    check(QVL_SipScreen::mayHoldSipVersion(std::span<const uchar>(bytes, size)) == expected);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
    if (size == 0)
        return 0;
    const uint8_t mode = input[0] % 3;
    ++input;
    --size;
    compareSearch(input, size);
    if (mode == 0) {
        compare(input, size);
        return 0;
    }
    if (size < 2)
        return 0;
    const quint32 wire = FuzzRecord::wireLength(quint32(input[0] | (input[1] << 8)));
    input += 2;
    size -= 2;
    if (mode == 1) {
        const std::vector<uint8_t> record = FuzzRecord::framed(input, size, wire);
        compare(record.data(), record.size());
        return 0;
    }
    if (size < 1)
        return 0;
    const std::vector<uint8_t> frame = udpFrame(input[0], input + 1, size - 1);
    // The wire length as the frame gives it, or the fuzzer's, which decoding may refuse.
    const quint32 length = (wire & 1) ? quint32(frame.size()) : wire;
    const std::vector<uint8_t> record = FuzzRecord::framed(frame.data(), frame.size(), length);
    compare(record.data(), record.size());
    return 0;
}
