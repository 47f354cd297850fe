// Helpers of bench/pipeline:
//   bench_pipeline generate FILE FRAMES   writes a pcap of FRAMES Ethernet frames: 1 % SIP INVITEs
//                                         with distinct Call-IDs and numbers, 200-byte RTP-like UDP,
//                                         some TCP and ARP; prints the number of INVITEs
//   bench_pipeline generate-sip FILE FRAMES
//                                         the worst case: every frame a SIP datagram (1 % INVITEs
//                                         with distinct Call-IDs, the rest 200 OK responses)
//   bench_pipeline blast ADDRESS RATE FRAMES [rtp-only]
//                                         sends FRAMES UDP datagrams to ADDRESS at RATE a second:
//                                         1 % SIP INVITEs to port 5060 with distinct Call-IDs and
//                                         numbers (none with rtp-only), the rest 172-byte RTP-like
//                                         payloads to port 40000; prints the number of INVITEs
//   bench_pipeline companion OUT          owns org.talvenna.Talvenna on the session bus and appends
//                                         "<receive time in µs since the epoch> <number>" to OUT for
//                                         every CallDetected, until SIGTERM
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDateTime>
#include <QFile>
#include <QObject>
#include <QSocketNotifier>
#include <QStringList>
#include <QVariantMap>

#include "frames.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Builds each frame from its index n alone, so the same arguments give the same mix. In every 200
// frames of the plain mode, 2 are INVITEs, 4 are TCP, 1 is ARP and the rest are RTP-like. The
// order of the tests matters: allSip is tested after the INVITE slot and before the others, so it
// replaces everything except the INVITEs.
int generate(const char *path, long frames, bool allSip) {
    PcapWriter out(path);
    if (!out.isOpen())
        return 1;
    const unsigned a = 0x0AE73301, b = 0x0AE73302; // 10.231.51.1, .2
    std::string rtp(172, '\0');
    // 0x80 sets RTP version 2 with no padding, extension or contributing sources. The other header
    // bytes stay zero except the sequence number, which is filled in for each frame.
    rtp[0] = char(0x80);
    long invites = 0;
    for (long n = 0; n < frames; ++n) {
        std::vector<unsigned char> frame;
        // The INVITE falls in the middle of each hundred, so a run of 50 frames has none and a run
        // of 51 has one.
        if (n % 100 == 50) {
            const std::string sip =
                inviteText("10.231.51.1", "10.231.51.2", std::to_string(4930200000L + invites), "Bench",
                           "bench", invites, n);
            frame = ipFrame(17, udp(5062, 5060, sip), b, a);
            ++invites;
        } else if (allSip) {
            // The branch, the To tag and the Call-ID all carry n, so no two responses belong to
            // the same call.
            const std::string sip =
                "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 10.231.51.2:5062;branch=z9hG4bK" + std::to_string(n) +
                "\r\nFrom: <sip:100@10.231.51.1>;tag=1\r\nTo: <sip:4930@10.231.51.2>;tag=" +
                std::to_string(n) + "\r\nCall-ID: bench-r" + std::to_string(n) +
                "@10.231.51.2\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n";
            frame = ipFrame(17, udp(5060, 5062, sip), a, b);
        } else if (n % 100 == 7 || n % 100 == 77) {
            // A 20-byte TCP header followed by 100 bytes of payload. Header fields not set below
            // keep the fill byte.
            std::vector<unsigned char> tcp(20 + 100, 'T');
            put16(tcp, 0, 443);
            put16(tcp, 2, 50000);
            // The upper four bits hold the header length in 32-bit words: 5 words are 20 bytes, so
            // the payload starts right after the header.
            tcp[12] = 5 << 4;
            // The flags PSH and ACK, as on a data segment of an open connection.
            tcp[13] = 0x18;
            frame = ipFrame(6, tcp, a, b);
        } else if (n % 200 == 33) {
            frame = arpFrame();
        } else {
            // The RTP sequence number, high byte first: n = 300 gives 1 and 44. It wraps after
            // 65535 and skips the values of frames that were not RTP.
            rtp[2] = char(n >> 8);
            rtp[3] = char(n);
            frame = ipFrame(17, udp(40000, 40002, rtp), a, b);
        }
        out.write(n, frame);
    }
    std::printf("%ld\n", invites);
    return 0;
}

