#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Text helpers that the call detector, the phone formatter and the interface list rest on. Their
// behaviour at the edges (none and empty, a missing delimiter, the case rules) is part of what
// those callers rely on. Lengths and positions count UTF-16 code units; none of these keeps state.
namespace QVL_NSStringAdditions {

// The line-break characters that paragraphs() splits at.
[[nodiscard]] bool isLineBreak(char16_t unit);
// What a text scanner skips by default: whitespace and line breaks.
[[nodiscard]] bool isSkipped(QChar unit);

// True for none and for the empty text; a text of spaces is not blank.
[[nodiscard]] bool isBlankString(const std::optional<QString> &receiver);
[[nodiscard]] bool isBlankString(const QString &receiver);

// One one-unit text per UTF-16 unit, in order; empty for a blank receiver.
[[nodiscard]] QStringList characters(const QString &receiver);

// Keeps the units that occur in `allowed`, walking the text the way a text scanner that skips
// whitespace and line breaks does: such a character survives only inside a run of allowed ones.
[[nodiscard]] QString clean(const QString &receiver, const QString &allowed);

// Splits at every line-break character (U+000A-U+000D, U+0085, U+2028, U+2029); empty pieces stay.
[[nodiscard]] QStringList paragraphs(const QString &receiver);

// Both sides lowercased (full mapping); an empty prefix never matches.
[[nodiscard]] bool hasCaseInsensitivePrefix(const QString &receiver, const QString &prefix);

// An empty search text is never found.
[[nodiscard]] bool containsString(const QString &receiver, const QString &string, bool consideringCase);

// The text between the first `fromDelim` and the next `toDelim` after it. Never none: without the
// opening delimiter the whole receiver, without the closing one everything after the opening one.
[[nodiscard]] QString substringFromDelim(const QString &receiver, const QString &fromDelim,
                                         const QString &toDelim);

// Removes leading (trailing) units that equal, exactly, an entry of `characters`.
[[nodiscard]] QString trimFromStart(const QString &receiver, const QStringList &characters);
[[nodiscard]] QString trimFromEnd(const QString &receiver, const QStringList &characters);

// The receiver without its first prefix.length() units when it begins with `prefix` ignoring case;
// otherwise the receiver itself.
[[nodiscard]] QString deprefixCaseInsensitive(const QString &receiver, const QString &prefix);

// The receiver without a (case-sensitive) `suffix` at its end; otherwise the receiver itself.
[[nodiscard]] QString desuffix(const QString &receiver, const QString &suffix);

} // namespace QVL_NSStringAdditions
