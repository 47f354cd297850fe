#include "PrivateSessionBus.h"
#include "StandInSystemServices.h"

#include "AppController.h"
#include "QVL_SleepWatcher.h"
#include "QVL_Sniffer.h"
#include "QVL_UserDefaults.h"

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The application controller and a capture controller whose helper only waits to be stopped.
struct Monitor {
    Monitor(const QDBusConnection &systemBus, const QString &helper) {
        sniffer.setHelperPath(helper);
        sniffer.setDelegate(&controller);
        controller.setSniffer(&sniffer);
        controller.setSystemBus(systemBus);
    }
    // The controller goes last: the capture thread hands packets to it.
    AppController controller;
    QVL_Sniffer sniffer;
};

bool writeScript(const QString &path, const QByteArray &content) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.write(content);
    file.close();
    // Comes to mode 0755; without the execute bits the script could not be started.
    return file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                               QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
}

} // namespace

class tst_SleepWake final : public QObject {
    Q_OBJECT

    std::unique_ptr<PrivateSessionBus> m_bus;
    QTemporaryDir m_dir;
    QString m_helper;

    // The bus the code under test sees as its system bus.
    QDBusConnection systemBus() const {
        // connectToBus() returns the open connection when the name is already in use, so the tests
        // share one.
        return QDBusConnection::connectToBus(m_bus->address(), QStringLiteral("system-stand-in"));
    }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        qputenv("XDG_CONFIG_HOME", m_dir.filePath(QStringLiteral("config")).toUtf8());
        m_bus = std::make_unique<PrivateSessionBus>();
        QVERIFY2(m_bus->isRunning(), qPrintable(m_bus->error()));
        AppController::initialize();
        QVL_UserDefaults::writeBoolDefault(false, QStringLiteral("firstRun"));

