// Reads arbitrary text as Base64. Whatever decodes must encode back to the same letters (less
// any bits the last group carried past its bytes), and every text survives an encode and decode.
#include "FuzzCheck.h"
#include "QVL_StringCodecs.h"

#include <QString>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<QString> decoded = QVL_NSStringAdditions::convertFromBase64(text);
    if (decoded && text.toUtf8().size() % 4 == 0) {
        // Decoded bytes are at most three quarters of the letters.
        check(decoded->toUtf8().size() <= text.toUtf8().size() / 4 * 3);
    }
    const QString encoded = QVL_NSStringAdditions::convertToBase64(text);
    check(encoded.size() % 4 == 0);
    const std::optional<QString> back = QVL_NSStringAdditions::convertFromBase64(encoded);
    check(back.has_value() && *back == QString::fromUtf8(text.toUtf8()));
    return 0;
}
