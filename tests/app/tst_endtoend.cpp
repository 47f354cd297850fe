// The whole road of a call: capture stream from the real helper, the capture controller, call
// detection and the announcement to a companion on a private session bus, through the built
// program and, for the controller's life cycle, in process.
#include "../decode/RecordFraming.h"
#include "AppController.h"
#include "PcapFile.h"
#include "PrivateSessionBus.h"
#include "ProcessEnd.h"
#include "QVL_Sniffer.h"
#include "QVL_UserDefaults.h"
#include "StandInNotificationServer.h"
#include "TestCompanion.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString monitorPath = QStringLiteral(TALVENNA_BINARY_DIR "/src/talvenna-sip-monitor");
const QString helperPath = QStringLiteral(TALVENNA_BINARY_DIR "/src/qvlnetworkmonitor");
const QString dataDir = QStringLiteral(TALVENNA_TEST_DATA_DIR);

using Call = TestCompanion::Call;

// Log entries of the printed log, each without its stamp. An entry runs from one stamped line
// to the next: packet texts span several lines.
QStringList entries(const QByteArray &output) {
    static const QRegularExpression stamp(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} "),
        QRegularExpression::MultilineOption);
    const QString text = QString::fromUtf8(output);
    QStringList result;
    QList<qsizetype> starts;
    for (auto it = stamp.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        starts.append(match.capturedStart());
        starts.append(match.capturedEnd());
    }
    for (qsizetype i = 0; i < starts.size(); i += 2) {
        const qsizetype end = i + 2 < starts.size() ? starts[i + 2] : text.size();
        result.append(text.mid(starts[i + 1], end - starts[i + 1]));
    }
    return result;
}

QString detected(const QString &number, const QString &name) {
    return QStringLiteral("Detected incoming SIP call from \"%1\" (\"%2\").\n").arg(number, name);
}

bool run(const QString &program, const QStringList &arguments, int timeout = 20000) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    return process.waitForFinished(timeout) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// Two network namespaces joined by a veth pair, removed with the object. `purpose` goes into the
// names, so that tests of different purposes on one machine never meet; `network` is the first
// three numbers of the pair's IPv4 addresses.
class NamespacePair final {
public:
    explicit NamespacePair(const QString &purpose = QStringLiteral("e2e"),
                           const QString &network = QStringLiteral("10.231.50"))
        : addressA(network + QStringLiteral(".1"))
        , addressB(network + QStringLiteral(".2")) {
        const QString tag = QString::number(::getpid());
        a = QStringLiteral("talvenna-%1-%2-a").arg(purpose, tag);
        b = QStringLiteral("talvenna-%1-%2-b").arg(purpose, tag);
        const QString shortPurpose = purpose == QLatin1String("e2e") ? QStringLiteral("te") : purpose;
        vethA = QStringLiteral("v%1%2a").arg(shortPurpose, tag);
        vethB = QStringLiteral("v%1%2b").arg(shortPurpose, tag);
        ok =
            run(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("add"), a}) &&
            run(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("add"), b}) &&
            run(QStringLiteral("ip"),
                {QStringLiteral("link"), QStringLiteral("add"), vethA, QStringLiteral("netns"), a,
                 QStringLiteral("type"), QStringLiteral("veth"), QStringLiteral("peer"),
                 QStringLiteral("name"), vethB, QStringLiteral("netns"), b}) &&
            run(QStringLiteral("ip"), {QStringLiteral("-n"), a, QStringLiteral("addr"), QStringLiteral("add"),
                                       addressA + QStringLiteral("/24"), QStringLiteral("dev"), vethA}) &&
            run(QStringLiteral("ip"), {QStringLiteral("-n"), b, QStringLiteral("addr"), QStringLiteral("add"),
                                       addressB + QStringLiteral("/24"), QStringLiteral("dev"), vethB}) &&
            run(QStringLiteral("ip"), {QStringLiteral("-n"), a, QStringLiteral("link"), QStringLiteral("set"),
                                       vethA, QStringLiteral("up")}) &&
            run(QStringLiteral("ip"), {QStringLiteral("-n"), b, QStringLiteral("link"), QStringLiteral("set"),
                                       vethB, QStringLiteral("up")}) &&
            run(QStringLiteral("ip"), {QStringLiteral("-n"), a, QStringLiteral("link"), QStringLiteral("set"),
                                       QStringLiteral("lo"), QStringLiteral("up")});
    }
    ~NamespacePair() {
        run(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("del"), a});
        run(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("del"), b});
    }
    Q_DISABLE_COPY_MOVE(NamespacePair)

    QStringList in(const QString &ns, const QStringList &command) const {
        return QStringList{QStringLiteral("netns"), QStringLiteral("exec"), ns} + command;
    }

    // Both ends hand over and take in segments as they go on the wire, never merged into
    // longer ones: what a capture sees is what a switch port would.
    bool withoutOffloads() const {
        const QStringList off = {QStringLiteral("tso"), QStringLiteral("off"), QStringLiteral("gso"),
                                 QStringLiteral("off"), QStringLiteral("gro"), QStringLiteral("off")};
        return run(QStringLiteral("ip"),
                   in(a, QStringList{QStringLiteral("ethtool"), QStringLiteral("-K"), vethA} + off)) &&
               run(QStringLiteral("ip"),
                   in(b, QStringList{QStringLiteral("ethtool"), QStringLiteral("-K"), vethB} + off));
    }

    // Adds `network` followed by 1 (A) and 2 (B) as IPv6 addresses, usable at once.
    bool withIPv6(const QString &network) const {
        return run(QStringLiteral("ip"), {QStringLiteral("-n"), a, QStringLiteral("addr"),
                                          QStringLiteral("add"), network + QStringLiteral("1/64"),
                                          QStringLiteral("dev"), vethA, QStringLiteral("nodad")}) &&
               run(QStringLiteral("ip"),
                   {QStringLiteral("-n"), b, QStringLiteral("addr"), QStringLiteral("add"),
                    network + QStringLiteral("2/64"), QStringLiteral("dev"), vethB, QStringLiteral("nodad")});
    }

    const QString addressA;
    const QString addressB;
    QString a, b, vethA, vethB;
    bool ok = false;
};

} // namespace

