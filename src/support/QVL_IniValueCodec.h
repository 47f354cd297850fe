#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

class QSettings;

// How preference values sit in an INI file (QSettings), and how the text an INI file gives back
// reads as a Boolean, a number or the type of a registered default. The preferences store
// (QVL_UserDefaults) keeps its files with these; the pure conversions are tested from tables.
namespace QVL_IniValueCodec {

// Preference keys are plain names, but QSettings reads '/' and '\' as group separators: those
// two, and '%' to keep the mapping reversible, are written as %2F, %5C and %25.
[[nodiscard]] QString encodeKey(const QString &key);
[[nodiscard]] QString decodeKey(const QString &encoded);

// Whether the value is a list (of text, or of values).
[[nodiscard]] bool isListValue(const QVariant &value);
// Values a preferences file holds: text, numbers, Booleans, bytes, dates and URLs (kept as their
// text), and lists of those.
[[nodiscard]] bool isStorable(const QVariant &value);
// The value as the INI file can hold it: dates and URLs become their text.
[[nodiscard]] QVariant storable(const QVariant &value);

// Lists are kept as Qt arrays (key/size, key/1, key/2...): Qt's own one-line list form cannot tell
// a list of one from a plain string, nor an empty list from no value.
void writeValue(QSettings &settings, const QString &encodedKey, const QVariant &value);
[[nodiscard]] QVariant arrayValue(const QSettings &settings, const QString &encodedKey);
// The value stored for a (plain) key, list or not; none when there is none.
[[nodiscard]] QVariant storedValue(const QSettings &settings, const QString &key);
// Every top-level value of the file, lists included, by plain key.
[[nodiscard]] QVariantMap storedValues(const QSettings &settings);

// INI gives back text where a number or a Boolean was written; these read text as a Boolean,
// integer or floating-point read of it means, and other values by their own type.
[[nodiscard]] bool boolFrom(const QVariant &value);
[[nodiscard]] double doubleFrom(const QVariant &value);
// Truncated towards zero and saturated for floating-point text and out-of-range values.
[[nodiscard]] qint64 integerFrom(const QVariant &value);
// Narrowed to single precision.
[[nodiscard]] double floatFrom(const QVariant &value);
// Text read back for a key whose registered default has a type gets that type again, when the text
// reads cleanly as one.
[[nodiscard]] QVariant typedLike(const QVariant &stored, const QVariant &registered);

} // namespace QVL_IniValueCodec
