/*
 * Turns a time into the UTC text by which calls are compared, and back; unreadable text gives an
 * invalid time.
 */
#include "CallRecord.h"

#include <QTimeZone>

QString CallRecord::isoTime(const QDateTime &time) {
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QLatin1Char('Z');
}

QDateTime CallRecord::fromIsoTime(const QString &text) {
    QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (time.isValid())
        time = time.toUTC();
    return time;
}
