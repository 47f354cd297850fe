/*
 * Checks the colour helpers: shading, conversion to and from text, dictionaries and archives, the
 * choice of a label colour, the fixed colour tables and the drawn swatches and patterns. Most
 * tests come in pairs, where a function ending in _data fills a table and Qt Test runs its partner
 * once per row, which fetches the columns by name. Expected colours are built with rgb(); they are
 * compared through near() where arithmetic may shift a channel slightly, and with QCOMPARE where
 * the result must be exact. The tests share no state and do not depend on their order.
 */
#include "QVL_ColorUtilities.h"
#include "QVL_NSColorAdditions.h"

#include <QPainter>
#include <QTest>

using namespace QVL_NSColorAdditions;

using OptionalColor = std::optional<QColor>;
// Lets addColumn() and QFETCH carry an optional colour, where an empty one stands for text that
// must be refused. The macro specialises a Qt template, so it has to stay outside the unnamed
// namespace.
Q_DECLARE_METATYPE(OptionalColor)

namespace {

// Takes doubles so that rows can be written as plain fractions. For values from 0 to 1, QColor
// keeps each channel in steps of 1/65535, so most fractions are stored slightly off.
QColor rgb(double r, double g, double b, double a = 1) {
    return QColor::fromRgbF(float(r), float(g), float(b), float(a));
}

// The tolerance of 1/512 is about half of an 8-bit level. Rounding in storage passes, while a
// channel that is one whole level off (1/255, about 0.0039) fails. Only the components count, so
// two colours of different models can match.
bool near(const QColor &actual, const QColor &expected) {
    constexpr float tolerance = 1.0f / 512;
    return std::abs(actual.redF() - expected.redF()) < tolerance &&
           std::abs(actual.greenF() - expected.greenF()) < tolerance &&
           std::abs(actual.blueF() - expected.blueF()) < tolerance &&
           std::abs(actual.alphaF() - expected.alphaF()) < tolerance;
}

} // namespace

class TestColorUtilities final : public QObject {
    Q_OBJECT

private slots:
    void lightenAndDarken_data();
    void lightenAndDarken();
    void hexForm_data();
    void hexForm();
    void hexParsing_data();
    void hexParsing();
    void numberLists_data();
    void numberLists();
    void dictionaries_data();
    void dictionaries();
    void textAndArchive();
    void contrastingLabel_data();
    void contrastingLabel();
    void tables();
    void randomAndCached();
    void swatches();
    void checkerboard_data();
    void checkerboard();
};

// Lightening moves each channel towards white by the fraction of the distance left: 0.5 + 0.5 *
// 0.2 = 0.6. Darkening scales it towards black: 0.5 * 0.8 = 0.4. A fraction of 1.5 overshoots to
// 1.25 or below 0 and has to be clamped.
void TestColorUtilities::lightenAndDarken_data() {
    QTest::addColumn<QColor>("color");
    QTest::addColumn<double>("fraction");
    QTest::addColumn<bool>("darken");
    QTest::addColumn<QColor>("expected");
    QTest::newRow("lighten") << rgb(0.5, 0.5, 0.5) << 0.2 << false << rgb(0.6, 0.6, 0.6);
    QTest::newRow("darken") << rgb(0.5, 0.5, 0.5) << 0.2 << true << rgb(0.4, 0.4, 0.4);
    QTest::newRow("lighten past white is clamped") << rgb(0.5, 0.5, 0.5) << 1.5 << false << rgb(1, 1, 1);
    QTest::newRow("darken past black is clamped") << rgb(0.5, 0.2, 0.1) << 1.5 << true << rgb(0, 0, 0);
    // The three channels start at different distances from white: 0 goes to 0.5, 1 stays and 0.5
    // goes to 0.75, which adding a fixed amount would not give.
    QTest::newRow("alpha unchanged") << rgb(0, 1, 0.5, 0.25) << 0.5 << false << rgb(0.5, 1, 0.75, 0.25);
    QTest::newRow("other colour models") << QColor::fromHsvF(0, 0, 0.5f) << 0.2 << true << rgb(0.4, 0.4, 0.4);
}

void TestColorUtilities::lightenAndDarken() {
    QFETCH(QColor, color);
    QFETCH(double, fraction);
    QFETCH(bool, darken);
    QFETCH(QColor, expected);
    const QColor changed = changeWithPercentage(color, fraction, darken);
    QVERIFY2(near(changed, expected), qPrintable(stringRepresentation(changed)));
    // The two named helpers must give exactly the colour that the flag selects, so no tolerance is
    // used here.
    QCOMPARE(changed,
             darken ? darkenWithPercentage(color, fraction) : lightenWithPercentage(color, fraction));
}

