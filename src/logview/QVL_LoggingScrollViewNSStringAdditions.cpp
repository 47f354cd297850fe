/*
 * String operations for the log view that settle empty input themselves before Qt's literal search
 * or replace runs.
 */
#include "QVL_LoggingScrollViewNSStringAdditions.h"

#include <algorithm>

namespace QVL_LoggingScrollViewNSStringAdditions {

bool QVL_LSV_isBlankString(const QString &string) {
    return string.isEmpty();
}

QString QVL_LSV_snrBatch(const QString &string, const QStringList &search, const QStringList &replace) {
    if (QVL_LSV_isBlankString(string)) {
        return string;
    }
    QString result = string;
    // The order of the pairs matters: with search {a, b} and replace {b, c}, the text "a" becomes
    // "b" and then "c".
    const qsizetype pairs = std::min(search.size(), replace.size());
    for (qsizetype i = 0; i < pairs; ++i) {
        if (!search.at(i).isEmpty()) {
            result.replace(search.at(i), replace.at(i), Qt::CaseSensitive);
        }
    }
    return result;
}

bool QVL_LSV_containsString(const QString &string, const QString &other, bool consideringCase) {
    // QString::contains() finds an empty string in any text, so that case is answered before it.
    if (other.isEmpty()) {
        return false;
    }
    return string.contains(other, consideringCase ? Qt::CaseSensitive : Qt::CaseInsensitive);
}

} // namespace QVL_LoggingScrollViewNSStringAdditions