// The monotonic clock does not jump when the wall clock is set, which the pacing in blast depends
// on.
double monotonicSeconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

int blast(const char *address, double rate, long frames, bool withInvites) {
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sip{};
    sip.sin_family = AF_INET;
    sip.sin_port = htons(5060);
    // inet_pton takes only a dotted IPv4 address, so a host name ends here. A rate that atof could
    // not read arrives as 0 and is refused too, because the pacing divides by it.
    if (s < 0 || ::inet_pton(AF_INET, address, &sip.sin_addr) != 1 || rate <= 0)
        return 1;
    // Copied only after inet_pton has filled in the address, so the two destinations differ in
    // nothing but the port.
    sockaddr_in rtp = sip;
    rtp.sin_port = htons(40000);
    constexpr int batch = 32;
    // sendmmsg reads the texts after the whole batch is built, so each slot needs a buffer of its
    // own; the RTP-like messages can share one payload. Being static keeps these 48,000 bytes off
    // the stack.
    static char texts[batch][1500];
    mmsghdr messages[batch];
    iovec pieces[batch];
    char payload[172];
    std::memset(payload, 0x55, sizeof payload);
    payload[0] = char(0x80);
    long sent = 0, invites = 0;
    const double start = monotonicSeconds();
    while (sent < frames) {
        int k = 0;
        for (; k < batch && sent + k < frames; ++k) {
            // Numbered from what has been sent so far, so a batch that was accepted only in part
            // continues with its first unsent datagram.
            const long n = sent + k;
            std::memset(&messages[k], 0, sizeof messages[k]);
            if (withInvites && n % 100 == 50) {
                const int length = std::snprintf(
                    texts[k], sizeof texts[k],
                    "INVITE sip:100@%s SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.2:5062;branch=z9hG4bK%ld\r\n"
                    "From: \"Blast %ld\" <sip:49%08ld@10.0.0.2>;tag=%ld\r\nTo: <sip:100@%s>\r\n"
                    "Call-ID: blast-%ld@10.0.0.2\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n",
                    address, n, n, n, n, address, n);
                pieces[k] = {texts[k], std::size_t(length)};
                messages[k].msg_hdr.msg_name = &sip;
                ++invites;
            } else {
                pieces[k] = {payload, sizeof payload};
                messages[k].msg_hdr.msg_name = &rtp;
            }
            messages[k].msg_hdr.msg_namelen = sizeof sip;
            messages[k].msg_hdr.msg_iov = &pieces[k];
            messages[k].msg_hdr.msg_iovlen = 1;
        }
        const int n = ::sendmmsg(s, messages, unsigned(k), 0);
        if (n > 0)
            sent += n;
        // Paced against the clock from the start, so that short sleeps do not add up to a slower rate.
        const double due = start + double(sent) / rate;
        // Sleeps for 80 % of the remaining time and spins through the last 0.2 ms, since a sleep
        // may overrun. At 10,000 a second the first 32 datagrams are due after 3.2 ms: sleeps of
        // about 2.56 and 0.51 ms, then a short spin.
        for (double now = monotonicSeconds(); now < due; now = monotonicSeconds()) {
            if (due - now > 0.0002) {
                const timespec pause{0, long((due - now) * 0.8e9)};
                nanosleep(&pause, nullptr);
            }
        }
    }
    const double took = monotonicSeconds() - start;
    // The report goes to stderr, so that stdout holds only the count for a calling script.
    std::fprintf(stderr, "blast: %ld frames (%ld INVITEs) in %.3f s, %.0f a second\n", sent, invites, took,
                 double(sent) / took);
    std::printf("%ld\n", invites);
    return 0;
}

