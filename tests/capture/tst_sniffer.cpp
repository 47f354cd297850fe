#include "../../helper/capturestatistics.h"
#include "../decode/RecordFraming.h"

#include "QVL_PacketTableFeed.h"
#include "QVL_PacketTables.h"
#include "QVL_Preferences.h"
#include "QVL_Sniffer.h"
#include "QVL_SnifferControls.h"
#include "QVL_SnifferDelegate.h"
#include "QVL_SnifferPacket.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QMutex>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace RecordFraming;

// ---- The stand-in capture helper: this very test program, run as "qvlnetworkmonitor". Its
// behaviour comes from the environment the controller passes on.

namespace {

volatile sig_atomic_t termReceived = 0;

void appendLine(const char *path, const std::string &line) {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
        [[maybe_unused]] const ssize_t n = ::write(fd, line.data(), line.size());
        ::close(fd);
    }
}

bool sameFile(int fd, const char *path) {
    struct stat a {};
    struct stat b {};
    return ::fstat(fd, &a) == 0 && ::stat(path, &b) == 0 && a.st_rdev == b.st_rdev && a.st_ino == b.st_ino;
}

void writeAll(const char *bytes, size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            std::_Exit(3);
        bytes += n;
        length -= size_t(n);
    }
}

void stream(const std::string &bytes, size_t chunk) {
    for (size_t at = 0; at < bytes.size(); at += chunk) {
        writeAll(bytes.data() + at, std::min(chunk, bytes.size() - at));
        if (chunk < bytes.size())
            ::usleep(200);
    }
}