void TestColorUtilities::hexForm_data() {
    QTest::addColumn<QColor>("color");
    QTest::addColumn<QString>("hex");
    // 0.5 * 255 is 127.5, which is cut to 127, or 7F; rounding would give 80.
    QTest::newRow("truncated, not rounded") << rgb(1, 0.5, 0) << "#FF7F00";
    QTest::newRow("black") << rgb(0, 0, 0) << "#000000";
    QTest::newRow("alpha ignored") << rgb(1, 1, 1, 0) << "#FFFFFF";
    // Components outside 0 to 1 make QColor switch to its extended RGB form, so the values reach
    // the function unclamped: 1.5 becomes FF and -0.5 becomes 00.
    QTest::newRow("extended components are clamped") << QColor::fromRgbF(1.5f, -0.5f, 0.5f) << "#FF007F";
}

void TestColorUtilities::hexForm() {
    QFETCH(QColor, color);
    QFETCH(QString, hex);
    QCOMPARE(hexStringRepresentation(color), hex);
}

void TestColorUtilities::hexParsing_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<OptionalColor>("expected");
    // Each digit stands for a pair, so "fa0" reads as FF AA 00, and AA is 170.
    QTest::newRow("three digits doubled") << "#fa0" << OptionalColor(rgb(1, 170 / 255.0, 0));
    QTest::newRow("six digits") << "ffaa00" << OptionalColor(rgb(1, 170 / 255.0, 0));
    QTest::newRow("every # removed") << "#12#34#56"
                                     << OptionalColor(rgb(0x12 / 255.0, 0x34 / 255.0, 0x56 / 255.0));
    // With the # signs gone, three or six characters are accepted; five, seven and none give an
    // empty result.
    QTest::newRow("five digits") << "#12345" << OptionalColor();
    QTest::newRow("seven digits") << "#1234567" << OptionalColor();
    QTest::newRow("empty") << "" << OptionalColor();
    QTest::newRow("not hexadecimal") << "#gg0000" << OptionalColor();
    QTest::newRow("second digit not hexadecimal") << "#1g0000" << OptionalColor();
    // Six characters are left, so the length alone does not refuse this. A number parser that
    // skips leading spaces would read the first pair as 0F.
    QTest::newRow("space in a pair") << "# f0000" << OptionalColor();
    // Three Arabic-Indic digits: the right length, and digits to Unicode, but not hexadecimal
    // ones.
    QTest::newRow("non-ASCII digit") << QString("\u0661\u0662\u0663") << OptionalColor();
}

void TestColorUtilities::hexParsing() {
    QFETCH(QString, text);
    QFETCH(OptionalColor, expected);
    const OptionalColor parsed = colorWithHexString(text);
    // A mismatch ends the test here, so below this line parsed holds a value whenever expected
    // does.
    QCOMPARE(parsed.has_value(), expected.has_value());
    if (expected) {
        QVERIFY(near(*parsed, *expected));
        QCOMPARE(parsed->alphaF(), 1.0f);
    }
}

// Numbers above 1 are taken as 8-bit levels: 128 becomes 128/255, and 510 becomes 2, which is
// clamped to 1. A 1 stays 1, so "1 1 1" is white and not almost black.
void TestColorUtilities::numberLists_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QColor>("expected");
    QTest::newRow("8-bit levels") << "255 128 0" << rgb(1, 128 / 255.0, 0);
    QTest::newRow("four numbers give alpha") << "0.5 0.5 0.5 0.5" << rgb(0.5, 0.5, 0.5, 0.5);
    QTest::newRow("1 is not scaled") << "1 1 1" << rgb(1, 1, 1);
    QTest::newRow("missing numbers start at 0, 0, 0, 1") << "0.5" << rgb(0.5, 0, 0, 1);
    QTest::newRow("nothing readable") << "red" << rgb(0, 0, 0, 1);
    // Scaling would give 200/255, about 0.78; clamping gives an opaque colour.
    QTest::newRow("alpha is never scaled, only clamped") << "0 0 0 200" << rgb(0, 0, 0, 1);
    // Splitting at single spaces gives "1", "", "0", "", "0". If the empty pieces counted as
    // numbers, the fourth would set alpha to 0.
    QTest::newRow("three numbers after double spaces") << "1  0  0" << rgb(1, 0, 0, 1);
    QTest::newRow("above 255 is clamped") << "510 0 0" << rgb(1, 0, 0, 1);
    QTest::newRow("negative is clamped") << "-1 0.5 0" << rgb(0, 0.5, 0, 1);
    // NaN compares false with every number, so a plain range check would let it through.
    QTest::newRow("not a number is 0") << "nan 0.5 0" << rgb(0, 0.5, 0, 1);
}

