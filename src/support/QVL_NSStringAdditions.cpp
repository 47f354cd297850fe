#include "QVL_NSStringAdditions.h"

#include <QStringMatcher>

#include <algorithm>

namespace QVL_NSStringAdditions {

bool isLineBreak(char16_t unit) {
    return (unit >= 0x000A && unit <= 0x000D) || unit == 0x0085 || unit == 0x2028 || unit == 0x2029;
}

bool isSkipped(QChar unit) {
    return unit.isSpace() || isLineBreak(unit.unicode());
}

bool isBlankString(const std::optional<QString> &receiver) {
    return !receiver || receiver->isEmpty();
}

bool isBlankString(const QString &receiver) {
    return receiver.isEmpty();
}

QStringList characters(const QString &receiver) {
    QStringList result;
    result.reserve(receiver.size());
    for (const QChar unit : receiver)
        result.append(QString(unit));
    return result;
}

QString clean(const QString &receiver, const QString &allowed) {
    if (isBlankString(receiver))
        return receiver;
    const qsizetype length = receiver.size();
    QString result;
    qsizetype position = 0;
    for (;;) {
        qsizetype start = position;
        while (start < length && isSkipped(receiver.at(start)))
            ++start;
        if (start == length)
            break; // only skipped characters remain
        qsizetype end = start;
        while (end < length && allowed.contains(receiver.at(end)))
            ++end;
        if (end > start) {
            result.append(QStringView(receiver).sliced(start, end - start));
            position = end;
        } else {
            // The scanner would return to `position` and step over one unit; every position up to
            // `start` skips to the same failing unit, so going straight past it keeps the walk
            // linear without changing its result.
            position = start;
        }
        if (position < length)
            ++position;
    }
    return result;
}

QStringList paragraphs(const QString &receiver) {
    QStringList result;
    qsizetype pieceStart = 0;
    const qsizetype length = receiver.size();
    for (qsizetype i = 0; i < length; ++i) {
        if (isLineBreak(receiver.at(i).unicode())) {
            result.append(receiver.sliced(pieceStart, i - pieceStart));
            pieceStart = i + 1;
        }
    }
    result.append(receiver.sliced(pieceStart));
    return result;
}

bool hasCaseInsensitivePrefix(const QString &receiver, const QString &prefix) {
    if (prefix.isEmpty())
        return false;
    // Where both sides are ASCII over the prefix's length, lowercasing them is plain ASCII
    // lowercasing and keeps every length; this spares the allocations for the usual header lines.
    // (No character lowercases to fewer units, so an ASCII receiver shorter than the prefix fails.)
    const qsizetype examined = std::min(receiver.size(), prefix.size());
    bool ascii = true;
    bool equal = true;
    for (qsizetype i = 0; i < examined && ascii; ++i) {
        const char16_t a = receiver.at(i).unicode();
        const char16_t b = prefix.at(i).unicode();
        ascii = a < 0x80 && b < 0x80;
        const auto lower = [](char16_t c) { return c >= 'A' && c <= 'Z' ? char16_t(c + 32) : c; };
        equal = equal && lower(a) == lower(b);
    }
    if (ascii)
        return equal && receiver.size() >= prefix.size();
    const QString lowerPrefix = prefix.toLower();
    // No unit lowercases to nothing, so the first lowerPrefix.size() units of the lowered receiver
    // come from at most that many of its units; one more keeps a surrogate pair whole.
    const QString lowerHead = QStringView(receiver).left(lowerPrefix.size() + 1).toString().toLower();
    return lowerHead.startsWith(lowerPrefix);
}

bool containsString(const QString &receiver, const QString &string, bool consideringCase) {
    if (string.isEmpty())
        return false;
    const Qt::CaseSensitivity cs = consideringCase ? Qt::CaseSensitive : Qt::CaseInsensitive;
    // Whole packet texts are searched this way; a skip table makes the long ones cheap.
    if (receiver.size() > 256 && string.size() > 1)
        return QStringMatcher(string, cs).indexIn(receiver) >= 0;
    return receiver.contains(string, cs);
}

QString substringFromDelim(const QString &receiver, const QString &fromDelim, const QString &toDelim) {
    const qsizetype open = fromDelim.isEmpty() ? -1 : receiver.indexOf(fromDelim);
    if (open < 0)
        return receiver;
    const QString rest = receiver.sliced(open + fromDelim.size());
    const qsizetype close = toDelim.isEmpty() ? -1 : rest.indexOf(toDelim);
    if (close < 0)
        return rest;
    return rest.first(close);
}

namespace {

bool isListed(QChar unit, const QStringList &characters) {
    for (const QString &entry : characters) {
        if (entry.size() == 1 && entry.at(0) == unit)
            return true;
    }
    return false;
}

} // namespace

QString trimFromStart(const QString &receiver, const QStringList &characters) {
    if (isBlankString(receiver))
        return receiver;
    qsizetype start = 0;
    while (start < receiver.size() && isListed(receiver.at(start), characters))
        ++start;
    return start == 0 ? receiver : receiver.sliced(start);
}

QString trimFromEnd(const QString &receiver, const QStringList &characters) {
    if (isBlankString(receiver))
        return receiver;
    qsizetype end = receiver.size();
    while (end > 0 && isListed(receiver.at(end - 1), characters))
        --end;
    return end == receiver.size() ? receiver : receiver.first(end);
}

QString deprefixCaseInsensitive(const QString &receiver, const QString &prefix) {
    if (isBlankString(receiver) || !hasCaseInsensitivePrefix(receiver, prefix))
        return receiver;
    // A full lowercase mapping may lengthen the receiver's head, so the prefix can be longer.
    return prefix.size() >= receiver.size() ? QString(QLatin1String("")) : receiver.sliced(prefix.size());
}

QString desuffix(const QString &receiver, const QString &suffix) {
    if (isBlankString(receiver) || suffix.isEmpty() || !receiver.endsWith(suffix))
        return receiver;
    return receiver.first(receiver.size() - suffix.size());
}

} // namespace QVL_NSStringAdditions