class tst_EndToEnd final : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<PrivateSessionBus> m_bus;
    std::unique_ptr<TestCompanion> m_companion;
    QString m_device;

    void resetPreferences() {
        for (const QString &key : {QStringLiteral("extensionName"), QStringLiteral("stripPrefix"),
                                   QStringLiteral("addPrefix"), QStringLiteral("shouldLog"),
                                   QStringLiteral("startOnLaunch"), QStringLiteral("watchSIPOverTCP")})
            QVL_UserDefaults::removeDefault(key);
        QVL_UserDefaults::writeBoolDefault(false, QStringLiteral("showNotification"));
        QVL_UserDefaults::writeDefault(m_device, QStringLiteral("deviceName"));
        QVL_UserDefaults::synchronizeDefaults();
        m_companion->clear();
    }

    // Runs the built program to its end; its standard output, error and exit status.
    struct Result {
        int status = -1;
        QByteArray out;
        QByteArray err;
    };
    Result monitor(const QStringList &arguments,
                   const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment()) {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(monitorPath, arguments);
        Result result;
        if (!process.waitForFinished(60000)) {
            process.kill();
            process.waitForFinished();
            return result;
        }
        result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.out = process.readAllStandardOutput();
        result.err = process.readAllStandardError();
        return result;
    }

    // A saved capture of `count` INVITEs in a row from different numbers ("49" and the index);
    // its path, empty when it could not be written.
    QString burstCapture(int count) {
        using namespace RecordFraming;
        QList<QByteArray> frames;
        IPv4 ip;
        ip.protocol = 17;
        for (int i = 0; i < count; ++i) {
            const QByteArray invite =
                QStringLiteral("INVITE sip:100@10.0.0.1 SIP/2.0\r\nFrom: <sip:49%1@h>;tag=a\r\n"
                               "To: <sip:100@10.0.0.1>\r\nCall-ID: burst-%1@h\r\n"
                               "CSeq: 1 INVITE\r\n\r\n")
                    .arg(i)
                    .toLatin1();
            frames.append(ethernet(0x0800, ipv4(ip, udp(5060, 5060, invite))));
        }
        QFile capture(m_dir.filePath(QStringLiteral("burst-%1.pcap").arg(count)));
        if (!capture.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            capture.write(pcapFile(1, frames)) < 0)
            return {};
        return capture.fileName();
    }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        QVERIFY2(QFile::exists(monitorPath), qPrintable(monitorPath));
        QVERIFY2(QFile::exists(helperPath), qPrintable(helperPath));
        // The program and this test share one preference store and one session bus.
        qputenv("XDG_CONFIG_HOME", m_dir.filePath(QStringLiteral("config")).toUtf8());
        qunsetenv("DISPLAY");
        qunsetenv("QT_QPA_PLATFORM");
        qunsetenv("WAYLAND_DISPLAY");
        // A stand-in pkexec that refuses, so nothing here ever asks for a password.
        QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("bin"))));
        QFile pkexec(m_dir.filePath(QStringLiteral("bin/pkexec")));
        QVERIFY(pkexec.open(QIODevice::WriteOnly));
        pkexec.write("#!/bin/sh\nexit 126\n");
        pkexec.close();
        QVERIFY(::chmod(QFile::encodeName(pkexec.fileName()).constData(), 0755) == 0);
        qputenv("PATH", m_dir.filePath(QStringLiteral("bin")).toUtf8() + ':' + qgetenv("PATH"));

        m_bus = std::make_unique<PrivateSessionBus>();
        QVERIFY2(m_bus->isRunning(), qPrintable(m_bus->error()));
        m_companion = std::make_unique<TestCompanion>(m_bus->address());
        QVERIFY(m_companion->isRegistered());
        AppController::initialize();
        m_device = QStringLiteral("Test Desk");
    }

    void init() { resetPreferences(); }

    static void stop(QProcess &process) {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(10000))
                process.kill();
        }
    }

    // Starts the built program inside A, capturing on A's veth, and sends probe INVITEs (over UDP)
    // from B until one is announced: from then on the helper captures. The probes are forgotten.
    bool startLiveMonitor(const NamespacePair &pair, QProcess &monitorProcess) {
        // The session bus is a socket file, reachable from inside A.
        monitorProcess.setProgram(QStringLiteral("ip"));
        monitorProcess.setArguments(pair.in(
            pair.a, {monitorPath, QStringLiteral("--headless"), QStringLiteral("--interface"), pair.vethA}));
        monitorProcess.start();
        if (!monitorProcess.waitForStarted())
            return false;
        bool ready = false;
        for (int attempt = 0; attempt < 100 && !ready; ++attempt) {
            const QString probe =
                QStringLiteral(
                    "INVITE sip:100@%1 SIP/2.0\r\nFrom: <sip:999000@%2>;tag=p\r\nTo: <sip:100@%1>\r\n"
                    "Call-ID: probe-%3\r\nCSeq: 1 INVITE\r\n\r\n")
                    .arg(pair.addressA, pair.addressB)
                    .arg(attempt);
            QProcess send;
            send.start(QStringLiteral("ip"),
                       pair.in(pair.b, {QStringLiteral("bash"), QStringLiteral("-c"),
                                        QStringLiteral("cat > /dev/udp/%1/5099").arg(pair.addressA)}));
            send.write(probe.toUtf8());
            send.closeWriteChannel();
            send.waitForFinished(5000);
            QTest::qWait(100);
            ready = !m_companion->calls().isEmpty();
        }
        m_companion->clear();
        return ready;
    }

    void commandLine_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::newRow("help") << QStringList{QStringLiteral("--help")} << 0 << QStringLiteral("--headless")
                              << QString();
        QTest::newRow("version") << QStringList{QStringLiteral("--version")} << 0
                                 << QStringLiteral("talvenna-sip-monitor ") << QString();
        QTest::newRow("no display, no --headless")
            << QStringList() << 2 << QString() << QStringLiteral("--headless");
        QTest::newRow("unknown option")
            << QStringList{QStringLiteral("--bogus")} << 2 << QString() << QStringLiteral("bogus");
        QTest::newRow("interface and read")
            << QStringList{QStringLiteral("--headless"), QStringLiteral("--interface"), QStringLiteral("lo"),
                           QStringLiteral("--read"), QStringLiteral("x")}
            << 2 << QString() << QStringLiteral("together");
        QTest::newRow("unreadable capture file")
            << QStringList{QStringLiteral("--headless"), QStringLiteral("--read"),
                           m_dir.filePath(QStringLiteral("none.pcap"))}
            << 1 << QStringLiteral("Talvenna SIP Monitor launched.") << QStringLiteral("none.pcap");
        QTest::newRow("live capture on a missing interface")
            << QStringList{QStringLiteral("--headless"), QStringLiteral("--interface"),
                           QStringLiteral("nosuch0")}
            << 1 << QString() << QStringLiteral("nosuch0");
    }

    void commandLine() {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QString, out);
        QFETCH(QString, err);
        const Result result = monitor(arguments);
        QCOMPARE(result.status, status);
        QVERIFY2(QString::fromUtf8(result.out).contains(out), result.out.constData());
        QVERIFY2(QString::fromUtf8(result.err).contains(err), result.err.constData());
    }

    // Saved captures of real SIPp calls, read with --headless --read: exactly the expected
    // announcements and log entries.
    void savedCaptures_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QVariantMap>("preferences");
        QTest::addColumn<QList<Call>>("calls");
        QTest::addColumn<QStringList>("log");
        QTest::addColumn<int>("packetEntries");

        const QString ada = QStringLiteral("Ada Lovelace");
        const QString grace = QStringLiteral("Grace Hopper");
        const QString alan = QStringLiteral("Alan Turing");
        const QString launched = QStringLiteral("Talvenna SIP Monitor launched.\n");
        const QStringList allThree = {launched, detected(QStringLiteral("5550101"), ada),
                                      detected(QStringLiteral("0049301234567"), grace),
                                      detected(QStringLiteral("5550199"), alan)};
        QTest::newRow("three calls, pcap") << QStringLiteral("sip-calls.pcap") << QVariantMap()
                                           << QList<Call>{{QStringLiteral("5550101"), ada, m_device},
                                                          {QStringLiteral("0049301234567"), grace, m_device},
                                                          {QStringLiteral("5550199"), alan, m_device}}
                                           << allThree << 0;
        QTest::newRow("pcapng, own extension, prefixes")
            << QStringLiteral("sip-calls.pcapng")
            << QVariantMap{{QStringLiteral("extensionName"), QStringLiteral("5550199")},
                           {QStringLiteral("stripPrefix"), QStringLiteral("00")},
                           {QStringLiteral("addPrefix"), QStringLiteral("+")}}
            << QList<Call>{{QStringLiteral("+5550101"), ada, m_device},
                           {QStringLiteral("+49301234567"), grace, m_device}}
            << QStringList{launched, detected(QStringLiteral("5550101"), ada),
                           detected(QStringLiteral("0049301234567"), grace)}
            << 0;
        // Every SIP datagram is logged as its packet text: six per call.
        QTest::newRow("logging SIP packets")
            << QStringLiteral("sip-calls.pcap") << QVariantMap{{QStringLiteral("shouldLog"), true}}
            << QList<Call>{{QStringLiteral("5550101"), ada, m_device},
                           {QStringLiteral("0049301234567"), grace, m_device},
                           {QStringLiteral("5550199"), alan, m_device}}
            << allThree << 18;
    }

    void savedCaptures() {
        QFETCH(QString, file);
        QFETCH(QVariantMap, preferences);
        QFETCH(QList<Call>, calls);
        QFETCH(QStringList, log);
        QFETCH(int, packetEntries);
        for (auto it = preferences.cbegin(); it != preferences.cend(); ++it)
            QVL_UserDefaults::writeDefault(it.value(), it.key());
        QVL_UserDefaults::synchronizeDefaults();

        const Result result =
            monitor({QStringLiteral("--headless"), QStringLiteral("--read"), dataDir + '/' + file});
        QVERIFY2(result.status == 0, result.err.constData());
        // The bus has every announcement once the program has ended; the companion's own thread
        // may take a moment longer to take them in on a busy machine.
        QTRY_COMPARE(m_companion->calls(), calls);

        QStringList seen = entries(result.out);
        const qsizetype packets = std::count_if(seen.cbegin(), seen.cend(), [](const QString &entry) {
            return entry.startsWith(QStringLiteral("UDP/IP packet (10.231.49."));
        });
        QCOMPARE(packets, packetEntries);
        seen.removeIf(
            [](const QString &entry) { return entry.startsWith(QStringLiteral("UDP/IP packet (")); });
        QCOMPARE(seen, log);
        if (packetEntries > 0) {
            // An INVITE's packet text comes before the line that reports its call.
            const QStringList all = entries(result.out);
            const qsizetype firstDetected = all.indexOf(log.at(1));
            QVERIFY(firstDetected > 1);
            QVERIFY(all.at(firstDetected - 1).contains(QStringLiteral("\n\nINVITE sip:")));
        }
    }

    // A saved capture is read far faster than the bus daemon takes messages, and here the daemon
    // even stops reading for a while early on: with notifications on, every one of thousands of
    // calls in a row is announced, in order, and nothing is said to be dropped. The desktop gets
    // the first few bubbles and then paced ones that count the rest: every call is in one, the
    // last names the last call, and the reading did not wait for a bubble per call.
    void savedCaptureAtFullSpeedLosesNoCall() {
        StandInNotificationServer notifications(m_bus->address());
        QVERIFY(notifications.isRegistered());
        constexpr int kCalls = 10000;
        const QString capture = burstCapture(kCalls);
        QVERIFY(!capture.isEmpty());
        QVL_UserDefaults::writeBoolDefault(true, QStringLiteral("showNotification"));
        QVL_UserDefaults::synchronizeDefaults();

        QProcess reading;
        reading.start(monitorPath, {QStringLiteral("--headless"), QStringLiteral("--read"), capture});
        QTRY_VERIFY_WITH_TIMEOUT(!m_companion->calls().isEmpty(), 30000);
        // Long enough for the queue to fill, short of the time after which the bus counts as not
        // answering.
        m_bus->pause();
        QTest::qWait(2000);
        m_bus->resume();
        QVERIFY(reading.waitForFinished(120000));
        QCOMPARE(reading.exitCode(), 0);
        const QByteArray out = reading.readAllStandardOutput();
        QVERIFY2(!out.contains("dropped"), out.right(2000).constData());
        QTRY_COMPARE_WITH_TIMEOUT(m_companion->calls().size(), kCalls, 60000);
        for (int i = 0; i < kCalls; ++i)
            QCOMPARE(m_companion->calls().at(i).number, QStringLiteral("49%1").arg(i));
        const QString last = QStringLiteral("\n49%1").arg(kCalls - 1);
        QTRY_VERIFY_WITH_TIMEOUT(!notifications.notifications().isEmpty() &&
                                     notifications.notifications().constLast().body.endsWith(last),
                                 30000);
        const auto &bubbles = notifications.notifications();
        QVERIFY2(bubbles.size() < 100, QByteArray::number(bubbles.size()).constData());
        static const QRegularExpression counted(QStringLiteral("^(\\d+) calls in quick succession"));
        qint64 covered = 0;
        for (qsizetype i = 0; i < bubbles.size(); ++i) {
            const QRegularExpressionMatch match = counted.match(bubbles.at(i).body);
            if (i < 5)
                QCOMPARE(bubbles.at(i).body.section(QLatin1Char('\n'), -1), QStringLiteral("49%1").arg(i));
            covered += match.hasMatch() ? match.captured(1).toLongLong() : 1;
        }
        QCOMPARE(covered, qint64(kCalls));
    }

    // A bus daemon that stops reading for good in the middle of a saved capture: the reading waits
    // for it only so long, then goes on; the announcements that could not be kept, and those still
    // waiting when the program ends, are said, and the program ends.
    void savedCaptureWithAStuckBusSaysWhatWasLost() {
        const QString capture = burstCapture(10000);
        QVERIFY(!capture.isEmpty());
        QProcess reading;
        reading.start(monitorPath, {QStringLiteral("--headless"), QStringLiteral("--read"), capture});
        QTRY_VERIFY_WITH_TIMEOUT(!m_companion->calls().isEmpty(), 30000);
        m_bus->pause();
        const bool ended = reading.waitForFinished(60000);
        m_bus->resume();
        QVERIFY(ended);
        QCOMPARE(reading.exitCode(), 0);
        const QByteArray out = reading.readAllStandardOutput();
        const QByteArray err = reading.readAllStandardError();
        QVERIFY2(out.contains("Companion error: the session bus does not answer"),
                 out.right(2000).constData());
        QVERIFY2(
            QRegularExpression(QStringLiteral("announcements were dropped because the session bus did not "
                                              "take them|announcements had not reached the session bus"))
                .match(QString::fromUtf8(out + err))
                .hasMatch(),
            (out.right(1000) + err).constData());
        QVERIFY2(err.contains("announcements had not reached the session bus when the program ended"),
                 err.constData());
        // What the daemon had taken in still arrives; the next test starts after it has.
        for (qsizetype last = -1; last != m_companion->calls().size();) {
            last = m_companion->calls().size();
            QTest::qWait(500);
        }
    }

    // A helper killed outright in the middle of a capture leaves the controller idle, and a new
    // capture then works. The helper reads from a pipe the test keeps open, so it is still
    // capturing when it is killed.
    void helperKilledMidCapture() {
        const QString fifo = m_dir.filePath(QStringLiteral("stream.fifo"));
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        QFile capture(dataDir + QStringLiteral("/sip-calls.pcap"));
        QVERIFY(capture.open(QIODevice::ReadOnly));
        const QByteArray bytes = capture.readAll();

        AppController controller;
        controller.setDeviceNameTextField(nullptr);
        QVL_Sniffer sniffer;
        sniffer.setDelegate(&controller);
        controller.setSniffer(&sniffer);
        sniffer.setHelperPath(helperPath);
        QSignalSpy finished(&sniffer, &QVL_Sniffer::captureFinished);

        QVERIFY(sniffer.readCaptureFile(fifo));
        QFile writer(fifo);
        QVERIFY(writer.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        // The whole capture, then frames of no interest, enough for the helper to pass on what
        // it has gathered; the helper then waits for more.
        QByteArray filler;
        for (int n = 0; n < 100; ++n) {
            const quint32 header[4] = {1700000000, quint32(n), 1000, 1000};
            filler.append(reinterpret_cast<const char *>(header), sizeof header);
            filler.append(QByteArray(12, '\x02') + QByteArray("\x88\xb5") + QByteArray(986, 'f'));
        }
        QCOMPARE(writer.write(bytes + filler), bytes.size() + filler.size());
        QTRY_COMPARE_WITH_TIMEOUT(m_companion->calls().size(), 3, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(sniffer.helperPID() > 0, 20000);
        QVERIFY(sniffer.isSniffing());

        QVERIFY(::kill(sniffer.helperPID(), SIGKILL) == 0);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
        QVERIFY(!sniffer.isSniffing());
        QCOMPARE(sniffer.lastOutcome().exitSignal, std::optional(SIGKILL));
        writer.close();

        QVERIFY(sniffer.readCaptureFile(capture.fileName()));
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 20000);
        QVERIFY(!sniffer.isSniffing());
        // The same three calls again, a moment later: still ringing as far as anyone can tell, so
        // they are not announced a second time.
        const QStringList numbers = [this] {
            QStringList list;
            for (const Call &call : m_companion->calls())
                list.append(call.number);
            return list;
        }();
        const QStringList three = {QStringLiteral("5550101"), QStringLiteral("0049301234567"),
                                   QStringLiteral("5550199")};
        QCOMPARE(numbers, three);
    }

    // Live: SIPp calls from one network namespace to another, the monitor capturing on the
    // called side's veth. Exactly the calls made are announced, with their numbers, in order.
    void liveCallsBetweenNamespaces() {
        if (::geteuid() != 0)
            QSKIP("creating network namespaces needs root");
        if (QStandardPaths::findExecutable(QStringLiteral("sipp")).isEmpty())
            QSKIP("sipp (Debian sip-tester) is not installed");
        if (QStandardPaths::findExecutable(QStringLiteral("ip")).isEmpty())
            QSKIP("ip (iproute2) is not installed");
        NamespacePair pair;
        if (!pair.ok)
            QSKIP("network namespaces cannot be created here");

        constexpr int calls = 20;
        QStringList numbers;
        QFile injection(m_dir.filePath(QStringLiteral("live.csv")));
        QVERIFY(injection.open(QIODevice::WriteOnly));
        injection.write("SEQUENTIAL\n");
        for (int n = 0; n < calls; ++n) {
            numbers.append(QStringLiteral("49301000%1").arg(n, 3, 10, QLatin1Char('0')));
            injection.write(QStringLiteral("%1;Caller %2\n").arg(numbers.last()).arg(n).toUtf8());
        }
        injection.close();

        // Start on launch asks for a capture a second after start-up: it must not stop the one the
        // command line started.
        QVL_UserDefaults::writeBoolDefault(true, QStringLiteral("startOnLaunch"));
        QVL_UserDefaults::synchronizeDefaults();
        QProcess monitorProcess;
        const auto stopMonitor = qScopeGuard([&monitorProcess] { stop(monitorProcess); });
        QVERIFY2(startLiveMonitor(pair, monitorProcess), monitorProcess.readAllStandardError().constData());

        QProcess uas;
        uas.setProcessChannelMode(QProcess::MergedChannels);
        uas.start(
            QStringLiteral("ip"),
            pair.in(pair.a, {QStringLiteral("sipp"), QStringLiteral("-sn"), QStringLiteral("uas"),
                             QStringLiteral("-i"), pair.addressA, QStringLiteral("-p"),
                             QStringLiteral("5060"), QStringLiteral("-m"), QString::number(calls),
                             QStringLiteral("-nostdin"), QStringLiteral("-timeout"), QStringLiteral("60s")}));
        QVERIFY(uas.waitForStarted());
        QTest::qWait(500);
        QProcess uac;
        uac.setProcessChannelMode(QProcess::MergedChannels);
        uac.start(QStringLiteral("ip"), pair.in(pair.b, {QStringLiteral("sipp"),
                                                         QStringLiteral("-sf"),
                                                         dataDir + QStringLiteral("/uac-numbers.xml"),
                                                         QStringLiteral("-inf"),
                                                         injection.fileName(),
                                                         QStringLiteral("-i"),
                                                         pair.addressB,
                                                         QStringLiteral("-p"),
                                                         QStringLiteral("5062"),
                                                         QStringLiteral("-s"),
                                                         QStringLiteral("100"),
                                                         QStringLiteral("-m"),
                                                         QString::number(calls),
                                                         QStringLiteral("-r"),
                                                         QStringLiteral("10"),
                                                         QStringLiteral("-nostdin"),
                                                         QStringLiteral("-timeout"),
                                                         QStringLiteral("50s"),
                                                         QStringLiteral("-timeout_error"),
                                                         pair.addressA + QStringLiteral(":5060")}));
        QVERIFY(uac.waitForFinished(60000));
        QVERIFY2(uac.exitCode() == 0, uac.readAll().constData());
        uas.waitForFinished(10000);

        QTRY_COMPARE_WITH_TIMEOUT(m_companion->calls().size(), calls, 20000);
        QTest::qWait(300); // nothing more arrives
        QStringList announced;
        for (const Call &call : m_companion->calls()) {
            announced.append(call.number);
            QCOMPARE(call.device, m_device);
        }
        QCOMPARE(announced, numbers);

        monitorProcess.terminate();
        QVERIFY(monitorProcess.waitForFinished(10000));
        QVERIFY2(endedCleanly(monitorProcess), processEnd(monitorProcess).constData());
        const QStringList log = entries(monitorProcess.readAllStandardOutput());
        QCOMPARE(log.count(detected(numbers.first(), QStringLiteral("Caller 0"))), 1);
    }

    // SIP over TCP in a saved capture: SIPp calls over one TCP connection to port 5060, the last
    // INVITE crossing three segments, then one call to port 5080. Announced with watchSIPOverTCP,
    // each once; without it, TCP is not even logged.
    void sipOverTcpSavedCapture_data() {
        QTest::addColumn<bool>("watch");
        QTest::addColumn<bool>("shouldLog");
        QTest::addColumn<QList<Call>>("calls");
        QTest::addColumn<int>("messageEntries");
        const QList<Call> four = {{QStringLiteral("5550301"), QStringLiteral("Ada Lovelace"), m_device},
                                  {QStringLiteral("5550302"), QStringLiteral("Grace Hopper"), m_device},
                                  {QStringLiteral("5550303"), QStringLiteral("Alan Turing"), m_device},
                                  {QStringLiteral("5550304"), QStringLiteral("Edsger Dijkstra"), m_device}};
        QTest::newRow("watched") << true << false << four << 0;
        // Six messages a call: INVITE, 180, 200, ACK, BYE, 200.
        QTest::newRow("watched, every SIP packet logged") << true << true << four << 24;
        QTest::newRow("not watched, every SIP packet logged") << false << true << QList<Call>() << 0;
    }

    void sipOverTcpSavedCapture() {
        QFETCH(bool, watch);
        QFETCH(bool, shouldLog);
        QFETCH(QList<Call>, calls);
        QFETCH(int, messageEntries);
        QVL_UserDefaults::writeBoolDefault(watch, QStringLiteral("watchSIPOverTCP"));
        QVL_UserDefaults::writeBoolDefault(shouldLog, QStringLiteral("shouldLog"));
        QVL_UserDefaults::synchronizeDefaults();

        const Result result = monitor({QStringLiteral("--headless"), QStringLiteral("--read"),
                                       dataDir + QStringLiteral("/sip-tcp-calls.pcap")});
        QVERIFY2(result.status == 0, result.err.constData());
        QTRY_COMPARE(m_companion->calls(), calls);
        QTest::qWait(200);
        QCOMPARE(m_companion->calls(), calls);

        const QStringList seen = entries(result.out);
        QStringList detections;
        qsizetype messages = 0;
        for (const QString &entry : seen) {
            if (entry.startsWith(QStringLiteral("Detected incoming SIP call")))
                detections.append(entry);
            if (entry.startsWith(QStringLiteral("TCP/IP packet (10.231.53.")))
                ++messages;
            QVERIFY2(!entry.startsWith(QStringLiteral("UDP")), qPrintable(entry));
        }
        QStringList expected;
        for (const Call &call : calls)
            expected.append(detected(call.number, call.name));
        QCOMPARE(detections, expected);
        QCOMPARE(messages, messageEntries);
        if (messageEntries > 0) {
            // The long INVITE is logged whole, as one message, right before its call's line.
            const qsizetype at =
                seen.indexOf(detected(QStringLiteral("5550303"), QStringLiteral("Alan Turing")));
            QVERIFY(at > 0);
            QVERIFY(seen.at(at - 1).startsWith(QStringLiteral(
                "TCP/IP packet (10.231.53.2:5062 \u2192 10.231.53.1:5060 (sip))\n\nINVITE sip:")));
            QVERIFY(seen.at(at - 1).contains(QStringLiteral("X-Talvenna-Padding: ") +
                                             QString(4000, QLatin1Char('p'))));
        }
    }

    // Live: SIPp calls over TCP between two namespaces made here, the monitor capturing on the
    // called side, over IPv4 and over IPv6. With watchSIPOverTCP each call is announced exactly
    // once (one INVITE of 4 KB, in several segments); without it nothing of TCP is examined, not
    // even logged.
    void sipOverTcpBetweenNamespaces_data() {
        QTest::addColumn<bool>("ipv6");
        QTest::newRow("IPv4") << false;
        QTest::newRow("IPv6") << true;
    }
    void sipOverTcpBetweenNamespaces() {
        QFETCH(bool, ipv6);
        if (::geteuid() != 0)
            QSKIP("creating network namespaces needs root");
        if (QStandardPaths::findExecutable(QStringLiteral("sipp")).isEmpty())
            QSKIP("sipp (Debian sip-tester) is not installed");
        if (QStandardPaths::findExecutable(QStringLiteral("ip")).isEmpty())
            QSKIP("ip (iproute2) is not installed");
        NamespacePair pair(QStringLiteral("i13t"), QStringLiteral("10.231.54"));
        if (!pair.ok)
            QSKIP("network namespaces cannot be created here");
        if (!pair.withoutOffloads())
            QSKIP("ethtool cannot switch the veth pair's offloads off");
        const QString network = QStringLiteral("fd13:7::");
        if (ipv6)
            QVERIFY(pair.withIPv6(network));
        const QString addressA = ipv6 ? network + QStringLiteral("1") : pair.addressA;
        const QString addressB = ipv6 ? network + QStringLiteral("2") : pair.addressB;
        const QString remote =
            ipv6 ? QStringLiteral("[%1]:5060").arg(addressA) : addressA + QStringLiteral(":5060");
        const QString transport =
            ipv6 ? QStringLiteral("TCP/IPv6 packet (") : QStringLiteral("TCP/IP packet (");

        const QStringList numbers = {QStringLiteral("4930200001"), QStringLiteral("4930200002")};
        QFile injection(m_dir.filePath(QStringLiteral("tcp.csv")));
        QVERIFY(injection.open(QIODevice::WriteOnly));
        injection.write("SEQUENTIAL\n");
        injection.write(QStringLiteral("%1;Caller One;short\n").arg(numbers.at(0)).toUtf8());
        injection.write(QStringLiteral("%1;Caller Two;%2\n")
                            .arg(numbers.at(1), QString(4000, QLatin1Char('p')))
                            .toUtf8());
        injection.close();

        for (const bool watch : {false, true}) {
            QVL_UserDefaults::writeBoolDefault(watch, QStringLiteral("watchSIPOverTCP"));
            QVL_UserDefaults::writeBoolDefault(true, QStringLiteral("shouldLog"));
            QVL_UserDefaults::synchronizeDefaults();
            QProcess monitorProcess;
            const auto stopMonitor = qScopeGuard([&monitorProcess] { stop(monitorProcess); });
            QVERIFY2(startLiveMonitor(pair, monitorProcess),
                     monitorProcess.readAllStandardError().constData());

            QProcess uas;
            uas.setProcessChannelMode(QProcess::MergedChannels);
            uas.start(
                QStringLiteral("ip"),
                pair.in(pair.a, {QStringLiteral("sipp"), QStringLiteral("-sn"), QStringLiteral("uas"),
                                 QStringLiteral("-t"), QStringLiteral("t1"), QStringLiteral("-i"), addressA,
                                 QStringLiteral("-p"), QStringLiteral("5060"), QStringLiteral("-m"),
                                 QString::number(numbers.size()), QStringLiteral("-nostdin"),
                                 QStringLiteral("-timeout"), QStringLiteral("30s")}));
            QVERIFY(uas.waitForStarted());
            QTest::qWait(500);
            QProcess uac;
            uac.setProcessChannelMode(QProcess::MergedChannels);
            uac.start(QStringLiteral("ip"),
                      pair.in(pair.b, {QStringLiteral("sipp"),
                                       QStringLiteral("-sf"),
                                       dataDir + QStringLiteral("/uac-numbers-padded.xml"),
                                       QStringLiteral("-inf"),
                                       injection.fileName(),
                                       QStringLiteral("-t"),
                                       QStringLiteral("t1"),
                                       QStringLiteral("-i"),
                                       addressB,
                                       QStringLiteral("-p"),
                                       QStringLiteral("5062"),
                                       QStringLiteral("-s"),
                                       QStringLiteral("100"),
                                       QStringLiteral("-m"),
                                       QString::number(numbers.size()),
                                       QStringLiteral("-r"),
                                       QStringLiteral("5"),
                                       QStringLiteral("-nostdin"),
                                       QStringLiteral("-timeout"),
                                       QStringLiteral("25s"),
                                       QStringLiteral("-timeout_error"),
                                       remote}));
            QVERIFY(uac.waitForFinished(40000));
            QVERIFY2(uac.exitCode() == 0, uac.readAll().constData());
            uas.waitForFinished(10000);

            QStringList announced;
            if (watch) {
                QTRY_COMPARE_WITH_TIMEOUT(m_companion->calls().size(), numbers.size(), 20000);
                QTest::qWait(500); // nothing more arrives
                for (const Call &call : m_companion->calls())
                    announced.append(call.number);
                QCOMPARE(announced, numbers);
            } else {
                QTest::qWait(1500);
                QVERIFY(m_companion->calls().isEmpty());
            }
            m_companion->clear();

            monitorProcess.terminate();
            QVERIFY(monitorProcess.waitForFinished(10000));
            QVERIFY2(endedCleanly(monitorProcess), processEnd(monitorProcess).constData());
            const QStringList log = entries(monitorProcess.readAllStandardOutput());
            const qsizetype tcpEntries = std::count_if(log.cbegin(), log.cend(), [](const QString &entry) {
                return entry.startsWith(QStringLiteral("TCP/"));
            });
            if (watch) {
                QCOMPARE(log.count(detected(numbers.at(0), QStringLiteral("Caller One"))), 1);
                QCOMPARE(log.count(detected(numbers.at(1), QStringLiteral("Caller Two"))), 1);
                QCOMPARE(tcpEntries, 6 * numbers.size());
                QCOMPARE(
                    std::count_if(log.cbegin(), log.cend(),
                                  [&transport](const QString &entry) { return entry.startsWith(transport); }),
                    tcpEntries);
            } else {
                QCOMPARE(tcpEntries, 0);
            }
        }
    }
};

QTEST_GUILESS_MAIN(tst_EndToEnd)
#include "tst_endtoend.moc"