std::string fileContent(const char *path) {
    std::string content;
    const int fd = path ? ::open(path, O_RDONLY) : -1;
    char buffer[65536];
    for (ssize_t n; fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        content.append(buffer, size_t(n));
    if (fd >= 0)
        ::close(fd);
    return content;
}

int standInHelper(int argc, char **argv) {
    const char *env = nullptr;
    if (const char *report = std::getenv("STANDIN_REPORT")) {
        std::string line = "pid " + std::to_string(::getpid()) + "\nargv";
        for (int i = 0; i < argc; ++i)
            line += std::string(i ? "|" : " ") + argv[i];
        line += "\nstderr-null " + std::to_string(sameFile(STDERR_FILENO, "/dev/null"));
        struct stat err {};
        line += "\nstderr-pipe " + std::to_string(::fstat(STDERR_FILENO, &err) == 0 && S_ISFIFO(err.st_mode));
        struct stat out {};
        line += "\nstdout-pipe " +
                std::to_string(::fstat(STDOUT_FILENO, &out) == 0 && S_ISFIFO(out.st_mode)) + "\n";
        appendLine(report, line);
    }
    const std::string then = (env = std::getenv("STANDIN_THEN")) ? env : "exit";
    if (then == "slow-term") {
        struct sigaction action {};
        action.sa_handler = [](int) { termReceived = 1; };
        ::sigaction(SIGTERM, &action, nullptr);
    } else if (then == "ignore-term") {
        ::signal(SIGTERM, SIG_IGN);
    }
    const size_t chunk = (env = std::getenv("STANDIN_CHUNK")) ? size_t(std::atol(env)) : 1 << 20;
    const std::string bytes = fileContent(std::getenv("STANDIN_STREAM"));
    const char *gate = std::getenv("STANDIN_GATE");
    const size_t firstPart = gate ? bytes.size() / 2 : bytes.size();
    stream(bytes.substr(0, firstPart), chunk);
    if (gate) {
        while (::access(gate, F_OK) != 0)
            ::usleep(5000);
        stream(bytes.substr(firstPart), chunk);
    }
    if (then == "exit")
        return 0;
    while (!termReceived)
        ::pause();
    ::usleep(300000); // slow-term: ends well after it was asked to
    return 0;
}

// ---- The test side.

class RecordingDelegate final : public QVL_SnifferDelegate {
public:
    void parsePacket(const QVL_SnifferPacket &packet) override {
        QMutexLocker locker(&lock);
        packets.append(packet.p_len());
        captureThread = pthread_self();
        hasCaptureThread = true;
    }
    void parsePacketString(const QString &packetString) override {
        QMutexLocker locker(&lock);
        strings.append(packetString);
    }
    void toggleControls(bool idle) override { toggles.append(idle); }
    void parseStreamMessageString(const QString &messageString) override {
        QMutexLocker locker(&lock);
        messages.append(messageString);
    }
    bool watchesSipOverTcp() const override { return watch; }
    bool examinesOnlySipDatagramTexts() const override { return screen; }
    [[nodiscard]] bool handlesSnifferInterface() const override { return handles; }

    qsizetype packetCount() const {
        QMutexLocker locker(&lock);
        return packets.size();
    }
    QStringList packetStrings() const {
        QMutexLocker locker(&lock);
        return strings;
    }

    QStringList streamMessages() const {
        QMutexLocker locker(&lock);
        return messages;
    }

    mutable QMutex lock;
    QList<int> packets;
    QStringList strings;
    QStringList messages;
    bool watch = false;
    bool screen = false;
    pthread_t captureThread{};
    bool hasCaptureThread = false;
    QList<bool> toggles; // main thread only
    bool handles = false;
};

QByteArray sipPayload(int n) {
    return "INVITE sip:100@192.168.1.1 SIP/2.0\r\nFrom: \"Caller " + QByteArray::number(n) +
           "\" <sip:" + QByteArray::number(5550100 + n) + "@192.168.1.20>\r\nCall-ID: call-" +
           QByteArray::number(n) + "\r\n\r\n";
}

QByteArray sipRecord(int n) {
    return record(onWire(ethernet(0x0800, ipv4({}, udp(5060, 5060, sipPayload(n))))));
}

QString expectedText(int n) {
    return QStringLiteral("UDP/IP packet (192.168.1.20:5060 (sip) \u2192 192.168.1.1:5060 (sip))\n\n") +
           QString::fromLatin1(sipPayload(n));
}

// No NetworkManager to ask in a test.
// A sniffer on the stand-in helper (this test program), with a capture button and an interface
// pop-up bound to it as the window binds them.
struct ControlledSniffer {
    RecordingDelegate delegate;
    QPushButton button;
    QComboBox popUp;
    QVL_Sniffer sniffer;
    QVL_SnifferControls controls{&sniffer};
    QSignalSpy finished{&sniffer, &QVL_Sniffer::captureFinished};

    ControlledSniffer() {
        sniffer.setDelegate(&delegate);
        sniffer.setHelperPath(QCoreApplication::applicationFilePath());
        controls.setCaptureButton(&button);
        controls.setNetworkInterfacePopUpButton(&popUp);
    }
};

class NoNames final : public QVL_NetworkNameSource {
public:
    std::vector<QVL_ServiceRecord> serviceRecords() override { return {}; }
};

// A TCP segment from 192.168.1.20:40000 to 192.168.1.1:5060.
QByteArray tcpRecord(quint32 sequence, quint8 flags, const QByteArray &payload) {
    IPv4 ip;
    ip.protocol = 6;
    TCP header;
    header.source = 40000;
    header.destination = 5060;
    header.sequence = sequence;
    header.flags = flags;
    return record(onWire(ethernet(0x0800, ipv4(ip, tcp(header, payload)))));
}

bool processGone(pid_t pid) {
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

} // namespace

class tst_Sniffer final : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_streamPath;
    QString m_reportPath;
    int m_records = 0;

    void setPkexecStatus(int status) {
        QFile file(m_dir.filePath(QStringLiteral("pkexec-status")));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray::number(status));
    }
    QStringList pkexecCalls() const {
        QFile file(m_dir.filePath(QStringLiteral("pkexec-log")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    QStringList report() const {
        QFile file(m_reportPath);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    QList<pid_t> reportedPids() const {
        QList<pid_t> pids;
        for (const QString &line : report()) {
            if (line.startsWith(QLatin1String("pid ")))
                pids.append(pid_t(line.mid(4).toInt()));
        }
        return pids;
    }
    // A file that exists and is not owned by the super-user, so the privilege step must ask.
    QString unpreparedFile(const QString &name, const QByteArray &content = "#!/bin/sh\n") {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return {};
        file.write(content);
        file.close();
        ::chmod(QFile::encodeName(path).constData(), 0755);
        if (::geteuid() == 0 && ::chown(QFile::encodeName(path).constData(), 65534, 65534) != 0)
            return {};
        return path;
    }
    void makeSniffer(QVL_Sniffer &sniffer, RecordingDelegate &delegate) {
        sniffer.setDelegate(&delegate);
        sniffer.setHelperPath(QCoreApplication::applicationFilePath());
    }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        // pkexec stands in by a script first on PATH, which records its arguments.
        QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("bin"))));
        QFile pkexec(m_dir.filePath(QStringLiteral("bin/pkexec")));
        QVERIFY(pkexec.open(QIODevice::WriteOnly));
        pkexec.write(QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '%1'; done\n"
                                    "exit $(cat '%2')\n")
                         .arg(m_dir.filePath(QStringLiteral("pkexec-log")),
                              m_dir.filePath(QStringLiteral("pkexec-status")))
                         .toUtf8());
        pkexec.close();
        QVERIFY(pkexec.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                      QFile::ExeGroup | QFile::ExeOther | QFile::ReadGroup |
                                      QFile::ReadOther));
        qputenv("PATH", m_dir.filePath(QStringLiteral("bin")).toUtf8() + ':' + qgetenv("PATH"));
        // Preferences of the test's own.
        qputenv("XDG_CONFIG_HOME", m_dir.filePath(QStringLiteral("config")).toUtf8());

        // Stream: SIP datagrams, a TCP segment without payload, and a record whose wire length
        // decoding refuses (60: the check sequence is missing), mixed.
        QByteArray bytes;
        for (int n = 0; n < 40; ++n) {
            bytes += sipRecord(n);
            if (n % 10 == 3) {
                IPv4 tcpHeader;
                tcpHeader.protocol = 6;
                bytes += record(onWire(ethernet(0x0800, ipv4(tcpHeader, tcp({}, {})))));
            }
            if (n % 10 == 7)
                bytes += record(ethernet(0x0800, ipv4({}, udp(9, 9, "x"))).leftJustified(60, '\0'));
        }
        m_records = 40;
        m_streamPath = m_dir.filePath(QStringLiteral("stream"));
        QFile streamFile(m_streamPath);
        QVERIFY(streamFile.open(QIODevice::WriteOnly));
        streamFile.write(bytes);
        m_reportPath = m_dir.filePath(QStringLiteral("report"));
    }

    void init() {
        QVL_SnifferPacket::loadNameTablesForTesting(TALVENNA_SOURCE_DIR "/tests/decode/data/services",
                                                    TALVENNA_SOURCE_DIR "/tests/decode/data/protocols");
        QFile::remove(m_reportPath);
        QFile::remove(m_dir.filePath(QStringLiteral("pkexec-log")));
        QFile::remove(m_dir.filePath(QStringLiteral("gate")));
        setPkexecStatus(0);
        qputenv("STANDIN_STREAM", m_streamPath.toUtf8());
        qputenv("STANDIN_REPORT", m_reportPath.toUtf8());
        qunsetenv("STANDIN_THEN");
        qunsetenv("STANDIN_CHUNK");
        qunsetenv("STANDIN_GATE");
    }

    // Asking runs beside the event loop; its answer decides whether the capture starts.
    void privilegeStep_data() {
        QTest::addColumn<bool>("prepared");
        QTest::addColumn<int>("pkexecStatus");
        QTest::addColumn<bool>("starts");
        QTest::addColumn<int>("authorization"); // QVL_Sniffer::Authorization, when it does not start

        using A = QVL_Sniffer::Authorization;
        QTest::newRow("prepared: nobody is asked") << true << 1 << true << int(A::NotAsked);
        QTest::newRow("not prepared, granted") << false << 0 << true << int(A::Granted);
        QTest::newRow("not prepared, dialog cancelled") << false << 126 << false << int(A::Cancelled);
        QTest::newRow("not prepared, not authorised") << false << 127 << false << int(A::Refused);
        QTest::newRow("preparation run failed") << false << 1 << false << int(A::Failed);
    }

    void privilegeStep() {
        QFETCH(bool, prepared);
        QFETCH(int, pkexecStatus);
        QFETCH(bool, starts);
        QFETCH(int, authorization);
        // A path no shell would take for one word: it reaches pkexec as one argument.
        const QString path =
            unpreparedFile(QStringLiteral("my helper; touch pwned $(id) 'x'"), "#!/bin/sh\nexec sleep 30\n");
        QVERIFY(!path.isEmpty());
        setPkexecStatus(pkexecStatus);

        QVL_Sniffer sniffer;
        sniffer.setHelperPath(path);
        sniffer.setPreparedCheck([prepared](const QString &) { return prepared; });
        sniffer.setFolderCheck([](const QString &) { return std::nullopt; });
        QSignalSpy authorizing(&sniffer, &QVL_Sniffer::authorizingChanged);
        QSignalSpy finished(&sniffer, &QVL_Sniffer::captureFinished);
        QVERIFY(sniffer.captureInterface(QStringLiteral("eth-test")));
        if (starts) {
            QTRY_VERIFY(sniffer.helperPID() > 0);
            sniffer.capture();
            QVERIFY(finished.wait());
        } else {
            QVERIFY(finished.wait());
            QCOMPARE(int(sniffer.lastOutcome().authorization), authorization);
            QVERIFY(!sniffer.lastOutcome().startError.isEmpty());
        }
        QVERIFY(!sniffer.isSniffing());
        QCOMPARE(authorizing.count(), prepared ? 0 : 2);
        const QStringList expectedCall =
            prepared ? QStringList() : QStringList{path, QStringLiteral("--setuid")};
        QCOMPARE(pkexecCalls(), expectedCall);
        QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("pwned"))));
    }

    void cancelledAuthorizationStartsNothing() {
        const QString marker = m_dir.filePath(QStringLiteral("helper-ran"));
        const QString helper = unpreparedFile(QStringLiteral("cancel-helper"),
                                              QStringLiteral("#!/bin/sh\ntouch '%1'\n").arg(marker).toUtf8());
        setPkexecStatus(126);
        RecordingDelegate delegate;
        QPushButton button;
        QVL_Sniffer sniffer;
        QVL_SnifferControls controls(&sniffer);
        sniffer.setDelegate(&delegate);
        controls.setCaptureButton(&button);
        sniffer.setHelperPath(helper);
        sniffer.setPreparedCheck([](const QString &) { return false; });
        sniffer.setFolderCheck([](const QString &) { return std::nullopt; });
        QSignalSpy finished(&sniffer, &QVL_Sniffer::captureFinished);
        sniffer.capture();
        QVERIFY(!button.isEnabled()); // nothing to press while the administrator is asked
        QVERIFY(finished.wait());
        QCOMPARE(pkexecCalls().size(), 2);
        QVERIFY(!sniffer.isSniffing());
        QVERIFY(button.isEnabled());
        QCOMPARE(button.text(), QStringLiteral("Start"));
        QCOMPARE(sniffer.lastOutcome().authorization, QVL_Sniffer::Authorization::Cancelled);
        QTest::qWait(100);
        QCOMPARE(finished.count(), 1);
        QVERIFY(!QFile::exists(marker));
        QVERIFY(!delegate.toggles.contains(false));
    }

    // A helper in a folder that others may write to is never offered to an administrator: its
    // contents could be anyone's, and the preparation run would refuse it anyway.
    void helperInAFolderOthersCanWriteIsNotOffered() {
        const QString helper = unpreparedFile(QStringLiteral("helper-in-tmp"), "#!/bin/sh\nexec sleep 30\n");
        QVERIFY(!helper.isEmpty());
        QVL_Sniffer sniffer;
        sniffer.setHelperPath(helper);
        sniffer.setPreparedCheck([](const QString &) { return false; });
        QSignalSpy authorizing(&sniffer, &QVL_Sniffer::authorizingChanged);
        QSignalSpy finished(&sniffer, &QVL_Sniffer::captureFinished);
        QVERIFY(!sniffer.captureInterface(QStringLiteral("eth-test")));
        QVERIFY(finished.wait());
        QCOMPARE(authorizing.count(), 0);
        QCOMPARE(pkexecCalls(), QStringList());
        const QVL_Sniffer::Outcome outcome = sniffer.lastOutcome();
        QCOMPARE(outcome.authorization, QVL_Sniffer::Authorization::NotAsked);
        // The temporary folder, or /tmp above it, is what others can write to.
        const std::optional<QString> folder = QVL_Sniffer::folderOthersCanWrite(helper);
        QVERIFY(folder);
        QVERIFY(QFileInfo(helper).canonicalFilePath().startsWith(*folder));
        QVERIFY2(outcome.startError.contains(
                     QStringLiteral("users other than root can write to the folder ") + *folder),
                 qPrintable(outcome.startError));
        QVERIFY(outcome.startError.contains(QStringLiteral("sudo cmake --install")));
        // The helper's own folder chain on a system path is fine.
        QCOMPARE(QVL_Sniffer::folderOthersCanWrite(QStringLiteral("/usr/bin/env")), std::nullopt);
    }

    // Quitting while the administrator's dialog is open ends pkexec, the process this controller
    // started, by its id, and does not wait for the dialog: first politely, then for good when
    // pkexec does not listen.
    void quittingWhileAskingEndsPkexec_data() {
        QTest::addColumn<bool>("ignoresTerm");
        QTest::newRow("pkexec ends on SIGTERM") << false;
        QTest::newRow("pkexec ignores SIGTERM") << true;
    }

    void quittingWhileAskingEndsPkexec() {
        QFETCH(bool, ignoresTerm);
        const QString pidFile = m_dir.filePath(QStringLiteral("slow-pkexec-pid"));
        QFile::remove(pidFile);
        const QString bin = m_dir.filePath(QStringLiteral("slow-bin"));
        QVERIFY(QDir().mkpath(bin));
        QFile slow(bin + QStringLiteral("/pkexec"));
        QVERIFY(slow.open(QIODevice::WriteOnly | QIODevice::Truncate));
        slow.write(QStringLiteral("#!/bin/sh\n%1echo $$ > '%2'\nexec sleep 60\n")
                       .arg(ignoresTerm ? QStringLiteral("trap '' TERM\n") : QString(), pidFile)
                       .toUtf8());
        slow.close();
        QVERIFY(slow.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(bin) + ':' + path);
        const QString helper = unpreparedFile(QStringLiteral("quit-helper"), "#!/bin/sh\nexec sleep 30\n");

        pid_t pkexecPid = 0;
        QElapsedTimer quitting;
        {
            QVL_Sniffer sniffer;
            sniffer.setHelperPath(helper);
            sniffer.setPreparedCheck([](const QString &) { return false; });
            sniffer.setFolderCheck([](const QString &) { return std::nullopt; });
            QVERIFY(sniffer.captureInterface(QStringLiteral("eth-test")));
            qputenv("PATH", path);
            QVERIFY(sniffer.isAuthorizing());
            QTRY_VERIFY(QFile(pidFile).size() > 0);
            QFile file(pidFile);
            QVERIFY(file.open(QIODevice::ReadOnly));
            pkexecPid = pid_t(file.readAll().trimmed().toInt());
            QVERIFY(pkexecPid > 0);
            QCOMPARE(::kill(pkexecPid, 0), 0);
            quitting.start();
        }
        QVERIFY2(quitting.elapsed() < 5000, qPrintable(QString::number(quitting.elapsed())));
        // Gone and reaped: the id names no process any more.
        QCOMPARE(::kill(pkexecPid, 0), -1);
        QCOMPARE(errno, ESRCH);
    }

    void handsOverEveryPacketInOrder_data() {
        QTest::addColumn<QByteArray>("chunk");
        QTest::newRow("one write") << QByteArray();
        QTest::newRow("writes of 7 bytes") << QByteArray("7");
        QTest::newRow("writes of 1000 bytes") << QByteArray("1000");
    }

    void handsOverEveryPacketInOrder() {
        QFETCH(QByteArray, chunk);
        if (!chunk.isEmpty())
            qputenv("STANDIN_CHUNK", chunk);
        ControlledSniffer rig;
        auto &[delegate, button, popUp, sniffer, controls, finished] = rig;

        QVERIFY(sniffer.captureInterface(QStringLiteral("eth-test")));
        QVERIFY(sniffer.isSniffing());
        QCOMPARE(button.text(), QStringLiteral("Stop"));
        QVERIFY(!popUp.isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
        QVERIFY(!sniffer.isSniffing());
        QCOMPARE(button.text(), QStringLiteral("Start"));
        QVERIFY(popUp.isEnabled());
        QCOMPARE(delegate.toggles.last(), true);

        // SIP datagrams and payload-less TCP segments reach parsePacket(); only the datagrams,
        // which give text, reach parsePacketString(); the refused records reach neither.
        QCOMPARE(delegate.packetCount(), m_records + 4);
        QStringList expected;
        for (int n = 0; n < m_records; ++n)
            expected.append(expectedText(n));
        QCOMPARE(delegate.packetStrings(), expected);
        QCOMPARE(sniffer.lastOutcome().exitStatus, std::optional(0));
        QVERIFY(sniffer.lastOutcome().startError.isEmpty());

        // The helper was started exactly as the stream expects it to be.
        const QStringList lines = report();
        QVERIFY(lines.contains(QStringLiteral("argv qvlnetworkmonitor|eth-test")));
        // Kept to say why the helper failed, never passed to this program's own standard error.
        QVERIFY(lines.contains(QStringLiteral("stderr-pipe 1")));
        QVERIFY(lines.contains(QStringLiteral("stdout-pipe 1")));
    }

    void readsASavedCaptureWithoutPrivilege() {
        setPkexecStatus(126);
        RecordingDelegate delegate;
        QVL_Sniffer sniffer;
        makeSniffer(sniffer, delegate);
        QSignalSpy finished(&sniffer, &QVL_Sniffer::captureFinished);
        QVERIFY(sniffer.readCaptureFile(QStringLiteral("/some/file.pcap")));
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
        QVERIFY(pkexecCalls().isEmpty());
        QVERIFY(report().contains(QStringLiteral("argv qvlnetworkmonitor|--read|/some/file.pcap")));
        QCOMPARE(delegate.packetStrings().size(), m_records);
    }

    void helperErrorsForwardedOnRequest() {
        RecordingDelegate delegate;
        QVL_Sniffer sniffer;
        makeSniffer(sniffer, delegate);
        sniffer.setForwardsHelperErrors(true);
        QSignalSpy finished(&sniffer, &QVL_Sniffer::captureFinished);
        QVERIFY(sniffer.captureInterface(QStringLiteral("eth-test")));
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
        QVERIFY(report().contains(QStringLiteral("stderr-null 0")));
    }

    void stopWhileCapturing() {
        qputenv("STANDIN_THEN", "wait");
        ControlledSniffer rig;
        auto &[delegate, button, popUp, sniffer, controls, finished] = rig;
        sniffer.capture();
        QTRY_VERIFY_WITH_TIMEOUT(sniffer.helperPID() > 0, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(delegate.packetStrings().size(), m_records, 20000);
        const pid_t helper = sniffer.helperPID();

        delegate.toggles.clear();
        sniffer.capture();
        // Idle at once, before the helper has ended.
        QCOMPARE(sniffer.helperPID(), 0);
        QCOMPARE(button.text(), QStringLiteral("Start"));
        QVERIFY(popUp.isEnabled());
        QCOMPARE(delegate.toggles, QList<bool>{true});
        QCOMPARE(finished.count(), 0);

        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
        QCOMPARE(sniffer.helperPID(), 0);
        QCOMPARE(button.text(), QStringLiteral("Start"));
        QCOMPARE(sniffer.lastOutcome().exitSignal, std::optional(SIGTERM));
        QVERIFY(sniffer.lastOutcome().stopped);
        QVERIFY(processGone(helper));
    }

    // The first capture's thread ends after the second capture has stored its helper's id; it
    // must leave that id alone.
    void stopAndStartAtOnce() {
        qputenv("STANDIN_THEN", "slow-term");
        RecordingDelegate delegate;
        QVL_Sniffer sniffer;
        makeSniffer(sniffer, delegate);
        QSignalSpy finished(&sniffer, &QVL_Sniffer::captureFinished);
        sniffer.capture();
        QTRY_VERIFY_WITH_TIMEOUT(sniffer.helperPID() > 0, 20000);
        const qint32 first = sniffer.helperPID();
        sniffer.capture();
        sniffer.capture();
        QTRY_VERIFY_WITH_TIMEOUT(sniffer.helperPID() > 0, 20000);
        const qint32 second = sniffer.helperPID();
        QVERIFY(second != first);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
        QVERIFY(processGone(first));
        QCOMPARE(sniffer.helperPID(), second);
        QVERIFY(sniffer.isSniffing());
        sniffer.capture();
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 20000);
        QCOMPARE(sniffer.helperPID(), 0);
    }

    // Capturing counts from the moment the thread starts: a second toggle before the helper's id
    // is known stops the first capture instead of starting a second helper.
    void secondToggleWhileStartingStops() {
        qputenv("STANDIN_THEN", "wait");
        RecordingDelegate delegate;
        QVL_Sniffer sniffer;
        makeSniffer(sniffer, delegate);
        QSignalSpy finished(&sniffer, &QVL_Sniffer::captureFinished);
        sniffer.capture();
        QVERIFY(sniffer.isSniffing());
        sniffer.capture();
        QVERIFY(!sniffer.isSniffing());
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
        QTest::qWait(200);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(sniffer.helperPID(), 0);
        const QList<pid_t> pids = reportedPids();
        QVERIFY(pids.size() <= 1);
        for (pid_t pid : pids)
            QVERIFY(processGone(pid));
    }

    // A helper killed outright leaves the controller idle, and a new capture then works.
    void killedHelperLeavesIdle() {
        qputenv("STANDIN_THEN", "wait");
        ControlledSniffer rig;
        auto &[delegate, button, popUp, sniffer, controls, finished] = rig;
        sniffer.capture();
        QTRY_VERIFY_WITH_TIMEOUT(sniffer.helperPID() > 0, 20000);
        QVERIFY(::kill(sniffer.helperPID(), SIGKILL) == 0);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
        QVERIFY(!sniffer.isSniffing());
        QCOMPARE(button.text(), QStringLiteral("Start"));
        QCOMPARE(sniffer.lastOutcome().exitSignal, std::optional(SIGKILL));
        QVERIFY(!sniffer.lastOutcome().stopped);

        qputenv("STANDIN_THEN", "exit");
        const qsizetype before = delegate.packetStrings().size();
        sniffer.capture();
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 20000);
        QCOMPARE(delegate.packetStrings().size(), before + m_records);
        QCOMPARE(sniffer.lastOutcome().exitStatus, std::optional(0));
    }

    // A signal that interrupts the capture thread's read does not end the stream.
    void interruptedReadIsRetried() {
        const QString gate = m_dir.filePath(QStringLiteral("gate"));
        qputenv("STANDIN_GATE", gate.toUtf8());
        struct sigaction action {};
        action.sa_handler = [](int) {};
        action.sa_flags = 0; // no SA_RESTART: the read fails with EINTR
        struct sigaction previous {};
        QVERIFY(::sigaction(SIGUSR1, &action, &previous) == 0);

        RecordingDelegate delegate;
        QVL_Sniffer sniffer;
        makeSniffer(sniffer, delegate);
        QSignalSpy finished(&sniffer, &QVL_Sniffer::captureFinished);
        sniffer.capture();
        QTRY_VERIFY_WITH_TIMEOUT(delegate.packetStrings().size() >= m_records / 2 - 1, 20000);
        QTest::qWait(50); // the thread is back in read(), waiting for the second half
        for (int i = 0; i < 5; ++i) {
            QVERIFY(::pthread_kill(delegate.captureThread, SIGUSR1) == 0);
            QTest::qWait(10);
        }
        QCOMPARE(finished.count(), 0);
        QFile(gate).open(QIODevice::WriteOnly);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
        ::sigaction(SIGUSR1, &previous, nullptr);
        QCOMPARE(delegate.packetStrings().size(), m_records);
    }

    // Destroying the controller kills a helper that ignores the termination signal and waits for
    // the capture thread, so nothing runs against the destroyed controller.
    void teardownKillsAndWaits() {
        qputenv("STANDIN_THEN", "ignore-term");
        RecordingDelegate delegate;
        auto sniffer = std::make_unique<QVL_Sniffer>();
        makeSniffer(*sniffer, delegate);
        sniffer->capture();
        QTRY_VERIFY_WITH_TIMEOUT(sniffer->helperPID() > 0, 20000);
        const pid_t helper = sniffer->helperPID();
        QTRY_COMPARE_WITH_TIMEOUT(delegate.packetStrings().size(), m_records, 20000);
        sniffer.reset();
        QVERIFY(processGone(helper)); // killed and reaped before the destructor returned
    }

    // The packet tables exist only where a window shows them and the delegate does not show
    // packets itself; otherwise every packet goes to the delegate alone.
    void packetTablesOnlyWhenWanted_data() {
        QTest::addColumn<bool>("shown");
        QTest::addColumn<bool>("delegateHandles");
        QTest::addColumn<bool>("kept");
        QTest::newRow("shown") << true << false << true;
        QTest::newRow("shown, but the delegate shows packets itself") << true << true << false;
        QTest::newRow("not shown") << false << false << false;
    }

    void packetTablesOnlyWhenWanted() {
        QFETCH(bool, shown);
        QFETCH(bool, delegateHandles);
        QFETCH(bool, kept);
        QVL_Preferences::writeInteger(QVL_Preferences::Key::packetTableLimit, 100000);
        RecordingDelegate delegate;
        delegate.handles = delegateHandles;
        delegate.screen = true;
        QVL_Sniffer sniffer;
        makeSniffer(sniffer, delegate);
        sniffer.setHasPacketTables(shown);
        sniffer.setAddressListSource([] { return std::vector<QVL_InterfaceAddress>{}; });
        sniffer.setNameSource(std::make_unique<NoNames>());
        sniffer.awakeFromNib();
        QCOMPARE(sniffer.shouldUpdateInterface(), kept);
        QCOMPARE(sniffer.packetTables() != nullptr, kept);
        QSignalSpy finished(&sniffer, &QVL_Sniffer::captureFinished);
        QVERIFY(sniffer.readCaptureFile(QStringLiteral("capture.pcap")));
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
        // Detection sees the same either way.
        QCOMPARE(delegate.packetStrings().size(), m_records);
        if (!kept)
            return;
        // The tables take every packet, the TCP segments detection skips included.
        QVL_PacketTables &tables = *sniffer.packetTables();
        QTRY_COMPARE(tables.keptCount(), qint64(m_records + 4));
        QCOMPARE(tables.numberOfRows(QVL_PacketTables::Table::transport), 2);
        QCOMPARE(tables.objectValue(QVL_PacketTables::Table::transport, QStringLiteral("transport"), 0),
                 QVariant(QStringLiteral("UDP/IP")));
        // clear() stops and empties them.
        sniffer.clear();
        QCOMPARE(tables.keptCount(), 0);
        QCOMPARE(tables.numberOfRows(QVL_PacketTables::Table::transport), 0);
    }

    // A window that does not keep up costs the tables packets, counted, and detection nothing:
    // the capture thread reads to the end while the main thread is busy.
    void busyWindowNeverCostsDetection() {
        QByteArray bytes;
        const QByteArray noise =
            record(onWire(ethernet(0x0800, ipv4({}, udp(4000, 4001, QByteArray(100, 'n'))))));
        constexpr int kCalls = 50;
        constexpr int kNoise = 600;
        for (int n = 0; n < kCalls; ++n) {
            for (int i = 0; i < kNoise; ++i)
                bytes += noise;
            bytes += sipRecord(n);
        }
        const QString path = m_dir.filePath(QStringLiteral("busy-stream"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.close();
        qputenv("STANDIN_STREAM", path.toUtf8());
        QVL_Preferences::writeInteger(QVL_Preferences::Key::packetTableLimit, 100000);

        RecordingDelegate delegate;
        delegate.screen = true;
        QVL_Sniffer sniffer;
        makeSniffer(sniffer, delegate);
        sniffer.setHasPacketTables(true);
        sniffer.setAddressListSource([] { return std::vector<QVL_InterfaceAddress>{}; });
        sniffer.setNameSource(std::make_unique<NoNames>());
        sniffer.awakeFromNib();
        QSignalSpy finished(&sniffer, &QVL_Sniffer::captureFinished);
        QVERIFY(sniffer.readCaptureFile(QStringLiteral("busy.pcap")));
        // No events are served until every call has been read.
        QElapsedTimer clock;
        clock.start();
        while (delegate.packetStrings().size() < kCalls && clock.elapsed() < 60000)
            QThread::msleep(20);
        QStringList expected;
        for (int n = 0; n < kCalls; ++n)
            expected.append(expectedText(n));
        QCOMPARE(delegate.packetStrings(), expected);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
        QVL_PacketTables &tables = *sniffer.packetTables();
        QTRY_COMPARE(tables.feed()->pending(), std::size_t(0));
        QVERIFY(tables.droppedBehind() > 0);
        QCOMPARE(tables.keptCount() + qint64(tables.droppedBehind()), qint64(kCalls * (kNoise + 1)));
        // Every call made it into the tables too: the room kept for SIP.
        tables.selectionIndexesForProposedSelection(QVL_PacketTables::Table::transport, {0});
        int sipPackets = 0;
        for (int row = 0; row < tables.numberOfRows(QVL_PacketTables::Table::conversation); ++row) {
            if (tables.objectValue(QVL_PacketTables::Table::conversation, QStringLiteral("source"), row)
                    .toString()
                    .endsWith(QLatin1String("5060 (sip)")))
                sipPackets +=
                    tables.objectValue(QVL_PacketTables::Table::conversation, QStringLiteral("packets"), row)
                        .toInt();
        }
        QCOMPARE(sipPackets, kCalls);
    }

    // The helper's statistics records are no packets: they reach no delegate, count as no record,
    // and each rise in the dropped frames is said once, on the main thread; the last one stays in the
    // outcome.
    void droppedFramesAreReported() {
        const auto statistics = [](quint64 received, quint64 kernel, quint64 interface, bool final,
                                   quint64 leftOut = 0) {
            std::vector<std::uint8_t> out(capture_statistics::kRecordLength);
            const std::size_t length = capture_statistics::makeRecord(
                1700000000, 0, {received, kernel, interface, final, leftOut}, out);
            return QByteArray(reinterpret_cast<const char *>(out.data()), qsizetype(length));
        };
        QByteArray bytes = sipRecord(0) + statistics(10, 0, 0, false) + sipRecord(1) +
                           statistics(20, 5, 0, false) + statistics(25, 5, 0, false) + sipRecord(2) +
                           statistics(40, 7, 2, true, 3);
        const QString path = m_dir.filePath(QStringLiteral("stream-with-statistics"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.close();
        qputenv("STANDIN_STREAM", path.toUtf8());
        qputenv("STANDIN_CHUNK", "7");

        RecordingDelegate delegate;
        QVL_Sniffer sniffer;
        makeSniffer(sniffer, delegate);
        QSignalSpy finished(&sniffer, &QVL_Sniffer::captureFinished);
        QList<QVL_Sniffer::Statistics> said;
        connect(&sniffer, &QVL_Sniffer::framesDropped, this, [&said](const QVL_Sniffer::Statistics &s) {
            QVERIFY(QThread::currentThread() == qApp->thread());
            said.append(s);
        });
        QVERIFY(sniffer.captureInterface(QStringLiteral("eth-test")));
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);

        QCOMPARE(delegate.packetStrings(), (QStringList{expectedText(0), expectedText(1), expectedText(2)}));
        QCOMPARE(sniffer.lastOutcome().records, 3);
        QCOMPARE(said.size(), 2);
        QCOMPARE(said[0].droppedByKernel, quint64(5));
        QCOMPARE(said[1].dropped(), quint64(9));
        QVERIFY(sniffer.lastOutcome().statistics);
        QCOMPARE(sniffer.lastOutcome().statistics->received, quint64(40));
        QCOMPARE(sniffer.lastOutcome().statistics->droppedByInterface, quint64(2));
        QVERIFY(QVL_Sniffer::droppedFramesText(said[1]).contains(QLatin1String("dropped 9 frames")));
        // Frames the helper could not frame are told with the rest of what was not read.
        QCOMPARE(sniffer.lastOutcome().leftOut, 3);
        QVERIFY(QVL_Sniffer::notUnderstoodText(sniffer.lastOutcome())
                    .startsWith(QLatin1String("Left out by the capture helper: 3 frames")));
    }

    // SIP over TCP through the controller: an INVITE in three segments, the last two swapped, a
    // message too long to keep, and another INVITE, on one connection beside a UDP datagram.
    // Watched, the two INVITEs come whole to parseStreamMessageString() and the long one is said
    // to be dropped; not watched, no stream is read at all.
    void sipOverTcpStreams_data() {
        QTest::addColumn<bool>("watch");
        QTest::addColumn<bool>("screen");
        QTest::newRow("watched, raw bytes screened") << true << true;
        QTest::newRow("watched, every packet handed over") << true << false;
        QTest::newRow("not watched, raw bytes screened") << false << true;
        QTest::newRow("not watched, every packet handed over") << false << false;
    }
    void sipOverTcpStreams() {
        QFETCH(bool, watch);
        QFETCH(bool, screen);
        const QByteArray first = sipPayload(7);
        const QByteArray large =
            "INVITE sip:100@192.168.1.1 SIP/2.0\r\nCall-ID: long\r\nContent-Length: 70000\r\n\r\n" +
            QByteArray(70000, 'b');
        const QByteArray last = sipPayload(8);
        const quint32 initial = 4000000000u;
        QByteArray bytes = tcpRecord(initial, 0x02, {});
        quint32 at = initial + 1;
        bytes += tcpRecord(at, 0x18, first.left(20));
        bytes += tcpRecord(at + 60, 0x18, first.mid(60));
        bytes += tcpRecord(at + 20, 0x18, first.mid(20, 40));
        bytes += sipRecord(0);
        at += quint32(first.size());
        int segments = 4;
        for (qsizetype from = 0; from < large.size(); from += 1400, ++segments)
            bytes += tcpRecord(at + quint32(from), 0x18, large.mid(from, 1400));
        at += quint32(large.size());
        bytes += tcpRecord(at, 0x19, last);
        ++segments;
        const QString path = m_dir.filePath(QStringLiteral("stream-tcp"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.close();
        qputenv("STANDIN_STREAM", path.toUtf8());

        RecordingDelegate delegate;
        delegate.watch = watch;
        delegate.screen = screen;
        QVL_Sniffer sniffer;
        makeSniffer(sniffer, delegate);
        QSignalSpy finished(&sniffer, &QVL_Sniffer::captureFinished);
        QSignalSpy lost(&sniffer, &QVL_Sniffer::streamMessagesLost);
        QVERIFY(sniffer.captureInterface(QStringLiteral("eth-test")));
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);

        const QString summary =
            QStringLiteral("TCP/IP packet (192.168.1.20:40000 \u2192 192.168.1.1:5060 (sip))\n\n");
        const QStringList expected = {summary + QString::fromLatin1(first),
                                      summary + QString::fromLatin1(last)};
        QCOMPARE(delegate.streamMessages(), watch ? expected : QStringList());
        QCOMPARE(lost.count(), watch ? 1 : 0);
        if (watch) {
            const QString said = lost.first().first().toString();
            QVERIFY2(said.contains(QLatin1String("was cut and dropped")), qPrintable(said));
            QVERIFY2(said.contains(QLatin1String("192.168.1.20:40000")), qPrintable(said));
        }
        QCOMPARE(sniffer.lastOutcome().streamMessages, watch ? 2 : 0);
        QCOMPARE(sniffer.lastOutcome().streamLosses, watch ? 1 : 0);
        // Segment texts go to parsePacketString() only when every packet is handed over; the
        // datagram always does.
        QCOMPARE(delegate.packetStrings().size(), screen ? 1 : 1 + segments - 1);
        // Each message comes with its packet, for its time: screened, only those packets are made.
        QCOMPARE(delegate.packetCount(), screen ? 1 + (watch ? 2 : 0) : 1 + segments);
    }

    void helperThatCannotRunReturnsToIdle() {
        RecordingDelegate delegate;
        QVL_Sniffer sniffer;
        sniffer.setDelegate(&delegate);
        const QString path = unpreparedFile(QStringLiteral("not-a-program"), "no shebang, no exec bit");
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0644) == 0);
        sniffer.setHelperPath(path);
        // Not prepared, so the stand-in administrator is asked (and grants) wherever it lies.
        sniffer.setFolderCheck([](const QString &) { return std::nullopt; });
        QSignalSpy finished(&sniffer, &QVL_Sniffer::captureFinished);
        sniffer.capture();
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
        QVERIFY(!sniffer.isSniffing());
        QVERIFY2(sniffer.lastOutcome().startError.startsWith(QStringLiteral("cannot run ")),
                 qPrintable(sniffer.lastOutcome().startError));
        QCOMPARE(sniffer.lastOutcome().exitStatus, std::optional(1));
        QCOMPARE(delegate.packetCount(), 0);
    }
};

int main(int argc, char **argv) {
    if (argc > 0 && std::string_view(argv[0]) == "qvlnetworkmonitor")
        return standInHelper(argc, argv);
    QApplication app(argc, argv);
    tst_Sniffer test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_sniffer.moc"
