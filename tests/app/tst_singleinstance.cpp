// One monitor per session, through the built program on a private session bus: a second start
// that would capture (window or headless) asks the first to come forward and ends with a sentence
// saying so; one that only reads a saved capture runs as usual.
#include "MonitorBus.h"
#include "PrivateSessionBus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <unistd.h>

namespace {

const QString monitorPath = QStringLiteral(TALVENNA_BINARY_DIR "/src/talvenna-sip-monitor");
const QString dataDir = QStringLiteral(TALVENNA_TEST_DATA_DIR);

// Looks through a connection of its own, opened and closed on each call. The inner block ends
// before disconnectFromBus() so that the handle is gone when the connection is dropped by name. A
// bus that cannot be reached counts as "not owned", because isConnected() is asked first.
bool nameOwned(const QString &address) {
    const QString connectionName = QStringLiteral("tst-singleinstance-look");
    bool owned = false;
    {
        QDBusConnection look = QDBusConnection::connectToBus(address, connectionName);
        owned = look.isConnected() && look.interface()->isServiceRegistered(MonitorBus::service).value();
    }
    QDBusConnection::disconnectFromBus(connectionName);
    return owned;
}

struct Ended {
    // Stays -1 after a crash or a timeout, which matches neither of the statuses the tests expect,
    // 0 and 3.
    int status = -1;
    QString out;
    QString err;
};

} // namespace

class TestSingleInstance final : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_home;
    std::unique_ptr<PrivateSessionBus> m_bus;
    std::unique_ptr<QProcess> m_first;

    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
        // Needs no display, so a monitor with a window can run on a machine without a screen.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // Nobody is really asked for a password: the stand-in answers "cancelled".
        env.insert(QStringLiteral("PATH"), m_home.filePath(QStringLiteral("bin")) + QLatin1Char(':') +
                                               env.value(QStringLiteral("PATH")));
        // In a build with AddressSanitizer, a leak report at exit would replace the status the
        // tests compare.
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        return env;
    }

    // Being started is not enough: a second start made before the first owns its name would find
    // nobody to ask. So this returns true once the name shows on the private bus, with up to 10
    // seconds for the process and 30 for the name.
    bool startFirst(const QStringList &arguments) {
        m_first = std::make_unique<QProcess>();
        m_first->setProcessEnvironment(environment());
        m_first->setStandardOutputFile(QProcess::nullDevice());
        m_first->setStandardErrorFile(QProcess::nullDevice());
        m_first->start(monitorPath, arguments);
        return m_first->waitForStarted(10000) &&
               QTest::qWaitFor([this] { return nameOwned(m_bus->address()); }, 30000);
    }

    // Does nothing when no first monitor was started, so both cleanup() and cleanupTestCase() may
    // call it. A monitor that ignores terminate() for 15 seconds is killed. The wait for the name
    // to leave the bus matters to the next test: startFirst() takes an owned name as its sign of
    // readiness and would be misled by an old one.
    void endFirst() {
        if (!m_first)
            return;
        m_first->terminate(); // our own child, by its id
        if (!m_first->waitForFinished(15000)) {
            m_first->kill();
            m_first->waitForFinished(5000);
        }
        m_first.reset();
        QTest::qWaitFor([this] { return !nameOwned(m_bus->address()); }, 10000);
    }

    // Blocks until the process ends, for a minute at most. One still running then is killed, and
    // err gets a sentence for the failing check to print.
    Ended startSecond(const QStringList &arguments) {
        QProcess second;
        second.setProcessEnvironment(environment());
        second.start(monitorPath, arguments);
        Ended ended;
        if (!second.waitForFinished(60000)) {
            second.kill();
            second.waitForFinished(5000);
            ended.err = QStringLiteral("still running after a minute");
            return ended;
        }
        ended.status = second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -1;
        ended.out = QString::fromUtf8(second.readAllStandardOutput());
        ended.err = QString::fromUtf8(second.readAllStandardError());
        return ended;
    }

