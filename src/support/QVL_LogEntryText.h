#pragma once

#include <QColor>
#include <QDateTime>
#include <QString>
#include <QStringList>

// The text of one log entry and the log's default highlight colours, without a widget: the log
// view shows entries made with it, and the headless monitor prints them.
//
// An entry's own text is the program's: its escapes (\r", \t, \r, \n) stand for the characters
// they name. Values that came from outside (a caller's name, a packet) are never unescaped, and
// their control characters are shown as visible marks, so that no packet can add a line to the
// log, move the cursor of a terminal or reach a file format raw.
namespace QVL_LogEntryText {

enum class Kind {
    // The program's own message, with outside values filled into its "%@" placeholders; a value
    // stays on the line it was put in.
    message,
    // A detected call: a message that the log makes stand out.
    detection,
    // A whole text from outside, such as a logged packet: its own line feeds, tabs and CR LF line
    // ends are kept, the text format is "%@".
    outsideText,
};

struct Entry {
    QString text;
    QStringList values;
    bool withDateStamp = true;
    Kind kind = Kind::message;
};

// An entry of outside text, shown as it stands.
[[nodiscard]] Entry outsideText(const QString &text, bool withDateStamp = true);

// The exact text one entry adds to the log: the stamp and a space when stamped, the own text with
// its escapes undone and the values, made visible, in its "%@" placeholders (in order, one pass;
// a placeholder without a value stays as written), and a line end unless the text as given ends
// with one.
[[nodiscard]] QString entryText(const Entry &entry, const QDateTime &now);
// The same for an own text without values.
[[nodiscard]] QString entryText(const QString &text, bool withDateStamp, const QDateTime &now);
// The same at this moment; the stamp's part up to the second is kept per thread while it lasts,
// since local time costs more than a whole append.
[[nodiscard]] QString entryTextNow(const Entry &entry);
[[nodiscard]] QString entryTextNow(const QString &text, bool withDateStamp);
// "yyyy-MM-dd HH:mm:ss.zzz" in local time, whatever the user's locale.
[[nodiscard]] QString dateStamp(const QDateTime &now);

// An outside value as it goes into a line: every control character (C0, DEL, C1), line and
// paragraph separator, bidirectional control and zero-width space shown as a visible mark.
[[nodiscard]] QString visibleLineValue(const QString &value);
// An outside text that may span lines: the same, but line feeds, tabs and the carriage return of
// a CR LF line end are kept.
[[nodiscard]] QString visibleText(const QString &text);

[[nodiscard]] QColor defaultHighlight1Color();
[[nodiscard]] QColor defaultHighlight1ErrorColor();
[[nodiscard]] QColor defaultHighlight2Color();
[[nodiscard]] QColor defaultHighlight2ErrorColor();
[[nodiscard]] QColor defaultErrorColor();
// Detected calls: a pale green, apart from the blues of the own traffic and the reds and ambers of
// errors.
[[nodiscard]] QColor defaultDetectionColor();

} // namespace QVL_LogEntryText
