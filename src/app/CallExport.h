#pragma once

#include "CallRecord.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// The history written out for people and other programs: CSV (RFC 4180, UTF-8), JSON and plain
// text lines. Times are local with their offset in CSV, UTC in JSON, local in text.
namespace CallExport {

enum class Format { Text, Csv, Json };
[[nodiscard]] std::optional<Format> formatNamed(const QString &name);

// CRLF line ends, a header row, every field quoted where RFC 4180 needs it. A field that a
// spreadsheet would take for a formula (it starts with =, +, -, @, tab or CR and is not a plain
// phone number) is written with a leading apostrophe, so a caller's name cannot run as one.
[[nodiscard]] QByteArray csv(const QList<CallRecord> &calls);
[[nodiscard]] QByteArray json(const QList<CallRecord> &calls);
// One line a call; control characters from the network are shown as U+FFFD, never sent raw.
[[nodiscard]] QByteArray text(const QList<CallRecord> &calls);
[[nodiscard]] QByteArray write(Format format, const QList<CallRecord> &calls);

[[nodiscard]] QString csvField(const QString &value);

// "2026-12-01" (local midnight) or an ISO 8601 date and time (local unless it names an offset).
[[nodiscard]] std::optional<QDateTime> parseSince(const QString &text);

} // namespace CallExport
