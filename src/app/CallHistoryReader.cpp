/*
 * Reads pages of stored calls, newest first, over a read-only SQLite connection that is opened
 * when first needed and kept for later queries. calls() builds the SQL from the parts of the
 * filter that are set, binds their values and turns each row into a CallRecord, while matches()
 * tests a single call in memory. Times are compared as the text of CallRecord::isoTime() in both.
 * When a query cannot be prepared or run, the connection is closed, so that the next call opens
 * the file anew.
 */
#include "CallHistoryReader.h"

#include "CallHistoryDatabase.h"

#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <atomic>

CallHistoryReader::CallHistoryReader(const QString &path)
    : m_path(path) {
    static std::atomic<int> serial{0};
    // Qt finds connections by name in one list for the whole process, so each reader needs a name
    // of its own; the atomic counter keeps them apart even for readers made on different threads.
    m_connection = QStringLiteral("talvenna-history-reader-%1").arg(++serial);
}

CallHistoryReader::~CallHistoryReader() {
    if (QSqlDatabase::contains(m_connection)) {
        // The handle is a temporary, gone before removeDatabase(), which warns while one is still
        // in use. The false keeps database() from opening the file only to close it.
        QSqlDatabase::database(m_connection, false).close();
        QSqlDatabase::removeDatabase(m_connection);
    }
}

bool CallHistoryReader::open() {
    // Registered once and then reused, as adding the same name again would replace the connection.
    QSqlDatabase db = QSqlDatabase::contains(m_connection)
                          ? QSqlDatabase::database(m_connection, false)
                          : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    if (db.isOpen())
        return true;
    db.setDatabaseName(m_path);
    // Read-only also keeps SQLite from creating a missing file. While a writer holds the lock, a
    // query waits up to 2000 ms before it fails.
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=2000"));
    if (!db.open()) {
        m_lastError = db.lastError().text();
        return false;
    }
    return true;
}

namespace {

// LIKE's own wildcards in what the user typed are plain characters.
QString likePattern(const QString &text) {
    QString escaped;
    escaped.reserve(text.size() + 2);
    escaped.append(QLatin1Char('%'));
    for (const QChar c : text) {
        // The query names the backslash as its ESCAPE character, so 50%_a becomes %50\%\_a%. A
        // typed backslash is escaped as well, or it would change the meaning of what follows it.
        if (c == QLatin1Char('%') || c == QLatin1Char('_') || c == QLatin1Char('\\'))
            escaped.append(QLatin1Char('\\'));
        escaped.append(c);
    }
    escaped.append(QLatin1Char('%'));
    return escaped;
}

} // namespace

bool CallHistoryReader::matches(const Filter &filter, const CallRecord &call) {
    // A call at exactly `since` passes, as with the query's >=.
    if (filter.since.isValid() && CallRecord::isoTime(call.time) < CallRecord::isoTime(filter.since))
        return false;
    if (filter.search.isEmpty())
        return true;
    for (const QString *field : {&call.name, &call.number, &call.headerNumber}) {
        if (field->contains(filter.search, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

std::optional<QList<CallRecord>> CallHistoryReader::calls(const Filter &filter, qsizetype limit,
                                                          qsizetype offset) {
    m_lastError.clear();
    // Asked before opening, since a read-only open of a missing file fails and would be reported
    // as an error.
    if (!QFileInfo::exists(m_path))
        return QList<CallRecord>();
    if (!open())
        return std::nullopt;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery query(db);
    // The rows are read once from first to last, so the query need not keep those already passed.
    query.setForwardOnly(true);
    // WHERE 1 holds for every row, so each condition below can start with AND whichever others are
    // present.
    QString sql =
        QStringLiteral("SELECT %1 FROM calls WHERE 1").arg(QLatin1String(CallHistoryDatabase::columns));
    if (!filter.search.isEmpty())
        sql += QStringLiteral(" AND (name LIKE :s1 ESCAPE '\\' OR number LIKE :s2 ESCAPE '\\'"
                              " OR header_number LIKE :s3 ESCAPE '\\')");
    if (filter.since.isValid())
        sql += QStringLiteral(" AND time >= :since");
    // Calls with the same time are ordered by id, as in ORDER BY: after the call with id 7 comes
    // id 6 of the same millisecond, then the earlier times, but not id 8.
    if (filter.before)
        sql += QStringLiteral(" AND (time < :bt1 OR (time = :bt2 AND id < :bid))");
    sql += QStringLiteral(" ORDER BY time DESC, id DESC LIMIT :limit OFFSET :offset");
    if (!query.prepare(sql)) {
        m_lastError = query.lastError().text();
        // A file that is not a history (or not a database) says so here.
        db.close();
        return std::nullopt;
    }
    if (!filter.search.isEmpty()) {
        const QString pattern = likePattern(filter.search);
        for (const char *name : {":s1", ":s2", ":s3"})
            query.bindValue(QLatin1String(name), pattern);
    }
    if (filter.since.isValid())
        query.bindValue(QStringLiteral(":since"), CallRecord::isoTime(filter.since));
    if (filter.before) {
        query.bindValue(QStringLiteral(":bt1"), CallRecord::isoTime(filter.before->time));
        query.bindValue(QStringLiteral(":bt2"), CallRecord::isoTime(filter.before->time));
        query.bindValue(QStringLiteral(":bid"), filter.before->id);
    }
    // SQLite takes a negative limit, such as the default -1, as no limit.
    query.bindValue(QStringLiteral(":limit"), qint64(limit));
    query.bindValue(QStringLiteral(":offset"), qint64(offset));
    if (!query.exec()) {
        m_lastError = query.lastError().text();
        query.finish();
        db.close();
        return std::nullopt;
    }
    QList<CallRecord> result;
    while (query.next()) {
        CallRecord record;
        // The indexes follow the order of CallHistoryDatabase::columns; a change there must be
        // made here too.
        record.id = query.value(0).toLongLong();
        record.time = CallRecord::fromIsoTime(query.value(1).toString());
        record.number = query.value(2).toString();
        record.headerNumber = query.value(3).toString();
        record.name = query.value(4).toString();
        record.device = query.value(5).toString();
        record.origin = query.value(6).toString();
        record.fromFile = query.value(7).toInt() != 0;
        record.sourceAddress = query.value(8).toString();
        record.destinationAddress = query.value(9).toString();
        record.callID = query.value(10).toString();
        result.append(record);
    }
    // next() returns false at the end and on an error alike. Only lastError() tells them apart, so
    // that a list cut short is not returned as complete.
    if (query.lastError().type() != QSqlError::NoError) {
        m_lastError = query.lastError().text();
        return std::nullopt;
    }
    return result;
}
