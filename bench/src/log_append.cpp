// Appends entries to an offscreen log view as the capture thread would send them, and prints how
// fast the first and the last 10,000 reached the text, their ratio, the overall rate, and the
// resident memory at every 100,000 entries and afterwards: the log keeps at most its limit of
// entries, so memory stays flat once the limit is reached.
// Usage: bench_log_append [entries [limit [paced]]]; paced, the producer keeps at most 20,000
// entries ahead of those that reached the log, so that every entry lands (none is dropped unseen
// on the way) and the rates are those of the log view, not of the producer.
#include "QVL_LoggingScrollView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTextDocument>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <utility>

namespace {

constexpr int kWindow = 10000;

// The three kinds of entry in the log of a busy monitor: plain messages, the computer's own traffic
// (highlighted by rule 1 or 2) and errors.
QString entry(int i) {
    switch (i % 4) {
    case 0:
        return QStringLiteral("Incoming call from +1 555 01%1 \"Caller %2\" on SIP line 1")
            .arg(i % 100, 2, 10, QLatin1Char('0'))
            .arg(i);
    case 1:
        return QStringLiteral(
                   "UDP/IP packet (10.0.1.5:5060 sip → 10.0.1.9:5060 sip) INVITE sip:%1@10.0.1.9 SIP/2.0")
            .arg(200 + i % 50);
    case 2:
        return QStringLiteral(
                   "UDP/IP packet (10.0.1.9:5060 sip → 10.0.1.5:5060 sip) SIP/2.0 180 Ringing cseq %1")
            .arg(i);
    default:
        return QStringLiteral("Companion application did not answer: error %1 (failure to deliver)")
            .arg(i % 7);
    }
}

qint64 residentKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return -1;
}

constexpr int kPacedLead = 20000;

class Producer final : public QThread {
public:
    Producer(QVL_LoggingScrollView *view, int count, const std::atomic<int> *landed)
        : m_view(view)
        , m_count(count)
        , m_landed(landed) {}

protected:
    void run() override {
        for (int i = 0; i < m_count; ++i) {
            while (m_landed && i - m_landed->load(std::memory_order_acquire) >= kPacedLead) {
                QThread::usleep(200);
            }
            m_view->logEntry(entry(i), true);
        }
    }

private:
    QVL_LoggingScrollView *m_view;
    int m_count;
    const std::atomic<int> *m_landed; // paced: entries that reached the log so far
};

} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::max(2 * kWindow, std::atoi(argv[1])) : 100000;
    const int limit =
        argc > 2 ? std::max(1, std::atoi(argv[2])) : QVL_LoggingScrollView::kDefaultMaximumEntryCount;
    const bool paced = argc > 3 && qstrcmp(argv[3], "paced") == 0;
    std::atomic<int> landedSoFar{0};

    // In a window, as in the application.
    QWidget window;
    QVL_LoggingScrollView view(&window);
    view.setMaximumEntryCount(limit);
    window.resize(900, 600);
    view.setGeometry(10, 10, 880, 580);
    view.setHighlight1Key(QStringLiteral("(10.0.1.5"));
    view.setHighlight2Key(QStringLiteral("→ 10.0.1.5"));
    window.show();
    QApplication::processEvents();

    // Entries that reached the log, landed or dropped by the limit.
    // Times are taken on the wall clock and on the main thread's CPU clock: on a shared machine
    // the second says what the log view costs, whatever else wants the cores.
    QTextDocument *doc = view.document();
    QElapsedTimer clock;
    const auto cpuNow = [] {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    };
    struct Mark {
        qint64 wall = -1;
        qint64 cpu = -1;
        int landed = 0;
    };
    Mark start, firstStart, firstEnd, lastStart, lastEnd;
    QList<QPair<int, qint64>> resident; // (entries, KiB)
    constexpr int kMemoryStep = 100000;
    QObject::connect(doc, &QTextDocument::contentsChanged, &app, [&] {
        const int landed = int(view.receivedEntryCount());
        landedSoFar.store(landed, std::memory_order_release);
        while (landed >= (resident.size() + 1) * kMemoryStep) {
            resident.append({int((resident.size() + 1) * kMemoryStep), residentKiB()});
        }
        // Entries of a burst land together, once a frame: each mark is the first landing at or
        // past its count, and rates use the counts actually landed between marks.
        const Mark now{clock.nsecsElapsed(), cpuNow(), landed};
        for (auto [mark, at] : {std::pair{&firstStart, 1},
                                {&firstEnd, kWindow},
                                {&lastStart, count - kWindow},
                                {&lastEnd, count}}) {
            if (mark->wall < 0 && landed >= at) {
                *mark = now;
            }
        }
        if (landed >= count) {
            QTimer::singleShot(0, &app, &QCoreApplication::quit);
        }
    });

    Producer producer(&view, count, paced ? &landedSoFar : nullptr);
    clock.start();
    start = {0, cpuNow()};
    producer.start();
    app.exec();
    producer.wait();

    if (lastEnd.wall < 0) {
        std::fprintf(stderr, "log_append: only %lld of %d entries landed\n", view.receivedEntryCount(),
                     count);
        return 1;
    }
    const auto rate = [](int entries, qint64 from, qint64 to) { return entries / ((to - from) / 1e9); };
    const int firstCount = firstEnd.landed - firstStart.landed;
    const int lastCount = lastEnd.landed - lastStart.landed;
    const double firstWall = rate(firstCount, firstStart.wall, firstEnd.wall);
    const double lastWall = rate(lastCount, lastStart.wall, lastEnd.wall);
    const double firstCpu = rate(firstCount, firstStart.cpu, firstEnd.cpu);
    const double lastCpu = rate(lastCount, lastStart.cpu, lastEnd.cpu);
    std::printf(
        "entries:                 %d%s (%lld kept, limit %d, %lld dropped; %d characters in the log)\n",
        count, paced ? " paced" : "", qlonglong(view.entryCount()), limit, view.droppedEntryCount(),
        doc->characterCount());
    // Dropped unseen on the way (the log says so in an entry of its own), as against dropped from
    // the store by the limit once they had been shown.
    const bool saidUnseen = view.text().contains(QLatin1String("dropped unseen"));
    std::printf("dropped unseen:          %s\n",
                saidUnseen ? "yes (said in the log)" : "none: every entry landed");
    std::printf("                         wall clock          main-thread CPU\n");
    std::printf("first %d:            %8.0f entries/s   %8.0f entries/s\n", firstCount, firstWall, firstCpu);
    std::printf("last %d:             %8.0f entries/s   %8.0f entries/s\n", lastCount, lastWall, lastCpu);
    std::printf("last/first ratio:        %8.2f            %8.2f           (aim >= 0.80)\n",
                lastWall / firstWall, lastCpu / firstCpu);
    std::printf("overall:                 %8.0f entries/s   %8.0f entries/s (aim >= 20000)\n",
                rate(count, start.wall, lastEnd.wall), rate(count, start.cpu, lastEnd.cpu));
    std::printf("main thread on a core:   %.0f%% of the wall time\n",
                100.0 * (lastEnd.cpu - start.cpu) / double(lastEnd.wall - start.wall));
    for (const auto &[entries, kib] : std::as_const(resident)) {
        std::printf("resident at %7d:      %.1f MiB\n", entries, kib / 1024.0);
    }
    std::printf("resident memory after:   %.1f MiB\n", residentKiB() / 1024.0);
    return 0;
}
