// The history from outside, through the built program: saved captures read headless are
// remembered with their own packet times and survive a restart; `--calls` prints them without
// a display; and a locked, damaged, read-only or full database leaves every call announced (to
// the companion and as the bus signal), with the problem said once.
#include "CallHistory.h"
#include "CallHistoryReader.h"
#include "MonitorBus.h"
#include "PrivateSessionBus.h"
#include "TestCompanion.h"

#include <QDBusConnection>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Both paths are joined from string literals that the build defines, so the tests start the
// program of their own build tree and never an installed one.
const QString monitorPath = QStringLiteral(TALVENNA_BINARY_DIR "/src/talvenna-sip-monitor");
const QString dataDir = QStringLiteral(TALVENNA_TEST_DATA_DIR);
// The capture is moved back by this many days, and both the age check and the early `--since` date
// are computed from it, so the three move together.
constexpr int daysBack = 10;

struct Result {
    // Stays -1 when the program did not finish in time or crashed. The tests expect 0, 1 or 2, so
    // neither case can pass for a real exit code.
    int status = -1;
    QString out;
    QString err;
};

// Counts CallDetected signals of the monitor's own object.
class SignalCounter final : public QObject {
    Q_OBJECT
public:
    // Kept in order of arrival and with repeats, because the fault test compares the whole list: a
    // call signalled twice or out of order fails it.
    QStringList numbers;
public slots:
    // Connected by its text signature in initTestCase(), so the three QString parameters must stay
    // as they are although only the number is used. A mismatch shows at run time, not when
    // compiling.
    void callDetected(const QString &number, const QString &, const QString &) { numbers.append(number); }
};

} // namespace

