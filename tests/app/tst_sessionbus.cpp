// The session bus link everything announced leaves through: a bus daemon that stops reading
// holds a bounded number of messages, the oldest are dropped, counted and said, and nothing waits
// for it; a bus that goes away is said, and connected to again when it is back, with the monitor's
// name and the calls that waited.
#include "AppController.h"
#include "CompanionWatch.h"
#include "MonitorBus.h"
#include "PrivateSessionBus.h"
#include "SessionBus.h"
#include "TestCompanion.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>

namespace {

QDBusMessage callDetected(int i) {
    QDBusMessage message = QDBusMessage::createMethodCall(
        QStringLiteral("org.talvenna.Talvenna"), QStringLiteral("/org/talvenna/Talvenna"),
        QStringLiteral("org.talvenna.Talvenna"), QStringLiteral("CallDetected"));
    message.setAutoStartService(false);
    message << QString::number(i) << QStringLiteral("Caller") << QStringLiteral("desk");
    return message;
}

QStringList said(const QSignalSpy &spy) {
    QStringList texts;
    for (const QList<QVariant> &arguments : spy)
        texts << arguments.at(0).toString();
    return texts;
}

// The counts of the sentences that said how many announcements were dropped.
QList<quint64> droppedSaid(const QSignalSpy &spy) {
    static const QRegularExpression dropped(QStringLiteral(
        "^Companion error: (\\d+) announcements were dropped because the session bus did not take "
        "them; only the newest \\d+ wait\\.$"));
    QList<quint64> counts;
    for (const QString &text : said(spy)) {
        const QRegularExpressionMatch match = dropped.match(text);
        if (match.hasMatch())
            counts << match.captured(1).toULongLong();
    }
    return counts;
}

// Limits small enough for a test to reach, looked at often; drops said once a minute at most.
SessionBus::Limits smallLimits(int queued, int unread, int batch) {
    SessionBus::Limits limits;
    limits.queued = queued;
    limits.unread = unread;
    limits.batch = batch;
    limits.silenceMs = 300;
    limits.watchMs = 50;
    limits.dropReportMs = 60000;
    return limits;
}

// Whether `name` has an owner, asked on a connection of the test's own.
bool nameOwned(const QString &address, const QString &name) {
    const QString connectionName = QStringLiteral("tst-sessionbus-look");
    bool owned = false;
    {
        QDBusConnection look = QDBusConnection::connectToBus(address, connectionName);
        owned = look.isConnected() && look.interface()->isServiceRegistered(name).value();
    }
    QDBusConnection::disconnectFromBus(connectionName);
    return owned;
}

} // namespace

