#pragma once

#include <QString>
#include <QStringList>

// One line of delimited text (CSV, TSV) into its fields. A field in double quotes may hold the
// delimiter; two double quotes inside stand for one.
namespace QVL_NSStringAdditions {

// A quote opens a quoted field only right after a delimiter (or at the start); a quoted field
// still open at the end of the line is dropped. Each field is stripped of double quotes, then of
// whitespace, at both ends. The text "<<quote>>" in the line comes out as a double quote. An empty
// delimiter splits nothing: the whole line is one field.
[[nodiscard]] QStringList arrayByParsingLineDelimitedWithDelimiter(const QString &receiver,
                                                                   const QString &delimiter);
[[nodiscard]] QStringList arrayByParsingTSVLine(const QString &receiver);
[[nodiscard]] QStringList arrayByParsingCSVLine(const QString &receiver);

} // namespace QVL_NSStringAdditions