void TestColorUtilities::numberLists() {
    QFETCH(QString, text);
    QFETCH(QColor, expected);
    const QColor parsed = colorFromString(text);
    QVERIFY2(near(parsed, expected), qPrintable(stringRepresentation(parsed)));
    // The string-side helper must return the identical colour, not a near one.
    QCOMPARE(QVL_NSStringAdditions::color(text), parsed);
}

void TestColorUtilities::dictionaries_data() {
    QTest::addColumn<QVariantMap>("dictionary");
    QTest::addColumn<QColor>("expected");
    QTest::newRow("all four") << QVariantMap{{"red", 1.0f}, {"green", 0.5f}, {"blue", 0.0f}, {"alpha", 0.5f}}
                              << rgb(1, 0.5, 0, 0.5);
    QTest::newRow("missing alpha is opaque")
        << QVariantMap{{"red", 1.0f}, {"green", 0.0f}, {"blue", 0.0f}} << rgb(1, 0, 0, 1);
    QTest::newRow("missing colour keys are 0") << QVariantMap{{"alpha", 1.0f}} << rgb(0, 0, 0, 1);
    // An empty dictionary gives opaque black and not an invalid colour.
    QTest::newRow("empty") << QVariantMap{} << rgb(0, 0, 0, 1);
}

void TestColorUtilities::dictionaries() {
    QFETCH(QVariantMap, dictionary);
    QFETCH(QColor, expected);
    QVERIFY(near(colorFromDictionary(dictionary), expected));
    const QVariantMap form = dictionaryRepresentation(expected);
    // Pins the stored type: a double would hold the same value but change what readers of the
    // dictionary find.
    QCOMPARE(form.value("red").metaType(), QMetaType::fromType<float>());
    // A float is precise enough for QColor's 16-bit channels, so the round trip has to be exact.
    QCOMPARE(colorFromDictionary(form), expected);
}

void TestColorUtilities::textAndArchive() {
    // Colour channels are written with three decimals and alpha with two.
    QCOMPARE(stringRepresentation(rgb(1, 0.5, 0, 0.25)),
             QString("[NSColor colorWithCalibratedRed:1.000 green:0.500 blue:0.000 alpha:0.25]"));
    const QColor color = rgb(0.1, 0.2, 0.3, 0.4);
    QCOMPARE(colorFromArchivedData(archivedData(color)), std::optional<QColor>(color));
}

void TestColorUtilities::contrastingLabel_data() {
    QTest::addColumn<QColor>("color");
    QTest::addColumn<QColor>("label");
    // One step of a QColor channel, the smallest distance from the limit that a colour can store.
    // 0.575 lies at 37682.6 of 65535, and the two rows land on 37684 and 37682.
    const float step = 1.0f / 65535;
    QTest::newRow("white") << QColor(Qt::white) << QColor(Qt::black);
    QTest::newRow("black") << QColor(Qt::black) << QColor(Qt::white);
    QTest::newRow("just above 0.575") << rgb(0.575 + step, 0.575 + step, 0.575 + step) << QColor(Qt::black);
    QTest::newRow("just below 0.575") << rgb(0.575 - step, 0.575 - step, 0.575 - step) << QColor(Qt::white);
    QTest::newRow("invalid") << QColor() << QColor(Qt::black);
}

void TestColorUtilities::contrastingLabel() {
    QFETCH(QColor, color);
    QFETCH(QColor, label);
    QCOMPARE(contrastingLabelColor(color), label);
}

// Names and colours are separate lists matched by index, so an entry added to one needs its
// partner at the same place in the other.
void TestColorUtilities::tables() {
    QCOMPARE(standardLabelColorArray().size(), 11);
    QCOMPARE(standardLabelColorNamesArray().size(), 11);
    QCOMPARE(standardLabelColorNamesArray().first(), QString("Red"));
    QVERIFY(near(standardLabelColorArray().first(), rgb(0.933, 0.687, 0.544)));
    QCOMPARE(standardLabelColorArray().at(9), QColor(Qt::black));
    QCOMPARE(standardLabelColorYosemiteArray().size(), 9);
    QCOMPARE(standardLabelColorYosemiteNamesArray().at(6), QString("Gray"));
    QVERIFY(near(standardLabelColorYosemiteArray().at(6), rgb(0.576, 0.576, 0.588)));
    QCOMPARE(grayscaleLabelColorArray().size(), 11);
    QCOMPARE(grayscaleLabelColorNamesArray().at(3), QString("Gray 30%"));
    // The percentage counts from white: 30% grey has the level 1 - 0.3 = 0.7, and the last entry
    // is black.
    QVERIFY(near(grayscaleLabelColorArray().at(3), rgb(0.7, 0.7, 0.7)));
    QVERIFY(near(grayscaleLabelColorArray().last(), rgb(0, 0, 0)));
}

