/*
 * Stores calls in an SQLite file through a writer that lives on its own thread. append() queues a
 * record in m_incoming and posts a drain; the writer moves the queue to m_unwritten, inserts it in
 * one transaction and reports the rows with their new ids through callsStored. A failed write
 * keeps the rows for another try, unless the rows themselves caused the error. The two classes
 * share the queue and its flags under m_lock and the status text under m_statusLock. The setters
 * come before start(), and the destructor makes a last attempt to write.
 */
#include "CallHistory.h"

#include "CallHistoryDatabase.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QMutexLocker>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QTimer>
#include <QVariant>

#include <atomic>
#include <cstdio>

using CallHistoryDatabase::Fault;

// Owns the writing connection; every member runs on the history's thread.
class CallHistoryWriter final : public QObject {
public:
    explicit CallHistoryWriter(CallHistory &history)
        : m_history(history)
        , m_path(history.path()) {
        // Qt registers SQL connections by name for the whole process, so each writer takes a
        // number of its own; two histories with one name would replace each other's connection.
        // The counter is atomic because histories may be built on different threads.
        static std::atomic<int> serial{0};
        m_connection = QStringLiteral("talvenna-history-writer-%1").arg(++serial);
    }

    // Read when the database is opened, so a change made later counts only from the next open.
    int busyTimeout = 2000;
    int retryInterval = 5000;

    // Must run before the first successful open(), because retention is applied there once, with
    // the m_retentionDays set here. Until then both timers are null, which drain() and
    // scheduleRetry() allow for.
    void start(int retentionDays) {
        m_retentionDays = retentionDays;
        m_retry = new QTimer(this);
        m_retry->setSingleShot(true);
        connect(m_retry, &QTimer::timeout, this, [this] { writeWaiting(); });
        m_gather = new QTimer(this);
        m_gather->setSingleShot(true);
        connect(m_gather, &QTimer::timeout, this, [this] { drain(true); });
        // Opening now rather than at the first call means that a locked or damaged file is
        // reported right away.
        ensureOpen();
    }

    // A call is written at once when none was written just before; calls that follow closely (a
    // saved capture read at full speed) are gathered for a moment, up to gatherRows, and written
    // in one transaction, which costs one sync and writes each shared page once instead of once
    // per call. The row bound keeps a transaction's memory small.
    static constexpr int gatherMs = 200;

    // Takes over the queued calls, then either writes them or plans a write. `now` skips the
    // gathering and is used by the gather timer, flush() and shutDown().
    void drain(bool now = false) {
        {
            // The lock covers only the move between queues. Database work happens after it is
            // released, so append() does not wait for the disk.
            QMutexLocker locker(&m_history.m_lock);
            // Cleared under the same lock that empties the queue: a call appended after the
            // release sees false and posts a new drain, so none is left lying without a wake-up.
            m_history.m_drainPosted = false;
            m_history.m_gathering = false;
            while (!m_history.m_incoming.empty()) {
                // When the store is full the older calls stay and the arriving one is counted as
                // dropped.
                if (qsizetype(m_unwritten.size()) < CallHistory::maxUnwritten) {
                    m_unwritten.push_back(std::move(m_history.m_incoming.front()));
                } else {
                    ++m_dropped;
                }
                m_history.m_incoming.pop_front();
            }
            m_dropped += m_history.m_droppedIncoming;
            m_history.m_droppedIncoming = 0;
        }
        // Said once per episode; recovered() clears the flag and the count together, so a later
        // overflow is announced again.
        if (m_dropped > 0 && !m_saidDropping) {
            m_saidDropping = true;
            say(QStringLiteral(
                    "Call history: more than %1 calls are waiting to be written to %2; later calls "
                    "are announced but not remembered.")
                    .arg(CallHistory::maxUnwritten)
                    .arg(m_path));
        }
        // Writes at once when forced, before start() has made the timer, before anything was
        // stored, when the last stored write is at least 200 ms old, or when 256 calls wait.
        if (now || !m_gather || !m_sinceWrite.isValid() || m_sinceWrite.elapsed() >= gatherMs ||
            qsizetype(m_unwritten.size()) >= CallHistory::gatherRows) {
            writeWaiting();
        } else if (!m_gather->isActive() && !m_unwritten.empty()) {
            // Waits only for the rest of the interval: 50 ms after the last write the timer runs
            // for 150 ms. A running timer is not restarted, so steady traffic cannot push the
            // write back.
            m_gather->start(int(gatherMs - m_sinceWrite.elapsed()));
        }
        if (m_gather && m_gather->isActive()) {
            // Calls handed over meanwhile wait for the timer instead of waking this thread each.
            QMutexLocker locker(&m_history.m_lock);
            m_history.m_gathering = true;
        }
    }

