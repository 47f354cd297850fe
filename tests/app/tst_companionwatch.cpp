#include "AppController.h"
#include "CaptureStatus.h"
#include "CompanionWatch.h"
#include "PrivateSessionBus.h"
#include "QVL_Sniffer.h"
#include "SessionBus.h"
#include "TestCompanion.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <thread>

// Whether anyone hears the announcements is said once per absence, not once per call. One bus for
// the whole run: the slots run in order, and the last one takes the bus away.
class TestCompanionWatch final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void companionPresentFromTheStartSaysNothing();
    void absentCompanionIsSaidOncePerAbsence();
    void lostSessionBusIsSaidOnceAndAgainWithoutBus();

private:
    // Calls announced on a thread of their own, as the capture thread announces them.
    static void announceCalls(AppController &controller, int count);

    QTemporaryDir m_config;
    std::unique_ptr<PrivateSessionBus> m_bus;
};

void TestCompanionWatch::initTestCase() {
    QVERIFY(m_config.isValid());
    qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
    m_bus = std::make_unique<PrivateSessionBus>();
    QVERIFY2(m_bus->isRunning(), qPrintable(m_bus->error()));
    AppController::initialize();
}

void TestCompanionWatch::announceCalls(AppController &controller, int count) {
    std::thread capture([&] {
        for (int i = 0; i < count; ++i)
            controller.incomingCallDetected(QStringLiteral("555%1").arg(i), QStringLiteral("Caller"));
    });
    capture.join();
}

void TestCompanionWatch::companionPresentFromTheStartSaysNothing() {
    TestCompanion companion(m_bus->address());
    QVERIFY(companion.isRegistered());
    AppController controller;
    QSignalSpy said(controller.companionWatch(), &CompanionWatch::troubleDetected);
    announceCalls(controller, 50);
    QTRY_COMPARE_WITH_TIMEOUT(companion.calls().size(), 50, 10000);
    QTest::qWait(300);
    QCOMPARE(said.size(), 0);
    QVERIFY(controller.companionWatch()->troubleText().isEmpty());
}

void TestCompanionWatch::absentCompanionIsSaidOncePerAbsence() {
    AppController controller;
    QVL_Sniffer sniffer;
    CaptureStatus status(&sniffer, &controller);
    CompanionWatch *watch = controller.companionWatch();
    QSignalSpy said(watch, &CompanionWatch::troubleDetected);

    // Nobody listens: one entry for a thousand calls, in words the error colours catch.
    announceCalls(controller, 1000);
    QTRY_COMPARE_WITH_TIMEOUT(said.size(), 1, 10000);
    announceCalls(controller, 1000);
    QTest::qWait(300);
    QCOMPARE(said.size(), 1);
    const QString entry = said.at(0).at(0).toString();
    QCOMPARE(entry, CompanionWatch::companionAbsentText());
    QVERIFY(entry.contains(QLatin1String("error")));
    QVERIFY(entry.contains(QLatin1String("org.talvenna.Talvenna")));
    QVERIFY2(status.text().endsWith(entry), qPrintable(status.text()));

    // A companion starts: the status line forgets the trouble, and calls say nothing.
    {
        TestCompanion companion(m_bus->address());
        QVERIFY(companion.isRegistered());
        QTRY_VERIFY_WITH_TIMEOUT(watch->troubleText().isEmpty(), 10000);
        QVERIFY(!status.text().contains(entry));
        announceCalls(controller, 100);
        QTRY_COMPARE_WITH_TIMEOUT(companion.calls().size(), 100, 10000);
        QTest::qWait(300);
        QCOMPARE(said.size(), 1);
    }
    // It went away: the next call says so once more, and only once.
    QTest::qWait(500);
    QCOMPARE(said.size(), 1);
    announceCalls(controller, 500);
    QTRY_COMPARE_WITH_TIMEOUT(said.size(), 2, 10000);
    announceCalls(controller, 500);
    QTest::qWait(300);
    QCOMPARE(said.size(), 2);
    QCOMPARE(said.at(1).at(0).toString(), CompanionWatch::companionAbsentText());
    QVERIFY(status.text().endsWith(entry));
}

void TestCompanionWatch::lostSessionBusIsSaidOnceAndAgainWithoutBus() {
    auto companion = std::make_unique<TestCompanion>(m_bus->address());
    QVERIFY(companion->isRegistered());
    AppController controller;
    QVL_Sniffer sniffer;
    CaptureStatus status(&sniffer, &controller);
    CompanionWatch *watch = controller.companionWatch();
    SessionBus::Limits fast;
    fast.watchMs = 50;
    controller.sessionBus().setLimits(fast);
    QSignalSpy said(watch, &CompanionWatch::troubleDetected);
    announceCalls(controller, 10);
    QTRY_COMPARE_WITH_TIMEOUT(companion->calls().size(), 10, 10000);
    QTest::qWait(300); // the watch starts with the first call, on this thread's event loop

    // The bus daemon ends: said at once, without waiting for a call, and not again for calls.
    companion.reset();
    m_bus.reset();
    QTRY_COMPARE_WITH_TIMEOUT(said.size(), 1, 10000);
    QCOMPARE(said.at(0).at(0).toString(), CompanionWatch::sessionBusLostText());
    QVERIFY(status.text().endsWith(CompanionWatch::sessionBusLostText()));
    announceCalls(controller, 1000);
    QTest::qWait(300);
    QCOMPARE(said.size(), 1);

    // A monitor that starts without a bus says so at its first call, once.
    AppController later;
    QSignalSpy laterSaid(later.companionWatch(), &CompanionWatch::troubleDetected);
    announceCalls(later, 1000);
    QTRY_COMPARE_WITH_TIMEOUT(laterSaid.size(), 1, 10000);
    announceCalls(later, 1000);
    QTest::qWait(300);
    QCOMPARE(laterSaid.size(), 1);
    QCOMPARE(laterSaid.at(0).at(0).toString(), CompanionWatch::noSessionBusText());
}

QTEST_MAIN(TestCompanionWatch)
#include "tst_companionwatch.moc"
