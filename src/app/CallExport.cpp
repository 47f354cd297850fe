/*
 * Turns a list of call records into the bytes of a CSV, JSON or text export, and parses a format
 * name and a starting time. write() picks the function for a Format; csv(), json() and text() each
 * build the whole result in memory and return it as UTF-8. csv() sends its header and values
 * through csvField(), where quotes and the leading apostrophe are added. No state is kept between
 * calls.
 */
#include "CallExport.h"

#include "CallActions.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>

namespace CallExport {

namespace {

// Local time with its offset, so the file says both what the clock showed and when it was.
QString localIso(const QDateTime &time) {
    // A Qt::LocalTime value prints in ISO form without an offset, so the same instant is first
    // turned into a fixed-offset time; the text then ends in something like +02:00.
    const QDateTime local = time.toLocalTime();
    return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

bool isPlainPhoneNumber(const QString &value) {
    static const QRegularExpression pattern(QStringLiteral("^\\+?[0-9 ()./*#-]+$"));
    return pattern.match(value).hasMatch();
}

} // namespace

// The match is exact and case-sensitive: "csv" is known, "CSV" and an empty name give nullopt.
std::optional<Format> formatNamed(const QString &name) {
    if (name == QLatin1String("text"))
        return Format::Text;
    if (name == QLatin1String("csv"))
        return Format::Csv;
    if (name == QLatin1String("json"))
        return Format::Json;
    return std::nullopt;
}

QString csvField(const QString &value) {
    QString field = value;
    if (!field.isEmpty()) {
        const QChar first = field.front();
        const bool formula = first == QLatin1Char('=') || first == QLatin1Char('+') ||
                             first == QLatin1Char('-') || first == QLatin1Char('@') ||
                             first == QLatin1Char('\t') || first == QLatin1Char('\r');
        // The apostrophe goes in before the quoting below, so it ends up inside the quotes. "=1+1"
        // becomes '=1+1, while "+49 30 1234" stays as it is because the pattern accepts it.
        if (formula && !isPlainPhoneNumber(field))
            field.prepend(QLatin1Char('\''));
    }
    if (field.contains(QLatin1Char('"')) || field.contains(QLatin1Char(',')) ||
        field.contains(QLatin1Char('\n')) || field.contains(QLatin1Char('\r')) ||
        field.startsWith(QLatin1Char(' ')) || field.endsWith(QLatin1Char(' '))) {
        // Inner quotes are doubled before the outer pair is added; the other order would double
        // the outer ones too. Doe, "Jo" is written as "Doe, ""Jo""".
        field.replace(QLatin1Char('"'), QLatin1String("\"\""));
        field = QLatin1Char('"') + field + QLatin1Char('"');
    }
    return field;
}

QByteArray csv(const QList<CallRecord> &calls) {
    QString out;
    const auto row = [&out](const QStringList &fields) {
        QStringList quoted;
        for (const QString &field : fields)
            quoted.append(csvField(field));
        out += quoted.join(QLatin1Char(',')) + QLatin1String("\r\n");
    };
    // Titles and the values in the loop below are matched by position alone, so a column added or
    // moved here must change there too. An empty list still yields this row.
    row({QStringLiteral("Time"), QStringLiteral("Name"), QStringLiteral("Number"),
         QStringLiteral("Number in header"), QStringLiteral("Device"), QStringLiteral("Interface or file"),
         QStringLiteral("From file"), QStringLiteral("Source"), QStringLiteral("Destination"),
         QStringLiteral("Call-ID")});
    for (const CallRecord &call : calls) {
        row({localIso(call.time), call.name, call.number, call.headerNumber, call.device, call.origin,
             call.fromFile ? QStringLiteral("yes") : QStringLiteral("no"), call.sourceAddress,
             call.destinationAddress, call.callID});
    }
    return out.toUtf8();
}

QByteArray json(const QList<CallRecord> &calls) {
    QJsonArray array;
    for (const CallRecord &call : calls) {
        // QJsonObject sorts its keys, so the order written here does not reach the output.
        array.append(QJsonObject{
            {QStringLiteral("id"), call.id},
            {QStringLiteral("time"), CallRecord::isoTime(call.time)},
            {QStringLiteral("name"), call.name},
            {QStringLiteral("number"), call.number},
            {QStringLiteral("headerNumber"), call.headerNumber},
            {QStringLiteral("device"), call.device},
            {QStringLiteral("origin"), call.origin},
            {QStringLiteral("fromFile"), call.fromFile},
            {QStringLiteral("source"), call.sourceAddress},
            {QStringLiteral("destination"), call.destinationAddress},
            {QStringLiteral("callID"), call.callID},
        });
    }
    return QJsonDocument(array).toJson(QJsonDocument::Indented);
}

QByteArray text(const QList<CallRecord> &calls) {
    QString out;
    for (const CallRecord &call : calls) {
        out += call.time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QLatin1String("  ") +
               CallActions::printable(call.number, CallRecord::maxFieldLength) + QLatin1String("  ") +
               CallActions::printable(call.name, CallRecord::maxFieldLength) + QLatin1String("  ") +
               CallActions::printable(call.device, CallRecord::maxFieldLength) + QLatin1Char('\n');
    }
    return out.toUtf8();
}

QByteArray write(Format format, const QList<CallRecord> &calls) {
    switch (format) {
    case Format::Csv:
        return csv(calls);
    case Format::Json:
        return json(calls);
    case Format::Text:
        break;
    }
    return text(calls);
}

std::optional<QDateTime> parseSince(const QString &text) {
    const QString trimmed = text.trimmed();
    const QDate date = QDate::fromString(trimmed, Qt::ISODate);
    // Only the bare ten-character date means midnight; a string with a time after the date must go
    // on to the parser below, or its time would be lost.
    if (date.isValid() && trimmed.size() == 10)
        return QDateTime(date, QTime(0, 0), Qt::LocalTime);
    QDateTime time = QDateTime::fromString(trimmed, Qt::ISODateWithMs);
    if (!time.isValid())
        return std::nullopt;
    return time;
}

} // namespace CallExport
