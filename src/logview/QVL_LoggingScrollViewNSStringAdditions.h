#pragma once

#include <QString>
#include <QStringList>

// The log view's own string operations, kept apart from the general string helpers.
namespace QVL_LoggingScrollViewNSStringAdditions {

// True when the text is empty.
[[nodiscard]] bool QVL_LSV_isBlankString(const QString &string);
// Replaces, for each search text in turn, every occurrence by the replacement at the same index,
// literally, over the result of the replacements before it. Pairs without a replacement and empty
// search texts are skipped.
[[nodiscard]] QString QVL_LSV_snrBatch(const QString &string, const QStringList &search,
                                       const QStringList &replace);
// Whether other occurs in string; an empty other never occurs.
[[nodiscard]] bool QVL_LSV_containsString(const QString &string, const QString &other, bool consideringCase);

} // namespace QVL_LoggingScrollViewNSStringAdditions