void TestColorUtilities::randomAndCached() {
    const QColor a = randomColor();
    QVERIFY(a.isValid());
    QCOMPARE(a.alphaF(), 1.0f);
    // Two random colours can be equal by chance, so up to ten more are drawn and one that differs
    // is enough.
    bool differs = false;
    for (int i = 0; i < 10 && !differs; ++i)
        differs = randomColor() != a;
    QVERIFY(differs);
    QVERIFY(near(sourceListBackgroundColor(), rgb(0.839, 0.867, 0.898)));
    QCOMPARE(sourceListBackgroundColor(), sourceListBackgroundColor());
}

void TestColorUtilities::swatches() {
    const QColor red = rgb(1, 0, 0);
    const QImage plain = imageForColorArrayMenu(red, false);
    QCOMPARE(plain.size(), QSize(24, 12));
    // The centre lies well away from the outline, so it shows the plain colour.
    QCOMPARE(plain.pixelColor(12, 6), red);
    // The outline darkens the edge.
    QVERIFY(plain.pixelColor(0, 6).red() < 255);

    const QColor mid = rgb(0.5, 0.5, 0.5);
    const QImage gradient = imageForColorArrayMenu(mid, true);
    // Lighter at the bottom, darker at the top.
    QVERIFY(gradient.pixelColor(12, 10).red() > gradient.pixelColor(12, 1).red());
    // White is never shaded.
    QCOMPARE(imageForColorArrayMenu(Qt::white, true).pixelColor(12, 6), QColor(Qt::white));

    const QImage disc = imageForColorYosemiteArrayMenu(red);
    QCOMPARE(disc.size(), QSize(24, 24));
    QCOMPARE(disc.pixelColor(12, 12), red);
    // The corner pixel is about 15.6 pixels from the centre, outside a disc that fits into 24 by
    // 24, so it has to stay transparent.
    QCOMPARE(disc.pixelColor(1, 1).alpha(), 0);
}

// A tile is two squares wide and high, so 10 gives 20. An invalid QSize marks the rows that expect
// a plain brush.
void TestColorUtilities::checkerboard_data() {
    QTest::addColumn<double>("width");
    QTest::addColumn<QSize>("tile");
    QTest::newRow("ten") << 10.0 << QSize(20, 20);
    // The doubled width is what gets rounded: 2.5 gives 5, whereas rounding the width first would
    // give 6.
    QTest::newRow("fraction rounds the tile up") << 2.5 << QSize(5, 5);
    QTest::newRow("zero gives a plain brush") << 0.0 << QSize();
    QTest::newRow("negative gives a plain brush") << -4.0 << QSize();
    // NaN is neither below nor equal to 0, so a test for width <= 0 alone would miss it.
    QTest::newRow("not a number gives a plain brush") << std::nan("") << QSize();
    QTest::newRow("huge is capped") << 1e12 << QSize(4096, 4096);
}

void TestColorUtilities::checkerboard() {
    QFETCH(double, width);
    QFETCH(QSize, tile);
    const QColor first = rgb(1, 0, 0);
    const QColor second = rgb(0, 0, 1);
    const QBrush brush = checkerboardColor(first, second, width);
    // A plain brush has no texture to measure, so its style and colour are checked and the test
    // ends.
    if (!tile.isValid()) {
        QCOMPARE(brush.style(), Qt::SolidPattern);
        QCOMPARE(brush.color(), first);
        return;
    }
    const QImage image = brush.textureImage();
    // The samples sit one pixel in from each corner. In the 5 by 5 tile they are at 1 and 3, which
    // avoids the middle row and column where the squares meet.
    QCOMPARE(image.size(), tile);
    // Bottom-left and top-right squares hold the first colour.
    QCOMPARE(image.pixelColor(1, tile.height() - 2), first);
    QCOMPARE(image.pixelColor(tile.width() - 2, 1), first);
    QCOMPARE(image.pixelColor(1, 1), second);
    QCOMPARE(image.pixelColor(tile.width() - 2, tile.height() - 2), second);
    // Without arguments the squares are 10 pixels wide, and in the large pattern 40.
    QCOMPARE(checkerboardColor().textureImage().size(), QSize(20, 20));
    QCOMPARE(checkerboardLargeColor().textureImage().size(), QSize(80, 80));
}

QTEST_MAIN(TestColorUtilities)
#include "tst_colorutilities.moc"
