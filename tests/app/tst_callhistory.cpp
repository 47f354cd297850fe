// The call history store: rows that survive a restart, the schema and its version, retention,
// and every database fault leaving the calls kept and the problem said once.
#include "CallHistory.h"
#include "CallHistoryReader.h"

#include <QFile>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <thread>

#include <unistd.h>

namespace {

// The number starts with +1555000 and the header number with 9555000, so a search can hit one
// without the other: n = 1 gives +15550001 and 95550001. The id is left alone, because the rows
// read back carry the store's own.
CallRecord call(int n, const QDateTime &time = QDateTime::currentDateTimeUtc()) {
    CallRecord record;
    record.time = time;
    record.number = QStringLiteral("+1555000%1").arg(n);
    record.headerNumber = QStringLiteral("9555000%1").arg(n);
    record.name = QStringLiteral("Caller %1").arg(n);
    record.device = QStringLiteral("Desk phone");
    record.origin = QStringLiteral("eth0");
    record.sourceAddress = QStringLiteral("192.0.2.1:5060");
    record.destinationAddress = QStringLiteral("192.0.2.2:5060");
    record.callID = QStringLiteral("call-%1@pbx").arg(n);
    return record;
}

// A connection of the test's own, as another program holding the file would have.
class OtherProgram final {
public:
    explicit OtherProgram(const QString &path) {
        static int serial = 0;
        // Qt finds connections by name, and adding a name again replaces the earlier connection,
        // so the serial gives each instance its own.
        m_name = QStringLiteral("other-program-%1").arg(++serial);
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        ok = db.open();
    }
    ~OtherProgram() {
        // The false keeps database() from opening the connection again. The handle is a temporary
        // that is gone by the next line, as removeDatabase() needs: no handle or query may still
        // use the connection then.
        QSqlDatabase::database(m_name, false).close();
        QSqlDatabase::removeDatabase(m_name);
    }
    bool exec(const QString &sql) {
        QSqlQuery query(QSqlDatabase::database(m_name, false));
        const bool done = query.exec(sql);
        if (!done)
            qWarning() << sql << query.lastError().text();
        return done;
    }
    QVariant value(const QString &sql) {
        QSqlQuery query(QSqlDatabase::database(m_name, false));
        if (!query.exec(sql) || !query.next())
            return {};
        return query.value(0);
    }
    bool ok = false;

private:
    QString m_name;
};

// Each call makes a new reader, so it sees what the file holds now. A failed read gives a warning
// and an empty list, which lets QTRY_COMPARE poll this function; missingFileReadsAsEmpty asks the
// reader directly because it must tell the two apart.
QList<CallRecord> readAll(const QString &path, const CallHistoryReader::Filter &filter = {}) {
    CallHistoryReader reader(path);
    const auto calls = reader.calls(filter);
    if (!calls)
        qWarning() << reader.lastError();
    return calls.value_or(QList<CallRecord>());
}

QStringList texts(const QSignalSpy &spy) {
    QStringList result;
    for (const QList<QVariant> &arguments : spy)
        result.append(arguments.at(0).toString());
    return result;
}

} // namespace

