/*
 * Brings an SQLite database to the wanted schema version and sorts SQLite errors into a few kinds.
 * The version is kept in the database as user_version and is raised in the same transaction as a
 * step's statements, so a step that fails leaves both as they were.
 */
#include "CallHistoryDatabase.h"

#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

namespace CallHistoryDatabase {

namespace {

// Step n takes a database from version n to n + 1. Never change a step once released: add one.
const QList<QStringList> &steps() {
    static const QList<QStringList> list{
        {
            QStringLiteral("CREATE TABLE IF NOT EXISTS calls ("
                           "id INTEGER PRIMARY KEY AUTOINCREMENT,"
                           "time TEXT NOT NULL,"
                           "number TEXT NOT NULL,"
                           "header_number TEXT NOT NULL,"
                           "name TEXT NOT NULL,"
                           "device TEXT NOT NULL,"
                           "origin TEXT NOT NULL,"
                           "from_file INTEGER NOT NULL DEFAULT 0,"
                           "source_address TEXT NOT NULL,"
                           "destination_address TEXT NOT NULL,"
                           "call_id TEXT NOT NULL)"),
            QStringLiteral("CREATE INDEX IF NOT EXISTS calls_time ON calls(time)"),
        },
    };
    return list;
}

} // namespace

bool migrate(QSqlDatabase &db, int target, QSqlError *error, int *foundVersion) {
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next()) {
        *error = query.lastError();
        return false;
    }
    int version = query.value(0).toInt();
    query.finish();
    *foundVersion = version;
    if (version > target)
        return true; // the caller decides what a newer file means
    // The version is also the index of the next step: a new file at 0 with target 1 runs step 0
    // and ends at 1. A target beyond the list stops after the last step and still returns true.
    while (version < target && version < steps().size()) {
        // IMMEDIATE takes the write lock at once, so another writer is met here, before a
        // statement of the step has run.
        if (!query.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
            *error = query.lastError();
            return false;
        }
        for (const QString &statement : steps().at(version)) {
            if (!query.exec(statement)) {
                *error = query.lastError();
                // The error was copied first, as running ROLLBACK on the same query replaces
                // lastError().
                query.exec(QStringLiteral("ROLLBACK"));
                return false;
            }
        }
        // PRAGMA takes no bound values; the number is ours.
        if (!query.exec(QStringLiteral("PRAGMA user_version = %1").arg(version + 1)) ||
            !query.exec(QStringLiteral("COMMIT"))) {
            *error = query.lastError();
            query.exec(QStringLiteral("ROLLBACK"));
            return false;
        }
        ++version;
    }
    return true;
}

Fault faultOf(const QSqlError &error) {
    if (error.type() == QSqlError::NoError)
        return Fault::None;
    bool ok = false;
    // SQLite's extended codes keep the primary code in the low byte: 261 & 0xFF is 5, a busy
    // database. Text that is no number leaves ok false and gives Failed.
    const int code = error.nativeErrorCode().toInt(&ok) & 0xFF;
    if (!ok)
        return Fault::Failed;
    switch (code) {
    case 5: // SQLITE_BUSY
    case 6: // SQLITE_LOCKED
        return Fault::Locked;
    case 8:  // SQLITE_READONLY
    case 14: // SQLITE_CANTOPEN
    case 23: // SQLITE_AUTH
        return Fault::ReadOnly;
    case 13: // SQLITE_FULL
        return Fault::Full;
    case 11: // SQLITE_CORRUPT
    case 26: // SQLITE_NOTADB
        return Fault::Damaged;
    default:
        return Fault::Failed;
    }
}

} // namespace CallHistoryDatabase
