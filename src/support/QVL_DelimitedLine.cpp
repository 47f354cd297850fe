/*
 * Splits a line at every delimiter first, then joins again the pieces that belong to one quoted
 * field. While such a field is open, its text gathers in a buffer with the delimiters put back.
 * Each completed field passes through finishedField for trimming.
 */
#include "QVL_DelimitedLine.h"

#include "QVL_NSStringAdditions.h"

namespace QVL_NSStringAdditions {

namespace {

const QString quoteMarker = QStringLiteral("<<quote>>");

// Quotes are stripped while doubled ones are still markers, so an escaped quote at the edge
// survives: "say ""hi""" gives say "hi".
QString finishedField(QStringView field) {
    while (field.startsWith(QLatin1Char('"')))
        field = field.sliced(1);
    while (field.endsWith(QLatin1Char('"')))
        field.chop(1);
    while (!field.isEmpty() && isSkipped(field.front()))
        field = field.sliced(1);
    while (!field.isEmpty() && isSkipped(field.back()))
        field.chop(1);
    return field.toString().replace(quoteMarker, QStringLiteral("\""));
}

} // namespace

QStringList arrayByParsingLineDelimitedWithDelimiter(const QString &receiver, const QString &delimiter) {
    const QStringList pieces =
        delimiter.isEmpty() ? QStringList{receiver} : receiver.split(delimiter, Qt::KeepEmptyParts);
    QStringList fields;
    QString buffer;
    bool inQuotedField = false;
    // For a,"b,c",d the piece "b opens the buffer as b, and the piece c" closes it, giving the
    // fields a, then b,c and then d.
    for (QString piece : pieces) {
        piece.replace(QStringLiteral("\"\""), quoteMarker);
        const bool endsWithQuote = piece.endsWith(QLatin1Char('"'));
        if (!inQuotedField) {
            if (piece.startsWith(QLatin1Char('"')) && !endsWithQuote) {
                buffer = QStringView(piece).sliced(1).toString() + delimiter;
                inQuotedField = true;
            } else {
                fields.append(finishedField(piece));
            }
        } else {
            buffer.append(piece);
            if (endsWithQuote) {
                fields.append(finishedField(buffer));
                buffer.clear();
                inQuotedField = false;
            } else {
                buffer.append(delimiter);
            }
        }
    }
    return fields;
}

QStringList arrayByParsingTSVLine(const QString &receiver) {
    return arrayByParsingLineDelimitedWithDelimiter(receiver, QStringLiteral("\t"));
}

QStringList arrayByParsingCSVLine(const QString &receiver) {
    return arrayByParsingLineDelimitedWithDelimiter(receiver, QStringLiteral(","));
}

} // namespace QVL_NSStringAdditions
