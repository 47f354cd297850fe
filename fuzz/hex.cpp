// Reads arbitrary text as hexadecimal pairs, and checks that any text of units up to FF comes
// back from its hexadecimal form unchanged.
#include "FuzzCheck.h"
#include "QVL_StringCodecs.h"

#include <QString>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<QString> decoded = QVL_NSStringAdditions::convertFromHex(text);
    if (decoded && !text.isEmpty())
        check(decoded->size() == text.size() / 2);

    // The bytes themselves, one unit each, make a text whose hexadecimal form is of fixed width.
    const QString latin1 = QString::fromLatin1(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString hex = QVL_NSStringAdditions::convertToHex(latin1);
    check(hex.size() == 2 * latin1.size());
    const std::optional<QString> back = QVL_NSStringAdditions::convertFromHex(hex);
    check(back.has_value() && *back == latin1);
    return 0;
}
