/*
 * Splits, re-cases, searches, pads, wraps and converts QStrings, building a new value and leaving
 * the one passed in as it was. Lookups by index first split the text into a list and then pick one
 * entry by a common rule. Loops that handle whole characters step by one unit or a surrogate pair,
 * while lengths, padding and cuts count UTF-16 units. Title case is the longest path: it
 * capitalises words, then runs a batch of replacements to lower the small ones. The calls need no
 * order, and the only state kept between them is one collator for each thread.
 */
#include "QVL_StringText.h"

#include "QVL_Localization.h"
#include "QVL_NSStringAdditions.h"

#include <QCollator>
#include <QDebug>
#include <QUuid>

#include <cerrno>
#include <cstdlib>

namespace QVL_NSStringAdditions {

namespace {

// A single unit added after the cut, so a truncated text can be one unit longer than the count
// asked for.
const QString ellipsis = QStringLiteral("\u2026");

// The order of the tests matters: the empty list goes first because constLast() needs an entry,
// and notFoundIndex goes before the range check, which would otherwise reject it as the largest
// index. With three entries, 2 and notFoundIndex both give the last, and 3 gives none.
template <typename List> std::optional<QString> entryAtIndex(const List &list, std::size_t index) {
    if (list.isEmpty())
        return std::nullopt;
    if (index == notFoundIndex)
        return list.constLast();
    if (index >= std::size_t(list.size()))
        return std::nullopt;
    return list.at(qsizetype(index));
}

// The length of the character (one unit, or a surrogate pair) that starts at `i`.
qsizetype characterLength(const QString &text, qsizetype i) {
    // The bound is tested before the next unit is read. An unpaired surrogate counts as a
    // character of one unit.
    return text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate() ? 2 : 1;
}

// An unpaired surrogate gives its own code, which is neither letter, digit nor mark, so words()
// splits there.
char32_t codePointAt(const QString &text, qsizetype i) {
    return characterLength(text, i) == 2 ? QChar::surrogateToUcs4(text.at(i), text.at(i + 1))
                                         : text.at(i).unicode();
}

// Goes through a string because upper case can be longer than its source: "ß" becomes "SS".
QString upperCharacter(QStringView character) {
    return character.toString().toUpper();
}

// Control characters (and the other invisible ones) as \uXXXX, so that a logged text cannot drive
// the terminal that shows the log.
QString printable(const QString &text) {
    QString result;
    result.reserve(text.size());
    for (const QChar unit : text) {
        if (unit.category() == QChar::Other_Control || unit.category() == QChar::Other_Format)
            result.append(QString::asprintf("\\u%04X", unsigned(unit.unicode())));
        else
            result.append(unit);
    }
    return result;
}

// The entries keep the spaces around them (" A ", " An "), so that a replacement matches whole
// words only. The first word of a title has no space before it and so keeps its capital.
QStringList builtInSmallWords() {
    return QStringLiteral(
               " A | An | And | As | At | Both | But | By | Either | For | From | If | In | Is | Neither "
               "| Nor | Of | On | Or | So | The | To | Via | Vs. | With | Yet ")
        .split(QLatin1Char('|'));
}

} // namespace

void log(const QString &receiver) {
    // Without noquote() QDebug would add quotes and escape the backslashes that printable() has
    // just written.
    qInfo().noquote() << printable(receiver);
}

void dumpASCII(const QString &receiver) {
    QString codes;
    for (const QChar unit : receiver)
        codes.append(QString::number(unit.unicode()));
    // One arg() call with three texts fills the markers in a single pass, so a "%2" inside the
    // receiver is not taken for a marker.
    qInfo().noquote()
        << QStringLiteral("\n%1\n%2\n%3").arg(printable(receiver), QString(39, QLatin1Char('-')), codes);
}

qsizetype characterCount(const QString &receiver) {
    return characters(receiver).size();
}

std::optional<QString> charAtIndex(const QString &receiver, std::size_t index) {
    return entryAtIndex(characters(receiver), index);
}

QString firstCharacter(const QString &receiver) {
    return receiver.size() > 1 ? receiver.first(1) : receiver;
}

// Cuts a piece at each separator: "a, b" gives "a", "" and "b", because the comma and the space
// each end one. An empty receiver gives one empty piece, so wordCount() is at least 1.
QStringList words(const QString &receiver) {
    QStringList result;
    qsizetype pieceStart = 0;
    for (qsizetype i = 0; i < receiver.size();) {
        const qsizetype length = characterLength(receiver, i);
        const char32_t c = codePointAt(receiver, i);
        // Marks are kept so that a letter followed by a combining accent is not torn apart. An
        // apostrophe does split: "don't" gives "don" and "t".
        if (!QChar::isLetterOrNumber(c) && !QChar::isMark(c) && c != U'-') {
            result.append(receiver.sliced(pieceStart, i - pieceStart));
            pieceStart = i + length;
        }
        i += length;
    }
    // The piece after the last separator has nothing to end it in the loop. It is empty when the
    // receiver ends with a separator.
    result.append(receiver.sliced(pieceStart));
    return result;
}

qsizetype wordCount(const QString &receiver) {
    return words(receiver).size();
}

std::optional<QString> wordAtIndex(const QString &receiver, std::size_t index) {
    return entryAtIndex(words(receiver), index);
}

qsizetype paragraphCount(const QString &receiver) {
    return paragraphs(receiver).size();
}

std::optional<QString> paragraphAtIndex(const QString &receiver, std::size_t index) {
    return entryAtIndex(paragraphs(receiver), index);
}

QString nameCaseString(const QString &receiver) {
    if (isBlankString(receiver))
        return receiver;
    // Everything is lowered first, so capitals in the result come only from the rule below:
    // "MCDONALD" and "mcdonald" both give "McDonald".
    const QString lower = receiver.toLower();
    QString result;
    result.reserve(lower.size());
    for (qsizetype i = 0; i < lower.size();) {
        const qsizetype length = characterLength(lower, i);
        const QStringView character = QStringView(lower).sliced(i, length);
        // The rule looks at what has been written so far, not at the source. In "tomcat" the m is
        // written small, so "Mc" does not match and the c is followed by a small a. isEmpty() must
        // come first, as back() needs a character.
        const bool capital = result.isEmpty() || QStringLiteral(". '-").contains(result.back()) ||
                             result.endsWith(QLatin1String("Mc")) || result.endsWith(QLatin1String("Mac"));
        result.append(capital ? upperCharacter(character) : character.toString());
        i += length;
    }
    return result;
}

QString titleCaseString(const QString &receiver) {
    if (isBlankString(receiver))
        return receiver;
    QString result;
    qsizetype position = 0;
    const qsizetype length = receiver.size();
    // Leading whitespace is dropped, so the loop below starts each round on the first unit of a
    // word.
    while (position < length && isSkipped(receiver.at(position)))
        ++position;
    while (position < length) {
        const qsizetype start = position;
        while (position < length && !isSkipped(receiver.at(position)))
            ++position;
        // Only the first character is raised and the rest is copied as it stands: "USB port" gives
        // "USB Port".
        const qsizetype first = characterLength(receiver, start);
        result.append(upperCharacter(QStringView(receiver).sliced(start, first)));
        result.append(QStringView(receiver).sliced(start + first, position - start - first));
        if (position < length) {
            result.append(receiver.at(position++));
            while (position < length && isSkipped(receiver.at(position)))
                ++position;
        }
    }
    const QString translated = QVL_Localization::localizedString("titleCaseSmallWords");
    // Getting the key itself back is taken to mean that there is no translation. A translated list
    // needs the same form as the built-in one: entries parted by "|", with their spaces.
    const QStringList smallWords = translated == QLatin1String("titleCaseSmallWords")
                                       ? builtInSmallWords()
                                       : translated.split(QLatin1Char('|'));
    QStringList lowered;
    for (const QString &word : smallWords)
        lowered.append(word.toLower());
    // Both lists have the same order, so each word meets its own lower-case form. "The Lord Of The
    // Rings" becomes "The Lord of The Rings" with " Of ", then "The Lord of the Rings" with " The
    // ".
    return snrBatch(result, smallWords, lowered);
}

QString stripDiacritical(const QString &receiver) {
    // Decomposition turns "é" into "e" and a combining accent, which the loop then drops. The
    // result is not composed again, and a letter without a decomposition, such as "ø", stays.
    const QString decomposed = receiver.normalized(QString::NormalizationForm_D);
    QString result;
    result.reserve(decomposed.size());
    for (qsizetype i = 0; i < decomposed.size();) {
        const qsizetype length = characterLength(decomposed, i);
        if (!QChar::isMark(codePointAt(decomposed, i)))
            result.append(QStringView(decomposed).sliced(i, length));
        i += length;
    }
    return result;
}

QString reverse(const QString &receiver) {
    QString result;
    result.reserve(receiver.size());
    for (qsizetype i = 0; i < receiver.size();) {
        const qsizetype length = characterLength(receiver, i);
        // Whole characters go to the front, which keeps the two halves of a pair in order. A
        // combining mark is a character of its own here and ends up before its letter.
        result.prepend(QStringView(receiver).sliced(i, length));
        i += length;
    }
    return result;
}

QString snr(const QString &receiver, const QString &search, const QString &replaceWith) {
    // QString::replace finds an empty text at every position, so an empty search has to stop here.
    if (isBlankString(receiver) || search.isEmpty())
        return receiver;
    return QString(receiver).replace(search, replaceWith, Qt::CaseSensitive);
}

QString snrBatch(const QString &receiver, const QStringList &search, const QStringList &replaceArray) {
    QString result = receiver;
    const qsizetype pairs = std::min(search.size(), replaceArray.size());
    // Each pair works on the result of the one before: "a" to "b" followed by "b" to "c" turns "a"
    // into "c".
    for (qsizetype i = 0; i < pairs; ++i)
        result = snr(result, search.at(i), replaceArray.at(i));
    return result;
}

bool hasCaseInsensitiveSuffix(const QString &receiver, const QString &suffix) {
    // endsWith() is true for an empty text; here an empty suffix counts as no match.
    if (suffix.isEmpty())
        return false;
    return receiver.toLower().endsWith(suffix.toLower());
}

QString deprefix(const QString &receiver, const QString &prefix) {
    if (isBlankString(receiver))
        return receiver;
    // At most one candidate is removed, and the bare prefix is tried first: with the prefix " ",
    // two leading spaces become one.
    for (const QString &separator : {QString(), QStringLiteral(" "), QStringLiteral("-")}) {
        const QString candidate = prefix + separator;
        // With an empty prefix the first candidate is empty and is passed over, so one leading
        // space, or else one leading hyphen, is removed.
        if (!candidate.isEmpty() && receiver.startsWith(candidate))
            return receiver.sliced(candidate.size());
    }
    return receiver;
}

// The match ignores case and the cut goes by the suffix's length: "REPORT.TXT" without ".txt" is
// its first 6 units, "REPORT".
QString desuffixCaseInsensitive(const QString &receiver, const QString &suffix) {
    if (isBlankString(receiver) || !hasCaseInsensitiveSuffix(receiver, suffix))
        return receiver;
    // A full lowercase mapping may lengthen the receiver's tail, so the suffix can be longer.
    return suffix.size() >= receiver.size() ? QString(QLatin1String(""))
                                            : receiver.first(receiver.size() - suffix.size());
}

QString trimFromBoth(const QString &receiver, const QStringList &characters) {
    if (isBlankString(receiver))
        return receiver;
    return trimFromEnd(trimFromStart(receiver, characters), characters);
}

QString padToLength(const QString &receiver, qsizetype length, bool atEnd, const QString &withCharacter) {
    // Also protects the division below from an empty pad and keeps the number of missing units
    // above zero.
    if (withCharacter.isEmpty() || receiver.size() >= length)
        return receiver;
    // Rounds up to whole pads. From 5 units to 10 with a pad of two: (5 + 2 - 1) / 2 = 3 pads,
    // which gives 11 units.
    const qsizetype pads = (length - receiver.size() + withCharacter.size() - 1) / withCharacter.size();
    const QString padding = withCharacter.repeated(pads);
    return atEnd ? receiver + padding : padding + receiver;
}

QString padStartToLength(const QString &receiver, qsizetype length) {
    return padToLength(receiver, length, false, QStringLiteral(" "));
}

QString padEndToLength(const QString &receiver, qsizetype length) {
    return padToLength(receiver, length, true, QStringLiteral(" "));
}

QString lowASCIIOnly(const QString &receiver, bool escapeLineBreaks) {
    QString result;
    result.reserve(receiver.size());
    for (const QChar unit : receiver) {
        const char16_t c = unit.unicode();
        // Units outside the range, tabs among them, are dropped without a substitute. Both halves
        // of a surrogate pair lie outside it, so the pair goes as a whole.
        if (c >= 32 && c <= 126)
            result.append(unit);
        else if (c == '\r')
            result.append(escapeLineBreaks ? QStringLiteral("\\r") : QStringLiteral("\r"));
        else if (c == '\n')
            result.append(escapeLineBreaks ? QStringLiteral("\\n") : QStringLiteral("\n"));
    }
    return result;
}

QString cleanWithReplace(const QString &receiver, const QStringList &characters,
                         const QString &withCharacter) {
    if (isBlankString(receiver))
        return receiver;
    QString result;
    result.reserve(receiver.size());
    for (const QChar unit : receiver) {
        // Compares one unit at a time, so a list entry of two or more units never matches. An
        // empty replacement deletes the unit.
        if (characters.contains(QString(unit)))
            result.append(withCharacter);
        else
            result.append(unit);
    }
    return result;
}

QString substringToDelim(const QString &receiver, const QString &delimiter) {
    // indexOf() finds an empty delimiter at 0, which would give an empty result instead of the
    // receiver.
    const qsizetype at = delimiter.isEmpty() ? -1 : receiver.indexOf(delimiter);
    return at < 0 ? receiver : receiver.first(at);
}

QString substringFromDelim(const QString &receiver, const QString &delimiter) {
    const qsizetype at = delimiter.isEmpty() ? -1 : receiver.indexOf(delimiter);
    // Cuts at the first delimiter only: "a=b=c" with "=" gives "b=c". A delimiter at the very end
    // leaves an empty text.
    return at < 0 ? receiver : receiver.sliced(at + delimiter.size());
}

// With length 8, "alpha beta-gamma" is cut at the space and then at the hyphen, giving "alpha",
// "beta" and "-gamma": a space at the cut is dropped, while a hyphen opens the next line.
QString wrapToLength(const QString &receiver, qsizetype length) {
    if (length < 2 || receiver.size() <= length)
        return receiver;
    QStringList lines;
    for (QString line : paragraphs(receiver)) {
        while (line.size() > length) {
            // Used when no space or hyphen is found: "abcdefgh" with length 4 gives "abc", "def"
            // and "gh".
            qsizetype cut = length - 1;
            // Stops at 1, because a cut at 0 would add an empty line and might not shorten the
            // rest. Every round has to take at least one unit for the loop to end.
            for (qsizetype i = length - 1; i >= 1; --i) {
                if (line.at(i) == QLatin1Char(' ') || line.at(i) == QLatin1Char('-')) {
                    cut = i;
                    break;
                }
            }
            if (line.at(cut).isLowSurrogate() && cut > 1)
                --cut; // never split a surrogate pair
            lines.append(line.first(cut));
            line = deprefix(line.sliced(cut), QStringLiteral(" "));
        }
        lines.append(line);
    }
    return lines.join(QLatin1Char('\n'));
}

QString truncateStringToMaxCharacters(const QString &receiver, qsizetype count) {
    if (isBlankString(receiver) || receiver.size() <= count)
        return receiver;
    // A negative count is raised to 0, since first() needs a valid length; only the ellipsis is
    // left then. "Hello world" with 6 gives "Hello…", the space before the cut being trimmed.
    return trimFromEnd(receiver.first(std::max<qsizetype>(count, 0)), {QStringLiteral(" ")}) + ellipsis;
}

// Order plays no part: "ab" and "ba" both give 97 + 98 = 195.
std::uint64_t checksum(const QString &receiver) {
    std::uint64_t sum = 0;
    for (const QChar unit : receiver)
        sum += unit.unicode();
    return sum;
}

bool isEqualToStringIgnoringCase(const QString &receiver, const std::optional<QString> &other) {
    // No other text is never equal, not even to an empty receiver.
    return other && receiver.toLower() == other->toLower();
}

std::weak_ordering stringAsNumberSort(const QString &receiver, const QString &other) {
    // A collator is not safe to share between threads; one per thread is cheap to keep. The order
    // is the default Unicode one, not the user's language's; the "C" locale's collator would
    // compare digit runs as text.
    thread_local const QCollator collator = [] {
        QCollator c{QLocale(QLocale::English)};
        c.setNumericMode(true);
        c.setCaseSensitivity(Qt::CaseInsensitive);
        c.setIgnorePunctuation(false);
        return c;
    }();
    // Only the sign of the result has a meaning. The ordering is weak because texts that differ
    // only in case are equivalent without being the same.
    const int order = collator.compare(receiver, other);
    return order < 0   ? std::weak_ordering::less
           : order > 0 ? std::weak_ordering::greater
                       : std::weak_ordering::equivalent;
}

namespace {

template <typename Value, typename Convert>
bool parseInteger(const QString &receiver, Value *value, Convert convert) {
    // Held in a variable because `end` points into these bytes and is compared with their start
    // below.
    const QByteArray text = receiver.toUtf8();
    char *end = nullptr;
    // The C conversions set errno on failure but never clear it, so an older ERANGE would make a
    // good number fail.
    errno = 0;
    const Value parsed = convert(text.constData(), &end, 10);
    // `end` stays at the start when no digits were found. Text after the number is accepted:
    // "12ab" gives 12 and true, "ab" gives 0 and false.
    const bool ok = end != text.constData() && errno != ERANGE;
    // Written on failure too, so callers must go by the returned bool. A null pointer asks only
    // whether the text converts.
    if (value)
        *value = parsed;
    return ok;
}

} // namespace

bool parseIntoSInt64(const QString &receiver, std::int64_t *value) {
    return parseInteger<std::int64_t>(receiver, value,
                                      [](const char *s, char **e, int b) { return std::strtoll(s, e, b); });
}

bool parseIntoUInt64(const QString &receiver, std::uint64_t *value) {
    return parseInteger<std::uint64_t>(receiver, value,
                                       [](const char *s, char **e, int b) { return std::strtoull(s, e, b); });
}

// Converts through long, so the limits are those of the platform's long, whereas parseIntoSInt64()
// uses long long.
bool parseIntoNSInteger(const QString &receiver, std::int64_t *value) {
    return parseInteger<std::int64_t>(receiver, value,
                                      [](const char *s, char **e, int b) { return std::strtol(s, e, b); });
}

bool parseIntoNSUInteger(const QString &receiver, std::uint64_t *value) {
    return parseInteger<std::uint64_t>(receiver, value,
                                       [](const char *s, char **e, int b) { return std::strtoul(s, e, b); });
}

std::optional<QVariant> parseIntoNumberOfType(const QString &receiver, char type) {
    const QByteArray text = receiver.toUtf8();
    // atoi and atol as the C library builds them, without their undefined overflow.
    const long asLong = std::strtol(text.constData(), nullptr, 10);
    // The small types are narrowed from this int and keep only the low bits: "300" as 'C' gives
    // 300 - 256 = 44.
    const int asInt = int(asLong);
    switch (type) {
    case 'C':
        return QVariant::fromValue(quint8(asInt));
    case 'S':
        return QVariant::fromValue(quint16(asInt));
    case 'I':
        return QVariant::fromValue(quint32(asInt));
    case 'L':
    case 'Q':
        // Taken from the long, as the int may already have lost the upper bits.
        return QVariant::fromValue(quint64(asLong));
    case 'l':
    case 'q':
        return QVariant::fromValue(qint64(asLong));
    case 'c':
        return QVariant::fromValue(qint8(asInt));
    case 's':
        return QVariant::fromValue(qint16(asInt));
    case 'i':
        return QVariant::fromValue(qint32(asInt));
    case 'b':
        return QVariant::fromValue(qint8(asInt) != 0);
    case 'd':
        // Reads the text again, because the integer conversion stops at the decimal point: "2.5"
        // would give 2.
        return QVariant::fromValue(std::strtod(text.constData(), nullptr));
    case 'f':
        return QVariant::fromValue(float(std::strtod(text.constData(), nullptr)));
    default:
        return std::nullopt;
    }
}

QString pluralStringForCount(std::int64_t count, const std::optional<QString> &zero,
                             const std::optional<QString> &singluar, const QString &plural) {
    // A text that is given but empty still counts as given. Without one, 0 and 1 fall through to
    // the plural, which also serves negative counts.
    if (count == 0 && zero)
        return *zero;
    if (count == 1 && singluar)
        return *singluar;
    return plural;
}

QString ordinalStringForInt(std::int64_t value) {
    if (value == 0)
        return QStringLiteral("0");
    // The magnitude's last digits, without negating the smallest value.
    const int lastTwo = int(value % 100 < 0 ? -(value % 100) : value % 100);
    const char *suffix = "th";
    // 11, 12 and 13 keep "th" whatever their last digit: 111 leaves 11 and gives "111th", while
    // 121 leaves 21 and gives "121st".
    if (lastTwo < 11 || lastTwo > 13) {
        switch (lastTwo % 10) {
        case 1:
            suffix = "st";
            break;
        case 2:
            suffix = "nd";
            break;
        case 3:
            suffix = "rd";
            break;
        default:
            break;
        }
    }
    return QString::number(value) + QLatin1String(suffix);
}

QString uuidString() {
    // QUuid writes its hex digits in lower case, hence toUpper().
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QString stringForBool(bool value) {
    return value ? QStringLiteral("YES") : QStringLiteral("NO");
}

QString stringForArray(const QStringList &array, const QString &separator, const QString &lastSeparator) {
    if (array.isEmpty())
        return QString(QLatin1String(""));
    if (array.size() == 1)
        return array.constFirst();
    // The last entry is joined on its own, so two entries use only the last separator. Separators
    // must bring their own spaces: ", " and " and ".
    return array.first(array.size() - 1).join(separator) + lastSeparator + array.constLast();
}

} // namespace QVL_NSStringAdditions
