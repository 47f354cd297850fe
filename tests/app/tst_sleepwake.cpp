#include "PrivateSessionBus.h"
#include "StandInSystemServices.h"

#include "QVL_SleepWatcher.h"

#include <QDBusConnection>
#include <QSignalSpy>
#include <QtTest>

class tst_SleepWake final : public QObject {
    Q_OBJECT

    std::unique_ptr<PrivateSessionBus> m_bus;

    // The bus the code under test sees as its system bus.
    QDBusConnection systemBus() const {
        return QDBusConnection::connectToBus(m_bus->address(), QStringLiteral("system-stand-in"));
    }

private slots:
    void initTestCase() {
        m_bus = std::make_unique<PrivateSessionBus>();
        QVERIFY2(m_bus->isRunning(), qPrintable(m_bus->error()));
    }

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
        QCOMPARE(logind.inhibitCalls(),
                 (QList<QStringList>{{"sleep", "Talvenna SIP Monitor",
                                      "Stopping the capture before the system sleeps", "delay"}}));
        QCOMPARE(logind.inhibitorsHeld(), 1);

        watcher.setCapturing(false);
        QVERIFY(!watcher.holdsInhibitor());
        QTRY_COMPARE(logind.inhibitorsHeld(), 0);

        // Capture stops before logind has answered: the descriptor is let go as it arrives.
        watcher.setCapturing(true);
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
};

QTEST_GUILESS_MAIN(tst_SleepWake)
#include "tst_sleepwake.moc"