    // Deletes in one transaction, so either the whole request takes effect and callsRemoved
    // follows, or nothing is deleted and removeFailed gives the reason.
    void remove(const QList<qint64> &ids, bool all) {
        if (!ensureOpen()) {
            emit m_history.removeFailed(m_history.status());
            return;
        }
        // The second argument asks for the registered handle without opening it; ensureOpen() has
        // done that.
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        QSqlQuery query(db);
        // IMMEDIATE takes the write lock up front, so another program's lock is met here, within
        // the busy timeout, and not halfway through the statements.
        bool ok = query.exec(QStringLiteral("BEGIN IMMEDIATE"));
        if (ok && all) {
            ok = query.exec(QStringLiteral("DELETE FROM calls"));
        } else if (ok) {
            // Prepared once and bound again for each id. An id with no row deletes nothing and is
            // no error, so callsRemoved still lists it.
            ok = query.prepare(QStringLiteral("DELETE FROM calls WHERE id = ?"));
            for (qint64 id : ids) {
                if (!ok)
                    break;
                query.bindValue(0, id);
                ok = query.exec();
            }
        }
        if (ok)
            ok = query.exec(QStringLiteral("COMMIT"));
        if (!ok) {
            // Copied before the rollback, since the next exec() replaces the query's last error.
            const QSqlError error = query.lastError();
            query.exec(QStringLiteral("ROLLBACK"));
            noteFault(error);
            // The status can be empty here, for instance after a damaged file was moved aside; the
            // raw error text then stands in.
            emit m_history.removeFailed(m_history.status().isEmpty() ? error.text() : m_history.status());
            return;
        }
        emit m_history.callsRemoved(ids, all);
    }

    // The last step on the writer's thread, as no retry can follow. The connection is closed
    // before its name is removed, and close() lets its handle go out of scope first, because Qt
    // expects no handle in use at removal.
    void shutDown() {
        drain(true);
        if (!m_unwritten.empty() || m_dropped > 0) {
            // The log is going away with the program: the terminal is the last place to say it.
            std::fprintf(stderr,
                         "talvenna-sip-monitor: call history: %lld calls could not be written to %s\n",
                         static_cast<long long>(m_unwritten.size() + size_t(m_dropped)), qPrintable(m_path));
        }
        close();
        QSqlDatabase::removeDatabase(m_connection);
    }

private:
    void say(const QString &text) { emit m_history.message(text); }

    void setStatus(const QString &status) {
        {
            QMutexLocker locker(&m_history.m_statusLock);
            if (m_history.m_status == status)
                return;
            m_history.m_status = status;
        }
        // Emitted after the lock is released: a slot called directly that asks for status() would
        // otherwise block on the same mutex.
        emit m_history.statusChanged(status);
    }

    void close() {
        if (!m_open)
            return;
        {
            QSqlDatabase db = QSqlDatabase::database(m_connection, false);
            db.close();
        }
        m_open = false;
    }

    // Says the problem once; the same problem again stays quiet.
    void noteFault(const QSqlError &error, Fault fault) {
        // Damage is not waited out like the other faults; the file is replaced, and
        // keepDamagedAside() does its own reporting.
        if (fault == Fault::Damaged) {
            keepDamagedAside();
            return;
        }
        // Compares the kind of fault only, so a retry that fails the same way with another error
        // text also stays quiet.
        if (fault == m_fault)
            return;
        m_fault = fault;
        QString text;
        switch (fault) {
        case Fault::Locked:
            text = QStringLiteral("Call history: %1 is locked by another program; calls are kept and written "
                                  "when it is free.")
                       .arg(m_path);
            break;
        case Fault::ReadOnly:
            // Both values go into one arg() call, which fills the markers in a single pass; a "%2"
            // inside the path is then not taken for a marker.
            text = QStringLiteral("Call history: %1 cannot be written (%2); calls are kept and written when "
                                  "it can be.")
                       .arg(m_path, error.databaseText().isEmpty() ? error.text() : error.databaseText());
            break;
        case Fault::Full:
            text =
                QStringLiteral("Call history: the disk holding %1 is full; calls are kept and written when "
                               "there is room.")
                    .arg(m_path);
            break;
        default:
            text = QStringLiteral("Call history: cannot write %1 (%2); calls are kept and written when it "
                                  "can be.")
                       .arg(m_path, error.text());
            break;
        }
        say(text);
        setStatus(text);
    }
    void noteFault(const QSqlError &error) { noteFault(error, faultOf(error)); }

