#pragma once

#include <QBrush>
#include <QColor>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

// Colour operations beside the archive (QVL_NSColorAdditions.h): lighter and darker shades, text,
// hexadecimal and dictionary forms and their readers, label colour tables, swatch images and
// checkerboard patterns. Components are RGB in 0-1; a colour built here never holds a component
// outside that range. The menus that show the swatches are widgets and live with the windows.
namespace QVL_NSColorAdditions {

// Each of red, green and blue moved by the fraction toward black (darken) or white (lighten);
// alpha unchanged.
[[nodiscard]] QColor changeWithPercentage(const QColor &color, double fraction, bool shouldDarken);
[[nodiscard]] QColor lightenWithPercentage(const QColor &color, double fraction);
[[nodiscard]] QColor darkenWithPercentage(const QColor &color, double fraction);

// "[NSColor colorWithCalibratedRed:%.3f green:%.3f blue:%.3f alpha:%.2f]"
[[nodiscard]] QString stringRepresentation(const QColor &color);
// "#RRGGBB", components truncated (0.5 gives 7F); alpha is not written.
[[nodiscard]] QString hexStringRepresentation(const QColor &color);
// "red", "green", "blue", "alpha" as 32-bit floats.
[[nodiscard]] QVariantMap dictionaryRepresentation(const QColor &color);

// Black on light colours (mean of red, green and blue 0.575 or more), white on dark ones.
[[nodiscard]] QColor contrastingLabelColor(const QColor &color);

// "#" anywhere is ignored; three digits (each doubled) or six. None for any other length and for
// anything but hexadecimal digits.
[[nodiscard]] std::optional<QColor> colorWithHexString(const QString &text);
// Three or four numbers separated by single spaces: red, green, blue (each above 1 read as an
// 8-bit level, so 255 128 0 is orange) and alpha. Missing numbers keep 0, 0, 0 and alpha 1.
[[nodiscard]] QColor colorFromString(const QString &text);
// The dictionary form back; a missing colour key reads as 0, a missing "alpha" as 1.
[[nodiscard]] QColor colorFromDictionary(const QVariantMap &dictionary);

// A random opaque colour; the generator is seeded once per run.
[[nodiscard]] QColor randomColor();
// The background of a source list, the same for the whole run.
[[nodiscard]] QColor sourceListBackgroundColor();

// Label colours and their names, index for index. The names are translated keys.
[[nodiscard]] QList<QColor> standardLabelColorArray();
[[nodiscard]] QStringList standardLabelColorNamesArray();
[[nodiscard]] QList<QColor> standardLabelColorYosemiteArray();
[[nodiscard]] QStringList standardLabelColorYosemiteNamesArray();
[[nodiscard]] QList<QColor> grayscaleLabelColorArray();
[[nodiscard]] QStringList grayscaleLabelColorNamesArray();

// A 24 x 12 swatch: a gradient from 20 % lighter (bottom) to 20 % darker (top), or the plain colour
// (without the gradient, or for white), outlined in translucent black.
[[nodiscard]] QImage imageForColorArrayMenu(const QColor &color, bool useGradient);
// A 24 x 24 image with a 16-point disc of the colour in its middle.
[[nodiscard]] QImage imageForColorYosemiteArrayMenu(const QColor &color);

// A brush tiling squares of `squareWidth` (color, alternate / alternate, color). A width that is
// not above zero gives a plain brush of `color`; a very large one is capped.
[[nodiscard]] QBrush checkerboardColor(const QColor &color, const QColor &alternateColor, double squareWidth);
// Light grey and white squares of 10 and of 40.
[[nodiscard]] QBrush checkerboardColor();
[[nodiscard]] QBrush checkerboardLargeColor();

} // namespace QVL_NSColorAdditions

namespace QVL_NSStringAdditions {

// The colour the text names as numbers (see QVL_NSColorAdditions::colorFromString).
[[nodiscard]] QColor color(const QString &receiver);

} // namespace QVL_NSStringAdditions