class TestSessionBus final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(m_config.isValid());
        qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
        AppController::initialize();
    }

    // The daemon stops reading (SIGSTOP) while 20,000 calls are announced from a thread of their
    // own: the thread never waits, at most the queue's length waits, the rest is dropped oldest
    // first, counted and said once; when the daemon reads again, everything kept arrives in order.
    void stoppedBusKeepsABoundedQueue() {
        PrivateSessionBus daemon;
        QVERIFY2(daemon.isRunning(), qPrintable(daemon.error()));
        TestCompanion companion(daemon.address());
        QVERIFY(companion.isRegistered());
        SessionBus bus;
        const SessionBus::Limits limits = smallLimits(500, 64, 16);
        bus.setLimits(limits);
        QSignalSpy sentences(&bus, &SessionBus::said);
        QVERIFY(bus.start());
        for (int i = 0; i < 10; ++i)
            bus.post(callDetected(i));
        QTRY_COMPARE_WITH_TIMEOUT(companion.calls().size(), 10, 10000);
        QVERIFY(bus.waitUntilSent(5000));

        daemon.pause();
        constexpr int kCalls = 20000;
        std::atomic<bool> done{false};
        std::thread capture([&] {
            for (int i = 10; i < 10 + kCalls; ++i)
                bus.post(callDetected(i));
            done = true;
        });
        // A thread that waited for the stopped daemon would never get here.
        const bool finished = QTest::qWaitFor([&] { return done.load(); }, 60000);
        if (!finished)
            daemon.resume();
        capture.join();
        QVERIFY(finished);
        QVERIFY2(bus.waitingCount() <= limits.queued, qPrintable(QString::number(bus.waitingCount())));
        const quint64 dropped = bus.droppedCount();
        QVERIFY2(dropped >= quint64(kCalls - limits.queued - limits.unread),
                 qPrintable(QString::number(dropped)));
        QVERIFY(!bus.waitUntilSent(200));
        QTRY_VERIFY_WITH_TIMEOUT(said(sentences).contains(SessionBus::silentText(limits.queued)), 10000);
        // Drops are said at once, then not again for a while (a minute here), however many follow.
        QTRY_COMPARE_WITH_TIMEOUT(droppedSaid(sentences).size(), 1, 10000);
        QTest::qWait(300);
        QCOMPARE(sentences.size(), 2);

        daemon.resume();
        const int kept = int(10 + kCalls - dropped);
        QTRY_COMPARE_WITH_TIMEOUT(companion.calls().size(), kept, 30000);
        QVERIFY(bus.waitUntilSent(5000));
        QTRY_VERIFY_WITH_TIMEOUT(said(sentences).contains(QStringLiteral(
                                     "The session bus answers again: calls are announced again.")),
                                 10000);
        // When it answers again, the drops not yet said are: every one is counted once.
        quint64 total = 0;
        for (const quint64 count : droppedSaid(sentences))
            total += count;
        QCOMPARE(total, dropped);
        // In order, the newest ones kept: the last `queued` calls are all there, at the end.
        const QList<TestCompanion::Call> calls = companion.calls();
        int previous = -1;
        for (const TestCompanion::Call &call : calls) {
            QVERIFY2(call.number.toInt() > previous, qPrintable(call.number));
            previous = call.number.toInt();
        }
        for (int i = 0; i < limits.queued; ++i)
            QCOMPARE(calls.at(calls.size() - 1 - i).number, QString::number(10 + kCalls - 1 - i));
        QCOMPARE(bus.droppedCount(), dropped);
    }

    // A sender that can wait (a saved capture's reading) loses nothing to a queue far shorter than
    // what it sends, and keeps the queue as short as it asks; when the daemon stops reading, it
    // waits once, not once per message, and then drops as any sender would.
    void waitingSenderLosesNothing() {
        PrivateSessionBus daemon;
        QVERIFY2(daemon.isRunning(), qPrintable(daemon.error()));
        TestCompanion companion(daemon.address());
        QVERIFY(companion.isRegistered());
        SessionBus bus;
        const SessionBus::Limits limits = smallLimits(50, 16, 8);
        bus.setLimits(limits);
        QVERIFY(bus.start());
        constexpr int kCalls = 3000;
        constexpr int kShort = 10;
        std::atomic<int> longest{0};
        const auto send = [&bus, &longest](int from, int to, int waitMs) {
            std::atomic<bool> done{false};
            std::thread reader([&] {
                for (int i = from; i < to; ++i) {
                    bus.waitForQueueBelow(kShort, waitMs);
                    bus.post(callDetected(i));
                    // Only this thread adds to the queue, so nothing can have grown it since.
                    longest = std::max(longest.load(), bus.waitingCount());
                }
                done = true;
            });
            const bool finished = QTest::qWaitFor([&] { return done.load(); }, 60000);
            reader.join();
            return finished;
        };
        QVERIFY(send(0, kCalls, 10000));
        QTRY_COMPARE_WITH_TIMEOUT(companion.calls().size(), kCalls, 30000);
        QCOMPARE(bus.droppedCount(), quint64(0));
        QVERIFY2(longest <= kShort, qPrintable(QString::number(longest)));
        for (int i = 0; i < kCalls; ++i)
            QCOMPARE(companion.calls().at(i).number, QString::number(i));

        QVERIFY(bus.waitUntilSent(5000));
        daemon.pause();
        QElapsedTimer stalled;
        stalled.start();
        const bool finished = send(kCalls, 2 * kCalls, 500);
        const qint64 took = stalled.elapsed();
        daemon.resume();
        QVERIFY(finished);
        QVERIFY2(took < 5000, qPrintable(QString::number(took)));
        QVERIFY(bus.droppedCount() >= quint64(kCalls - limits.queued - limits.unread));
        QTRY_COMPARE_WITH_TIMEOUT(companion.calls().size(), int(2 * kCalls - bus.droppedCount()), 30000);
        // Once the daemon reads again, a waiting sender waits again instead of dropping.
        const quint64 droppedBefore = bus.droppedCount();
        QVERIFY(send(2 * kCalls, 3 * kCalls, 10000));
        QTRY_COMPARE_WITH_TIMEOUT(companion.calls().size(), int(3 * kCalls - droppedBefore), 30000);
        QCOMPARE(bus.droppedCount(), droppedBefore);
    }

    // The daemon ends: said once, at once; calls wait; a new daemon on the same socket is found by
    // itself, said, the monitor's name is owned again and the calls that waited arrive, in order.
    void lostBusIsSaidAndConnectedAgain() {
        PrivateSessionBus daemon;
        QVERIFY2(daemon.isRunning(), qPrintable(daemon.error()));
        auto companion = std::make_unique<TestCompanion>(daemon.address());
        QVERIFY(companion->isRegistered());
        AppController controller;
        SessionBus::Limits fast;
        fast.watchMs = 50;
        controller.sessionBus().setLimits(fast);
        MonitorBus monitorBus(controller.sessionBus());
        QCOMPARE(monitorBus.registerOnSessionBus(), MonitorBus::Registration::Owned);
        QSignalSpy sentences(controller.companionWatch(), &CompanionWatch::troubleDetected);
        const auto announce = [&controller](int from, int to) {
            std::thread capture([&] {
                for (int i = from; i < to; ++i)
                    controller.incomingCallDetected(QString::number(i), QStringLiteral("Caller"));
            });
            capture.join();
        };
        announce(0, 5);
        QTRY_COMPARE_WITH_TIMEOUT(companion->calls().size(), 5, 10000);

        companion.reset();
        daemon.stop();
        QTRY_COMPARE_WITH_TIMEOUT(said(sentences), QStringList{SessionBus::lostText()}, 10000);
        announce(5, 105);
        QTest::qWait(200);
        QCOMPARE(sentences.size(), 1);
        // Each call's announcement waits (with the first calls' desktop notifications, when they had
        // not left yet); the burst's own bubbles are paced, so at most one of them joins.
        const int waiting = controller.sessionBus().waitingCount();
        QVERIFY2(waiting >= 100 && waiting <= 106, qPrintable(QString::number(waiting)));

        QVERIFY2(daemon.restart(), qPrintable(daemon.error()));
        companion = std::make_unique<TestCompanion>(daemon.address());
        QVERIFY(companion->isRegistered());
        QTRY_VERIFY_WITH_TIMEOUT(said(sentences).contains(SessionBus::backText()), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(companion->calls().size(), 100, 10000);
        QCOMPARE(companion->calls().first().number, QStringLiteral("5"));
        QCOMPARE(companion->calls().last().number, QStringLiteral("104"));
        QTRY_VERIFY_WITH_TIMEOUT(nameOwned(daemon.address(), MonitorBus::service), 10000);
        announce(105, 110);
        QTRY_COMPARE_WITH_TIMEOUT(companion->calls().size(), 105, 10000);
        QVERIFY(controller.companionWatch()->troubleText().isEmpty());
    }

private:
    QTemporaryDir m_config;
};

QTEST_MAIN(TestSessionBus)

#include "tst_sessionbus.moc"
