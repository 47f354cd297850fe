/*
 * Converts colours to and from text, hexadecimal and dictionary forms, and builds shades, label
 * tables, swatches and checkerboard brushes. Colours are taken apart by componentsOf, which first
 * converts them to RGB, and put together by calibratedColor, which clamps, so the arithmetic in
 * between needs no range checks. Fixed tables and patterns are function-local statics built on
 * first use, while the translated names are looked up again on each call. Tables and name lists
 * are matched by index alone, so they must change together.
 */
#include "QVL_ColorUtilities.h"

#include "QVL_Localization.h"
#include "QVL_StringCodecs.h"

#include <QLinearGradient>
#include <QPainter>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <locale.h>
#include <mutex>

namespace QVL_NSColorAdditions {

namespace {

// NaN is tested first because its comparisons are all false and std::clamp would hand it back
// unchanged. Infinities end at 0 or 1.
double clamped(double component) {
    return std::isnan(component) ? 0.0 : std::clamp(component, 0.0, 1.0);
}

// Clamping comes before fromRgbF, which would otherwise turn red, green or blue outside 0-1 into
// an extended RGB colour.
QColor calibratedColor(double red, double green, double blue, double alpha) {
    return QColor::fromRgbF(float(clamped(red)), float(clamped(green)), float(clamped(blue)),
                            float(clamped(alpha)));
}

struct Components {
    double red = 0, green = 0, blue = 0, alpha = 1;
};

// toRgb() comes first so that HSV, HSL and CMYK colours give their red, green and blue too.
Components componentsOf(const QColor &color) {
    const QColor rgb = color.toRgb();
    return {rgb.redF(), rgb.greenF(), rgb.blueF(), rgb.alphaF()};
}

QStringList localizedNames(std::initializer_list<const char *> keys) {
    QStringList names;
    for (const char *key : keys)
        names.append(QVL_Localization::localizedString(key, "Localizable"));
    return names;
}

// A new QImage has uninitialised pixels, so it must be filled before anything partly covering is
// painted on it.
QImage transparentImage(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// Opaque colours of the given red, green and blue, then black and white.
QList<QColor> labelTable(std::initializer_list<std::array<double, 3>> components) {
    QList<QColor> colors;
    for (const auto &[red, green, blue] : components)
        colors.append(calibratedColor(red, green, blue, 1));
    // Added last, so a matching list of names has to end with "Black" and "White".
    colors.append(QColor(Qt::black));
    colors.append(QColor(Qt::white));
    return colors;
}

// Keeps a pattern tile to a size that any display can take.
constexpr double maximumSquareWidth = 2048;

} // namespace

QColor changeWithPercentage(const QColor &color, double fraction, bool shouldDarken) {
    const Components c = componentsOf(color);
    // Moves x over a share of its distance to 0 or to 1. With x = 0.8 and fraction 0.25, darkening
    // gives 0.6 and lightening 0.85. A fraction above 1 overshoots and is clamped afterwards.
    const auto change = [&](double x) { return shouldDarken ? x - x * fraction : x + (1 - x) * fraction; };
    return calibratedColor(change(c.red), change(c.green), change(c.blue), c.alpha);
}

QColor lightenWithPercentage(const QColor &color, double fraction) {
    return changeWithPercentage(color, fraction, false);
}

QColor darkenWithPercentage(const QColor &color, double fraction) {
    return changeWithPercentage(color, fraction, true);
}

// For display or pasting: colorFromString cannot read this form back, as it finds no number at the
// opening bracket and returns opaque black.
QString stringRepresentation(const QColor &color) {
    const Components c = componentsOf(color);
    return QString::asprintf("[NSColor colorWithCalibratedRed:%.3f green:%.3f blue:%.3f alpha:%.2f]", c.red,
                             c.green, c.blue, c.alpha);
}

QString hexStringRepresentation(const QColor &color) {
    const Components c = componentsOf(color);
    QString result = QStringLiteral("#");
    for (const double component : {c.red, c.green, c.blue}) {
        // v lies in 0-255, so the quotient and the remainder are one digit each and the pair needs
        // no padding: 10 gives "0A".
        const long v = long(clamped(component) * 255.0);
        result.append(QString::asprintf("%lX%lX", v / 16, v % 16));
    }
    return result;
}

QVariantMap dictionaryRepresentation(const QColor &color) {
    const Components c = componentsOf(color);
    return {{QStringLiteral("red"), float(c.red)},
            {QStringLiteral("green"), float(c.green)},
            {QStringLiteral("blue"), float(c.blue)},
            {QStringLiteral("alpha"), float(c.alpha)}};
}

QColor contrastingLabelColor(const QColor &color) {
    // Needed because an invalid colour reads as zero components and would otherwise get white.
    if (!color.isValid())
        return Qt::black;
    const Components c = componentsOf(color);
    // Yellow (1, 1, 0) has a mean of 0.667 and gets black; pure red has 0.333 and gets white.
    return (c.red + c.green + c.blue) / 3 >= 0.575 ? QColor(Qt::black) : QColor(Qt::white);
}

std::optional<QColor> colorWithHexString(const QString &text) {
    QString digits = text;
    digits.remove(QLatin1Char('#'));
    if (digits.size() != 3 && digits.size() != 6)
        return std::nullopt;
    // Short and long forms both become six digits, so one loop reads them: "f80" turns into
    // "ff8800", and its middle pair into 8 * 16 + 8 = 136, or about 0.533.
    const int repeat = digits.size() == 3 ? 2 : 1;
    QString pairs;
    for (const QChar digit : digits)
        pairs.append(QString(repeat, digit));
    float components[3];
    for (int i = 0; i < 3; ++i) {
        const int high = QVL_NSStringAdditions::hexDigitValue(pairs.at(2 * i).unicode());
        const int low = QVL_NSStringAdditions::hexDigitValue(pairs.at(2 * i + 1).unicode());
        // A negative digit value marks a character that is not hexadecimal, and one such character
        // rejects the whole text.
        if (high < 0 || low < 0)
            return std::nullopt;
        components[i] = float((high * 16 + low) / 255.0);
    }
    return calibratedColor(components[0], components[1], components[2], 1.0);
}

QColor colorFromString(const QString &text) {
    // Read as "%f" reads numbers, but always with a decimal point, whatever the user's locale.
    static const locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", locale_t(nullptr));
    const QByteArray bytes = text.toUtf8();
    // Alpha is read only when splitting at single spaces gives exactly four parts. "1  0 0 0.5",
    // with a double space, gives five, so its alpha stays 1.
    const int wanted = text.split(QLatin1Char(' ')).size() == 4 ? 4 : 3;
    float values[4] = {0, 0, 0, 1};
    const char *position = bytes.constData();
    for (int i = 0; i < wanted; ++i) {
        char *end = nullptr;
        const float value = strtof_l(position, &end, cLocale);
        // strtof_l leaves end at the start when it finds no number. Reading stops there and the
        // remaining values keep their defaults. position points into bytes, which must outlive the
        // loop.
        if (end == position)
            break;
        values[i] = value;
        position = end;
    }
    // Each colour value is scaled by itself, so in "1 128 0" the 1 stays full red while 128
    // becomes about 0.502. Alpha is not scaled: 255 there is clamped to 1.
    for (int i = 0; i < 3; ++i) {
        if (values[i] > 1)
            values[i] /= 255;
    }
    return calibratedColor(values[0], values[1], values[2], values[3]);
}

QColor colorFromDictionary(const QVariantMap &dictionary) {
    const auto component = [&](const char *key, double missing) {
        const QVariant value = dictionary.value(QString::fromLatin1(key));
        // The default applies only to an absent or invalid entry. A stored value that cannot be
        // converted to a float reads as 0, for alpha too.
        return value.isValid() ? double(value.toFloat()) : missing;
    };
    return calibratedColor(component("red", 0), component("green", 0), component("blue", 0),
                           component("alpha", 1));
}

QColor randomColor() {
    static std::once_flag seeded;
    // Seeding on every call would give the same colour to calls within one second. srandom sets
    // the state of the whole process, so other users of random() are affected as well.
    std::call_once(seeded, [] { srandom(unsigned(time(nullptr))); });
    // The divisor is the largest value random() returns, so both 0 and 1 can occur.
    const double red = random() / 2147483647.0;
    const double green = random() / 2147483647.0;
    const double blue = random() / 2147483647.0;
    return calibratedColor(red, green, blue, 1.0);
}

QColor sourceListBackgroundColor() {
    static const QColor background = calibratedColor(0.839, 0.867, 0.898, 1.0);
    return background;
}

QList<QColor> standardLabelColorArray() {
    // Returned by value: QList shares its data until written to, so the copy is cheap and a
    // caller's changes do not reach the table.
    static const QList<QColor> colors = labelTable({{0.933, 0.687, 0.544},
                                                    {0.966, 0.827, 0.509},
                                                    {0.979, 0.933, 0.447},
                                                    {0.756, 0.981, 0.552},
                                                    {0.714, 0.832, 0.977},
                                                    {0.914, 0.719, 0.974},
                                                    {0.955, 0.863, 0.940},
                                                    {0.779, 0.815, 0.856},
                                                    {0.776, 0.776, 0.776}});
    return colors;
}

QStringList standardLabelColorNamesArray() {
    return localizedNames({"Red", "Orange", "Yellow", "Green", "Blue", "Purple", "Pink", "Graphite", "Silver",
                           "Black", "White"});
}

QList<QColor> standardLabelColorYosemiteArray() {
    static const QList<QColor> colors = labelTable({{0.984, 0.286, 0.290},
                                                    {0.890, 0.498, 0.204},
                                                    {0.957, 0.706, 0.220},
                                                    {0.224, 0.698, 0.247},
                                                    {0.216, 0.596, 0.875},
                                                    {0.753, 0.369, 0.855},
                                                    {0.576, 0.576, 0.588}});
    return colors;
}

QStringList standardLabelColorYosemiteNamesArray() {
    return localizedNames({"Red", "Orange", "Yellow", "Green", "Blue", "Purple", "Gray", "Black", "White"});
}

QList<QColor> grayscaleLabelColorArray() {
    static const QList<QColor> colors = [] {
        QList<QColor> levels;
        // Counts in whole steps, so no rounding error builds up. It runs from white down to black,
        // which puts 0.9 beside "Gray 10%" and 0.1 beside "Gray 90%".
        for (int step = 10; step >= 0; --step)
            levels.append(calibratedColor(step / 10.0, step / 10.0, step / 10.0, 1));
        return levels;
    }();
    return colors;
}

QStringList grayscaleLabelColorNamesArray() {
    return localizedNames({"White", "Gray 10%", "Gray 20%", "Gray 30%", "Gray 40%", "Gray 50%", "Gray 60%",
                           "Gray 70%", "Gray 80%", "Gray 90%", "Black"});
}

QImage imageForColorArrayMenu(const QColor &color, bool useGradient) {
    QImage image = transparentImage(24, 12);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds(0, 0, 24, 12);
    // Compared after toRgb() because QColor equality includes the colour model, and a white given
    // as HSV would not match. Translucent white differs in alpha and still gets the gradient.
    if (useGradient && color.toRgb() != QColor(Qt::white)) {
        // Lighter at the bottom, darker at the top.
        QLinearGradient gradient(bounds.bottomLeft(), bounds.topLeft());
        gradient.setColorAt(0, lightenWithPercentage(color, 0.2));
        gradient.setColorAt(1, darkenWithPercentage(color, 0.2));
        painter.fillRect(bounds, gradient);
    } else {
        painter.fillRect(bounds, color);
    }
    painter.setPen(QPen(QColor::fromRgbF(0, 0, 0, 0.4f), 1));
    // Without a brush drawRect leaves the fill alone. The pen is centred on the bounds, so the
    // outer half of the line falls outside the image.
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(bounds);
    return image;
}

QImage imageForColorYosemiteArrayMenu(const QColor &color) {
    QImage image = transparentImage(24, 24);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    // The disc leaves a margin of (24 - 16) / 2 = 4 on each side.
    painter.drawEllipse(QRectF(4, 4, 16, 16));
    return image;
}

QBrush checkerboardColor(const QColor &color, const QColor &alternateColor, double squareWidth) {
    // Written as a negation so that NaN takes this way out too; squareWidth <= 0 would let it
    // through.
    if (!(squareWidth > 0))
        return QBrush(color);
    const double w = std::min(squareWidth, maximumSquareWidth);
    // Rounded up so that two squares fit when the width is not whole: 2.25 gives 4.5 and so 5
    // pixels. At the cap of 2048 the tile is 4096 pixels a side, or 64 MiB.
    const int side = std::max(1, int(std::ceil(2 * w)));
    QImage tile = transparentImage(side, side);
    QPainter painter(&tile);
    // Top-left origin: `color` holds the bottom-left and top-right squares.
    painter.fillRect(QRectF(0, w, w, w), color);
    painter.fillRect(QRectF(w, 0, w, w), color);
    painter.fillRect(QRectF(0, 0, w, w), alternateColor);
    painter.fillRect(QRectF(w, w, w, w), alternateColor);
    // Painting ends before the brush takes the image, since copying a QImage that is still being
    // painted on makes a deep copy.
    painter.end();
    return QBrush(tile);
}

QBrush checkerboardColor() {
    // Built once and then shared; squares of 10 make a tile of 20 x 20 pixels.
    static const QBrush pattern = checkerboardColor(calibratedColor(0.9, 0.9, 0.9, 1), QColor(Qt::white), 10);
    return pattern;
}

QBrush checkerboardLargeColor() {
    static const QBrush pattern = checkerboardColor(calibratedColor(0.9, 0.9, 0.9, 1), QColor(Qt::white), 40);
    return pattern;
}

} // namespace QVL_NSColorAdditions

// Has the same fallbacks as colorFromString, so text that does not begin with a number gives
// opaque black, not an error.
QColor QVL_NSStringAdditions::color(const QString &receiver) {
    return QVL_NSColorAdditions::colorFromString(receiver);
}
