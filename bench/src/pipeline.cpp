// Helpers of bench/pipeline:
//   bench_pipeline generate FILE FRAMES   writes a pcap of FRAMES Ethernet frames: 1 % SIP INVITEs
//                                         with distinct Call-IDs and numbers, 200-byte RTP-like UDP,
//                                         some TCP and ARP; prints the number of INVITEs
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

#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include <unistd.h>

namespace {

void put16(std::vector<unsigned char> &b, size_t at, unsigned v) {
    b[at] = (unsigned char)(v >> 8);
    b[at + 1] = (unsigned char)v;
}

unsigned ipChecksum(const unsigned char *h) {
    unsigned sum = 0;
    for (int i = 0; i < 20; i += 2)
        sum += (h[i] << 8) | h[i + 1];
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return ~sum & 0xFFFF;
}

// An Ethernet/IPv4 frame around a transport header and payload.
std::vector<unsigned char> ipFrame(int protocol, const std::vector<unsigned char> &transport, unsigned src,
                                   unsigned dst) {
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

std::vector<unsigned char> udp(unsigned sport, unsigned dport, const std::string &payload) {
    std::vector<unsigned char> u(8);
    put16(u, 0, sport);
    put16(u, 2, dport);
    put16(u, 4, unsigned(8 + payload.size()));
    u.resize(8 + payload.size());
    std::memcpy(u.data() + 8, payload.data(), payload.size());
    return u;
}

int generate(const char *path, long frames) {
    FILE *out = std::fopen(path, "wb");
    if (!out)
        return 1;
    const unsigned header[6] = {0xa1b2c3d4u, 0x00040002u, 0, 0, 65535, 1};
    std::fwrite(header, 4, 6, out);
    const unsigned a = 0x0AE73301, b = 0x0AE73302; // 10.231.51.1, .2
    std::string rtp(172, '\0');
    rtp[0] = char(0x80);
    long invites = 0;
    for (long n = 0; n < frames; ++n) {
        std::vector<unsigned char> frame;
        if (n % 100 == 50) {
            const std::string number = std::to_string(4930200000L + invites);
            const std::string sip =
                "INVITE sip:100@10.231.51.1 SIP/2.0\r\nVia: SIP/2.0/UDP 10.231.51.2:5062;branch=z9hG4bK" +
                std::to_string(n) + "\r\nFrom: \"Bench " + std::to_string(invites) + "\" <sip:" + number +
                "@10.231.51.2>;tag=" + std::to_string(n) +
                "\r\nTo: <sip:100@10.231.51.1>\r\nCall-ID: bench-" + std::to_string(invites) +
                "@10.231.51.2\r\nCSeq: 1 INVITE\r\nContact: <sip:" + number +
                "@10.231.51.2:5062>\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
            frame = ipFrame(17, udp(5062, 5060, sip), b, a);
            ++invites;
        } else if (n % 100 == 7 || n % 100 == 77) {
            std::vector<unsigned char> tcp(20 + 100, 'T');
            put16(tcp, 0, 443);
            put16(tcp, 2, 50000);
            tcp[12] = 5 << 4;
            tcp[13] = 0x18;
            frame = ipFrame(6, tcp, a, b);
        } else if (n % 200 == 33) {
            frame.assign(42, 0);
            std::memset(frame.data(), 0xFF, 6);
            frame[12] = 0x08;
            frame[13] = 0x06;
        } else {
            rtp[2] = char(n >> 8);
            rtp[3] = char(n);
            frame = ipFrame(17, udp(40000, 40002, rtp), a, b);
        }
        const unsigned record[4] = {unsigned(1700000000 + n / 50000), unsigned((n % 50000) * 20),
                                    unsigned(frame.size()), unsigned(frame.size())};
        std::fwrite(record, 4, 4, out);
        std::fwrite(frame.data(), 1, frame.size(), out);
    }
    std::fclose(out);
    std::printf("%ld\n", invites);
    return 0;
}

int termPipe[2];

} // namespace

class Companion final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.talvenna.Talvenna")
public:
    explicit Companion(FILE *out)
        : m_out(out) {}
public slots:
    void CallDetected(const QString &number, const QString &, const QString &) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        std::fprintf(m_out, "%lld %s\n", (long long)now.tv_sec * 1000000 + now.tv_nsec / 1000,
                     qPrintable(number));
    }

private:
    FILE *m_out;
};

int main(int argc, char **argv) {
    if (argc == 4 && std::strcmp(argv[1], "generate") == 0)
        return generate(argv[2], std::atol(argv[3]));
    if (argc != 3 || std::strcmp(argv[1], "companion") != 0) {
        std::fputs("usage: bench_pipeline generate FILE FRAMES | companion OUT\n", stderr);
        return 2;
    }
    QCoreApplication app(argc, argv);
    FILE *out = std::fopen(argv[2], "w");
    if (!out)
        return 1;
    std::setvbuf(out, nullptr, _IOLBF, 0);
    Companion companion(out);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject(QStringLiteral("/org/talvenna/Talvenna"), &companion,
                            QDBusConnection::ExportAllSlots) ||
        !bus.registerService(QStringLiteral("org.talvenna.Talvenna"))) {
        std::fputs("companion: cannot register on the session bus\n", stderr);
        return 1;
    }
    if (::pipe(termPipe) != 0)
        return 1;
    ::signal(SIGTERM, [](int) { [[maybe_unused]] auto n = ::write(termPipe[1], "x", 1); });
    QSocketNotifier notifier(termPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    std::fputs("ready\n", stderr);
    return QCoreApplication::exec();
}

#include "pipeline.moc"