private slots:
    void initTestCase() {
        QVERIFY(m_home.isValid());
        QVERIFY(QDir().mkpath(m_home.filePath(QStringLiteral("bin"))));
        QFile pkexec(m_home.filePath(QStringLiteral("bin/pkexec")));
        QVERIFY(pkexec.open(QIODevice::WriteOnly));
        // 126 is what pkexec returns when the password dialog is dismissed.
        pkexec.write("#!/bin/sh\nexit 126\n");
        // Closed before anything runs it: Linux refuses to execute a file that is still open for
        // writing.
        pkexec.close();
        QVERIFY(pkexec.setPermissions(QFile::ReadOwner | QFile::ExeOwner));
        m_bus = std::make_unique<PrivateSessionBus>();
        QVERIFY2(m_bus->isRunning(), qPrintable(m_bus->error()));
    }

    // Runs after each test and each data row, a failed one too, so no monitor is carried over into
    // the next.
    void cleanup() { endFirst(); }

    void cleanupTestCase() {
        endFirst();
        // The bus goes last, as endFirst() still asks it about the name.
        m_bus.reset();
    }

    // The first monitor has a window (its capture failed: it stays, saying why).
    void secondStartRaisesTheWindow_data() {
        QTest::addColumn<QStringList>("arguments");
        // 0 where the second start wanted a window and one came forward, 3 where it wanted to
        // capture headless and was turned away.
        QTest::addColumn<int>("status");
        QTest::newRow("window") << QStringList{} << 0;
        QTest::newRow("window on another interface")
            << QStringList{QStringLiteral("--interface"), QStringLiteral("lo")} << 0;
        QTest::newRow("headless") << QStringList{QStringLiteral("--headless"), QStringLiteral("--interface"),
                                                 QStringLiteral("nosuchi11d")}
                                  << 3;
    }

    void secondStartRaisesTheWindow() {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QVERIFY(startFirst({QStringLiteral("--interface"), QStringLiteral("nosuchi11d")}));
        const Ended second = startSecond(arguments);
        QCOMPARE(second.status, status);
        // Compared with endsWith(), so other messages may stand before it. The process id has to
        // be the first monitor's.
        const QString sentence =
            QStringLiteral("talvenna-sip-monitor: Talvenna SIP Monitor already runs in this "
                           "session (process %1); its window was brought to the front. Only "
                           "one monitor runs per session.\n")
                .arg(m_first->processId());
        QVERIFY2(second.err.endsWith(sentence), qPrintable(second.err));
        QCOMPARE(m_first->state(), QProcess::Running);
        QVERIFY(nameOwned(m_bus->address()));
    }

    // Reading a saved capture is not a second monitor: it runs beside the first and ends.
    void readingAFileRunsBeside() {
        QVERIFY(startFirst({QStringLiteral("--interface"), QStringLiteral("nosuchi11d")}));
        const Ended reader = startSecond({QStringLiteral("--headless"), QStringLiteral("--read"),
                                          dataDir + QStringLiteral("/sip-calls.pcap")});
        // Status 0 together with a call found in the file shows that the reading took place and
        // was not turned away.
        QVERIFY2(reader.status == 0, qPrintable(reader.err));
        QVERIFY2(reader.out.contains(QStringLiteral("Detected incoming SIP call")), qPrintable(reader.out));
        QVERIFY(!reader.err.contains(QStringLiteral("already runs")));
        QCOMPARE(m_first->state(), QProcess::Running);
    }

    // The first runs headless (the user service, say): it has no window to show, and the second
    // says what to do instead.
    void secondStartBesideAHeadlessMonitor() {
        if (::geteuid() != 0)
            QSKIP("a headless monitor keeps running only while it captures, which needs root here");
        QVERIFY(
            startFirst({QStringLiteral("--headless"), QStringLiteral("--interface"), QStringLiteral("lo")}));
        const Ended second = startSecond({});
        // 3 although the second start wanted a window: there is none to bring forward.
        QCOMPARE(second.status, 3);
        QVERIFY2(
            second.err.contains(QStringLiteral("already runs in this session without a window (process %1)")
                                    .arg(m_first->processId())) &&
                second.err.contains(QStringLiteral("systemctl --user stop talvenna-sip-monitor.service")),
            qPrintable(second.err));
        QCOMPARE(m_first->state(), QProcess::Running);
    }
};

QTEST_MAIN(TestSingleInstance)

#include "tst_singleinstance.moc"