class tst_HistoryFaults final : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Declared before the companion, which is connected to this bus: members are destroyed in
    // reverse order, so the companion goes while its daemon still runs.
    std::unique_ptr<PrivateSessionBus> m_bus;
    std::unique_ptr<TestCompanion> m_companion;
    QString m_capture; // the SIPp capture moved back in time
    SignalCounter m_signals;

    // The folder handed to the program as XDG_DATA_HOME. The two paths below must match where the
    // program itself puts its history, as the tests both plant files there and read the results
    // there.
    QString dataHome() const { return m_dir.filePath(QStringLiteral("data")); }
    QString historyFolder() const { return dataHome() + QStringLiteral("/Talvenna"); }
    QString historyPath() const { return historyFolder() + QStringLiteral("/calls.sqlite"); }

    // Starts from the caller's environment, so that PATH and the like still work, then points
    // data, settings and the session bus at the test's own. It dereferences m_bus, so nothing may
    // be run before initTestCase() has made the bus.
    QProcessEnvironment environment() const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus->address());
        // Without these the program has no display to find and no platform plugin forced on it, so
        // a run that succeeds shows that none is needed.
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(QString::fromLatin1(name));
        return environment;
    }

    // The program, directly or after `script` has prepared a mount namespace of its own.
    Result run(const QStringList &arguments, const QString &script = QString()) {
        QProcess process;
        process.setProcessEnvironment(environment());
        if (script.isEmpty()) {
            process.start(monitorPath, arguments);
        } else {
            // The script gets its two folders as environment variables and quotes them itself, so
            // no path has to be pasted into shell text. D is the history folder, KEEP the place
            // the database is copied to afterwards.
            QProcessEnvironment env = environment();
            env.insert(QStringLiteral("D"), historyFolder());
            env.insert(QStringLiteral("KEEP"), m_dir.filePath(QStringLiteral("kept")));
            process.setProcessEnvironment(env);
            // The second `sh` becomes $0, and the program with its arguments becomes "$@". `set
            // -e` ends the shell if preparing a mount fails, so the program never runs without its
            // fault; `set +e` then lets the copying happen even when the program fails, and $s
            // carries its exit code past the copy. The copy is needed because the mounts vanish
            // with the namespace.
            process.start(QStringLiteral("unshare"),
                          QStringList{QStringLiteral("--user"), QStringLiteral("--map-current-user"),
                                      QStringLiteral("--mount"), QStringLiteral("sh"), QStringLiteral("-c"),
                                      QStringLiteral("set -e; ") + script +
                                          QStringLiteral("; set +e; \"$@\"; s=$?; "
                                                         "mkdir -p \"$KEEP\"; cp \"$D\"/calls.sqlite* "
                                                         "\"$KEEP\"/; exit $s"),
                                      QStringLiteral("sh"), monitorPath} +
                              arguments);
        }
        Result result;
        // After a minute the program is killed and waited for, so that no running child is left
        // when the QProcess is destroyed. The result then has status -1 and no output.
        if (!process.waitForFinished(60000)) {
            process.kill();
            process.waitForFinished();
            return result;
        }
        // The exit code means something only after a normal exit; a crash is turned into -1.
        result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.out = QString::fromUtf8(process.readAllStandardOutput());
        result.err = QString::fromUtf8(process.readAllStandardError());
        return result;
    }

    // Reads the moved capture into whatever history is in place. Without a script the program runs
    // directly, with one it runs inside the prepared namespace.
    Result readCapture(const QString &script = QString()) {
        return run({QStringLiteral("--headless"), QStringLiteral("--read"), m_capture}, script);
    }

    // A history that cannot be read comes back as an empty list, so the callers' comparison of
    // sizes fails with 0 instead of the test crashing on a missing value.
    static QList<CallRecord> callsIn(const QString &path) {
        CallHistoryReader reader(path);
        return reader.calls({}).value_or(QList<CallRecord>());
    }

    // Makes a history with one call of its own at `path`.
    static void seed(const QString &path) {
        // This one call is what a keptCalls of 1 counts later: it was there before the fault and
        // must still be there. It is flushed before returning because the callers lock or copy the
        // file straight away.
        CallHistory history(path);
        history.start(0);
        CallRecord call;
        call.time = QDateTime::currentDateTimeUtc().addDays(-1);
        call.number = QStringLiteral("5550000");
        call.name = QStringLiteral("Seeded Caller");
        history.append(call);
        history.flush();
    }

    // Tries the same kind of namespace with a tmpfs over the test's folder, which reaches the
    // script as $0. The mount ends with the probe, so the real folder is untouched. A missing
    // `unshare`, a refusal or ten seconds without an end all count as no.
    bool mountsWork() {
        QProcess probe;
        probe.start(QStringLiteral("unshare"),
                    {QStringLiteral("--user"), QStringLiteral("--map-current-user"),
                     QStringLiteral("--mount"), QStringLiteral("sh"), QStringLiteral("-c"),
                     QStringLiteral("mount -t tmpfs tmpfs \"$0\""), m_dir.path()});
        return probe.waitForFinished(10000) && probe.exitStatus() == QProcess::NormalExit &&
               probe.exitCode() == 0;
    }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        QVERIFY2(QFile::exists(monitorPath), qPrintable(monitorPath));
        m_bus = std::make_unique<PrivateSessionBus>();
        QVERIFY2(m_bus->isRunning(), qPrintable(m_bus->error()));
        m_companion = std::make_unique<TestCompanion>(m_bus->address());
        QVERIFY(m_companion->isRegistered());
        // The named connection stays open after this local handle is gone, so signals keep
        // arriving for all the tests. The empty service name accepts them from any sender, which
        // is needed as each run of the program is a new client on the bus.
        QDBusConnection listener =
            QDBusConnection::connectToBus(m_bus->address(), QStringLiteral("listener"));
        QVERIFY(listener.connect(QString(), MonitorBus::path, MonitorBus::interface,
                                 QStringLiteral("CallDetected"), &m_signals,
                                 SLOT(callDetected(QString, QString, QString))));
        QDir().mkpath(m_dir.filePath(QStringLiteral("config/Talvenna")));
        // Written before the first run, so every run starts with these settings. The device name
        // is checked again in the remembered calls and in the `--calls` text.
        QFile preferences(m_dir.filePath(QStringLiteral("config/Talvenna/talvenna-sip-monitor.conf")));
        QVERIFY(preferences.open(QIODevice::WriteOnly));
        preferences.write("[General]\nshowNotification=false\ndeviceName=Test Desk\nfirstRun=false\n");
        preferences.close();
        // The fixture's calls, ten days earlier: remembered with those times, not the reading's.
        m_capture = m_dir.filePath(QStringLiteral("calls-earlier.pcap"));
        QProcess editcap;
        // `-t` shifts every packet by a number of seconds: -10 * 86400 = -864000 for ten days.
        editcap.start(QStringLiteral("editcap"), {QStringLiteral("-t"), QString::number(-daysBack * 86400),
                                                  dataDir + QStringLiteral("/sip-calls.pcap"), m_capture});
        QVERIFY(editcap.waitForFinished(30000) && editcap.exitCode() == 0);
    }

    // Runs before each test and each data row, so every one starts without a history and without a
    // copy kept from the row before.
    void init() {
        QDir(historyFolder()).removeRecursively();
        QDir(m_dir.filePath(QStringLiteral("kept"))).removeRecursively();
        // Signals of the test before may still be on their way.
        QTest::qWait(300);
        // Emptied after the wait, not before: the wait runs the event loop, so late arrivals are
        // already in these lists and go with the rest.
        m_companion->clear();
        m_signals.numbers.clear();
    }

    void rememberedAcrossRestartsWithPacketTimes() {
        const QDateTime before = QDateTime::currentDateTimeUtc();
        // The second round is a new process on the same files, so it must add to what the first
        // one left and not replace it.
        for (int round = 1; round <= 2; ++round) {
            const Result result = readCapture();
            QCOMPARE(result.status, 0);
            QVERIFY2(!result.out.contains(QLatin1String("Call history")), qPrintable(result.out));
        }
        const QList<CallRecord> calls = callsIn(historyPath());
        // Three calls from each of the two readings. Reading the same capture again is expected to
        // remember its calls again, not to merge them.
        QCOMPARE(calls.size(), 6);
        QStringList names;
        for (const CallRecord &call : calls) {
            names.append(call.name);
            QVERIFY(call.fromFile);
            QCOMPARE(call.origin, m_capture);
            QCOMPARE(call.device, QStringLiteral("Test Desk"));
            QVERIFY(!call.callID.isEmpty());
            QVERIFY2(call.sourceAddress.contains(QLatin1Char(':')), qPrintable(call.sourceAddress));
            // With ten days the age must lie between 9 and 11 days, that is 777600 to 950400
            // seconds. A call stamped with the time of reading would have an age near zero and
            // fail.
            const qint64 age = call.time.secsTo(before);
            QVERIFY2(age > (daysBack - 1) * 86400 && age < (daysBack + 1) * 86400,
                     qPrintable(CallRecord::isoTime(call.time)));
        }
        QCOMPARE(names.count(QStringLiteral("Ada Lovelace")), 2);
        QCOMPARE(names.first(), QStringLiteral("Alan Turing")); // newest first

        // The command line, without a display.
        Result text = run({QStringLiteral("--calls")});
        QCOMPARE(text.status, 0);
        // One line for each call and no heading, so six line ends.
        QCOMPARE(text.out.count(QLatin1Char('\n')), 6);
        QVERIFY(text.out.contains(QLatin1String("0049301234567  Grace Hopper  Test Desk")));

        Result csv = run({QStringLiteral("--calls"), QStringLiteral("--format"), QStringLiteral("csv")});
        QCOMPARE(csv.status, 0);
        // CSV lines end in CR LF, and the heading adds one to the six calls.
        QCOMPARE(csv.out.count(QLatin1String("\r\n")), 7);
        QVERIFY(csv.out.startsWith(QLatin1String("Time,Name,Number,")));

        Result json = run({QStringLiteral("--calls"), QStringLiteral("--format"), QStringLiteral("json")});
        QCOMPARE(json.status, 0);
        // Output that is not JSON parses to an empty array, so the size check below catches it
        // too.
        const QJsonArray array = QJsonDocument::fromJson(json.out.toUtf8()).array();
        QCOMPARE(array.size(), 6);
        QCOMPARE(array.at(0).toObject().value(QStringLiteral("name")).toString(),
                 QStringLiteral("Alan Turing"));

        // Nothing can be as new as tomorrow: an empty answer is a success with no output, not an
        // error. The later date, twelve days back, lies two days before the moved calls and so
        // lets all six through.
        const QString tomorrow = QDate::currentDate().addDays(1).toString(Qt::ISODate);
        Result none = run({QStringLiteral("--calls"), QStringLiteral("--since"), tomorrow});
        QCOMPARE(none.status, 0);
        QCOMPARE(none.out, QString());
        const QString longAgo = QDate::currentDate().addDays(-daysBack - 2).toString(Qt::ISODate);
        Result all = run({QStringLiteral("--calls"), QStringLiteral("--since"), longAgo});
        QCOMPARE(all.out.count(QLatin1Char('\n')), 6);

        Result wrong =
            run({QStringLiteral("--calls"), QStringLiteral("--since"), QStringLiteral("last tuesday")});
        // Status 2 stands for arguments that cannot be understood, apart from the 1 that an
        // unreadable history gives.
        QCOMPARE(wrong.status, 2);
        QVERIFY(wrong.err.contains(QLatin1String("--since")));
        Result format = run({QStringLiteral("--calls"), QStringLiteral("--format"), QStringLiteral("xml")});
        QCOMPARE(format.status, 2);
    }

    // `said` is a piece of the one sentence expected on standard output. Where the history cannot
    // be written, only the seeded call is left, hence 1. The damaged one is replaced by a new
    // history that takes the capture's calls, hence 3.
    void faultsNeverStopAnnouncing_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("said");
        QTest::addColumn<int>("keptCalls"); // calls in the history afterwards; -1: not looked at
        QTest::newRow("locked by another program")
            << QStringLiteral("locked") << QStringLiteral("is locked") << 1;
        QTest::newRow("damaged") << QStringLiteral("damaged") << QStringLiteral("was damaged") << 3;
        QTest::newRow("read-only") << QStringLiteral("read-only") << QStringLiteral("cannot be written") << 1;
        QTest::newRow("disk full") << QStringLiteral("full") << QStringLiteral("is full") << 1;
    }
    void faultsNeverStopAnnouncing() {
        QFETCH(QString, fault);
        QFETCH(QString, said);
        QFETCH(int, keptCalls);
        // init() has removed the folder, and neither opening nor copying a file would create it.
        QDir().mkpath(historyFolder());
        QString script;
        QString historyAfter = historyPath();
        std::unique_ptr<QSqlDatabase> locker;
        QByteArray damaged;
        if (fault == QLatin1String("locked")) {
            seed(historyPath());
            auto db = std::make_unique<QSqlDatabase>(
                QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("lock")));
            db->setDatabaseName(historyPath());
            QVERIFY(db->open());
            // The transaction stays open on this connection while the program runs, so no other
            // connection can write. `locker` outlives this block for that reason.
            QVERIFY(QSqlQuery(*db).exec(QStringLiteral("BEGIN EXCLUSIVE")));
            locker = std::move(db);
        } else if (fault == QLatin1String("damaged")) {
            // The 16 bytes that begin an SQLite file, its closing zero included, then 8192 bytes
            // of filler: 8208 in all. The file passes for a database at first sight, but nothing
            // behind the header makes sense.
            damaged = QByteArray("SQLite format 3").append('\0').append(QByteArray(8192, '\x5a'));
            QFile file(historyPath());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(damaged);
        } else {
            if (!mountsWork())
                QSKIP("this machine cannot make a private mount namespace (unshare --user --mount)");
            const QString seedPath = m_dir.filePath(QStringLiteral("seed/calls.sqlite"));
            // Both mount rows seed here and init() does not clear this folder. Left in place, the
            // second row would find the first one's call and count 2 instead of 1.
            QDir(m_dir.filePath(QStringLiteral("seed"))).removeRecursively();
            seed(seedPath);
            QVERIFY(QFile::copy(seedPath, historyPath()));
            // Only a mount point can be remounted read-only, so the folder is first bound onto
            // itself. For the full disk a tmpfs of 256 KiB hides the folder, so the seed is copied
            // in again, and up to 1 MiB of zeros takes the room that is left. That write is bound
            // to fail, and `|| true` keeps `set -e` from ending the script there.
            if (fault == QLatin1String("read-only"))
                script = QStringLiteral("mount --bind \"$D\" \"$D\"; mount -o remount,bind,ro \"$D\"");
            else
                script = QStringLiteral("mount -t tmpfs -o size=256k tmpfs \"$D\"; cp %1 \"$D\"/; "
                                        "head -c 1048576 /dev/zero > \"$D\"/filler 2>/dev/null || true")
                             .arg(seedPath);
            // What the program saw inside the namespace is gone by now, so the calls are counted
            // in the copy made before it ended.
            historyAfter = m_dir.filePath(QStringLiteral("kept/calls.sqlite"));
        }

        const Result result = readCapture(script);
        // Released before the first check, since a failing check returns at once and would leave
        // the lock and the connection name behind. The handle has to go before removeDatabase(),
        // which warns about a connection still in use.
        if (locker) {
            QSqlQuery(*locker).exec(QStringLiteral("ROLLBACK"));
            locker->close();
            locker.reset();
            QSqlDatabase::removeDatabase(QStringLiteral("lock"));
        }
        QCOMPARE(result.status, 0);
        // Every call announced: logged, sent to the companion, and signalled on the bus.
        QCOMPARE(result.out.count(QLatin1String("Detected incoming SIP call from")), 3);
        // The output is complete once the program has ended, but bus messages reach this process
        // through its event loop, so these two checks wait.
        QTRY_COMPARE(m_companion->calls().size(), 3);
        QTRY_COMPARE(m_signals.numbers,
                     (QStringList{QStringLiteral("5550101"), QStringLiteral("0049301234567"),
                                  QStringLiteral("5550199")}));
        // The problem said once.
        const QStringList lines = result.out.split(QLatin1Char('\n')).filter(QLatin1String("Call history:"));
        // Three calls meet the same fault, yet exactly one line may speak of it.
        QVERIFY2(lines.size() == 1 && lines.first().contains(said), qPrintable(result.out + result.err));
        if (fault == QLatin1String("damaged")) {
            const QStringList aside =
                QDir(historyFolder()).entryList({QStringLiteral("calls.sqlite.damaged-*")});
            QCOMPARE(aside.size(), 1);
            // The damaged file must be set aside byte for byte, not repaired or deleted, so its
            // content is compared with what was planted.
            QFile kept(historyFolder() + QLatin1Char('/') + aside.first());
            QVERIFY(kept.open(QIODevice::ReadOnly));
            QCOMPARE(kept.readAll(), damaged);
        } else {
            // The calls that could not be written are said on the way out.
            QVERIFY2(result.err.contains(QLatin1String("3 calls could not be written")),
                     qPrintable(result.err));
        }
        QCOMPARE(callsIn(historyAfter).size(), keptCalls);
    }

    void unreadableHistoryOnTheCommandLine() {
        QDir().mkpath(historyFolder());
        QFile file(historyPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        // 22 characters a hundred times, 2200 bytes that do not even begin like a database.
        file.write(QByteArray("not a database at all ").repeated(100));
        file.close();
        const Result result = run({QStringLiteral("--calls")});
        QCOMPARE(result.status, 1);
        QVERIFY2(result.err.contains(QLatin1String("cannot read the call history")), qPrintable(result.err));
        // The reason goes to standard error alone, so whoever reads the list from standard output
        // never takes an error for a call.
        QCOMPARE(result.out, QString());
    }
};

QTEST_GUILESS_MAIN(tst_HistoryFaults)
#include "tst_historyfaults.moc"
