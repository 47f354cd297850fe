// Builds packets from arbitrary bytes and asks them everything a capture thread or the detail
// tree would. The first input byte chooses how the rest is used: as a whole capture record
// (header included), or as a frame behind a well-formed header, which gets the fuzzer past the
// record checks and into the frame headers.
//
// hostName() and description() are left out: they ask the resolver, which would send every
// fuzzed address to the network.
#include "FuzzRecord.h"
#include "QVL_CaptureRecord.h"
#include "QVL_FragmentReassembly.h"
#include "QVL_SipScreen.h"
#include "QVL_SnifferPacket.h"
#include "QVL_SnifferTreeNode.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

bool inside(const QVL_SnifferPacket &packet, const uchar *at, qsizetype width) {
    const uchar *begin = packet.packet();
    return at >= begin && at + width <= begin + packet.p_len();
}

void walk(const QVL_SnifferTreeNode &node, qsizetype &characters) {
    characters += node.name().size() + node.value().size();
    for (quint64 i = 0; i < node.childCount(); ++i) {
        const QVL_SnifferTreeNode *child = node.childAtIndex(i);
        check(child != nullptr && child->parent() == &node);
        walk(*child, characters);
    }
}

// Kept from input to input, as a capture thread keeps it from frame to frame: pieces of one input's
// datagram may complete another's. It holds a bounded amount whatever comes.
QVL_FragmentReassembly reassembly;

void exercise(const uint8_t *record, size_t size, int depth = 0) {
    if (const auto header = QVL_CaptureRecordHeader::read(record, qsizetype(size)))
        (void)capture_record::isPossible(header->hdrlen, header->caplen);

    const bool screened =
        QVL_SipScreen::mayCarrySipDatagram(reinterpret_cast<const char *>(record), qsizetype(size));
    const auto packet = QVL_SnifferPacket::packetWithBytes(record, qsizetype(size));
    if (!packet)
        return;

    check(packet->p_len() > 0 && packet->h_bpf() == packet->packet());
    check(inside(*packet, packet->h_eth(), QVL_SnifferPacket::etherHeaderSize));
    if (packet->h_ip())
        check(inside(*packet, packet->h_ip(), QVL_SnifferPacket::ipHeaderSize));
    if (packet->h_ip6())
        check(inside(*packet, packet->h_ip6(), QVL_SnifferPacket::ip6HeaderSize));
    check(!(packet->h_ip() && packet->h_ip6()));
    check(packet->isIP() || (!packet->h_tcp() && !packet->h_udp() && !packet->h_icmp()));
    check(packet->vlanTagCount() >= 0 && packet->vlanTagCount() <= QVL_SnifferPacket::maximumVlanTags);
    check((QVL_SnifferPacket::problemText(packet->problem()) == nullptr) ==
          (packet->problem() == QVL_SnifferPacket::Problem::none));
    const auto piece = packet->fragment();
    if (piece) {
        check(packet->isIP() && piece->length >= 0);
        if (piece->length > 0)
            check(inside(*packet, piece->bytes, piece->length));
    }
    if (packet->h_tcp())
        check(inside(*packet, packet->h_tcp(), QVL_SnifferPacket::tcpHeaderSize));
    if (packet->h_udp())
        check(inside(*packet, packet->h_udp(), QVL_SnifferPacket::udpHeaderSize));
    if (packet->h_icmp())
        check(inside(*packet, packet->h_icmp(), QVL_SnifferPacket::icmpHeaderSize));
    if (packet->d_len() > 0)
        check(inside(*packet, packet->data(), packet->d_len()));

    qsizetype characters = 0;
    for (bool destination : {false, true}) {
        characters += packet->hostMAC(destination).size();
        characters += packet->hostAddr(destination).size();
        characters += packet->hostPort(destination).size();
    }
    characters += packet->source().size() + packet->destination().size();
    characters += packet->transport().size() + packet->protocol().size();
    characters += packet->time(true).size() + packet->time(false).size();
    if (const auto text = packet->contentString())
        characters += text->size();
    characters += packet->index() & 1;

    QVL_SnifferTreeNode root;
    const auto payload = packet->content(root);
    check(payload.has_value() == (packet->d_len() > 0));
    walk(root, characters);
    check(characters >= 0);

    // The raw-byte screen never turns away what decoding reads as a SIP datagram.
    if (!piece && packet->transport().startsWith(QLatin1String("UDP"))) {
        if (const auto text = packet->contentString();
            text && text->contains(QLatin1String("SIP/2"), Qt::CaseInsensitive))
            check(screened);
    }
    if (piece) {
        check(screened || piece->protocol != 17);
        if (const auto whole = reassembly.add(*packet)) {
            // A datagram put together is a packet of its own, never a fragment again.
            const auto datagram = QVL_SnifferPacket::packetWithBytes(whole->constData(), whole->size());
            check(datagram && !datagram->fragment() &&
                  datagram->transport().startsWith(QLatin1String("UDP")));
            if (depth == 0)
                exercise(reinterpret_cast<const uint8_t *>(whole->constData()), size_t(whole->size()), 1);
        }
        check(reassembly.datagramsInFlight() <= QVL_FragmentReassembly::maximumDatagrams);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
    if (size == 0)
        return 0;
    const bool wholeRecord = input[0] & 1;
    ++input;
    --size;
    if (wholeRecord) {
        exercise(input, size);
        return 0;
    }

    // Frame mode: the next two bytes pick the wire length, the rest is the frame.
    if (size < 2)
        return 0;
    const quint32 wire = FuzzRecord::wireLength(quint32(input[0] | (input[1] << 8)));
    const std::vector<uint8_t> record = FuzzRecord::framed(input + 2, size - 2, wire);
    exercise(record.data(), record.size());
    return 0;
}
