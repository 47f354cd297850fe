#include "../decode/RecordFraming.h"
#include "AppController.h"
#include "CaptureStatus.h"
#include "CompanionWatch.h"
#include "PcapFile.h"
#include "QVL_LogSink.h"
#include "QVL_Sniffer.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

class RecordingLog final : public QVL_LogSink {
public:
    void logEntry(const QString &text, bool) override {
        QMutexLocker locker(&lock);
        entries.append(text);
    }
    void logEntry(const QVL_LogEntryText::Entry &entry) override {
        QMutexLocker locker(&lock);
        entries.append(QVL_LogEntryText::entryText(entry, QDateTime()).chopped(1));
    }
    void setHighlight1Key(const std::optional<QString> &) override {}
    void setHighlight2Key(const std::optional<QString> &) override {}
    QStringList all() const {
        QMutexLocker locker(&lock);
        return entries;
    }
    mutable QMutex lock;
    QStringList entries;
};

bool writeFile(const QString &path, const QByteArray &content, QFile::Permissions permissions) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.write(content);
    file.close();
    return file.setPermissions(permissions);
}

// An IPv4 datagram carrying an INVITE over UDP, for a saved capture's frame.
QByteArray inviteDatagram(const QByteArray &callID) {
    using namespace RecordFraming;
    IPv4 ip;
    ip.protocol = 17;
    return ipv4(ip, udp(5060, 5060,
                        "INVITE sip:100@10.0.0.1 SIP/2.0\r\nFrom: <sip:4930111@h>;tag=a\r\n"
                        "To: <sip:100@10.0.0.1>\r\nCall-ID: " +
                            callID + "\r\nCSeq: 1 INVITE\r\n\r\n"));
}

constexpr QFile::Permissions kReadable = QFile::ReadOwner | QFile::WriteOwner;

constexpr QFile::Permissions kExecutable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                           QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                           QFile::ExeOther;

// The log's error colours catch entries that carry one of these words.
bool errorColoured(const QString &entry) {
    return entry.contains(QLatin1String("error")) || entry.contains(QLatin1String("failure"));
}

// A controller reading a saved capture through the real helper, with the status line watching.
struct FileReading {
    RecordingLog log;
    AppController controller;
    QVL_Sniffer sniffer;
    CaptureStatus status{&sniffer, &controller};
    QSignalSpy finished{&sniffer, &QVL_Sniffer::captureFinished};

    explicit FileReading(const QString &path) {
        controller.setLogTextView(&log);
        sniffer.setDelegate(&controller);
        sniffer.setHelperPath(QStringLiteral(TALVENNA_BINARY_DIR "/src/qvlnetworkmonitor"));
        sniffer.setPreparedCheck([](const QString &) { return true; });
        sniffer.setCaptureFile(path);
        sniffer.capture();
    }
    // The status line's summary, without what it says of the companion (these tests have no bus).
    QString summary() const { return status.text().section(QStringLiteral(" Companion error:"), 0, 0); }
};

} // namespace

