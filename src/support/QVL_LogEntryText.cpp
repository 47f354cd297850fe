#include "QVL_LogEntryText.h"

#include <QLocale>
#include <QStringList>

#include <algorithm>
#include <limits>

namespace QVL_LogEntryText {

namespace {

// The escape sequences that entries carry for characters they could not hold, and the characters
// they stand for. The first row drops an escaped carriage return before a quote, keeping the
// quote, so it must run before the plain \r row.
const QStringList &unescapeSearch() {
    static const QStringList search{QStringLiteral("\\r\""), QStringLiteral("\\t"), QStringLiteral("\\r"),
                                    QStringLiteral("\\n")};
    return search;
}
const QStringList &unescapeReplace() {
    static const QStringList replace{QStringLiteral("\""), QStringLiteral("\t"), QStringLiteral("\r"),
                                     QStringLiteral("\n")};
    return replace;
}

// The entry's text once its stamp (empty when unstamped) is known.
QString stampedEntry(const QString &text, const QString &stamp) {
    QString entry;
    entry.reserve(stamp.size() + 1 + text.size() + 1);
    if (!stamp.isEmpty())
        entry.append(stamp).append(QLatin1Char(' '));
    entry.append(text);
    // Tested on the text as given, before any escaped line feed at its end becomes a real one.
    if (!text.endsWith(QLatin1Char('\n')))
        entry.append(QLatin1Char('\n'));
    // Each row over the result of the rows before it, literally.
    const QStringList &search = unescapeSearch();
    const QStringList &replace = unescapeReplace();
    for (qsizetype i = 0; i < search.size(); ++i)
        entry.replace(search.at(i), replace.at(i), Qt::CaseSensitive);
    return entry;
}

QString currentStamp() {
    thread_local qint64 cachedSecond = std::numeric_limits<qint64>::min();
    thread_local QString cachedPrefix; // "yyyy-MM-dd HH:mm:ss."
    const qint64 msecs = QDateTime::currentMSecsSinceEpoch();
    const qint64 second = msecs >= 0 ? msecs / 1000 : (msecs - 999) / 1000;
    if (second != cachedSecond) {
        const QString whole = dateStamp(QDateTime::fromMSecsSinceEpoch(second * 1000));
        cachedPrefix = whole.left(whole.size() - 3);
        cachedSecond = second;
    }
    const int millis = int(msecs - second * 1000);
    QString stamp = cachedPrefix;
    stamp.append(QLatin1Char(char('0' + millis / 100)))
        .append(QLatin1Char(char('0' + millis / 10 % 10)))
        .append(QLatin1Char(char('0' + millis % 10)));
    return stamp;
}

} // namespace

QString dateStamp(const QDateTime &now) {
    // The neutral locale's month-day pattern is month then day; fixed here so that no user locale
    // can change the digits or the order.
    static const QLocale neutral = QLocale::c();
    static const QString pattern = QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz");
    return neutral.toString(now.toLocalTime(), pattern);
}

QString entryText(const QString &text, bool withDateStamp, const QDateTime &now) {
    return stampedEntry(text, withDateStamp ? dateStamp(now) : QString());
}

QString entryTextNow(const QString &text, bool withDateStamp) {
    return stampedEntry(text, withDateStamp ? currentStamp() : QString());
}

QColor defaultHighlight1Color() {
    return QColor::fromRgbF(0.831f, 0.871f, 0.906f, 1.0f);
}
QColor defaultHighlight1ErrorColor() {
    return QColor::fromRgbF(1.0f, 0.863f, 0.478f, 1.0f);
}
QColor defaultHighlight2Color() {
    return QColor::fromRgbF(0.647f, 0.714f, 0.796f, 1.0f);
}
QColor defaultHighlight2ErrorColor() {
    return QColor::fromRgbF(1.0f, 0.863f, 0.478f, 1.0f);
}
QColor defaultErrorColor() {
    return QColor::fromRgbF(0.941f, 0.627f, 0.627f, 1.0f);
}

} // namespace QVL_LogEntryText
