// Matches arbitrary patterns against arbitrary texts (the first byte says where the pattern ends):
// every range lies inside the text and is what the list holds, and finding all matches ends.
#include "FuzzCheck.h"
#include "QVL_StringRegex.h"

#include <QString>

#include <cstdint>
#include <regex.h>

// Cuts the input into a pattern and a text, then checks the group search against its own error and
// ranges, and the search for all matches by its count.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0 || size > 4096)
        return 0;
    // Clamped to what follows the first byte: 200 in an 11-byte input gives a 10-byte pattern and
    // an empty text.
    const size_t patternLength = std::min<size_t>(data[0], size - 1);
    const QString pattern =
        QString::fromUtf8(reinterpret_cast<const char *>(data + 1), qsizetype(patternLength));
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data + 1 + patternLength),
                                           qsizetype(size - 1 - patternLength));
    using namespace QVL_NSStringAdditions;
    QList<QVL_TextRange> ranges;
    QVL_RegexError error;
    // The top bit also counts towards the length above, so these flags come with a pattern of at
    // least 128 bytes or an empty text.
    const int options = (data[0] & 0x80) ? REG_ICASE | REG_NEWLINE : 0;
    const QStringList groups =
        _substringsMatchingRegularExpression(text, pattern, 9, options, &ranges, &error);
    if (groups.isEmpty()) {
        check(error.code != 0 && !error.description.isEmpty());
        check(error.domain == QStringLiteral("QVL_NSStringAdditions"));
    } else {
        check(error.code == 0 && ranges.size() == groups.size() && groups.size() <= 10);
        for (qsizetype i = 0; i < groups.size(); ++i) {
            check(ranges[i].location >= 0 && ranges[i].length >= 0);
            check(ranges[i].location + ranges[i].length <= text.size());
            // Must follow the two bounds checks, since sliced() is undefined outside the string.
            check(text.sliced(ranges[i].location, ranges[i].length) == groups[i]);
        }
    }
    const QStringList all = substringsMatchingRegularExpression(text, pattern);
    // Empty matches can occur at each position, the end included: "ab" allows three.
    check(all.size() <= text.size() + 1);
    (void)validateWithRegEx(text, pattern);
    return 0;
}