class tst_CallHistory : public QObject {
    Q_OBJECT

private slots:
    // Runs before each test and each data row. Replacing m_dir deletes the previous folder, so no
    // rows carry over. The Talvenna folder is not created here: the store has to make it, and a
    // test that puts a file there first has to call mkpath().
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        m_path = m_dir->filePath(QStringLiteral("Talvenna/calls.sqlite"));
    }

    void defaultPathFollowsXdgDataHome() {
        qputenv("XDG_DATA_HOME", "/tmp/data-home-18");
        QCOMPARE(CallHistory::defaultPath(), QStringLiteral("/tmp/data-home-18/Talvenna/calls.sqlite"));
        qputenv("XDG_DATA_HOME", "relative/is/ignored");
        QCOMPARE(CallHistory::defaultPath(),
                 QDir::homePath() + QStringLiteral("/.local/share/Talvenna/calls.sqlite"));
    }

    void survivesRestartInWalModeWithVersion() {
        // Steps of 1001 ms put the calls 1.001, 2.002 and 3.003 s after the base, each with
        // different milliseconds, so a store that cut them off would fail the comparison below.
        const QDateTime base = QDateTime::currentDateTimeUtc().addSecs(-60);
        {
            // This scope destroys the first store before the second opens the same file, which is
            // the restart.
            CallHistory history(m_path);
            QSignalSpy stored(&history, &CallHistory::callsStored);
            history.start(365);
            for (int n = 1; n <= 3; ++n)
                history.append(call(n, base.addMSecs(n * 1001)));
            history.flush();
            QTRY_COMPARE(stored.size() > 0, true);
        }
        CallHistory again(m_path);
        again.start(365);
        again.flush();
        const QList<CallRecord> calls = readAll(m_path);
        QCOMPARE(calls.size(), 3);
        for (int i = 0; i < 3; ++i) {
            // With the newest first, i = 0 is call 3 at 3003 ms and i = 2 is call 1 at 1001 ms.
            // The id is copied from the row because it is given on storing and cannot be foretold
            // here.
            CallRecord expected = call(3 - i, base.addMSecs((3 - i) * 1001));
            expected.id = calls.at(i).id;
            QCOMPARE(calls.at(i), expected); // newest first, every field, milliseconds kept
        }
        // WAL mode and user_version are kept in the database file itself, so a separate connection
        // can see them.
        OtherProgram other(m_path);
        QCOMPARE(other.value(QStringLiteral("PRAGMA journal_mode")).toString(), QStringLiteral("wal"));
        QCOMPARE(other.value(QStringLiteral("PRAGMA user_version")).toInt(), CallHistory::schemaVersion);
        // The time column is UTC ISO 8601 with milliseconds.
        QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"))
                    .match(other.value(QStringLiteral("SELECT time FROM calls LIMIT 1")).toString())
                    .hasMatch());
    }

    // A lone call is stored without waiting for others; a burst of calls from another thread (a
    // saved capture read at full speed) is stored whole, in a few transactions rather than one
    // each, in order.
    void burstIsStoredInFewTransactions() {
        CallHistory history(m_path);
        QSignalSpy stored(&history, &CallHistory::callsStored);
        history.start(0);
        // No flush() follows, so the signal shows that a single call is written by itself; a store
        // that waited for a fuller batch would time out here.
        history.append(call(0));
        QTRY_COMPARE(stored.size(), 1);
        stored.clear();
        // A call every 0.3 ms: a file read's pace, which a write per wake-up would follow.
        constexpr int kCalls = 1000;
        std::thread capture([&history] {
            for (int n = 1; n <= kCalls; ++n) {
                history.append(call(n));
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
        });
        capture.join();
        int count = 0;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                // The lambda runs again on each try, so the sum has to start from zero, or batches
                // already counted would be added twice.
                count = 0;
                for (const QList<QVariant> &arguments : stored)
                    count += int(arguments.at(0).value<QList<CallRecord>>().size());
                return count == kCalls;
            }(),
            30000);
        // 1000 calls in at most 10 signals means 100 or more to a batch on average, although their
        // pacing spreads them over at least 300 ms.
        QVERIFY2(stored.size() <= 10, qPrintable(QString::number(stored.size())));
        const QList<CallRecord> calls = readAll(m_path);
        QCOMPARE(calls.size(), kCalls + 1);
        // Calls 0.3 ms apart can share a millisecond, so this holds only if the reader lists the
        // one stored later first when times are equal.
        QCOMPARE(calls.first().callID, QStringLiteral("call-%1@pbx").arg(kCalls));
    }

    void retentionAppliesAtStart_data() {
        QTest::addColumn<int>("days");
        QTest::addColumn<int>("kept");
        // The three calls are 400 days, 30 days and 5 seconds old: 365 drops the first, 7 drops
        // the first two, and 0 turns the limit off.
        QTest::newRow("a year") << 365 << 2;
        QTest::newRow("a week") << 7 << 1;
        QTest::newRow("keep everything") << 0 << 3;
    }
    void retentionAppliesAtStart() {
        QFETCH(int, days);
        QFETCH(int, kept);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        {
            CallHistory history(m_path);
            // Starting with 0 keeps this first store from removing the old calls itself. The size
            // check after the scope shows that all three were there before the second start.
            history.start(0);
            history.append(call(1, now.addDays(-400)));
            history.append(call(2, now.addDays(-30)));
            history.append(call(3, now.addSecs(-5)));
            history.flush();
        }
        QCOMPARE(readAll(m_path).size(), 3);
        CallHistory history(m_path);
        history.start(days);
        history.flush();
        QCOMPARE(readAll(m_path).size(), kept);
    }

    void olderSchemaIsMigratedNewerIsLeftAlone() {
        QDir().mkpath(QFileInfo(m_path).absolutePath());
        {
            OtherProgram other(m_path);
            // A new SQLite database has user_version 0, so this file counts as an older schema,
            // and the store must add its own table beside notes.
            QVERIFY(other.exec(QStringLiteral("CREATE TABLE notes (text TEXT)")));
            QVERIFY(other.exec(QStringLiteral("INSERT INTO notes VALUES ('kept')")));
        }
        {
            CallHistory history(m_path);
            history.start(365);
            history.append(call(1));
            history.flush();
        }
        QCOMPARE(readAll(m_path).size(), 1);
        {
            OtherProgram other(m_path);
            QCOMPARE(other.value(QStringLiteral("SELECT text FROM notes")).toString(),
                     QStringLiteral("kept"));
            QVERIFY(other.exec(QStringLiteral("PRAGMA user_version = 99")));
        }
        CallHistory history(m_path);
        QSignalSpy messages(&history, &CallHistory::message);
        history.setRetryInterval(50);
        history.start(365);
        history.append(call(2));
        history.flush();
        // 300 ms at a retry interval of 50 ms leaves room for about six attempts, and another call
        // follows, yet the message count must stay at 1.
        QTest::qWait(300);
        history.append(call(3));
        history.flush();
        QCOMPARE(messages.size(), 1);
        QVERIFY(texts(messages).first().contains(QLatin1String("newer version")));
        QVERIFY(history.status().contains(QLatin1String("newer version")));
        OtherProgram other(m_path);
        // The one row is from the first session: calls 2 and 3 were not written into a schema the
        // store does not know.
        QCOMPARE(other.value(QStringLiteral("SELECT count(*) FROM calls")).toInt(), 1);
    }

    void lockedDatabaseKeepsCallsAndSaysItOnce() {
        {
            CallHistory history(m_path);
            history.start(365);
            history.append(call(1));
            history.flush();
        }
        OtherProgram other(m_path);
        QVERIFY(other.ok);
        // The first store has already put the file into WAL mode, where this lock keeps out other
        // writers but not readers.
        QVERIFY(other.exec(QStringLiteral("BEGIN EXCLUSIVE")));
        CallHistory history(m_path);
        QSignalSpy messages(&history, &CallHistory::message);
        QSignalSpy status(&history, &CallHistory::statusChanged);
        // Both times are set before start() and kept short, so a refused attempt gives up after
        // about 50 ms and the next one comes soon.
        history.setBusyTimeout(50);
        history.setRetryInterval(50);
        history.start(365);
        for (int n = 2; n <= 4; ++n) {
            history.append(call(n));
            history.flush();
        }
        QTest::qWait(300); // several retries, all refused
        QCOMPARE(messages.size(), 1);
        QVERIFY2(texts(messages).first().contains(QLatin1String("locked")),
                 qPrintable(texts(messages).first()));
        QVERIFY(!history.status().isEmpty());
        QVERIFY(other.exec(QStringLiteral("COMMIT")));
        // No call is appended after the commit, so the retry alone must write the kept ones: 1
        // already stored and 3 kept make 4. The second message and the empty status may come a
        // little after the rows, hence the waiting checks.
        QTRY_COMPARE(readAll(m_path).size(), 4);
        QTRY_COMPARE(messages.size(), 2);
        QVERIFY(texts(messages).last().contains(QLatin1String("3 kept calls were written")));
        QTRY_VERIFY(history.status().isEmpty());
        QCOMPARE(status.last().at(0).toString(), QString());
    }

    void damagedFileIsKeptAsideNeverOverwritten_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("not a database")
            << QByteArray("this is not an SQLite file, just words\n").repeated(200);
        QByteArray header("SQLite format 3");
        // The SQLite signature is 16 bytes: 15 characters and a zero byte, which the string
        // constructor leaves out. With it in place the file looks like a database at its start,
        // and the damage lies in the 4080 bytes of filler that follow in each 4096-byte block.
        header.append('\0');
        header.append(QByteArray(4096 - header.size(), '\xA5'));
        QTest::newRow("header, then garbage") << header.repeated(4);
    }
    void damagedFileIsKeptAsideNeverOverwritten() {
        QFETCH(QByteArray, content);
        QDir().mkpath(QFileInfo(m_path).absolutePath());
        {
            QFile file(m_path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        CallHistory history(m_path);
        QSignalSpy messages(&history, &CallHistory::message);
        history.start(365);
        history.append(call(1));
        history.flush();
        // The call is read from the original path, so a new database must have taken the damaged
        // one's place there.
        QTRY_COMPARE(readAll(m_path).size(), 1);
        QCOMPARE(messages.size(), 1);
        QVERIFY2(texts(messages).first().contains(QLatin1String("damaged")),
                 qPrintable(texts(messages).first()));
        const QStringList aside =
            QDir(QFileInfo(m_path).absolutePath()).entryList({QStringLiteral("calls.sqlite.damaged-*")});
        // The name pattern above would also let through side files, such as one ending in -wal.
        // This expression accepts only digits and hyphens up to the end, and so picks the moved
        // database itself.
        QVERIFY2(!aside.filter(QRegularExpression(QStringLiteral("damaged-[0-9-]+$"))).isEmpty(),
                 qPrintable(aside.join(QLatin1Char(' '))));
        QFile kept(QFileInfo(m_path).absolutePath() + QLatin1Char('/') +
                   aside.filter(QRegularExpression(QStringLiteral("damaged-[0-9-]+$"))).first());
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), content);
    }

    void unwritableFolderKeepsCalls() {
        if (::geteuid() == 0)
            QSKIP("root writes anywhere; the end-to-end test makes a read-only mount instead");
        const QString folder = QFileInfo(m_path).absolutePath();
        QDir().mkpath(folder);
        // Without the write right no database file can be created, while the execute right still
        // lets the folder be entered. Root is not bound by these rights, hence the skip above.
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
        CallHistory history(m_path);
        QSignalSpy messages(&history, &CallHistory::message);
        history.setRetryInterval(50);
        history.start(365);
        history.append(call(1));
        history.flush();
        QTest::qWait(200);
        QCOMPARE(messages.size(), 1);
        // Nothing is appended after this, so the kept call can reach the file only through a
        // retry.
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QTRY_COMPARE(readAll(m_path).size(), 1);
    }

    void searchAndSince() {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        CallHistory history(m_path);
        history.start(0);
        CallRecord ada = call(1, now.addDays(-3));
        ada.name = QStringLiteral("Ada Lovelace");
        CallRecord percent = call(2, now.addDays(-1));
        // In SQL LIKE, % matches any run of characters and _ any single one. This name holds both,
        // so the searches below show that they are taken literally: as wildcards, % would return
        // all three calls and a%e would find Ada Lovelace.
        percent.name = QStringLiteral("100% sure_thing");
        CallRecord grace = call(3, now);
        grace.name = QStringLiteral("Grace Hopper");
        grace.number = QStringLiteral("0049301234567");
        for (const CallRecord &record : {ada, percent, grace})
            history.append(record);
        history.flush();
        const auto names = [&](const QString &search, const QDateTime &since = {}) {
            QStringList result;
            for (const CallRecord &record : readAll(m_path, {search, since, {}}))
                result.append(record.name);
            return result;
        };
        QCOMPARE(names(QString()),
                 (QStringList{QStringLiteral("Grace Hopper"), QStringLiteral("100% sure_thing"),
                              QStringLiteral("Ada Lovelace")}));
        QCOMPARE(names(QStringLiteral("LOVE")), QStringList{QStringLiteral("Ada Lovelace")});
        QCOMPARE(names(QStringLiteral("4930")), QStringList{QStringLiteral("Grace Hopper")});
        QCOMPARE(names(QStringLiteral("95550001")),
                 QStringList{QStringLiteral("Ada Lovelace")}); // header number
        QCOMPARE(names(QStringLiteral("%")), QStringList{QStringLiteral("100% sure_thing")});
        QCOMPARE(names(QStringLiteral("e_t")), QStringList{QStringLiteral("100% sure_thing")});
        QCOMPARE(names(QStringLiteral("a%e")), QStringList());
        QCOMPARE(names(QString(), now.addDays(-2)),
                 (QStringList{QStringLiteral("Grace Hopper"), QStringLiteral("100% sure_thing")}));
    }

    void removeSomeOrAll() {
        CallHistory history(m_path);
        QSignalSpy removed(&history, &CallHistory::callsRemoved);
        history.start(0);
        // Times a second apart fix the order as Callers 4, 3, 2, 1. Indexes 0 and 2 are then
        // Callers 4 and 2, which leaves 3 and 1, and removing both in one request gives one
        // signal.
        for (int n = 1; n <= 4; ++n)
            history.append(call(n, QDateTime::currentDateTimeUtc().addSecs(n)));
        history.flush();
        QList<CallRecord> calls = readAll(m_path);
        QCOMPARE(calls.size(), 4);
        history.remove({calls.at(0).id, calls.at(2).id});
        history.flush();
        QTRY_COMPARE(removed.size(), 1);
        calls = readAll(m_path);
        QCOMPARE(calls.size(), 2);
        QCOMPARE(calls.at(0).name, QStringLiteral("Caller 3"));
        QCOMPARE(calls.at(1).name, QStringLiteral("Caller 1"));
        history.removeAll();
        history.flush();
        QTRY_COMPARE(removed.size(), 2);
        // The second argument is what marks the removal of the whole history.
        QCOMPARE(removed.last().at(1).toBool(), true);
        QCOMPARE(readAll(m_path).size(), 0);
    }

    void callWithoutOptionalFieldsIsStored() {
        CallHistory history(m_path);
        QSignalSpy messages(&history, &CallHistory::message);
        history.start(365);
        CallRecord bare; // an INVITE with a number and nothing else
        bare.number = QStringLiteral("5550101");
        history.append(bare);
        history.flush();
        const QList<CallRecord> calls = readAll(m_path);
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls.first().number, QStringLiteral("5550101"));
        QVERIFY(calls.first().time.isValid());
        QCOMPARE(messages.size(), 0);
    }

    void missingFileReadsAsEmpty() {
        CallHistoryReader reader(m_path);
        const auto calls = reader.calls({});
        // The result must hold a value, and an empty one: a file not yet made is no read error.
        QVERIFY(calls);
        QVERIFY(calls->isEmpty());
        QVERIFY(!QFileInfo::exists(m_path)); // reading makes no file
    }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
};

QTEST_GUILESS_MAIN(tst_CallHistory)
#include "tst_callhistory.moc"
