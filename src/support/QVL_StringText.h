#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>

// The general text operations of the string category: characters, words and lines by index, name
// and title case, search and replace, prefixes and suffixes, padding, wrapping, truncation to a
// count, numbers in and out. The receiver is never changed; where nothing applies it comes back
// itself. Lengths and indices count UTF-16 units.
namespace QVL_NSStringAdditions {

// The index that stands for "not found": asked for, it gives the last entry.
inline constexpr std::size_t notFoundIndex = std::size_t(-1);

// Writes the text to the log (control characters shown escaped, never raw).
void log(const QString &receiver);
// Writes the text, a line of 39 hyphens and then every unit's decimal code, without separators.
void dumpASCII(const QString &receiver);

[[nodiscard]] qsizetype characterCount(const QString &receiver);
// None beyond the end and for an empty receiver.
[[nodiscard]] std::optional<QString> charAtIndex(const QString &receiver, std::size_t index);
// The first unit when there are two or more; otherwise the receiver.
[[nodiscard]] QString firstCharacter(const QString &receiver);

// Split at every character that is neither a letter, a digit, a mark nor "-"; empty pieces stay.
[[nodiscard]] QStringList words(const QString &receiver);
[[nodiscard]] qsizetype wordCount(const QString &receiver);
[[nodiscard]] std::optional<QString> wordAtIndex(const QString &receiver, std::size_t index);
[[nodiscard]] qsizetype paragraphCount(const QString &receiver);
[[nodiscard]] std::optional<QString> paragraphAtIndex(const QString &receiver, std::size_t index);

// "o'brien" gives "O'Brien", "mcdonald" "McDonald", "jean-luc" "Jean-Luc".
[[nodiscard]] QString nameCaseString(const QString &receiver);
// Words capitalised, whitespace runs shortened to their first character, the small words of
// "titleCaseSmallWords" (translatable) lowered between single spaces.
[[nodiscard]] QString titleCaseString(const QString &receiver);
// Canonical decomposition without its combining marks ("é" gives "e").
[[nodiscard]] QString stripDiacritical(const QString &receiver);
// The units in reverse order; a surrogate pair stays one character.
[[nodiscard]] QString reverse(const QString &receiver);

// Every literal occurrence replaced. An empty search text finds nothing.
[[nodiscard]] QString snr(const QString &receiver, const QString &search, const QString &replaceWith);
// snr() for each pair in order; a list longer than the other has its extra entries ignored.
[[nodiscard]] QString snrBatch(const QString &receiver, const QStringList &search,
                               const QStringList &replaceArray);

[[nodiscard]] bool hasCaseInsensitiveSuffix(const QString &receiver, const QString &suffix);
// Removes the prefix, else the prefix and a space, else the prefix and a hyphen (case-sensitive).
[[nodiscard]] QString deprefix(const QString &receiver, const QString &prefix);
[[nodiscard]] QString desuffixCaseInsensitive(const QString &receiver, const QString &suffix);
[[nodiscard]] QString trimFromBoth(const QString &receiver, const QStringList &characters);

// Adds the pad at the end (or the start) until the length is reached; a long pad may overshoot.
// An empty pad changes nothing.
[[nodiscard]] QString padToLength(const QString &receiver, qsizetype length, bool atEnd,
                                  const QString &withCharacter);
[[nodiscard]] QString padStartToLength(const QString &receiver, qsizetype length);
[[nodiscard]] QString padEndToLength(const QString &receiver, qsizetype length);

// Keeps 32-126, carriage return and line feed (written as "\r" and "\n" when asked).
[[nodiscard]] QString lowASCIIOnly(const QString &receiver, bool escapeLineBreaks);
// Every unit listed replaced by the replacement.
[[nodiscard]] QString cleanWithReplace(const QString &receiver, const QStringList &characters,
                                       const QString &withCharacter);

// The text before (after) the first occurrence of the delimiter; the receiver without one.
[[nodiscard]] QString substringToDelim(const QString &receiver, const QString &delimiter);
[[nodiscard]] QString substringFromDelim(const QString &receiver, const QString &delimiter);

// Lines longer than the length cut before the last space or hyphen that fits. A length below 2
// leaves the receiver as it is.
[[nodiscard]] QString wrapToLength(const QString &receiver, qsizetype length);
// The first `count` units, trailing spaces removed, and "…"; the receiver when it is not longer.
[[nodiscard]] QString truncateStringToMaxCharacters(const QString &receiver, qsizetype count);

// The sum of all unit codes.
[[nodiscard]] std::uint64_t checksum(const QString &receiver);
[[nodiscard]] bool isEqualToStringIgnoringCase(const QString &receiver, const std::optional<QString> &other);
// Case-insensitive collation with digit runs compared by value: "file9" before "file10".
[[nodiscard]] std::weak_ordering stringAsNumberSort(const QString &receiver, const QString &other);

// Base-10 conversion of the leading number (whitespace and a sign allowed). False, with 0 stored,
// when there are no digits; false, with the nearest limit stored, when out of range.
[[nodiscard]] bool parseIntoSInt64(const QString &receiver, std::int64_t *value);
[[nodiscard]] bool parseIntoUInt64(const QString &receiver, std::uint64_t *value);
[[nodiscard]] bool parseIntoNSInteger(const QString &receiver, std::int64_t *value);
[[nodiscard]] bool parseIntoNSUInteger(const QString &receiver, std::uint64_t *value);
// The leading number (0 when there is none) as the type a letter of "CSILQlqcsibdf" names; none
// for any other letter.
[[nodiscard]] std::optional<QVariant> parseIntoNumberOfType(const QString &receiver, char type);

// The zero text for 0 and the singular for 1, where given; otherwise the plural.
[[nodiscard]] QString pluralStringForCount(std::int64_t count, const std::optional<QString> &zero,
                                           const std::optional<QString> &singluar, const QString &plural);
// "1st", "22nd", "-3rd", "111th"; 0 gives "0".
[[nodiscard]] QString ordinalStringForInt(std::int64_t value);
// A new random UUID, 36 characters.
[[nodiscard]] QString uuidString();
// "YES" or "NO".
[[nodiscard]] QString stringForBool(bool value);
// "one, two and three".
[[nodiscard]] QString stringForArray(const QStringList &array, const QString &separator,
                                     const QString &lastSeparator);

} // namespace QVL_NSStringAdditions
