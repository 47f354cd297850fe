// bench/packet_tables: a saved capture read through the window with the packet tables on.
//
//   bench_packet_tables FILE [BROWSE]
//
// Builds the whole window (QT_QPA_PLATFORM=offscreen or a display), opens the "Packets" tab, reads
// FILE through the capture helper as `--read` does, and while the packets arrive keeps a busy
// conversation on show (BROWSE 1, the default: the first transport and its first conversation are
// chosen as soon as they exist, so the packet table grows with the capture). Prints, one per line,
// "name value": frames, seconds, frames per second, resident memory when 100,000 frames and when
// every frame had reached the tables, the main thread's longest stall (the greatest lateness of
// a 5 ms timer while packets arrive), and the kept and dropped counts.
#include "AppController.h"
#include "MainWindow.h"
#include "PacketBrowser.h"
#include "QVL_PacketTables.h"
#include "QVL_Sniffer.h"
#include "UserInterface.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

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

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fputs("usage: bench_packet_tables FILE [BROWSE]\n", stderr);
        return 2;
    }
    const QString file = QString::fromLocal8Bit(argv[1]);
    const bool browse = argc < 3 || std::atoi(argv[2]) != 0;
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    QCoreApplication::setApplicationName(QStringLiteral("talvenna-sip-monitor"));
    QCoreApplication::setOrganizationName(QStringLiteral("Talvenna"));
    QApplication app(argc, argv);
    AppController::initialize();

    UserInterface ui;
    QVL_Sniffer *sniffer = ui.sniffer();
    ui.appController()->setSkipsStartOnLaunch(true);
    sniffer->setCaptureFile(file);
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
        if (handed() > 0 && !finished)
            longestStall = std::max(longestStall, since - 5);
        if (rssAt100k < 0 && handed() >= 100000)
            rssAt100k = residentKiB();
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
    QTimer::singleShot(0, [&] {
        clock.start();
        tick.start();
        probe.start();
        sniffer->capture();
    });
    QCoreApplication::exec();

    const QVL_Sniffer::Outcome outcome = sniffer->lastOutcome();
    const long rssAtEnd = residentKiB();
    const double wall = double(seconds) / 1000.0;
    std::printf("frames %lld\n", static_cast<long long>(outcome.records));
    std::printf("seconds %.3f\n", wall);
    std::printf("frames_per_second %.0f\n", wall > 0 ? double(outcome.records) / wall : 0.0);
    std::printf("rss_kib_at_100k %ld\n", rssAt100k);
    std::printf("rss_kib_at_end %ld\n", rssAtEnd);
    std::printf("longest_stall_ms %lld\n", static_cast<long long>(longestStall));
    std::printf("kept %lld\n", static_cast<long long>(tables->keptCount()));
    std::printf("dropped_for_limit %llu\n", static_cast<unsigned long long>(tables->droppedForLimit()));
    std::printf("dropped_behind %llu\n", static_cast<unsigned long long>(tables->droppedBehind()));
    std::printf("packet_rows_shown %d\n", tables->numberOfRows(QVL_PacketTables::Table::packet));
    std::printf("calls %lld\n", static_cast<long long>(ui.appController()->callsDetected()));
    return 0;
}