    // SQLite says "full" for a write that found no room, but only "disk I/O error" when there
    // was no room for its shared-memory file; the folder's free space tells the two apart.
    Fault faultOf(const QSqlError &error) const {
        const Fault fault = CallHistoryDatabase::faultOf(error);
        if (fault == Fault::Failed || fault == Fault::ReadOnly) {
            // Only these two vague faults are looked at again. With 40000 bytes free, below the
            // limit of 65536, the fault becomes Full; a volume that is read-only or cannot be
            // examined keeps its first verdict.
            const QStorageInfo storage(QFileInfo(m_path).absolutePath());
            if (storage.isValid() && !storage.isReadOnly() && storage.bytesAvailable() < 64 * 1024)
                return Fault::Full;
        }
        return fault;
    }

    // Waiting calls make open() run again at every retry, so this is reached repeatedly. m_newer
    // sets this case apart from other Failed faults, and the pair keeps the sentence from being
    // repeated.
    void noteNewer(int version) {
        if (m_fault == Fault::Failed && m_newer)
            return;
        m_fault = Fault::Failed;
        m_newer = true;
        const QString text = QStringLiteral("Call history: %1 was written by a newer version of this program "
                                            "(schema %2); it is left as it is and calls are not remembered.")
                                 .arg(m_path, QString::number(version));
        say(text);
        setStatus(text);
    }

    // Called after every successful write and silent unless a fault or dropped calls had been
    // reported. After a lock with 12 calls kept and 3 dropped, the sentence names both numbers,
    // then the status is emptied and the counters start afresh.
    void recovered(qsizetype written) {
        if (m_fault == Fault::None && !m_saidDropping)
            return;
        QString text = QStringLiteral("Call history: writing to %1 again").arg(m_path);
        if (written > 0)
            text += QStringLiteral("; %1 kept calls were written").arg(written);
        if (m_dropped > 0)
            text += QStringLiteral("; %1 calls could not be kept and are not remembered").arg(m_dropped);
        say(text + QLatin1Char('.'));
        setStatus(QString());
        m_fault = Fault::None;
        m_newer = false;
        m_saidDropping = false;
        m_dropped = 0;
    }

    // A damaged file is never written over: it moves aside with its journal files, and a new
    // history starts in its place.
    void keepDamagedAside() {
        // Closed before the rename, so that the connection does not go on using the file under its
        // new name.
        close();
        const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        QString aside = m_path + QStringLiteral(".damaged-") + stamp;
        // The stamp counts whole seconds, so a second damaged file within one second gets "-2",
        // the next "-3".
        for (int n = 2; QFileInfo::exists(aside); ++n)
            aside = m_path + QStringLiteral(".damaged-") + stamp + QLatin1Char('-') + QString::number(n);
        // On failure m_justMovedAside is not set, so ensureOpen() gives up for now and the file
        // stays where it is.
        if (!QFile::rename(m_path, aside)) {
            if (m_fault != Fault::Failed) {
                m_fault = Fault::Failed;
                const QString text = QStringLiteral("Call history: %1 is damaged and cannot be moved aside; "
                                                    "calls are kept and written when it can be.")
                                         .arg(m_path);
                say(text);
                setStatus(text);
            }
            return;
        }
        // SQLite finds these files by the database name plus suffix. They follow the damaged file
        // to its new name; left behind, they would lie beside the new database as if they were its
        // own.
        for (const char *suffix : {"-wal", "-shm"}) {
            const QString journal = m_path + QLatin1String(suffix);
            if (QFileInfo::exists(journal))
                QFile::rename(journal, aside + QLatin1String(suffix));
        }
        const QString text =
            QStringLiteral("Call history: %1 was damaged; it is kept as %2 and a new history "
                           "has been started.")
                .arg(m_path, aside);
        say(text);
        m_fault = Fault::None;
        setStatus(QString());
        // Tells ensureOpen() and writeWaiting() that the path is free and a new try is worthwhile
        // at once.
        m_justMovedAside = true;
    }

