/*
 * Runs the codec's functions against tables of values, then once against an actual settings file.
 * Keys are escaped for QSettings and must decode back to themselves; stored text is read as a
 * Boolean, an integer or a double, or given the type of a registered default. The last test joins
 * these pieces: it writes through one QSettings object, syncs, and reads through a second one on
 * the same path.
 */
#include "QVL_IniValueCodec.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <limits>

using namespace QVL_IniValueCodec;

// The INI value codec on its own: key escapes, readings of the text a file gives back, and lists.
class TestIniValueCodec final : public QObject {
    Q_OBJECT

private slots:
    void keyEscapes_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("encoded");
        QTest::newRow("plain") << "networkInterface"
                               << "networkInterface";
        // QSettings takes both slashes as group separators, so an unescaped key a/b would land in
        // a group a.
        QTest::newRow("group separators") << "a/b\\c"
                                          << "a%2Fb%5Cc";
        // The percent sign is itself escaped; otherwise decoding 100%2F would give 100/ instead of
        // the original key.
        QTest::newRow("percent kept reversible") << "100%2F"
                                                 << "100%252F";
        QTest::newRow("window frame") << "NSWindow Frame main"
                                      << "NSWindow Frame main";
    }
    void keyEscapes() {
        QFETCH(QString, key);
        QFETCH(QString, encoded);
        QCOMPARE(encodeKey(key), encoded);
        QCOMPARE(decodeKey(encoded), key);
    }

    void readings_data() {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("asBool");
        QTest::addColumn<qint64>("asInteger");
        QTest::addColumn<double>("asDouble");
        QTest::newRow("true text") << QVariant(QStringLiteral("true")) << true << qint64(1) << 1.0;
        // Blanks and case are ignored for the Boolean reading, but yes is no number: unlike true,
        // which gives 1, it reads as 0.
        QTest::newRow("yes text") << QVariant(QStringLiteral(" YES ")) << true << qint64(0) << 0.0;
        QTest::newRow("false text") << QVariant(QStringLiteral("false")) << false << qint64(0) << 0.0;
        QTest::newRow("integer text") << QVariant(QStringLiteral(" 42 ")) << true << qint64(42) << 42.0;
        // Truncation is towards zero, so -2.75 gives -2 and not -3, and a negative number still
        // reads as true.
        QTest::newRow("fraction text truncates")
            << QVariant(QStringLiteral("-2.75")) << true << qint64(-2) << -2.75;
        // 1e30 lies beyond the qint64 range of about 9.2e18, so the integer is held at the maximum
        // while the double keeps its value.
        QTest::newRow("huge saturates")
            << QVariant(QStringLiteral("1e30")) << true << std::numeric_limits<qint64>::max() << 1e30;
        QTest::newRow("not a number") << QVariant(QStringLiteral("abc")) << false << qint64(0) << 0.0;
        QTest::newRow("Boolean") << QVariant(true) << true << qint64(1) << 1.0;
        QTest::newRow("none") << QVariant() << false << qint64(0) << 0.0;
    }
    void readings() {
        QFETCH(QVariant, stored);
        QFETCH(bool, asBool);
        QFETCH(qint64, asInteger);
        QFETCH(double, asDouble);
        QCOMPARE(boolFrom(stored), asBool);
        QCOMPARE(integerFrom(stored), asInteger);
        QCOMPARE(doubleFrom(stored), asDouble);
    }

    void typedLikeTheDefault_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QVariant>("registered");
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("Boolean") << "false" << QVariant(true) << QVariant(false);
        // The capital letter is enough to keep the text as text, even with a Boolean default.
        QTest::newRow("not quite a Boolean")
            << "False" << QVariant(true) << QVariant(QStringLiteral("False"));
        QTest::newRow("integer") << "12" << QVariant(qint64(1)) << QVariant(qint64(12));
        // An INI file shows a list of one like plain text, so the default's type decides that x
        // becomes a list.
        QTest::newRow("list of one") << "x" << QVariant(QStringList{}) << QVariant(QStringList{"x"});
        QTest::newRow("no default") << "12" << QVariant() << QVariant(QStringLiteral("12"));
    }
    void typedLikeTheDefault() {
        QFETCH(QString, text);
        QFETCH(QVariant, registered);
        QFETCH(QVariant, expected);
        QCOMPARE(typedLike(text, registered), expected);
    }

    void storability_data() {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("storable");
        QTest::newRow("text") << QVariant(QStringLiteral("x")) << true;
        QTest::newRow("bytes") << QVariant(QByteArray("x")) << true;
        QTest::newRow("list of text") << QVariant(QStringList{"a"}) << true;
        QTest::newRow("list in a list") << QVariant(QVariantList{QVariantList{1}}) << false;
        QTest::newRow("point") << QVariant(QPoint(1, 2)) << false;
    }
    void storability() {
        QFETCH(QVariant, value);
        QFETCH(bool, storable);
        QCOMPARE(isStorable(value), storable);
    }

    // Lists of none, one and several survive the file, told apart from plain text.
    void listsSurviveTheFile() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QSettings settings(dir.filePath(QStringLiteral("codec.conf")), QSettings::IniFormat);
        // The second and last values hold the same text, one as a list and one plain, and must
        // come back different; b,c has the comma that INI uses between list items.
        const QList<QVariant> values{QStringList{}, QStringList{"one"}, QStringList{"a", "b,c"},
                                     QStringLiteral("one")};
        for (qsizetype i = 0; i < values.size(); ++i)
            writeValue(settings, encodeKey(QStringLiteral("k/%1").arg(i)), values.at(i));
        settings.sync();
        QSettings reread(dir.filePath(QStringLiteral("codec.conf")), QSettings::IniFormat);
        for (qsizetype i = 0; i < values.size(); ++i)
            QCOMPARE(storedValue(reread, QStringLiteral("k/%1").arg(i)), values.at(i));
        // One entry per key written, four in all: anything extra stored to mark a list would raise
        // the count.
        QCOMPARE(storedValues(reread).size(), values.size());
    }
};

QTEST_GUILESS_MAIN(TestIniValueCodec)
#include "tst_inivaluecodec.moc"