class tst_CaptureStatus final : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    QString script(const QString &name, const QByteArray &body,
                   QFile::Permissions permissions = kExecutable) {
        const QString path = m_dir.filePath(name);
        return writeFile(path, "#!/bin/sh\n" + body, permissions) ? path : QString();
    }
    void setPkexecStatus(int status) {
        QVERIFY(writeFile(m_dir.filePath(QStringLiteral("pkexec-status")), QByteArray::number(status),
                          QFile::ReadOwner | QFile::WriteOwner));
    }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        qputenv("XDG_CONFIG_HOME", m_dir.filePath(QStringLiteral("config")).toUtf8());
        QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("bin"))));
        // The stand-in pkexec says what a refusing pkexec says, waits a moment as a dialog would,
        // and exits with the status the row asks for.
        QVERIFY(
            writeFile(m_dir.filePath(QStringLiteral("bin/pkexec")),
                      QStringLiteral("#!/bin/sh\nsleep \"$(cat '%1/pkexec-delay' 2>/dev/null || echo 0)\"\n"
                                     "s=$(cat '%1/pkexec-status')\n"
                                     "[ \"$s\" = 127 ] && echo 'Error executing command as another "
                                     "user: Not authorized' >&2\n"
                                     "exit $s\n")
                          .arg(m_dir.path())
                          .toUtf8(),
                      kExecutable));
        qputenv("PATH", m_dir.filePath(QStringLiteral("bin")).toUtf8() + ':' + qgetenv("PATH"));
        AppController::initialize();
    }

    void init() { QFile::remove(m_dir.filePath(QStringLiteral("pkexec-delay"))); }

    // Every way a capture fails gives one error-coloured log entry, and the status line says the
    // same sentence, until the next capture.
    void failures_data() {
        QTest::addColumn<QString>("helper");   // "" for the real capture helper of this build
        QTest::addColumn<QString>("target");   // interface, or "--read FILE"
        QTest::addColumn<bool>("prepared");    // helper counts as prepared (else pkexec is asked)
        QTest::addColumn<int>("pkexecStatus"); // -1: no pkexec on PATH; -2: the helper's folder is looked at
        QTest::addColumn<QString>("expected"); // the entry and the status line

        const QString real = QStringLiteral(TALVENNA_BINARY_DIR "/src/qvlnetworkmonitor");
        QTest::newRow("helper says why and exits 1")
            << script(QStringLiteral("says"), "echo 'qvlnetworkmonitor: i11x0: the capture device failed\n"
                                              "\\033[31mred\\033[0m' >&2\nexit 1\n")
            << QStringLiteral("i11x0") << true << 0
            << QStringLiteral("Capture error on i11x0: i11x0: the capture device failed [31mred [0m. "
                              "The interface went away or down: check the network connection, choose an "
                              "interface and press Start.");
        QTest::newRow("helper ended by a signal")
            << script(QStringLiteral("killed"), "kill -KILL $$\n") << QStringLiteral("i11x0") << true << 0
            << QStringLiteral(
                   "Capture error on i11x0: the capture helper was ended by signal 9 (Killed). Press "
                   "Start to try again, or choose another interface.");
        QTest::newRow("helper silent, status 3")
            << script(QStringLiteral("silent"), "exit 3\n") << QStringLiteral("i11x0") << true << 0
            << QStringLiteral(
                   "Capture error on i11x0: the capture helper ended with status 3. Press Start to "
                   "try again, or choose another interface.");
        QTest::newRow("helper cannot be executed")
            << script(QStringLiteral("noexec"), "exit 0\n", QFile::ReadOwner | QFile::WriteOwner)
            << QStringLiteral("i11x0") << true << 0
            << QStringLiteral("Capture error on i11x0: cannot run %1: Permission denied.")
                   .arg(m_dir.filePath(QStringLiteral("noexec")));
        QTest::newRow("missing file") << real << QStringLiteral("--read /nonexistent/i11.pcap") << true << 0
                                      << QStringLiteral("Capture error reading /nonexistent/i11.pcap: "
                                                        "/nonexistent/i11.pcap: No such file or directory.");
        QTest::newRow("missing helper")
            << m_dir.filePath(QStringLiteral("gone")) << QStringLiteral("i11x0") << true << 0
            << QStringLiteral("Capture error: the capture helper qvlnetworkmonitor is missing. Reinstall "
                              "Talvenna SIP Monitor.");
        QTest::newRow("pkexec missing")
            << script(QStringLiteral("unprepared1"), "exit 0\n") << QStringLiteral("i11x0") << false << -1
            << QStringLiteral(
                   "Capture error: capturing on i11x0 needs an administrator's permission once, but "
                   "pkexec, which asks for it, cannot be run. Install the package pkexec, then "
                   "press Start.");
        QTest::newRow("authorisation cancelled (126)")
            << script(QStringLiteral("unprepared2"), "exit 0\n") << QStringLiteral("i11x0") << false << 126
            << QStringLiteral(
                   "Capture error: the authorisation to capture on i11x0 was cancelled. Press Start "
                   "to be asked again.");
        QTest::newRow("authorisation refused (127)")
            << script(QStringLiteral("unprepared3"), "exit 0\n") << QStringLiteral("i11x0") << false << 127
            << QStringLiteral("Capture error: permission to capture on i11x0 was not given (Error executing "
                              "command as another user: Not authorized). An administrator must allow it; "
                              "then press Start.");
        QTest::newRow("preparation run failed")
            << script(QStringLiteral("unprepared4"), "exit 0\n") << QStringLiteral("i11x0") << false << 1
            << QStringLiteral("Capture error: preparing the capture helper to capture on i11x0 failed.");
        const QString exposed = script(QStringLiteral("unprepared5"), "exit 0\n");
        QTest::newRow("helper in a folder others can write: nobody is asked")
            << exposed << QStringLiteral("i11x0") << false << -2
            << QStringLiteral(
                   "Capture error on i11x0: the capture helper %1 cannot be given the right to "
                   "capture, because users other than root can write to the folder %2, so its "
                   "contents could be anyone's. Install the program where only root can write (sudo "
                   "cmake --install, or the package) and start the installed one.")
                   .arg(exposed, QVL_Sniffer::folderOthersCanWrite(exposed).value_or(QStringLiteral("?")));
    }

    void failures() {
        QFETCH(QString, helper);
        QFETCH(QString, target);
        QFETCH(bool, prepared);
        QFETCH(int, pkexecStatus);
        QFETCH(QString, expected);
        QVERIFY(!helper.isEmpty());
        const QByteArray path = qgetenv("PATH");
        if (pkexecStatus < 0)
            qputenv("PATH", m_dir.filePath(QStringLiteral("nothing-here")).toUtf8());
        else
            setPkexecStatus(std::max(pkexecStatus, 0));

        RecordingLog log;
        AppController controller;
        QVL_Sniffer sniffer;
        controller.setLogTextView(&log);
        controller.setSniffer(&sniffer);
        sniffer.setDelegate(&controller);
        sniffer.setHelperPath(helper);
        sniffer.setPreparedCheck([prepared](const QString &) { return prepared; });
        if (pkexecStatus != -2)
            sniffer.setFolderCheck([](const QString &) { return std::nullopt; });
        CaptureStatus status(&sniffer, &controller);
        QSignalSpy finished(&sniffer, &QVL_Sniffer::captureFinished);
        if (target.startsWith(QLatin1String("--read ")))
            sniffer.setCaptureFile(target.mid(7));
        else
            sniffer.setInterfaceOverride(target);
        sniffer.capture();
        QVERIFY(finished.wait(10000));
        qputenv("PATH", path);
        QTest::qWait(50);

        QCOMPARE(log.all(), QStringList{expected});
        QVERIFY(errorColoured(expected));
        QCOMPARE(status.text(), expected);
        QVERIFY(!sniffer.isSniffing());
        QCOMPARE(finished.count(), 1);
    }

    // A file read to its end says how much it held; a capture stopped on request says "Stopped."
    // and writes nothing to the log.
    void endsThatAreNoFailure() {
        const QString helper = script(QStringLiteral("waits"), "exec sleep 30\n");
        RecordingLog log;
        AppController controller;
        QVL_Sniffer sniffer;
        controller.setLogTextView(&log);
        sniffer.setDelegate(&controller);
        sniffer.setHelperPath(helper);
        sniffer.setPreparedCheck([](const QString &) { return true; });
        CaptureStatus status(&sniffer, &controller);
        QSignalSpy finished(&sniffer, &QVL_Sniffer::captureFinished);
        sniffer.setInterfaceOverride(QStringLiteral("lo"));
        sniffer.capture();
        QTRY_VERIFY(sniffer.helperPID() > 0);
        QVERIFY(status.text().startsWith(QLatin1String("Capturing on lo")));
        sniffer.capture();
        QVERIFY(finished.wait(10000));
        QCOMPARE(status.text(), QStringLiteral("Stopped."));
        QVERIFY(log.all().isEmpty());

        sniffer.setHelperPath(QStringLiteral(TALVENNA_BINARY_DIR "/src/qvlnetworkmonitor"));
        sniffer.setCaptureFile(QStringLiteral(TALVENNA_SOURCE_DIR "/tests/app/data/sip-calls.pcap"));
        sniffer.capture();
        QVERIFY(status.text().startsWith(QLatin1String("Reading sip-calls.pcap")));
        QVERIFY(finished.wait(10000));
        QTest::qWait(50);
        // This test has no session bus, so the status line also says the calls went unheard.
        const QString summary = status.text().section(QStringLiteral(" Companion error:"), 0, 0);
        QCOMPARE(status.text(), QStringLiteral("%1 %2").arg(summary, CompanionWatch::noSessionBusText()));
        QVERIFY2(QRegularExpression(
                     QStringLiteral("^Read sip-calls\\.pcap: [1-9][0-9]* packets, [1-9][0-9]* calls\\.$"))
                     .match(summary)
                     .hasMatch(),
                 qPrintable(summary));
        // The calls' own entries, then this one.
        QCOMPARE(log.all().constLast(), summary);
        QVERIFY(!errorColoured(summary));
    }

    // The helper's id reaches the main thread queued, after the capture thread may already have
    // found calls: a busy main thread must not make the summary forget them.
    void summaryCountsCallsFoundBeforeTheWindowCaughtUp() {
        FileReading reading(QStringLiteral(TALVENNA_SOURCE_DIR "/tests/app/data/sip-calls.pcap"));
        // Busy without an event loop, as a window painting a large batch would be.
        QElapsedTimer busy;
        busy.start();
        while (reading.controller.callsDetected() == 0 && busy.elapsed() < 10000)
            QThread::msleep(5);
        QVERIFY(reading.controller.callsDetected() > 0);
        const qint64 found = reading.controller.callsDetected();
        QVERIFY(reading.finished.wait(10000));
        QTest::qWait(50);
        const QString summary = reading.summary();
        QVERIFY2(summary.endsWith(QStringLiteral(" calls.")), qPrintable(summary));
        const qint64 reported = summary.section(QLatin1Char(' '), -2, -2).toLongLong();
        QVERIFY2(reported >= found, qPrintable(summary));
    }

    // A file of one frame with one call: the counts read "1 packet, 1 call", and a file name that
    // holds "%2" is shown as it is, not filled in.
    void summaryOfOneCallKeepsTheFileName() {
        using namespace RecordFraming;
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("one %2 call.pcap"));
        QVERIFY(writeFile(path, pcapFile(1, {ethernet(0x0800, inviteDatagram("one@h"))}), kReadable));
        FileReading reading(path);
        QVERIFY(reading.finished.wait(10000));
        QTest::qWait(50);
        QCOMPARE(reading.summary(), QStringLiteral("Read one %2 call.pcap: 1 packet, 1 call."));
    }

    // Frames the helper cannot pass on are counted and said after the summary, in the status line and the
    // log; the call beside them is still found.
    void framesLeftOutAreSaid() {
        using namespace RecordFraming;
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("cut.pcap"));
        // Raw IP: a version of 5 and an empty frame have no Ethernet form.
        QVERIFY(writeFile(path,
                          pcapFile(101, {QByteArray::fromHex("5000"), inviteDatagram("cut@h"), QByteArray()}),
                          kReadable));
        FileReading reading(path);
        QVERIFY(reading.finished.wait(10000));
        QTest::qWait(50);
        const QString leftOut = QStringLiteral(
            "Left out by the capture helper: 2 frames (a link-layer header cut short, or one carrying a "
            "protocol that is not read).");
        QCOMPARE(reading.summary(), QStringLiteral("Read cut.pcap: 1 packet, 1 call. ") + leftOut);
        QVERIFY(reading.log.all().contains(leftOut));
        // A saved capture has no drops: no capture statistics to show.
        QVERIFY(!reading.sniffer.lastOutcome().statistics);
    }

    // pkexec runs beside the event loop: while a slow authorisation is open, timers fire and the
    // capture starts once it is granted.
    void slowAuthorisationKeepsAnswering() {
        setPkexecStatus(0);
        QVERIFY(writeFile(m_dir.filePath(QStringLiteral("pkexec-delay")), "2",
                          QFile::ReadOwner | QFile::WriteOwner));
        const QString helper = script(QStringLiteral("waits2"), "exec sleep 30\n");
        AppController controller;
        QVL_Sniffer sniffer;
        sniffer.setDelegate(&controller);
        sniffer.setHelperPath(helper);
        sniffer.setPreparedCheck([](const QString &) { return false; });
        sniffer.setFolderCheck([](const QString &) { return std::nullopt; });
        CaptureStatus status(&sniffer, &controller);
        sniffer.setInterfaceOverride(QStringLiteral("lo"));

        int ticks = 0;
        QTimer timer;
        connect(&timer, &QTimer::timeout, this, [&ticks] { ++ticks; });
        timer.start(50);
        QElapsedTimer clock;
        clock.start();
        sniffer.capture();
        QVERIFY(clock.elapsed() < 500); // returned at once
        QVERIFY(sniffer.isAuthorizing());
        QCOMPARE(status.text(), QStringLiteral("Waiting for an administrator to allow capture on lo\u2026"));
        sniffer.capture(); // a second press while asking starts nothing more
        QTRY_VERIFY_WITH_TIMEOUT(sniffer.helperPID() > 0, 10000);
        QVERIFY2(ticks >= 20, qPrintable(QString::number(ticks)));
        QVERIFY(!sniffer.isAuthorizing());
        QVERIFY(status.text().startsWith(QLatin1String("Capturing on lo")));
        sniffer.capture();
    }

    void helperMessageIsOneBoundedLine() {
        QCOMPARE(QVL_Sniffer::helperMessageText("a\n\tb\x1b[2Jc\r\n\xe2\x80\xae"
                                                "d  \n"),
                 QStringLiteral("a b [2Jc d"));
        const QString longText = QVL_Sniffer::helperMessageText(QByteArray(10000, 'x'), 400);
        QCOMPARE(longText.size(), 401);
        QVERIFY(longText.endsWith(QChar(0x2026)));
    }
};

QTEST_GUILESS_MAIN(tst_CaptureStatus)
#include "tst_capturestatus.moc"