// Global because a signal handler takes no context. The handler only writes a byte, which is
// allowed in a signal, and the event loop does the actual quitting.
int termPipe[2];

} // namespace

class Companion final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.talvenna.Talvenna")
public:
    explicit Companion(FILE *out)
        : m_out(out) {}
public slots:
    // The three string parameters form the D-Bus signature callers must match, so the unused ones
    // have to stay.
    void CallDetected(const QString &number, const QString &, const QString &) {
        timespec now{};
        // Wall-clock time, so that another process can compare it with its own timestamps.
        clock_gettime(CLOCK_REALTIME, &now);
        std::fprintf(m_out, "%lld %s\n", (long long)now.tv_sec * 1000000 + now.tv_nsec / 1000,
                     qPrintable(number));
    }

private:
    FILE *m_out;
};

// The desktop's notification server, as a desktop has one: a line per bubble it is sent.
class Bubbles final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    explicit Bubbles(FILE *out)
        : m_out(out) {}
public slots:
    uint Notify(const QString &, uint, const QString &, const QString &summary, const QString &,
                const QStringList &, const QVariantMap &, int) {
        std::fprintf(m_out, "%s\n", qPrintable(summary));
        // Incremented before it is returned, so the first id is 1; in the notification protocol 0
        // means no notification.
        return ++m_id;
    }

private:
    FILE *m_out;
    uint m_id = 0;
};

int main(int argc, char **argv) {
    if (argc == 4 && std::strcmp(argv[1], "generate") == 0)
        return generate(argv[2], std::atol(argv[3]), false);
    if (argc == 4 && std::strcmp(argv[1], "generate-sip") == 0)
        return generate(argv[2], std::atol(argv[3]), true);
    // A sixth argument other than rtp-only matches no mode and ends at the usage text.
    if ((argc == 5 || (argc == 6 && std::strcmp(argv[5], "rtp-only") == 0)) &&
        std::strcmp(argv[1], "blast") == 0)
        return blast(argv[2], std::atof(argv[3]), std::atol(argv[4]), argc == 5);
    if (argc != 4 || std::strcmp(argv[1], "companion") != 0) {
        std::fputs("usage: bench_pipeline generate|generate-sip FILE FRAMES | blast ADDRESS RATE FRAMES "
                   "[rtp-only] | "
                   "companion CALLS-OUT BUBBLES-OUT\n",
                   stderr);
        return 2;
    }
    QCoreApplication app(argc, argv);
    FILE *out = std::fopen(argv[2], "w");
    FILE *bubblesOut = std::fopen(argv[3], "w");
    if (!out || !bubblesOut)
        return 1;
    // Files are fully buffered by default. Line buffering lets a reader see each entry as it
    // arrives, and it must be set before the first write.
    std::setvbuf(out, nullptr, _IOLBF, 0);
    std::setvbuf(bubblesOut, nullptr, _IOLBF, 0);
    Companion companion(out);
    Bubbles bubbles(bubblesOut);
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Each object is registered before its name, so a client that sees the name finds the object
    // there. A name already owned by another process makes the chain fail.
    if (!bus.registerObject(QStringLiteral("/org/talvenna/Talvenna"), &companion,
                            QDBusConnection::ExportAllSlots) ||
        !bus.registerService(QStringLiteral("org.talvenna.Talvenna")) ||
        !bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &bubbles,
                            QDBusConnection::ExportAllSlots) ||
        !bus.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
        std::fputs("companion: cannot register on the session bus\n", stderr);
        return 1;
    }
    if (::pipe(termPipe) != 0)
        return 1;
    ::signal(SIGTERM, [](int) { [[maybe_unused]] auto n = ::write(termPipe[1], "x", 1); });
    QSocketNotifier notifier(termPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    // Printed once both names and the SIGTERM handler are in place, so a script can wait for it
    // before sending calls.
    std::fputs("ready\n", stderr);
    return QCoreApplication::exec();
}

#include "pipeline.moc"
