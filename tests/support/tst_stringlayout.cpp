/*
 * Checks text and path truncation, wrapped text sizes and the hover label style. Truncation rows
 * give widths as character counts, which the tests multiply by the advance of "m" in the system's
 * fixed-width font, so the expected texts do not depend on one machine's pixel sizes. The same
 * font must be used for measuring and for the call under test, or the counts lose their meaning.
 */
#include "QVL_StringLayout.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QTest>

using namespace QVL_NSStringAdditions;

namespace {

const QString ellipsis = QStringLiteral("\u2026");

QFont testFont() {
    // Fetched on each call and not kept in a global, because the font database needs the
    // application object that main creates first.
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(11);
    return font;
}

qreal widthOf(const QString &text) {
    return QFontMetricsF(testFont()).horizontalAdvance(text);
}

} // namespace

class TestStringLayout final : public QObject {
    Q_OBJECT

private slots:
    void truncation_data();
    void truncation();
    void pathTruncation_data();
    void pathTruncation();
    void sizes();
    void hoverStyle();
};

void TestStringLayout::truncation_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("characters"); // the width, in characters of the fixed font
    QTest::addColumn<bool>("head");
    QTest::addColumn<QString>("expected");
    QTest::newRow("fits") << "abcdef" << 6 << false << "abcdef";
    // The ellipsis takes one of the six places, which leaves five letters.
    QTest::newRow("tail cut") << "abcdefghij" << 6 << false << QString("abcde\u2026");
    QTest::newRow("head cut") << "abcdefghij" << 6 << true << QString("\u2026fghij");
    // Six places remain beside the ellipsis, enough for abcd and two blanks; the blanks are then
    // dropped, so the result is shorter than the width allows.
    QTest::newRow("whitespace at the cut goes too") << "abcd    efgh" << 7 << false << QString("abcd\u2026");
    QTest::newRow("whitespace at a head cut goes too")
        << "abcd    efgh" << 7 << true << QString("\u2026efgh");
    QTest::newRow("fewer than three characters stay") << "ab" << 0 << false << "ab";
    QTest::newRow("blank") << "" << 0 << false << "";
    // The lone ellipsis is the shortest result, even when it is wider than the width asked for.
    QTest::newRow("nothing fits") << "abcdef" << 0 << false << ellipsis;
    // Each emoji is two UTF-16 units, so a cut by units could leave half of one behind.
    QTest::newRow("surrogate pair not split")
        << QString::fromUcs4(U"ab\U0001F600\U0001F600") << 3 << false << QString("ab\u2026");
}

void TestStringLayout::truncation() {
    QFETCH(QString, text);
    QFETCH(int, characters);
    QFETCH(bool, head);
    QFETCH(QString, expected);
    const qreal width = characters * widthOf(QStringLiteral("m"));
    const QString truncated = truncateString(text, width, testFont(), head);
    QCOMPARE(truncated, expected);
    if (!head)
        QCOMPARE(truncateString(text, width, testFont()), truncated);
}

void TestStringLayout::pathTruncation_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("characters");
    QTest::addColumn<QString>("expected");
    QTest::newRow("fits") << "/usr/local/bin" << 14 << "/usr/local/bin";
    QTest::newRow("middle component first")
        << "/home/alice/captures/today/call.pcap" << 31 << QString("/home/alice/\u2026/today/call.pcap");
    // Dropping alice or today alone would give 23 characters and fit in 24, yet both go: the gap
    // grows on both sides.
    QTest::newRow("more middle components")
        << "/home/alice/captures/today/call.pcap" << 24 << QString("/home/\u2026/call.pcap");
    // Even /home/…/call.pcap needs 17 places, so the folders go and the name is cut to five
    // characters plus the ellipsis.
    QTest::newRow("then the last component alone, cut")
        << "/home/alice/captures/today/call.pcap" << 6 << QString("call.\u2026");
    QTest::newRow("relative path") << "a/bbbbbbbbbb/c" << 6 << QString("a/\u2026/c");
}

void TestStringLayout::pathTruncation() {
    QFETCH(QString, path);
    QFETCH(int, characters);
    QFETCH(QString, expected);
    const qreal width = characters * widthOf(QStringLiteral("m"));
    const QString truncated = truncatePathString(path, width, testFont());
    QCOMPARE(truncated, expected);
    QVERIFY(widthOf(truncated) <= width);
}

void TestStringLayout::sizes() {
    const QFont font = testFont();
    const qreal line = QFontMetricsF(font).lineSpacing();
    const QSizeF one = sizeWithWidth(QStringLiteral("short"), 400, font);
    QCOMPARE(one.width(), 400.0);
    // The loose bounds accept one line with rounding or leading, but not two.
    QVERIFY(one.height() >= line * 0.9 && one.height() < line * 1.9);
    const QString longText = QStringLiteral("word ").repeated(60);
    const QSizeF wrapped = sizeWithWidth(longText, 200, font);
    QCOMPARE(wrapped.width(), 200.0);
    QVERIFY(wrapped.height() > 3 * one.height());
    // Line breaks in the text count even when the width would hold it all: three lines, with 2.5
    // leaving room for rounding.
    QVERIFY(sizeWithWidth(QStringLiteral("a\nb\nc"), 400, font).height() > 2.5 * one.height());
}

void TestStringLayout::hoverStyle() {
    const QVL_AttributedString hover = hoverAttributedStringOfSize(QStringLiteral("Incoming call"), 18);
    QCOMPARE(hover.string, QString("Incoming call"));
    QVERIFY(hover.font.bold());
    QCOMPARE(hover.font.pointSizeF(), 18.0);
    QCOMPARE(hover.foregroundColor, QColor(Qt::white));
    QCOMPARE(hover.alignment, Qt::AlignHCenter);
    QVERIFY(hover.wordWrap);
    QCOMPARE(hover.shadowColor, QColor(Qt::black));
    QCOMPARE(hover.shadowOffset, QPointF(0, 1));
    QCOMPARE(hover.shadowBlurRadius, 3.0);
}

// Fonts need a GUI application object, which the guiless main would not create.
QTEST_MAIN(TestStringLayout)
#include "tst_stringlayout.moc"
