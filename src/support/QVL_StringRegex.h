#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

// Regular-expression questions on a text. The POSIX operations use extended syntax and match in
// UTF-8; every position they report counts UTF-16 units of the receiver, like the rest of the
// string category.
namespace QVL_NSStringAdditions {

// Where a match or a group lies in the receiver, in UTF-16 units.
struct QVL_TextRange {
    qsizetype location = 0;
    qsizetype length = 0;
    friend bool operator==(const QVL_TextRange &, const QVL_TextRange &) = default;
};

// Why a pattern did not compile or did not match.
struct QVL_RegexError {
    QString domain;      // always "QVL_NSStringAdditions"
    int code = 0;        // the POSIX error number; REG_NOMATCH when nothing matched
    QString description; // the POSIX message, at most 255 bytes
};

// The first match of the pattern (compiled with REG_EXTENDED | options, e.g. REG_ICASE or
// REG_NEWLINE) and its first `count` parenthesised groups, up to the first group that did not
// take part: slot 0 is the whole match. With count -1 a match gives the whole receiver alone.
// When compiling or matching fails, *error (if given) says why and the list is empty; *ranges is
// then left alone. Otherwise *ranges (if given) receives one range per entry.
[[nodiscard]] QStringList _substringsMatchingRegularExpression(const QString &receiver,
                                                               const QString &pattern, std::int64_t count,
                                                               int options, QList<QVL_TextRange> *ranges,
                                                               QVL_RegexError *error);

// Every match of the pattern, in order. Each step matches at the start of what remains, so a
// pattern anchored with "^" is tried at the start of every line; an empty match moves on by one
// unit.
[[nodiscard]] QStringList substringsMatchingRegularExpression(const QString &receiver,
                                                              const QString &pattern);

// Whether the pattern matches anywhere.
[[nodiscard]] bool grep(const QString &receiver, const QString &pattern, int options);

// Whether the whole receiver matches the pattern (Perl-compatible syntax). False for a pattern
// that does not compile.
[[nodiscard]] bool validateWithRegEx(const QString &receiver, const QString &pattern);

// Whether the whole receiver looks like an e-mail address.
[[nodiscard]] bool isValidEmailAddress(const QString &receiver);

} // namespace QVL_NSStringAdditions
