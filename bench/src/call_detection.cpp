// How many packet texts per second the call detector handles, by kind of text: non-SIP UDP
// texts (the bulk of any capture), SIP texts that are no INVITE, INVITE retransmissions (read
// in full, not announced) and INVITEs of new calls (announced). The announcement's D-Bus calls
// are left out: the session bus points at a socket that does not exist, so they return at once.
// Each figure is the median of five rounds of about half a second. An argument limits the run to
// the cases whose name contains it.
#include "AppController.h"
#include "QVL_Preferences.h"
#include "QVL_UserDefaults.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

QString latin1Payload(int size, int seed) {
    QString text(size, Qt::Uninitialized);
    quint32 state = 2463534242u + quint32(seed);
    for (int i = 0; i < size; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        text[i] = QChar(char16_t(1 + state % 255));
    }
    return text;
}

QString summary(const QString &transport) {
    return transport + QStringLiteral(" packet (192.168.1.20:5060 (sip) \u2192 192.168.1.10:5060 (sip))\n\n");
}

QString invite(const QString &callID) {
    return summary(QStringLiteral("UDP/IP")) +
           QStringLiteral(
               "INVITE sip:100@192.168.1.10 SIP/2.0\r\n"
               "Via: SIP/2.0/UDP 192.168.1.20:5060;branch=z9hG4bK776asdhds;rport\r\n"
               "Max-Forwards: 70\r\n"
               "To: <sip:100@192.168.1.10>\r\n"
               "From: \"Alice Smith\" <sip:95551234567@pbx.example.com>;tag=1928301774\r\n"
               "Call-ID: %1\r\n"
               "CSeq: 314159 INVITE\r\n"
               "Contact: <sip:95551234567@192.168.1.20:5060>\r\n"
               "Allow: INVITE, ACK, CANCEL, OPTIONS, BYE, REFER, NOTIFY, MESSAGE, SUBSCRIBE, INFO\r\n"
               "User-Agent: Bench Phone 1.0\r\n"
               "Content-Type: application/sdp\r\n"
               "Content-Length: 212\r\n"
               "\r\n"
               "v=0\r\n"
               "o=alice 2890844526 2890844526 IN IP4 192.168.1.20\r\n"
               "s=-\r\n"
               "c=IN IP4 192.168.1.20\r\n"
               "t=0 0\r\n"
               "m=audio 49170 RTP/AVP 0 8 101\r\n"
               "a=rtpmap:0 PCMU/8000\r\n"
               "a=rtpmap:8 PCMA/8000\r\n"
               "a=rtpmap:101 telephone-event/8000\r\n")
               .arg(callID);
}

// Packets per second over rounds of about half a second each; the median of five.
double rate(const std::function<void(qint64)> &handle) {
    std::vector<double> rates;
    for (int round = 0; round < 5; ++round) {
        QElapsedTimer timer;
        timer.start();
        qint64 handled = 0;
        while (timer.nsecsElapsed() < 500'000'000) {
            for (int i = 0; i < 64; ++i)
                handle(handled++);
        }
        rates.push_back(double(handled) * 1e9 / double(timer.nsecsElapsed()));
    }
    std::sort(rates.begin(), rates.end());
    return rates[rates.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
    QTemporaryDir config;
    if (!config.isValid())
        return 1;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/talvenna-bench-bus");
    QCoreApplication app(argc, argv);
    AppController::initialize();
    QVL_Preferences::writeText(QVL_Preferences::Key::stripPrefix, QStringLiteral("9"));
    QVL_Preferences::writeText(QVL_Preferences::Key::addPrefix, QStringLiteral("1"));
    QVL_Preferences::writeBool(QVL_Preferences::Key::formatPhoneNumbers, true);

    AppController controller;

    QStringList rtp, dns, large;
    for (int i = 0; i < 16; ++i) {
        rtp.append(summary(QStringLiteral("UDP/IP")) + latin1Payload(172, i));
        large.append(summary(QStringLiteral("UDP/IP")) + latin1Payload(1400, i));
        dns.append(summary(QStringLiteral("UDP/IP")) +
                   QStringLiteral("\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00"
                                  "\x03www\x07"
                                  "example\x03"
                                  "com"));
    }
    const QString tcp = summary(QStringLiteral("TCP/IP")) + latin1Payload(1400, 99);
    const QString ok =
        summary(QStringLiteral("UDP/IP")) + QStringLiteral("SIP/2.0 200 OK\r\n") + invite("x").mid(200);
    const QString retransmitted = invite(QStringLiteral("a84b4c76e66710@pc33.example.com"));
    QStringList fresh;
    for (int i = 0; i < 4096; ++i)
        fresh.append(invite(QStringLiteral("call-%1@pc33.example.com").arg(i)));

    struct Case {
        const char *name;
        std::function<void(qint64)> handle;
    };
    const std::vector<Case> cases{
        {"non-SIP UDP, 172-byte payload (RTP)", [&](qint64 i) { controller.parsePacketString(rtp[i % 16]); }},
        {"non-SIP UDP, 33-byte payload (DNS)", [&](qint64 i) { controller.parsePacketString(dns[i % 16]); }},
        {"non-SIP UDP, 1400-byte payload", [&](qint64 i) { controller.parsePacketString(large[i % 16]); }},
        {"TCP, 1400-byte payload", [&](qint64) { controller.parsePacketString(tcp); }},
        {"SIP response (200 OK)", [&](qint64) { controller.parsePacketString(ok); }},
        {"INVITE retransmission (not announced)",
         [&](qint64) { controller.parsePacketString(retransmitted); }},
        {"INVITE of a new call (announced, formatted)",
         [&](qint64 i) { controller.parsePacketString(fresh[i % fresh.size()]); }},
    };

    std::printf("call detection, packet texts per second (median of 5 rounds; D-Bus calls excluded)\n");
    std::printf("INVITE text: %lld characters\n", static_cast<long long>(retransmitted.size()));
    // An argument picks the cases whose name holds it, for profiling one kind of text.
    const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    for (const Case &c : cases)
        if (only.isEmpty() || QString::fromLatin1(c.name).contains(only))
            std::printf("  %-46s %12.0f /s\n", c.name, rate(c.handle));
    return 0;
}
