// Decoding speed on a realistic mix of capture records: SIP INVITEs over UDP, 200-byte RTP-like
// UDP datagrams, TCP segments (data and bare acknowledgements) and ARP, framed as the capture
// helper frames them. Measures what the capture thread does with every record (construction,
// then transport, source, destination and the payload text) against the floor of only copying
// each record, and prints both rates and their ratio.
#include "QVL_CaptureRecord.h"
#include "QVL_SnifferPacket.h"

#include "../../tests/decode/RecordFraming.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

using namespace RecordFraming;

namespace {

// Joins the records into one contiguous buffer that walk can step through by length alone. The
// pattern repeats every 20 records, so the 20,000 that main asks for hold 1,000 INVITEs, 14,000
// RTP-like datagrams, 2,000 TCP data segments, 2,000 acknowledgements and 1,000 ARP frames.
QByteArray buildStream(int records) {
    const QByteArray invite =
        "INVITE sip:100@192.168.1.1 SIP/2.0\r\n"
        "Via: SIP/2.0/UDP 192.168.1.20:5060;branch=z9hG4bK776asdhds\r\n"
        "Max-Forwards: 70\r\n"
        "To: <sip:100@192.168.1.1>\r\n"
        "From: \"Alice\" <sip:200@192.168.1.20>;tag=1928301774\r\n"
        "Call-ID: a84b4c76e66710@192.168.1.20\r\n"
        "CSeq: 314159 INVITE\r\n"
        "Contact: <sip:200@192.168.1.20:5060>\r\n"
        "Content-Type: application/sdp\r\n"
        "Content-Length: 142\r\n\r\n"
        "v=0\r\no=alice 2890844526 2890844526 IN IP4 192.168.1.20\r\ns=-\r\n"
        "c=IN IP4 192.168.1.20\r\nt=0 0\r\nm=audio 49170 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
    QByteArray rtp(200, '\0');
    // 37 is odd, so the values do not repeat within 256 bytes: the 200 bytes are all different,
    // starting 11, 48, 85.
    for (int i = 0; i < rtp.size(); ++i)
        rtp[i] = char((i * 37 + 11) & 0xFF);
    const QByteArray http =
        QByteArray("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n") + QByteArray(400, 'h');

    IPv4 ipUdp;
    IPv4 ipTcp;
    ipTcp.protocol = 6;
    TCP data;
    // The bare acknowledgement: flag 0x10 is ACK alone, and the segment is framed below with an
    // empty payload.
    TCP ack;
    ack.source = 51000;
    ack.destination = 443;
    ack.flags = 0x10;
    const QByteArray arp = QByteArray::fromHex("000108000604000100163e0a0b0cc0a80114000000000000c0a80101");

    // The order matters, since pattern picks frames by index: 0 is the INVITE, 1 RTP, 2 TCP data,
    // 3 the acknowledgement, 4 ARP. Each is built once and only its record header differs between
    // uses.
    const QByteArray frames[] = {
        onWire(ethernet(0x0800, ipv4(ipUdp, udp(5060, 5060, invite)))),
        onWire(ethernet(0x0800, ipv4(ipUdp, udp(16384, 16386, rtp)))),
        onWire(ethernet(0x0800, ipv4(ipTcp, tcp(data, http)))),
        onWire(ethernet(0x0800, ipv4(ipTcp, tcp(ack, {})))),
        onWire(ethernet(0x0806, arp, QByteArray(6, '\xff'))),
    };
    // Per 20 records: 1 INVITE, 14 RTP, 2 TCP data, 2 acknowledgements, 1 ARP.
    static const int pattern[20] = {0, 1, 1, 1, 2, 1, 1, 3, 1, 1, 4, 1, 1, 2, 1, 1, 3, 1, 1, 1};
    QByteArray stream;
    // Timestamps keep rising: record 999 gets second 1400000000 and fraction 49950, record 1000
    // second 1400000001 and fraction 50000. The fraction wraps to 0 at record 20,000, where the
    // second steps as well.
    for (int i = 0; i < records; ++i)
        stream +=
            record(frames[pattern[i % 20]], RecordHeader().at(1400000000 + i / 1000, (i * 50) % 1000000));
    return stream;
}

// Walks the stream as the capture thread does and hands each record to `each`.
template <typename Each> qint64 walk(const QByteArray &stream, Each each) {
    const char *at = stream.constData();
    qsizetype left = stream.size();
    qint64 count = 0;
    while (const auto header = QVL_CaptureRecordHeader::read(at, left)) {
        const qint64 length = header->totalLength();
        // A record that claims more bytes than remain ends the walk uncounted. The check also
        // comes before the narrowing cast, so the length fits qsizetype.
        if (length > left)
            break;
        each(at, qsizetype(length));
        at += length;
        left -= qsizetype(length);
        ++count;
    }
    return count;
}

// Keeps the fastest round, because other load on the machine can only slow a round down. The pass
// returns how many packets it handled; with no rounds the result is 0.
template <typename Pass> double bestRate(int rounds, Pass pass) {
    double best = 0;
    for (int round = 0; round < rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        const qint64 packets = pass();
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        best = std::max(best, double(packets) / elapsed.count());
    }
    return best;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const int records = 20000;
    const int passes = 10;
    const int rounds = 5;
    // Built once, outside the timed rounds, and both measurements walk these same bytes.
    const QByteArray stream = buildStream(records);
    QVL_SnifferPacket::initialize();

    // Both passes add their results here and the total is printed at the end, so the compiler
    // cannot discard the work being timed.
    qint64 sink = 0;
    // A round walks the stream ten times, 200,000 records in all.
    const double decoded = bestRate(rounds, [&] {
        qint64 packets = 0;
        for (int pass = 0; pass < passes; ++pass) {
            packets += walk(stream, [&](const char *record, qsizetype length) {
                const auto packet = QVL_SnifferPacket::packetWithBytes(record, length);
                // This leaves only the callback; walk still counts the record.
                if (!packet)
                    return;
                sink += packet->transport().size() + packet->source().size() + packet->destination().size();
                if (const auto text = packet->contentString())
                    sink += text->size();
            });
        }
        return packets;
    });

    const double copied = bestRate(rounds, [&] {
        qint64 packets = 0;
        for (int pass = 0; pass < passes; ++pass) {
            packets += walk(stream, [&](const char *record, qsizetype length) {
                const auto header = QVL_CaptureRecordHeader::read(record, length);
                // The header length is widened first, so the sum is computed in size_t.
                const size_t size = size_t(header->hdrlen) + header->caplen;
                std::unique_ptr<uchar[]> copy(new (std::nothrow) uchar[size]);
                std::memcpy(copy.get(), record, size);
                // Keep the copy observable so that the compiler cannot drop it.
                sink += copy[size - 1];
            });
        }
        return packets;
    });

    std::printf("decode: %d records per pass (1 INVITE, 14 RTP, 2 TCP data, 2 TCP ack, 1 ARP in 20), "
                "%zd bytes\n",
                records, size_t(stream.size()));
    std::printf("decode: construction + transport/source/destination/contentString: %.0f packets/s\n",
                decoded);
    std::printf("decode: record copy only (floor):                                   %.0f packets/s\n",
                copied);
    // Above 1 means decoding is slower than copying: 10 million copies against 2 million decodes a
    // second prints 5.0.
    std::printf("decode: ratio floor/decode: %.1f\n", copied / decoded);
    // Goes to stderr to keep the figures on stdout free of it.
    std::fprintf(stderr, "(checksum %lld)\n", static_cast<long long>(sink));
    return 0;
}
