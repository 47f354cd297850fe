#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Reads what can be read of a damaged preferences file. Qt's INI reader gives up on a whole file
// for one bad line; this keeps every line that reads as INI and names each one it leaves out, so
// that the user's other preferences still apply.
namespace QVL_IniSalvage {

struct SkippedLine {
    qsizetype number = 0; // counted from 1
    QString reason;       // why it was left out, in words; never the line's own bytes
};

struct Result {
    QByteArray text; // the lines that read as INI, in their order; bad lines left out
    QList<SkippedLine> skipped;
};

// Kept: blank lines, comments (';' or '#'), closed "[section]" headers and "key=value" lines of
// valid UTF-8 without control characters. A byte-order mark opening the file is taken off its line
// (the line is kept and named); anywhere else it makes its line bad.
[[nodiscard]] Result salvage(const QByteArray &bytes);

} // namespace QVL_IniSalvage
