// bench/packet_tables: a saved capture read through the window with the packet tables on.
//
//   bench_packet_tables HELPER FILE [BROWSE [LIMIT]]
//   bench_packet_tables generate FILE FRAMES CALLS
//
// Builds the whole window (QT_QPA_PLATFORM=offscreen or a display), opens the "Packets" tab, reads
// FILE through the capture helper HELPER as `--read` does, and while the packets arrive keeps a busy
// conversation on show (BROWSE 1, the default: the first transport and its first conversation are
// chosen as soon as they exist, so the packet table grows with the capture). Prints, one per line,
// "name value": frames, seconds, frames per second, resident memory when 100,000 frames and when
// every frame had reached the tables, the main thread's longest stall (the greatest lateness of
// a 5 ms timer while packets arrive), and the kept and dropped counts. LIMIT is the packet tables'
// limit (the preference; 0 keeps none, as with the tables off).
//
// `generate` writes an office's traffic: FRAMES frames over some 3,000 conversations (RTP between
// 40 pairs of phones, DNS-like and web-like traffic from 2,000 ports, ARP), with CALLS INVITEs
// spread through it; prints the number of INVITEs.
#include "frames.h"

#include "AppController.h"
#include "MainWindow.h"
#include "PacketBrowser.h"
#include "QVL_PacketTables.h"
#include "QVL_Preferences.h"
#include "QVL_Sniffer.h"
#include "UserInterface.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace {

// Resident memory in KiB.
long residentKiB() {
    long pages = 0;
    long resident = 0;
    FILE *statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr)
        return -1;
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
        resident = -1;
    std::fclose(statm);
    return resident < 0 ? -1 : resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