    // Every database user goes through here first. With a damaged file, the first round moves it
    // aside and the second creates a new one; the limit of two rounds prevents an endless loop if
    // the new file fails as well.
    bool ensureOpen() {
        if (m_open)
            return true;
        for (int attempt = 0; attempt < 2; ++attempt) {
            m_justMovedAside = false;
            if (open())
                return true;
            if (!m_justMovedAside)
                return false; // a damaged file moved aside gets one fresh start at once
        }
        return false;
    }

    // Prepares the file in a fixed order: folder, connection, settings, integrity check, schema,
    // retention. m_open becomes true only after all of it succeeded; the failures after db.open()
    // close the connection again.
    bool open() {
        const QFileInfo info(m_path);
        if (!QDir().mkpath(info.absolutePath())) {
            // Builds an error by hand so that a missing folder passes through the same fault
            // handling as an error from the driver.
            noteFault(QSqlError(QStringLiteral("cannot make the folder %1").arg(info.absolutePath()),
                                QString(), QSqlError::ConnectionError, QStringLiteral("14")));
            return false;
        }
        // The registered connection survives close(), so a reopening reuses it; adding the same
        // name again would replace it with a warning.
        QSqlDatabase db = QSqlDatabase::contains(m_connection)
                              ? QSqlDatabase::database(m_connection, false)
                              : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
        db.setDatabaseName(m_path);
        // Connect options take effect only when set before open().
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(busyTimeout));
        if (!db.open()) {
            noteFault(db.lastError());
            return false;
        }
        QSqlError error;
        {
            QSqlQuery query(db);
            const auto fail = [&] {
                error = query.lastError();
                return false;
            };
            const auto run = [&](const QString &statement) { return query.exec(statement) || fail(); };
            bool ok = run(QStringLiteral("PRAGMA journal_mode=WAL")) && query.next();
            // Calls are few; each is worth a full sync.
            ok = ok && run(QStringLiteral("PRAGMA synchronous=FULL"));
            ok = ok && run(QStringLiteral("PRAGMA quick_check")) && query.next();
            // The check reports damage as an ordinary result row, not as a failed query, so its
            // text has to be turned into an error for the code below.
            if (ok && query.value(0).toString() != QLatin1String("ok")) {
                error = QSqlError(query.value(0).toString(), query.value(0).toString(),
                                  QSqlError::StatementError, QStringLiteral("11"));
                ok = false;
            }
            // Ends the check's result set, so that no statement is still reading while the schema
            // is migrated.
            query.finish();
            int version = 0;
            if (ok && !CallHistoryDatabase::migrate(db, CallHistory::schemaVersion, &error, &version))
                ok = false;
            // Tested before the retention delete, so no rows are removed from a file with a newer
            // schema.
            if (ok && version > CallHistory::schemaVersion) {
                query.finish();
                db.close();
                noteNewer(version);
                return false;
            }
            // Runs once per writer; reopening after a fault skips it. The limit comes from
            // isoTime() just like the stored times, so the comparison is between texts of one
            // form. Zero or fewer days delete nothing.
            if (ok && m_retentionDays > 0 && !m_retentionApplied) {
                query.prepare(QStringLiteral("DELETE FROM calls WHERE time < ?"));
                query.bindValue(0, CallRecord::isoTime(
                                       QDateTime::currentDateTimeUtc().addDays(-qint64(m_retentionDays))));
                ok = query.exec() || fail();
            }
            if (ok)
                m_retentionApplied = true;
            if (!ok) {
                // The query is finished before the connection closes, so no active statement holds
                // on to it.
                query.finish();
                db.close();
                noteFault(error);
                return false;
            }
        }
        m_open = true;
        return true;
    }

    // Inserts all waiting calls in one transaction. m_unwritten is cleared only after the commit,
    // or when the rows cannot be stored at all, so any other failure leaves the calls in place for
    // the next try.
    void writeWaiting() {
        if (m_unwritten.empty())
            return;
        if (!ensureOpen()) {
            scheduleRetry();
            return;
        }
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        QSqlQuery query(db);
        QList<CallRecord> stored;
        bool ok = query.exec(QStringLiteral("BEGIN IMMEDIATE"));
        ok = ok && query.prepare(
                       QStringLiteral("INSERT INTO calls (time, number, header_number, name, device, origin, "
                                      "from_file, source_address, destination_address, call_id) "
                                      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        for (const CallRecord &waiting : m_unwritten) {
            if (!ok)
                break;
            // Works on a copy, so an id from a transaction that is rolled back never sticks to a
            // waiting call.
            CallRecord record = waiting;
            // A null text would bind as NULL, which the columns refuse: none is the empty text.
            const auto text = [](const QString &value) {
                return value.isNull() ? QStringLiteral("") : value;
            };
            query.bindValue(0, CallRecord::isoTime(record.time.isValid() ? record.time
                                                                         : QDateTime::currentDateTimeUtc()));
            query.bindValue(1, text(record.number));
            query.bindValue(2, text(record.headerNumber));
            query.bindValue(3, text(record.name));
            query.bindValue(4, text(record.device));
            query.bindValue(5, text(record.origin));
            query.bindValue(6, record.fromFile ? 1 : 0);
            query.bindValue(7, text(record.sourceAddress));
            query.bindValue(8, text(record.destinationAddress));
            query.bindValue(9, text(record.callID));
            ok = query.exec();
            if (ok) {
                // Collected here but announced only after the commit, since until then the row may
                // still vanish.
                record.id = query.lastInsertId().toLongLong();
                stored.append(record);
            }
        }
        ok = ok && query.exec(QStringLiteral("COMMIT"));
        if (!ok) {
            const QSqlError error = query.lastError();
            query.exec(QStringLiteral("ROLLBACK"));
            query.finish();
            // Gives up the whole batch, since the rollback undid every insert. m_fault and the
            // status stay as they were because the database itself is not the problem.
            if (isAboutTheseCalls(error)) {
                // Trying again would fail again and hold up every later call.
                say(QStringLiteral(
                        "Call history: %1 calls could not be stored in %2 (%3) and are not remembered.")
                        .arg(m_unwritten.size())
                        .arg(m_path, error.text()));
                m_unwritten.clear();
                return;
            }
            const Fault fault = faultOf(error);
            // Locked, ReadOnly and Full leave the connection open, as the next attempt can use it
            // unchanged.
            if (fault == Fault::Damaged || fault == Fault::Failed)
                close(); // opened afresh on the next try
            noteFault(error, fault);
            // Goes through the event loop instead of calling itself, so this call and its query
            // end before the new file is opened.
            if (fault == Fault::Damaged && m_justMovedAside)
                QTimer::singleShot(0, this, [this] { writeWaiting(); }); // into the new file
            else
                scheduleRetry();
            return;
        }
        const qsizetype written = stored.size();
        m_unwritten.clear();
        // Restarted only by a successful write, so drain() measures its interval from calls that
        // really reached the file.
        m_sinceWrite.restart();
        recovered(written);
        emit m_history.callsStored(stored);
    }

    // Errors that the rows themselves cause (SQLITE_TOOBIG, CONSTRAINT, MISMATCH, RANGE).
    static bool isAboutTheseCalls(const QSqlError &error) {
        // SQLite's extended codes keep the primary code in the low byte: 2067, a unique
        // constraint, gives 19 and is recognised.
        const int code = error.nativeErrorCode().toInt() & 0xFF;
        return code == 18 || code == 19 || code == 20 || code == 25;
    }

    void scheduleRetry() {
        // A running timer is left alone; restarting it on each failed attempt would let a stream
        // of new calls postpone the retry again and again.
        if (m_retry && !m_retry->isActive())
            m_retry->start(retryInterval);
    }

    CallHistory &m_history;
    const QString m_path;
    QString m_connection;
    bool m_open = false;
    bool m_retentionApplied = false;
    bool m_justMovedAside = false;
    bool m_newer = false;
    int m_retentionDays = 0;
    // The last fault reported, None while writing works; noteFault() compares against it to stay
    // quiet.
    Fault m_fault = Fault::None;
    // Touched only on the writer's thread, so it needs no lock, unlike m_incoming.
    std::deque<CallRecord> m_unwritten;
    // Counts calls lost from either queue since the last recovery.
    qint64 m_dropped = 0;
    bool m_saidDropping = false;
    QTimer *m_retry = nullptr;
    QTimer *m_gather = nullptr;
    QElapsedTimer m_sinceWrite; // since the last transaction that stored calls
};

// Starts the thread but opens nothing; that waits for start(). The writer gets no parent, because
// Qt refuses to move an object with a parent to another thread.
CallHistory::CallHistory(const QString &path, QObject *parent)
    : QObject(parent)
    , m_path(path) {
    // The signals are emitted on the writer's thread, and queued delivery needs these types
    // registered to copy their arguments.
    qRegisterMetaType<CallRecord>();
    qRegisterMetaType<QList<CallRecord>>();
    qRegisterMetaType<QList<qint64>>();
    m_thread.setObjectName(QStringLiteral("call history"));
    m_writer = new CallHistoryWriter(*this);
    m_writer->moveToThread(&m_thread);
    m_thread.start();
}

// Drains posted earlier run before shutDown(), as the thread takes its events in order. The writer
// is deleted on its own thread, where its timers live, and only then is the event loop stopped.
// Destroying the history from that thread would block forever.
CallHistory::~CallHistory() {
    QMetaObject::invokeMethod(
        m_writer, [this] { m_writer->shutDown(); }, Qt::BlockingQueuedConnection);
    QMetaObject::invokeMethod(
        m_writer, [this] { delete m_writer; }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

QString CallHistory::defaultPath() {
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored like an unset one, so the file does not depend on the
    // working directory.
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return base + QStringLiteral("/Talvenna/calls.sqlite");
}

// Sets the value on the writer's thread and waits, so no lock is needed and the value is in place
// on return. Calling it from the writer's own thread would deadlock.
void CallHistory::setBusyTimeout(int milliseconds) {
    QMetaObject::invokeMethod(
        m_writer, [this, milliseconds] { m_writer->busyTimeout = milliseconds; },
        Qt::BlockingQueuedConnection);
}

void CallHistory::setRetryInterval(int milliseconds) {
    QMetaObject::invokeMethod(
        m_writer, [this, milliseconds] { m_writer->retryInterval = milliseconds; },
        Qt::BlockingQueuedConnection);
}

// Returns before the database is open; problems arrive later through message() and
// statusChanged().
void CallHistory::start(int retentionDays) {
    QMetaObject::invokeMethod(
        m_writer, [this, retentionDays] { m_writer->start(retentionDays); }, Qt::QueuedConnection);
}

void CallHistory::append(const CallRecord &record) {
    QMutexLocker locker(&m_lock);
    // The writer keeps at most maxUnwritten; a queue this long means it is stuck, not slow.
    if (qsizetype(m_incoming.size()) >= maxUnwritten) {
        // The drain is still requested below, so the count reaches the writer and is reported.
        ++m_droppedIncoming;
    } else {
        m_incoming.push_back(record);
    }
    postDrain();
}

void CallHistory::postDrain() {
    // Called with m_lock held: one wake-up is enough however many calls wait, and none while the
    // writer gathers calls for a write it has planned, unless they pile up.
    if (m_drainPosted || (m_gathering && qsizetype(m_incoming.size()) < gatherRows))
        return;
    // Stays true until drain() clears it. During gathering, the 256th queued call is the one that
    // wakes the writer early.
    m_drainPosted = true;
    QMetaObject::invokeMethod(
        m_writer, [this] { m_writer->drain(); }, Qt::QueuedConnection);
}

// The ids are copied into the posted call, so the caller's list may change or go away at once.
void CallHistory::remove(const QList<qint64> &ids) {
    QMetaObject::invokeMethod(
        m_writer, [this, ids] { m_writer->remove(ids, false); }, Qt::QueuedConnection);
}

void CallHistory::removeAll() {
    QMetaObject::invokeMethod(
        m_writer, [this] { m_writer->remove({}, true); }, Qt::QueuedConnection);
}

// Takes its turn behind requests already posted and blocks until they are done. A return does not
// mean the calls were stored: after a fault they may still be waiting for the retry.
void CallHistory::flush() {
    QMetaObject::invokeMethod(
        m_writer, [this] { m_writer->drain(true); }, Qt::BlockingQueuedConnection);
}

QString CallHistory::status() const {
    // A lock apart from m_lock, so reading the status does not compete with append().
    QMutexLocker locker(&m_statusLock);
    return m_status;
}
