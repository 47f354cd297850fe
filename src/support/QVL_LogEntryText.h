#pragma once

#include <QColor>
#include <QDateTime>
#include <QString>

// The text of one log entry and the log's default highlight colours, without a widget: the log
// view shows entries made with it, and the headless monitor prints them.
namespace QVL_LogEntryText {

// The exact text one entry adds to the log: the stamp and a space when stamped, the text, a line
// end unless the text ends with one, and the escapes \r", \t, \r and \n undone.
[[nodiscard]] QString entryText(const QString &text, bool withDateStamp, const QDateTime &now);
// The same at this moment; the stamp's part up to the second is kept per thread while it lasts,
// since local time costs more than a whole append.
[[nodiscard]] QString entryTextNow(const QString &text, bool withDateStamp);
// "yyyy-MM-dd HH:mm:ss.zzz" in local time, whatever the user's locale.
[[nodiscard]] QString dateStamp(const QDateTime &now);

[[nodiscard]] QColor defaultHighlight1Color();
[[nodiscard]] QColor defaultHighlight1ErrorColor();
[[nodiscard]] QColor defaultHighlight2Color();
[[nodiscard]] QColor defaultHighlight2ErrorColor();
[[nodiscard]] QColor defaultErrorColor();

} // namespace QVL_LogEntryText
