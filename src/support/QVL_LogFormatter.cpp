/*
 * Chooses the colour, weight and links of one log entry and converts its text to and from the
 * stored form, keeping no state but one shared link pattern. Colour choice goes from the detection
 * kind through the two highlight rules to the general error keys. The two conversions replace
 * characters one for one, so an offset in the entry, such as a link's start, also holds in the
 * stored text.
 */
#include "QVL_LogFormatter.h"

#include <QRegularExpression>

namespace QVL_LogFormatter {

namespace {

bool continuesToken(QChar c) {
    return c.isLetterOrNumber();
}

bool anyOccurs(const QString &entry, const QStringList &keys) {
    for (const QString &key : keys) {
        // An empty key would occur in every entry, so it is passed over. Unlike the highlight
        // keys, these also match inside longer words.
        if (!key.isEmpty() && entry.contains(key, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// Links that the text area makes clickable; cheap tests first, since most entries have none.
const QRegularExpression &linkPattern() {
    // The last class also bars sentence punctuation, so a full stop or comma after an address
    // stays outside the link.
    static const QRegularExpression pattern(
        QStringLiteral(R"((?:\b(?:https?|ftp)://|\bwww\.)[^\s<>"'()\[\]{}]*[^\s<>"'()\[\]{}.,;:!?])"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

} // namespace

bool highlightKeyOccurs(const QString &entry, const QString &key) {
    if (key.isEmpty())
        return false;
    const bool keyEndsInToken = continuesToken(key.back());
    qsizetype from = 0;
    while (true) {
        const qsizetype at = entry.indexOf(key, from, Qt::CaseInsensitive);
        if (at < 0)
            return false;
        if (!keyEndsInToken)
            return true;
        const qsizetype after = at + key.size();
        if (after >= entry.size())
            return true;
        const QChar next = entry.at(after);
        // With the key "ab1", the entry "ab1.5" goes on, while "ab1. Next" and "ab1:5" do not.
        const bool goesOn = continuesToken(next) || (next == QLatin1Char('.') && after + 1 < entry.size() &&
                                                     continuesToken(entry.at(after + 1)));
        if (!goesOn)
            return true;
        // A later occurrence may still count: "ab12 ab1" fails at 0 and matches at 5.
        from = at + 1;
    }
}

std::optional<QColor> highlightColor(const Rules &r, const QString &entry, QVL_LogEntryText::Kind kind) {
    if (kind == QVL_LogEntryText::Kind::detection && r.detectionColor)
        return r.detectionColor;
    const auto occurs = [&entry](const std::optional<QString> &key) {
        return key.has_value() && highlightKeyOccurs(entry, *key);
    };
    const auto rule = [&entry](const QStringList &errorKeys, const std::optional<QColor> &error,
                               const std::optional<QColor> &color) -> std::optional<QColor> {
        if (error.has_value() && anyOccurs(entry, errorKeys))
            return error;
        return color;
    };
    // Once rule 1's key occurs, rule 2 is not tried, even if rule 1 has no colour to give; the
    // general error keys still are.
    std::optional<QColor> chosen;
    if (occurs(r.highlight1Key))
        chosen = rule(r.highlight1ErrorKeys, r.highlight1ErrorColor, r.highlight1Color);
    else if (occurs(r.highlight2Key))
        chosen = rule(r.highlight2ErrorKeys, r.highlight2ErrorColor, r.highlight2Color);
    if (!chosen.has_value() && anyOccurs(entry, r.highlightErrorKeys))
        chosen = r.highlightErrorColor;
    return chosen;
}

bool standsOut(QVL_LogEntryText::Kind kind) {
    return kind == QVL_LogEntryText::Kind::detection;
}

std::vector<LinkSpan> linkSpans(const QString &entry) {
    std::vector<LinkSpan> links;
    if (!entry.contains(QLatin1String("://")) && !entry.contains(QLatin1String("www."), Qt::CaseInsensitive))
        return links;
    auto it = linkPattern().globalMatch(entry);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        QString href = match.captured();
        if (!href.contains(QLatin1String("://")))
            href.prepend(QLatin1String("http://"));
        // The span covers the text as shown, so a scheme added to href is not in its length.
        links.push_back({match.capturedStart(), match.capturedLength(), href});
    }
    return links;
}

QString storedForm(QString text) {
    const qsizetype length = text.size();
    if (!text.contains(QLatin1Char('\r')))
        return text;
    QChar *chars = text.data();
    for (qsizetype i = 0; i < length; ++i) {
        // "\r\r\n" becomes a line separator, the held mark and the line feed, since only the
        // second CR stands before a line feed.
        if (chars[i] == QLatin1Char('\r'))
            chars[i] = (i + 1 < length && chars[i + 1] == QLatin1Char('\n')) ? QChar(kStoredCrBeforeLineFeed)
                                                                             : QChar(QChar::LineSeparator);
    }
    return text;
}

QString plainText(QString raw, std::optional<QChar> next) {
    const qsizetype length = raw.size();
    QChar *chars = raw.data();
    for (qsizetype i = 0; i < length; ++i) {
        if (chars[i] == QChar::ParagraphSeparator || chars[i] == QLatin1Char('\n')) {
            chars[i] = QLatin1Char('\n');
        } else if (chars[i] == QChar::LineSeparator) {
            chars[i] = QLatin1Char('\r');
        } else if (chars[i] == QChar(kStoredCrBeforeLineFeed)) {
            // The pass runs forwards, so the following character is still in its stored form and
            // both kinds of break are tested. With nothing after it, a held mark stays as it is.
            const QChar after = i + 1 < length ? chars[i + 1] : next.value_or(QChar());
            if (after == QChar::ParagraphSeparator || after == QLatin1Char('\n'))
                chars[i] = QLatin1Char('\r');
        }
    }
    return raw;
}

} // namespace QVL_LogFormatter