        // A helper that captures nothing until it is told to stop, and a pkexec that grants the
        // preparation run, for a test run that is not root.
        m_helper = m_dir.filePath(QStringLiteral("qvlnetworkmonitor"));
        // exec puts sleep in the shell's place, so a signal sent to the helper ends the sleep
        // itself and leaves no child behind.
        QVERIFY(writeScript(m_helper, "#!/bin/sh\nexec sleep 600\n"));
        QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("bin"))));
        QVERIFY(writeScript(m_dir.filePath(QStringLiteral("bin/pkexec")), "#!/bin/sh\nexit 0\n"));
        qputenv("PATH", m_dir.filePath(QStringLiteral("bin")).toUtf8() + ':' + qgetenv("PATH"));
    }

    // Undoes what startOnLaunch() writes, which would otherwise start a capture in the tests after
    // it.
    void init() { QVL_UserDefaults::writeBoolDefault(false, QStringLiteral("startOnLaunch")); }

    void announcementsInOrder() {
        StandInSystemServices logind(m_bus->address());
        QVERIFY(logind.startLogind());
        QVL_SleepWatcher watcher(systemBus());
        QVERIFY(watcher.isWatching());
        QSignalSpy sleeps(&watcher, &QVL_SleepWatcher::systemWillSleep);
        QSignalSpy wakes(&watcher, &QVL_SleepWatcher::systemDidWake);

        logind.prepareForSleep(true);
        QTRY_COMPARE(sleeps.size(), 1);
        QCOMPARE(wakes.size(), 0);
        logind.prepareForSleep(false);
        QTRY_COMPARE(wakes.size(), 1);
        QCOMPARE(sleeps.size(), 1);
    }

    void inhibitorHeldWhileCapturing() {
        StandInSystemServices logind(m_bus->address());
        QVERIFY(logind.startLogind());
        QVL_SleepWatcher watcher(systemBus());

        watcher.setCapturing(true);
        watcher.setCapturing(true); // a repeat asks for nothing more
        QTRY_VERIFY(watcher.holdsInhibitor());
        // One call after two setCapturing(true). The strings are logind's what, who, why and mode;
        // "delay" holds the sleep back for a limited time, where "block" would forbid it.
        QCOMPARE(logind.inhibitCalls(),
                 (QList<QStringList>{{"sleep", "Talvenna SIP Monitor",
                                      "Stopping the capture before the system sleeps", "delay"}}));
        QCOMPARE(logind.inhibitorsHeld(), 1);

        watcher.setCapturing(false);
        QVERIFY(!watcher.holdsInhibitor());
        // The lock is a file descriptor: the logind side sees it closed a moment after the watcher
        // has let go.
        QTRY_COMPARE(logind.inhibitorsHeld(), 0);

        // Capture stops before logind has answered: the descriptor is let go as it arrives.
        watcher.setCapturing(true);
        // No event loop runs between these two calls, so the answer to the first cannot be handled
        // before the second.
        watcher.setCapturing(false);
        QTRY_COMPARE(logind.inhibitCalls().size(), 2);
        QTest::qWait(100);
        QVERIFY(!watcher.holdsInhibitor());
        QTRY_COMPARE(logind.inhibitorsHeld(), 0);
    }

    void withoutLogindOrBus() {
        // A bus without logind: asked, refused, nothing held.
        QVL_SleepWatcher withoutLogind(systemBus());
        withoutLogind.setCapturing(true);
        QTest::qWait(200);
        QVERIFY(!withoutLogind.holdsInhibitor());

        QVL_SleepWatcher withoutBus(QDBusConnection(QStringLiteral("not connected")));
        QVERIFY(!withoutBus.isWatching());
        withoutBus.setCapturing(true);
        QVERIFY(!withoutBus.holdsInhibitor());
    }

    // Capture stops before the system sleeps, the inhibitor goes after the stop, and capture
    // starts again a second after the wake.
    void sleepWhileCapturing() {
        StandInSystemServices logind(m_bus->address());
        QVERIFY(logind.startLogind());
        Monitor monitor(systemBus(), m_helper);
        monitor.controller.awakeFromNib();
        // capture() works as a switch: called while idle it starts, called while capturing, as at
        // the end of this test, it stops.
        monitor.sniffer.capture();
        QVERIFY(monitor.sniffer.isSniffing());
        QTRY_COMPARE(logind.inhibitorsHeld(), 1);

        logind.prepareForSleep(true);
        QTRY_VERIFY(!monitor.sniffer.isSniffing());
        // Still true after the stop: this is what lets the wake start capture again.
        QVERIFY(monitor.controller.wasConnected());
        QTRY_COMPARE(logind.inhibitorsHeld(), 0);

        // Started before the wake is announced, so the measured time cannot come out shorter than
        // the real delay.
        QElapsedTimer sinceWake;
        sinceWake.start();
        logind.prepareForSleep(false);
        QTRY_VERIFY_WITH_TIMEOUT(monitor.sniffer.isSniffing(), 10000);
        QCOMPARE_GE(sinceWake.elapsed(), 1000);
        QTRY_COMPARE(logind.inhibitorsHeld(), 1);
        // One for the first capture and one for the capture after the wake.
        QCOMPARE(logind.inhibitCalls().size(), 2);

        monitor.sniffer.capture();
        QTRY_COMPARE(logind.inhibitorsHeld(), 0);
    }

    void sleepWhileIdle() {
        StandInSystemServices logind(m_bus->address());
        QVERIFY(logind.startLogind());
        Monitor monitor(systemBus(), m_helper);
        // A leftover true must be overwritten at sleep, as nothing is capturing; kept, it would
        // start a capture at the wake.
        monitor.controller.setWasConnected(true); // only the sleep announcement decides
        monitor.controller.awakeFromNib();

        logind.prepareForSleep(true);
        QTRY_VERIFY(!monitor.controller.wasConnected());
        logind.prepareForSleep(false);
        // Longer than the one-second delay, so a capture started by mistake would show.
        QTest::qWait(1500);
        QVERIFY(!monitor.sniffer.isSniffing());
        QVERIFY(logind.inhibitCalls().isEmpty());
    }

    void startOnLaunch_data() {
        QTest::addColumn<bool>("userStarts");
        QTest::addColumn<bool>("sniffingAfter");
        QTest::newRow("starts a second after launch") << false << true;
        // The delayed action has the effect of a switch, so a capture already running is turned
        // off.
        QTest::newRow("stops a capture the user started in that second") << true << false;
    }

    void startOnLaunch() {
        QFETCH(bool, userStarts);
        QFETCH(bool, sniffingAfter);
        QVL_UserDefaults::writeBoolDefault(true, QStringLiteral("startOnLaunch"));
        Monitor monitor(systemBus(), m_helper);
        QElapsedTimer sinceLaunch;
        sinceLaunch.start();
        monitor.controller.awakeFromNib();
        QVERIFY(!monitor.sniffer.isSniffing());
        if (userStarts) {
            monitor.sniffer.capture();
            QVERIFY(monitor.sniffer.isSniffing());
        }
        // In the first row this waits for a capture to begin, in the second for one to end.
        QTRY_COMPARE_WITH_TIMEOUT(monitor.sniffer.isSniffing(), sniffingAfter, 10000);
        QCOMPARE_GE(sinceLaunch.elapsed(), 1000);
        QCOMPARE(monitor.sniffer.isSniffing(), sniffingAfter);
        // Once only.
        QTest::qWait(1500);
        // A second delayed switch within this wait would have turned the state round again.
        QCOMPARE(monitor.sniffer.isSniffing(), sniffingAfter);
    }

    // Without the setting nothing starts.
    void noStartOnLaunch() {
        Monitor monitor(systemBus(), m_helper);
        monitor.controller.awakeFromNib();
        QTest::qWait(1500);
        QVERIFY(!monitor.sniffer.isSniffing());
    }
};

QTEST_MAIN(tst_SleepWake)
#include "tst_sleepwake.moc"
