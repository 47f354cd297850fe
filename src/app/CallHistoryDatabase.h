#pragma once

#include <QSqlDatabase>
#include <QSqlError>
#include <QString>

// What the writer and the readers of the call history share: the table's columns, the schema
// steps, and what an SQLite error means for the person using the program.
namespace CallHistoryDatabase {

// The columns of `calls` in the order the readers select them.
inline constexpr const char *columns = "id, time, number, header_number, name, device, origin, from_file, "
                                       "source_address, destination_address, call_id";

// Brings the database from its user_version up to `target`, each step in a transaction of its
// own. False with `error` set when a step fails; a database newer than `target` is not touched.
[[nodiscard]] bool migrate(QSqlDatabase &db, int target, QSqlError *error, int *foundVersion);

enum class Fault { None, Locked, ReadOnly, Full, Damaged, Failed };
// The SQLite result code inside a Qt SQL error, as a fault.
[[nodiscard]] Fault faultOf(const QSqlError &error);

} // namespace CallHistoryDatabase
