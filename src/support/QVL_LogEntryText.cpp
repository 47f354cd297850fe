#include "QVL_LogEntryText.h"

#include "QVL_ControlCharacters.h"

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

// Undoes the escapes of an own text, each row over the result of the rows before it, literally.
void unescape(QString &text) {
    if (!text.contains(QLatin1Char('\\')))
        return;
    const QStringList &search = unescapeSearch();
    const QStringList &replace = unescapeReplace();
    for (qsizetype i = 0; i < search.size(); ++i)
        text.replace(search.at(i), replace.at(i), Qt::CaseSensitive);
}

QString visible(const QString &value, bool keepsLines) {
    return QVL_ControlCharacters::cleaned(value, keepsLines ? QVL_ControlCharacters::logTextRules()
                                                            : QVL_ControlCharacters::logLineRules());
}

// Whether the text at `at` begins with a digit of any script: the way every stamped entry begins.
bool beginsWithDigit(const QString &text, qsizetype at) {
    if (at >= text.size())
        return false;
    const QChar c = text.at(at);
    if (c.isHighSurrogate() && at + 1 < text.size() && text.at(at + 1).isLowSurrogate())
        return QChar::isDigit(QChar::surrogateToUcs4(c, text.at(at + 1)));
    return c.isDigit();
}

// A line of an outside text that begins where an entry's stamp would is shown after this mark, so
// that a packet cannot pass one of its lines off as an entry of the log, stamp and all.
const QLatin1StringView kQuotedLineMark("> ");

// The value, made visible, with the mark before each of its lines that could pass for a stamped
// entry; `startsLine` says whether the value itself begins a line of the log.
QString visibleLines(const QString &value, bool startsLine) {
    QString shown = visible(value, true);
    qsizetype at = 0;
    if (!startsLine) {
        at = shown.indexOf(QLatin1Char('\n')) + 1;
        if (at == 0)
            return shown;
    }
    for (;;) {
        if (beginsWithDigit(shown, at)) {
            shown.insert(at, kQuotedLineMark);
            at += kQuotedLineMark.size();
        }
        const qsizetype next = shown.indexOf(QLatin1Char('\n'), at);
        if (next < 0)
            return shown;
        at = next + 1;
    }
}

// The entry's text once its stamp (empty when unstamped) is known.
QString stampedEntry(const Entry &e, const QString &stamp) {
    QString entry;
    entry.reserve(stamp.size() + 1 + e.text.size() + 1);
    if (!stamp.isEmpty())
        entry.append(stamp).append(QLatin1Char(' '));
    // Tested on the text as given, before any escaped line feed at its end becomes a real one.
    bool endsWithLineFeed = e.text.endsWith(QLatin1Char('\n'));
    if (e.values.isEmpty()) {
        QString own = e.text;
        unescape(own);
        entry.append(own);
    } else {
        // Own pieces are unescaped one by one, so that no escape is made across a value, and the
        // values go in as they came, made visible.
        const bool keepsLines = e.kind == Kind::outsideText;
        qsizetype next = 0;
        qsizetype from = 0;
        const QString placeholder = QStringLiteral("%@");
        while (next < e.values.size()) {
            const qsizetype at = e.text.indexOf(placeholder, from);
            if (at < 0)
                break;
            QString own = e.text.mid(from, at - from);
            unescape(own);
            entry.append(own);
            const QString &value = e.values.at(next++);
            if (keepsLines)
                entry.append(visibleLines(value, entry.isEmpty() || entry.endsWith(QLatin1Char('\n'))));
            else
                entry.append(visible(value, false));
            from = at + placeholder.size();
            if (from == e.text.size())
                endsWithLineFeed = keepsLines && value.endsWith(QLatin1Char('\n'));
        }
        QString own = e.text.mid(from);
        unescape(own);
        entry.append(own);
    }
    if (!endsWithLineFeed)
        entry.append(QLatin1Char('\n'));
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

Entry outsideText(const QString &text, bool withDateStamp) {
    return Entry{QStringLiteral("%@"), {text}, withDateStamp, Kind::outsideText};
}

QString entryText(const Entry &entry, const QDateTime &now) {
    return stampedEntry(entry, entry.withDateStamp ? dateStamp(now) : QString());
}

QString entryText(const QString &text, bool withDateStamp, const QDateTime &now) {
    return entryText(Entry{text, {}, withDateStamp, Kind::message}, now);
}

QString entryTextNow(const Entry &entry) {
    return stampedEntry(entry, entry.withDateStamp ? currentStamp() : QString());
}

QString entryTextNow(const QString &text, bool withDateStamp) {
    return entryTextNow(Entry{text, {}, withDateStamp, Kind::message});
}

QString visibleLineValue(const QString &value) {
    return visible(value, false);
}

QString visibleText(const QString &text) {
    return visible(text, true);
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
QColor defaultDetectionColor() {
    return QColor::fromRgbF(0.706f, 0.910f, 0.706f, 1.0f);
}

} // namespace QVL_LogEntryText