int generate(const char *path, long frames, long calls) {
    PcapWriter out(path);
    if (!out.isOpen())
        return 1;
    const unsigned pbx = 0x0AE73401; // 10.231.52.1
    std::string rtp(172, '\0');
    rtp[0] = char(0x80);
    const long every = calls > 0 ? std::max(1L, frames / calls) : 0;
    long invites = 0;
    for (long n = 0; n < frames; ++n) {
        std::vector<unsigned char> frame;
        const unsigned phone = 0x0AE73464 + unsigned(n % 40); // 10.231.52.100 onwards
        if (every > 0 && n % every == every / 2 && invites < calls) {
            const std::string sip =
                inviteText("10.231.52.1", "10.231.52.2", std::to_string(4930300000L + invites), "Office",
                           "office", invites, n);
            frame = ipFrame(17, udp(5062, 5060, sip), 0x0AE73402, pbx);
            ++invites;
        } else if (n % 10 < 6) {
            // RTP both ways between 40 phones and the PBX, one port pair each.
            rtp[2] = char(n >> 8);
            rtp[3] = char(n);
            const unsigned port = 40000 + unsigned(n % 40) * 2;
            frame = n % 2 ? ipFrame(17, udp(port, port + 10000, rtp), phone, pbx)
                          : ipFrame(17, udp(port + 10000, port, rtp), pbx, phone);
        } else if (n % 10 < 8) {
            // Look-ups from 2,000 ports to a name server.
            frame = ipFrame(17, udp(30000 + unsigned(n % 2000), 53, std::string(40, 'q')), phone, 0x0AE73405);
        } else if (n % 200 == 9) {
            frame = arpFrame();
        } else {
            // Web traffic from 1,000 ports.
            std::vector<unsigned char> tcp(20 + 400, 'w');
            put16(tcp, 0, 50000 + unsigned(n % 1000));
            put16(tcp, 2, 443);
            tcp[12] = 5 << 4;
            tcp[13] = 0x18;
            frame = ipFrame(6, tcp, phone, 0x0AE73406);
        }
        out.write(n, frame);
    }
    std::printf("%ld\n", invites);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 5 && std::strcmp(argv[1], "generate") == 0)
        return generate(argv[2], std::atol(argv[3]), std::atol(argv[4]));
    if (argc < 3) {
        std::fputs("usage: bench_packet_tables HELPER FILE [BROWSE [LIMIT]] | generate FILE FRAMES CALLS\n",
                   stderr);
        return 2;
    }
    const QString helper = QString::fromLocal8Bit(argv[1]);
    const QString file = QString::fromLocal8Bit(argv[2]);
    const bool browse = argc < 4 || std::atoi(argv[3]) != 0;
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    QCoreApplication::setApplicationName(QStringLiteral("talvenna-sip-monitor"));
    QCoreApplication::setOrganizationName(QStringLiteral("Talvenna"));
    QApplication app(argc, argv);
    AppController::initialize();
    if (argc > 4)
        QVL_Preferences::writeInteger(QVL_Preferences::Key::packetTableLimit, std::atol(argv[4]));

    UserInterface ui;
    QVL_Sniffer *sniffer = ui.sniffer();
    ui.appController()->setSkipsStartOnLaunch(true);
    sniffer->setCaptureFile(file);
    sniffer->setHelperPath(helper);
    ui.awake();
    PacketBrowser *browser = ui.packetBrowser();
    QVL_PacketTables *tables = sniffer->packetTables();
    if (browser == nullptr || tables == nullptr) {
        std::fputs("bench_packet_tables: the window has no packet tables\n", stderr);
        return 1;
    }
    ui.mainWindow()->resize(1100, 760);
    ui.mainWindow()->show();
    ui.mainWindow()->tabs()->setCurrentWidget(browser);

    // Frames that have reached the tables' side: filed, or dropped because the window was behind.
    const auto handed = [tables] { return qint64(tables->receivedCount() + tables->droppedBehind()); };
    long rssAt100k = -1;
    long rssAtLimit = -1; // when the tables first hold their limit of packets
    qint64 longestStall = 0;
    bool finished = false;
    QElapsedTimer clock;
    QElapsedTimer tick;

    // The stall probe: a 5 ms timer on the main thread; how late it fires is how long the main
    // thread was busy with something else.
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(5);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 since = tick.restart();
        if (!finished)
            longestStall = std::max(longestStall, since - 5);
        if (!finished && since - 5 > 20 && qEnvironmentVariableIsSet("BENCH_STALLS"))
            std::fprintf(stderr, "stall %lld ms at %lld ms, %lld frames handed\n",
                         static_cast<long long>(since - 5), static_cast<long long>(clock.elapsed()),
                         static_cast<long long>(handed()));
        if (rssAt100k < 0 && handed() >= 100000)
            rssAt100k = residentKiB();
        if (rssAtLimit < 0 && tables->limit() > 0 && tables->keptCount() >= tables->limit())
            rssAtLimit = residentKiB();
        if (browse && tables->numberOfRows(QVL_PacketTables::Table::transport) > 0 &&
            !tables->selectionModel(QVL_PacketTables::Table::conversation)->hasSelection()) {
            browser->transportTableView()->selectRow(0);
            if (tables->numberOfRows(QVL_PacketTables::Table::conversation) > 0)
                browser->protocolTableView()->selectRow(0);
        }
    });

    qint64 seconds = 0;
    QObject::connect(sniffer, &QVL_Sniffer::captureFinished, &app, [&] {
        // Every frame is read; the tables may still have a batch to take.
        QTimer *drain = new QTimer(&app);
        QObject::connect(drain, &QTimer::timeout, &app, [&, drain] {
            if (tables->feed()->pending() > 0)
                return;
            drain->stop();
            seconds = clock.elapsed();
            finished = true;
            QCoreApplication::quit();
        });
        drain->start(1);
    });
    // The window is up and drawn before the packets come, as when a person has it open.
    QTimer::singleShot(500, [&] {
        clock.start();
        tick.start();
        probe.start();
        sniffer->capture();
    });
    QCoreApplication::exec();

    const QVL_Sniffer::Outcome outcome = sniffer->lastOutcome();
    if (!outcome.startError.isEmpty() || outcome.exitStatus.value_or(0) != 0)
        std::fprintf(stderr, "bench_packet_tables: the helper failed: %s %s\n",
                     qPrintable(outcome.startError), qPrintable(outcome.helperMessage));
    const long rssAtEnd = residentKiB();
    const double wall = double(seconds) / 1000.0;
    std::printf("frames %lld\n", static_cast<long long>(outcome.records));
    std::printf("seconds %.3f\n", wall);
    std::printf("frames_per_second %.0f\n", wall > 0 ? double(outcome.records) / wall : 0.0);
    std::printf("rss_kib_at_100k %ld\n", rssAt100k);
    std::printf("rss_kib_at_limit %ld\n", rssAtLimit);
    std::printf("rss_kib_at_end %ld\n", rssAtEnd);
    std::printf("longest_stall_ms %lld\n", static_cast<long long>(longestStall));
    std::printf("filed_per_second %.0f\n", wall > 0 ? double(tables->receivedCount()) / wall : 0.0);
    std::printf("kept %lld\n", static_cast<long long>(tables->keptCount()));
    std::printf("dropped_for_limit %llu\n", static_cast<unsigned long long>(tables->droppedForLimit()));
    std::printf("dropped_behind %llu\n", static_cast<unsigned long long>(tables->droppedBehind()));
    std::printf("packet_rows_shown %d\n", tables->numberOfRows(QVL_PacketTables::Table::packet));
    std::printf("calls %lld\n", static_cast<long long>(ui.appController()->callsDetected()));
    return 0;
}
