// Reads arbitrary text as a hexadecimal colour, a list of numbers and a dictionary entry: every
// colour that comes out is valid with components in 0-1, and a hexadecimal colour reads back from
// its own hexadecimal form.
#include "FuzzCheck.h"
#include "QVL_ColorUtilities.h"

#include <QString>

#include <cstdint>

namespace {

void checkComponents(const QColor &color) {
    // Equality compares the colour model too, so this holds only for a colour read as RGB.
    check(color.isValid() && color.toRgb() == color);
    for (const float component : {color.redF(), color.greenF(), color.blueF(), color.alphaF()})
        check(component >= 0 && component <= 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    using namespace QVL_NSColorAdditions;
    if (const std::optional<QColor> hex = colorWithHexString(text)) {
        checkComponents(*hex);
        const QString form = hexStringRepresentation(*hex);
        check(form.size() == 7);
        check(colorWithHexString(form) == hex);
    }
    const QColor listed = colorFromString(text);
    checkComponents(listed);
    check(QVL_NSStringAdditions::color(text) == listed);
    check(hexStringRepresentation(listed).size() == 7);
    (void)stringRepresentation(listed);
    checkComponents(colorFromDictionary({{QStringLiteral("red"), text}, {QStringLiteral("alpha"), text}}));
    return 0;
}
