/*
 * Exercises the preferences store through its static interface, checking what callers read back,
 * what lands in the settings file and which signals and warnings come out. Each test function, and
 * each row of a data-driven one, runs against a new temporary configuration folder named by
 * XDG_CONFIG_HOME, so the tests share process-wide state but no files. A typical test writes
 * values or plants a file, calls resetDefaults() so that later reads come from disk, and then
 * compares. Colour archives and the value transformer are covered too, because archived defaults
 * are stored in the same byte format. Expected warnings have to be announced before the call that
 * logs them.
 */
#include "QVL_NSColorAdditions.h"
#include "QVL_NSKeyedUnarchiveFromDataTransformer.h"
#include "QVL_UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <memory>
#include <thread>

namespace {

// The macro must expand to a string literal, because it is joined to the suffix at compile time.
// The suffix brings both slashes, so a fixture name can be appended directly.
const QString fixtures = QStringLiteral(TALVENNA_TEST_DATA_DIR "/prefs/");

// A file that is missing or can't be opened gives the same empty array as an empty file. A test
// that depends on the contents has to check for emptiness itself, as the damaged-file test does.
QByteArray fileBytes(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the parent folders first, since QFile doesn't, and replaces what was there. The file
// closes when the function returns, which flushes it, so a store opened afterwards sees the full
// contents.
void writeFile(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    file.write(bytes);
}

// Call this just before the code that should warn. Qt Test drops one matching message per call and
// fails the test if none arrives, so this both silences the warning and asserts it. Two expected
// warnings need two calls.
void expectError() {
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^error: .+")));
}

} // namespace

// Qt Test finds the private slots through the meta-object and runs them in the order declared
// here. A slot ending in _data supplies the rows for the slot of the same name without the suffix,
// while init() and cleanup() surround each row, not just each function.
class TestUserDefaults final : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void registeredDefaultShowsThroughAfterRemoval();
    void writesReachTheFileAndSignal();
    void typedValuesSurviveTheFile_data();
    void typedValuesSurviveTheFile();
    void floatIsNarrowedDoubleIsNot();
    void typedReadsOfText_data();
    void typedReadsOfText();
    void readBackTakesTheRegisteredType();
    void globalPreferencesComeBetweenFileAndDefaults();
    void keysWithSeparatorsStayWhole();
    void unsupportedValueIsRefused();

    void archivedRead_data();
    void archivedRead();
    void colourArchive_data();
    void colourArchive();
    void damagedArchive_data();
    void damagedArchive();
    void transformer();

    void damagedFileGivesDefaults_data();
    void damagedFileGivesDefaults();
    void hugeListInFileDoesNotExhaustMemory();
    void storeFollowsConfigFolder();

    void persistentDomain();
    void plistValues();
    void userCountryCode_data();
    void userCountryCode();
    void lastDirectory();
    void touchBundleDate();

    void concurrentReadSeesOldOrNewValue();

private:
    // Configuration folder of the running test or row. It is held by pointer so that init() can
    // make a new one and cleanup() can delete it, files included, before the next row starts.
    std::unique_ptr<QTemporaryDir> m_config;
};

// The environment variable is set before the reset, so that the store's next use finds the new
// folder. Without the reset, values remembered from the preceding test could show up in this one.
void TestUserDefaults::init() {
    m_config = std::make_unique<QTemporaryDir>();
    QVERIFY(m_config->isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config->path()));
    QVL_UserDefaults::resetDefaults();
}

// Resets the store while its folder still exists; destroying the QTemporaryDir then deletes the
// folder. In the opposite order the store would still be holding state for files that are gone.
void TestUserDefaults::cleanup() {
    QVL_UserDefaults::resetDefaults();
    m_config.reset();
}

// Walks one key through registered, written and removed. Removal takes away the written "en0" and
// uncovers the registered "en1" again, so defaultExists() stays true after removeDefault().
void TestUserDefaults::registeredDefaultShowsThroughAfterRemoval() {
    const QString key = QStringLiteral("networkInterface");
    QVL_UserDefaults::registerDefaults({{key, QStringLiteral("en1")}});
    QCOMPARE(QVL_UserDefaults::readDefault(key), QVariant(QStringLiteral("en1")));
    QVERIFY(QVL_UserDefaults::defaultExists(key));

    // The value comes first and the key second. Both are strings here, so swapping them would
    // still compile and would store the key's name under the value.
    QVL_UserDefaults::writeDefault(QStringLiteral("en0"), key);
    QCOMPARE(QVL_UserDefaults::readDefault(key), QVariant(QStringLiteral("en0")));

    QVL_UserDefaults::removeDefault(key);
    QCOMPARE(QVL_UserDefaults::readDefault(key), QVariant(QStringLiteral("en1")));
    QVERIFY(QVL_UserDefaults::defaultExists(key));

    // Registered defaults are never written to the file.
    QVERIFY(!fileBytes(QVL_UserDefaults::preferencesFilePath()).contains("en1"));
    // A key that is neither written nor registered reads as an invalid QVariant, while the typed
    // readers turn it into false, 0 and 0.0. Telling a stored zero from a missing key therefore
    // takes defaultExists() or readDefault().
    QVERIFY(!QVL_UserDefaults::defaultExists(QStringLiteral("neverRegistered")));
    QVERIFY(!QVL_UserDefaults::readDefault(QStringLiteral("neverRegistered")).isValid());
    QCOMPARE(QVL_UserDefaults::readBoolDefault(QStringLiteral("neverRegistered")), false);
    QCOMPARE(QVL_UserDefaults::readIntegerDefault(QStringLiteral("neverRegistered")), 0);
    QCOMPARE(QVL_UserDefaults::readDoubleDefault(QStringLiteral("neverRegistered")), 0.0);
}

// The spy is connected before the first write so that it catches all three changes: two writes and
// one removal. Index 2 is the removal, which shows that removing a key is announced with the key's
// name just as writing one is.
void TestUserDefaults::writesReachTheFileAndSignal() {
    QSignalSpy changed(QVL_UserDefaults::changeNotifier(), &QVL_UserDefaultsNotifier::defaultChanged);
    QVL_UserDefaults::writeBoolDefault(true, QStringLiteral("shouldLog"));
    QVL_UserDefaults::writeIntegerDefault(5, QStringLiteral("count"));
    QVL_UserDefaults::removeDefault(QStringLiteral("count"));
    QCOMPARE(changed.size(), 3);
    QCOMPARE(changed.at(0).at(0).toString(), QStringLiteral("shouldLog"));
    QCOMPARE(changed.at(2).at(0).toString(), QStringLiteral("count"));

    // On disk before the write returned: another reader of the file sees it at once.
    QSettings onDisk(QVL_UserDefaults::preferencesFilePath(), QSettings::IniFormat);
    // The independent QSettings reader gets plain text from the INI file, so the Boolean is
    // compared as the word "true" and not as a bool.
    QCOMPARE(onDisk.value(QStringLiteral("shouldLog")).toString(), QStringLiteral("true"));
    QVERIFY(!onDisk.contains(QStringLiteral("count")));
    QVERIFY(QVL_UserDefaults::preferencesFilePath().endsWith(
        QStringLiteral("/Talvenna/talvenna-sip-monitor.conf")));
}

// Gives the value written and the value expected after a reload. The two differ in type in the
// last row alone, where a QVariantList of strings comes back as a QStringList; the other rows must
// keep both type and content.
void TestUserDefaults::typedValuesSurviveTheFile_data() {
    QTest::addColumn<QVariant>("written");
    QTest::addColumn<QVariant>("expected");
    QTest::newRow("string") << QVariant(QStringLiteral("en0")) << QVariant(QStringLiteral("en0"));
    // QSettings marks typed values in INI files with a leading @, as in @ByteArray(...), so
    // ordinary text that begins with this character needs escaping to come back as text.
    QTest::newRow("string starting with @")
        << QVariant(QStringLiteral("@home")) << QVariant(QStringLiteral("@home"));
    QTest::newRow("empty string") << QVariant(QString()) << QVariant(QString());
    // The length is passed explicitly because the first byte is zero, and a plain C string would
    // end there and give an empty array.
    QTest::newRow("bytes") << QVariant(QByteArray("\x00\x01\xff", 3))
                           << QVariant(QByteArray("\x00\x01\xff", 3));
    QTest::newRow("list of none") << QVariant(QStringList()) << QVariant(QStringList());
    // An INI entry with a single item looks the same as plain text, so a list of one is where the
    // list type is most easily lost. The row with one empty string must likewise stay distinct
    // from the empty list above.
    QTest::newRow("list of one") << QVariant(QStringList{QStringLiteral("+1 (###) ###-####")})
                                 << QVariant(QStringList{QStringLiteral("+1 (###) ###-####")});
    QTest::newRow("list of one empty")
        << QVariant(QStringList{QString()}) << QVariant(QStringList{QString()});
    // Commas, quotes and backslashes all have a meaning in the INI list syntax. Each of the three
    // items carries at least one of them, so faulty escaping would change the number of items or
    // their text.
    QTest::newRow("list with commas")
        << QVariant(QStringList{QStringLiteral("a, b"), QStringLiteral("\"c\""), QStringLiteral("d\\e")})
        << QVariant(QStringList{QStringLiteral("a, b"), QStringLiteral("\"c\""), QStringLiteral("d\\e")});
    QTest::newRow("variant list of text") << QVariant(QVariantList{QStringLiteral("x"), QStringLiteral("y")})
                                          << QVariant(QStringList{QStringLiteral("x"), QStringLiteral("y")});
}

void TestUserDefaults::typedValuesSurviveTheFile() {
    QFETCH(QVariant, written);
    QFETCH(QVariant, expected);
    const QString key = QStringLiteral("value");
    QVL_UserDefaults::writeDefault(written, key);
    // A fresh store reads what the file holds, not what memory remembers.
    QVL_UserDefaults::resetDefaults();
    const QVariant read = QVL_UserDefaults::readDefault(key);
    // The type is compared separately because QVariant equality can convert between some types, so
    // equal values alone would not prove that the stored type survived.
    QCOMPARE(read.metaType(), expected.metaType());
    QCOMPARE(read, expected);
    // Reading the whole map must give the same converted value as reading the single key, not the
    // raw text from the file.
    QCOMPARE(QVL_UserDefaults::allDefaults().value(key), expected);
}

// Narrowing happens on both sides of the file. Writing 0.1 as a float stores 0.10000000149011612,
// which even a double read returns. Writing it as a double keeps 0.1 exactly, and a float read of
// that key narrows the result without changing what is stored.
void TestUserDefaults::floatIsNarrowedDoubleIsNot() {
    QVL_UserDefaults::writeFloatDefault(0.1, QStringLiteral("float"));
    QVL_UserDefaults::writeDoubleDefault(0.1, QStringLiteral("double"));
    // The lowest qint64, -9223372036854775808, has no positive counterpart, so code that parsed
    // the digits first and negated afterwards would overflow. It checks that the full range
    // survives as text.
    QVL_UserDefaults::writeIntegerDefault(std::numeric_limits<qint64>::min(), QStringLiteral("integer"));
    QVL_UserDefaults::resetDefaults();
    QCOMPARE(QVL_UserDefaults::readFloatDefault(QStringLiteral("float")), 0.10000000149011612);
    // QVERIFY with != and == compares exactly, whereas QCOMPARE on doubles allows a small relative
    // difference. The exact form is what proves that the float was narrowed and the double was
    // not.
    QVERIFY(QVL_UserDefaults::readFloatDefault(QStringLiteral("float")) != 0.1);
    QCOMPARE(QVL_UserDefaults::readDoubleDefault(QStringLiteral("float")), 0.10000000149011612);
    QVERIFY(QVL_UserDefaults::readDoubleDefault(QStringLiteral("double")) == 0.1);
    QCOMPARE(QVL_UserDefaults::readFloatDefault(QStringLiteral("double")), 0.10000000149011612);
    QCOMPARE(QVL_UserDefaults::readIntegerDefault(QStringLiteral("integer")),
             std::numeric_limits<qint64>::min());
}

// Each row names a key in the text fixture and what three typed readers must make of it. The
// readers follow separate rules: "YES" is true as a Boolean but 0 as a number, while "true" counts
// as 1 in both numeric readers.
void TestUserDefaults::typedReadsOfText_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("asBool");
    QTest::addColumn<qint64>("asInteger");
    QTest::addColumn<double>("asDouble");
    QTest::newRow("true") << "boolTrue" << true << qint64(1) << 1.0;
    QTest::newRow("false") << "boolFalse" << false << qint64(0) << 0.0;
    QTest::newRow("YES") << "boolYes" << true << qint64(0) << 0.0;
    QTest::newRow("1") << "boolOne" << true << qint64(1) << 1.0;
    QTest::newRow("0") << "boolZero" << false << qint64(0) << 0.0;
    QTest::newRow("word") << "boolWord" << false << qint64(0) << 0.0;
    QTest::newRow("42") << "intPlain" << true << qint64(42) << 42.0;
    QTest::newRow("-7") << "intNegative" << true << qint64(-7) << -7.0;
    // Integers are cut towards zero, so 3.75 gives 3 and 0.1 gives 0, yet both are true as
    // Booleans because the number itself isn't zero.
    QTest::newRow("3.75 truncates") << "intFraction" << true << qint64(3) << 3.75;
    // 1e30 lies far beyond the qint64 maximum of about 9.22e18, so the integer reader must stop at
    // the maximum instead of wrapping, while the double reader keeps the value.
    QTest::newRow("1e30 saturates") << "intHuge" << true << std::numeric_limits<qint64>::max() << 1e30;
    QTest::newRow("abc") << "intWord" << false << qint64(0) << 0.0;
    QTest::newRow("0.1") << "doubleText" << true << qint64(0) << 0.1;
    QTest::newRow("missing") << "noSuchKey" << false << qint64(0) << 0.0;
}

void TestUserDefaults::typedReadsOfText() {
    QFETCH(QString, key);
    QFETCH(bool, asBool);
    QFETCH(qint64, asInteger);
    QFETCH(double, asDouble);
    // QFile::copy() fails when the target folder is missing. If the first attempt fails, the
    // folder is created and the copy is tried once more.
    QVERIFY(
        QFile::copy(fixtures + QStringLiteral("text-values.conf"), QVL_UserDefaults::preferencesFilePath()) ||
        (QDir().mkpath(QFileInfo(QVL_UserDefaults::preferencesFilePath()).absolutePath()) &&
         QFile::copy(fixtures + QStringLiteral("text-values.conf"),
                     QVL_UserDefaults::preferencesFilePath())));
    QCOMPARE(QVL_UserDefaults::readBoolDefault(key), asBool);
    QCOMPARE(QVL_UserDefaults::readIntegerDefault(key), asInteger);
    QCOMPARE(QVL_UserDefaults::readDoubleDefault(key), asDouble);
    // The float reader's expectation is derived by narrowing the double. For the 0.1 row this is
    // 0.10000000149011612, and for 3.75, which a float holds exactly, nothing changes.
    QCOMPARE(QVL_UserDefaults::readFloatDefault(key), double(float(asDouble)));
}

// The file holds untyped text, and the type of the registered value decides what readDefault()
// turns it into. With qint64(0) registered, the text for "intPlain" reads as the number 42, and
// with an empty list registered, "oneItem" reads as a list of one. The registered values differ
// from those in the file, so a fallback can't pass for a conversion.
void TestUserDefaults::readBackTakesTheRegisteredType() {
    writeFile(QVL_UserDefaults::preferencesFilePath(),
              fileBytes(fixtures + QStringLiteral("text-values.conf")));
    QVL_UserDefaults::registerDefaults({{QStringLiteral("boolTrue"), false},
                                        {QStringLiteral("intPlain"), qint64(0)},
                                        {QStringLiteral("doubleText"), 1.5},
                                        {QStringLiteral("oneItem"), QStringList()},
                                        {QStringLiteral("boolWord"), false}});
    QCOMPARE(QVL_UserDefaults::readDefault(QStringLiteral("boolTrue")), QVariant(true));
    QCOMPARE(QVL_UserDefaults::readDefault(QStringLiteral("intPlain")), QVariant(qint64(42)));
    QCOMPARE(QVL_UserDefaults::readDefault(QStringLiteral("doubleText")), QVariant(0.1));
    QCOMPARE(QVL_UserDefaults::readDefault(QStringLiteral("oneItem")),
             QVariant(QStringList{QStringLiteral("only")}));
    // Text that is not a Boolean stays the text it is.
    QCOMPARE(QVL_UserDefaults::readDefault(QStringLiteral("boolWord")), QVariant(QStringLiteral("maybe")));
    // Qt's one-line list form, as a person might write it by hand.
    QCOMPARE(QVL_UserDefaults::readDefault(QStringLiteral("listOfTwo")),
             QVariant(QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    QCOMPARE(QVL_UserDefaults::allDefaults().value(QStringLiteral("boolTrue")), QVariant(true));
}

// Uses keys present at three, two and one levels. "both" is in the application file, the global
// file and the registered set, and the application wins; "shared" lacks the application's entry,
// so the global value wins; "onlyRegistered" falls through to the last level. allDefaults() must
// merge in the same order.
void TestUserDefaults::globalPreferencesComeBetweenFileAndDefaults() {
    writeFile(QVL_UserDefaults::globalPreferencesFilePath(), "[General]\nshared=global\nboth=global\n");
    QVL_UserDefaults::registerDefaults({{QStringLiteral("shared"), QStringLiteral("registered")},
                                        {QStringLiteral("both"), QStringLiteral("registered")},
                                        {QStringLiteral("onlyRegistered"), QStringLiteral("registered")}});
    QVL_UserDefaults::writeDefault(QStringLiteral("application"), QStringLiteral("both"));
    QCOMPARE(QVL_UserDefaults::readDefault(QStringLiteral("both")).toString(), QStringLiteral("application"));
    QCOMPARE(QVL_UserDefaults::readDefault(QStringLiteral("shared")).toString(), QStringLiteral("global"));
    QCOMPARE(QVL_UserDefaults::readDefault(QStringLiteral("onlyRegistered")).toString(),
             QStringLiteral("registered"));

    const QVariantMap all = QVL_UserDefaults::allDefaults();
    QCOMPARE(all.value(QStringLiteral("both")).toString(), QStringLiteral("application"));
    QCOMPARE(all.value(QStringLiteral("shared")).toString(), QStringLiteral("global"));
    QCOMPARE(all.value(QStringLiteral("onlyRegistered")).toString(), QStringLiteral("registered"));
    // The organisation-wide file is read, never written.
    QCOMPARE(fileBytes(QVL_UserDefaults::globalPreferencesFilePath()),
             QByteArray("[General]\nshared=global\nboth=global\n"));
}

void TestUserDefaults::keysWithSeparatorsStayWhole() {
    // QSettings treats a slash as a group separator, turns a backslash into a slash, and uses
    // percent escapes in INI keys. This key contains a slash, a backslash and text that already
    // looks like an escape, so it comes back intact only if the store encodes it without
    // ambiguity.
    const QString slashKey = QStringLiteral("NSWindow Frame a/b\\c%2F");
    QVL_UserDefaults::writeDefault(QStringLiteral("one"), slashKey);
    QVL_UserDefaults::writeDefault(QStringLiteral("two"), QStringLiteral("NSWindow Frame a"));
    QVL_UserDefaults::resetDefaults();
    QCOMPARE(QVL_UserDefaults::readDefault(slashKey).toString(), QStringLiteral("one"));
    QCOMPARE(QVL_UserDefaults::readDefault(QStringLiteral("NSWindow Frame a")).toString(),
             QStringLiteral("two"));
    QVERIFY(QVL_UserDefaults::allDefaults().contains(slashKey));
    // QSettings::remove() also deletes the keys grouped below the one given. If the slash were
    // stored as a separator, removing the shorter key would take the longer one with it, which the
    // next line rules out.
    QVL_UserDefaults::removeDefault(QStringLiteral("NSWindow Frame a"));
    QCOMPARE(QVL_UserDefaults::readDefault(slashKey).toString(), QStringLiteral("one"));
}

// A refused write must log an error and leave the previous value alone. QColor is refused by the
// plain writer because it needs archiving, and QRect is refused even by the archiving writer.
// After both attempts "kept" is still there.
void TestUserDefaults::unsupportedValueIsRefused() {
    QVL_UserDefaults::writeDefault(QStringLiteral("kept"), QStringLiteral("colour"));
    expectError();
    QVL_UserDefaults::writeDefault(QColor(Qt::red), QStringLiteral("colour"));
    QCOMPARE(QVL_UserDefaults::readDefault(QStringLiteral("colour")).toString(), QStringLiteral("kept"));
    expectError();
    QVL_UserDefaults::writeArchivedDataDefault(QVariant::fromValue(QRect(1, 2, 3, 4)),
                                               QStringLiteral("colour"));
    QCOMPARE(QVL_UserDefaults::readDefault(QStringLiteral("colour")).toString(), QStringLiteral("kept"));
    // Writing none is a removal.
    QVL_UserDefaults::writeDefault(QVariant(), QStringLiteral("colour"));
    QVERIFY(!QVL_UserDefaults::defaultExists(QStringLiteral("colour")));
}

// Stored text passes through the archived reader as it is, and only bytes are decoded. Empty data
// counts as a damaged archive, not as a missing value, so it is expected to log an error.
void TestUserDefaults::archivedRead_data() {
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QVariant>("expected");
    QTest::addColumn<bool>("logsError");
    QTest::newRow("text is returned unchanged")
        << QVariant(QStringLiteral("plain")) << QVariant(QStringLiteral("plain")) << false;
    QTest::newRow("archive of a colour")
        << QVariant(QVL_NSColorAdditions::archivedData(QColor(10, 20, 30, 40)))
        << QVariant(QColor(10, 20, 30, 40)) << false;
    // The length of 9 is two control bytes plus seven letters. A hexadecimal escape runs on over
    // following hex digits, so the text after \x02 must not begin with a letter from a to f or
    // with a digit.
    QTest::newRow("arbitrary bytes") << QVariant(QByteArray("\x01\x02garbage", 9)) << QVariant() << true;
    QTest::newRow("empty data") << QVariant(QByteArray()) << QVariant() << true;
}

void TestUserDefaults::archivedRead() {
    QFETCH(QVariant, stored);
    QFETCH(QVariant, expected);
    QFETCH(bool, logsError);
    QVL_UserDefaults::writeDefault(stored, QStringLiteral("archived"));
    QVL_UserDefaults::resetDefaults();
    if (logsError)
        expectError();
    QCOMPARE(QVL_UserDefaults::readArchivedDataDefault(QStringLiteral("archived")), expected);
    // A missing key gives the same invalid result as damaged bytes, so the return value by itself
    // doesn't tell the two apart.
    QVERIFY(!QVL_UserDefaults::readArchivedDataDefault(QStringLiteral("missingArchive")).isValid());
}

// One row per colour model. QColor equality takes the model into account, so an archive that
// converted HSV or CMYK to RGB would fail even if it looked the same on screen. Components outside
// 0 to 1, such as 1.5 and -0.25, make QColor use its extended RGB form.
void TestUserDefaults::colourArchive_data() {
    QTest::addColumn<QColor>("colour");
    QTest::newRow("rgb") << QColor(255, 128, 0);
    QTest::newRow("rgb with alpha") << QColor(1, 2, 3, 4);
    QTest::newRow("hsv") << QColor::fromHsv(200, 100, 50, 25);
    QTest::newRow("cmyk") << QColor::fromCmyk(10, 20, 30, 40);
    QTest::newRow("hsl") << QColor::fromHsl(300, 20, 90);
    QTest::newRow("extended rgb") << QColor::fromRgbF(1.5f, -0.25f, 0.5f);
    QTest::newRow("invalid") << QColor();
}

void TestUserDefaults::colourArchive() {
    QFETCH(QColor, colour);
    const QByteArray archive = QVL_NSColorAdditions::archivedData(colour);
    QVERIFY(!archive.isEmpty());
    const std::optional<QColor> back = QVL_NSColorAdditions::colorFromArchivedData(archive);
    // The optional says whether decoding worked, and the colour inside may itself be invalid. In
    // the row for QColor() the optional must hold a value, and this value must be an invalid
    // colour.
    QVERIFY(back.has_value());
    QCOMPARE(*back, colour);

    QVL_UserDefaults::writeArchivedDataDefault(colour, QStringLiteral("colour"));
    // The archiving writer must store exactly the bytes that archivedData() makes, so data written
    // by either route can be read by the other. The read after the reset then checks decoding from
    // the file.
    QCOMPARE(QVL_UserDefaults::readDefault(QStringLiteral("colour")).toByteArray(), archive);
    QVL_UserDefaults::resetDefaults();
    QCOMPARE(QVL_UserDefaults::readArchivedDataDefault(QStringLiteral("colour")).value<QColor>(), colour);
}

void TestUserDefaults::damagedArchive_data() {
    // The variants are copies of one good archive. Writing through operator[] detaches a copy, so
    // changing badModel and badVersion leaves the original whole. Offsets 10 and 5 depend on the
    // archive's layout and have to move with it.
    const QByteArray good = QVL_NSColorAdditions::archivedData(QColor(1, 2, 3));
    QByteArray badModel = good;
    badModel[10] = char(100);
    QByteArray badVersion = good;
    badVersion[5] = char(9);
    QTest::addColumn<QByteArray>("data");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("signature only") << good.left(4);
    // Together with the next row this pins the exact length: one byte too few and one byte too
    // many are both refused, so a decoder that stopped after the last field and ignored the rest
    // would fail.
    QTest::newRow("truncated colour") << good.chopped(1);
    QTest::newRow("trailing bytes") << good + QByteArray("x");
    QTest::newRow("unknown colour model") << badModel;
    QTest::newRow("unknown format version") << badVersion;
    // What the transformer makes from a string must not be taken for a colour, even though it
    // comes from the same archiving code and not from random bytes.
    QTest::newRow("archive of text") << QVL_NSKeyedUnarchiveFromDataTransformer()
                                            .reverseTransformedValue(QStringLiteral("x"))
                                            .toByteArray();
    QTest::newRow("other bytes") << QByteArray("QVLB\x00\x01\x00\x00\x10\x03", 10);
}

void TestUserDefaults::damagedArchive() {
    QFETCH(QByteArray, data);
    QVERIFY(!QVL_NSColorAdditions::colorFromArchivedData(data).has_value());
}

// The forward direction turns archive bytes into a value and the reverse one turns a value into
// bytes. Invalid input gives invalid output both ways, and bytes that are no archive give an
// invalid value too.
void TestUserDefaults::transformer() {
    QVERIFY(QVL_NSKeyedUnarchiveFromDataTransformer::allowsReverseTransformation());
    QCOMPARE(QVL_NSKeyedUnarchiveFromDataTransformer::transformedValueClass(),
             QMetaType::fromType<QByteArray>());

    QVL_NSKeyedUnarchiveFromDataTransformer transformer;
    QVL_ValueTransformer::setValueTransformer(&transformer,
                                              QStringLiteral("QVL_NSKeyedUnarchiveFromDataTransformer"));
    QVL_ValueTransformer *named = QVL_ValueTransformer::valueTransformerForName(
        QStringLiteral("QVL_NSKeyedUnarchiveFromDataTransformer"));
    // Comparing addresses shows that the registry hands back the registered object itself and not
    // a copy. The object lives on this function's stack, so the name has to be cleared with
    // nullptr before the function returns.
    QCOMPARE(named, &transformer);
    QVERIFY(!QVL_ValueTransformer::valueTransformerForName(QStringLiteral("NoSuchTransformer")));

    QVERIFY(!named->transformedValue(QVariant()).isValid());
    QVERIFY(!named->reverseTransformedValue(QVariant()).isValid());
    const QColor colour(12, 34, 56, 78);
    const QVariant archive = named->reverseTransformedValue(colour);
    QCOMPARE(archive.metaType(), QMetaType::fromType<QByteArray>());
    // The transformer and the colour helper must produce identical bytes, which lets archives made
    // by one be decoded by the other.
    QCOMPARE(archive.toByteArray(), QVL_NSColorAdditions::archivedData(colour));
    QCOMPARE(named->transformedValue(archive).value<QColor>(), colour);
    QVERIFY(!named->transformedValue(QByteArray("not an archive")).isValid());

    QVL_ValueTransformer::setValueTransformer(nullptr,
                                              QStringLiteral("QVL_NSKeyedUnarchiveFromDataTransformer"));
    QVERIFY(!QVL_ValueTransformer::valueTransformerForName(
        QStringLiteral("QVL_NSKeyedUnarchiveFromDataTransformer")));
}

void TestUserDefaults::damagedFileGivesDefaults_data() {
    QTest::addColumn<QString>("fixture");
    QTest::newRow("unterminated section") << QStringLiteral("unterminated-section.conf");
    QTest::newRow("random bytes") << QStringLiteral("random-bytes.conf");
    QTest::newRow("binary garbage") << QStringLiteral("binary-garbage.conf");
    // This row names no fixture, which tells the test to create a folder at the path of the
    // preferences file, so that the file can't be opened at all.
    QTest::newRow("folder in the file's place") << QString();
}

void TestUserDefaults::damagedFileGivesDefaults() {
    QFETCH(QString, fixture);
    const QString path = QVL_UserDefaults::preferencesFilePath();
    QByteArray original;
    if (fixture.isEmpty()) {
        QVERIFY(QDir().mkpath(path));
    } else {
        original = fileBytes(fixtures + fixture);
        // Guards against a missing fixture: fileBytes() would return nothing, and the test would
        // then run on an empty file instead of a damaged one.
        QVERIFY(!original.isEmpty());
        writeFile(path, original);
    }

    // The one expected warning is announced before the first call that works with the store, so it
    // is caught whichever of the following calls opens the damaged file.
    expectError();
    QVL_UserDefaults::registerDefaults(
        {{QStringLiteral("networkInterface"), QStringLiteral("en1")}, {QStringLiteral("shouldLog"), false}});
    QCOMPARE(QVL_UserDefaults::readDefault(QStringLiteral("networkInterface")).toString(),
             QStringLiteral("en1"));
    QCOMPARE(QVL_UserDefaults::readBoolDefault(QStringLiteral("shouldLog")), false);
    QCOMPARE(QVL_UserDefaults::allDefaults().value(QStringLiteral("networkInterface")).toString(),
             QStringLiteral("en1"));

    // Reads, a flush and a removal leave the damaged file as it is.
    QVL_UserDefaults::synchronizeDefaults();
    QVL_UserDefaults::removeDefault(QStringLiteral("networkInterface"));
    // The removed key existed only as a registered default, so there was nothing to delete and no
    // reason to rewrite the file. Its bytes, or the folder in its place, must be unchanged.
    if (fixture.isEmpty())
        QVERIFY(QFileInfo(path).isDir());
    else
        QCOMPARE(fileBytes(path), original);

    // A value written replaces it, and the damaged one is kept beside it.
    QVL_UserDefaults::writeDefault(QStringLiteral("eth0"), QStringLiteral("networkInterface"));
    QVL_UserDefaults::resetDefaults();
    QCOMPARE(QVL_UserDefaults::readDefault(QStringLiteral("networkInterface")).toString(),
             QStringLiteral("eth0"));
    // "shouldLog" was not written, so the false found here comes from the registration made before
    // the reset. Registered defaults are thus expected to outlast resetDefaults(), which drops
    // what was loaded from the file.
    QCOMPARE(QVL_UserDefaults::readDefault(QStringLiteral("shouldLog")), QVariant(false));
    QVERIFY(QFileInfo(path).isFile());
    if (!fixture.isEmpty())
        QCOMPARE(fileBytes(path + QStringLiteral(".damaged")), original);
}

void TestUserDefaults::hugeListInFileDoesNotExhaustMemory() {
    // Element counts of four thousand million in Qt's serialised values.
    writeFile(QVL_UserDefaults::preferencesFilePath(),
              fileBytes(fixtures + QStringLiteral("huge-list.conf")));
    // Damage limited to single values must not condemn the file: a sound entry beside the
    // oversized ones is still read, while the broken ones come back as no colour and an empty
    // list.
    QCOMPARE(QVL_UserDefaults::readDefault(QStringLiteral("networkInterface")).toString(),
             QStringLiteral("eth7"));
    QVERIFY(
        !QVL_UserDefaults::readArchivedDataDefault(QStringLiteral("highlight1Color")).canConvert<QColor>());
    QVERIFY(QVL_UserDefaults::readDefault(QStringLiteral("phoneFormats")).toStringList().isEmpty());
}

// There is no resetDefaults() between the changes of folder, so the store has to notice the new
// XDG_CONFIG_HOME by itself. The same key holds "first" in one folder and "second" in the other,
// and switching back must bring up "first" again.
void TestUserDefaults::storeFollowsConfigFolder() {
    QVL_UserDefaults::writeDefault(QStringLiteral("first"), QStringLiteral("where"));
    QTemporaryDir other;
    QVERIFY(other.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(other.path()));
    QVERIFY(!QVL_UserDefaults::defaultExists(QStringLiteral("where")));
    QVL_UserDefaults::writeDefault(QStringLiteral("second"), QStringLiteral("where"));
    QVERIFY(QFileInfo::exists(other.path() + QStringLiteral("/Talvenna/talvenna-sip-monitor.conf")));
    // Points back to the test's own folder before the second temporary folder is deleted at the
    // end of this function.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config->path()));
    QCOMPARE(QVL_UserDefaults::readDefault(QStringLiteral("where")).toString(), QStringLiteral("first"));
}

// A domain name stands for a .conf file of that name in the configuration folder. One registered
// and one global value are set up as decoys: reading another domain must show what its own file
// holds, without the fallbacks that apply to the application's own preferences.
void TestUserDefaults::persistentDomain() {
    const QString folder = m_config->path();
    writeFile(folder + QStringLiteral("/com.example.Other.conf"),
              fileBytes(fixtures + QStringLiteral("other-domain.conf")));
    QVL_UserDefaults::registerDefaults({{QStringLiteral("registeredOnly"), QStringLiteral("x")}});
    writeFile(QVL_UserDefaults::globalPreferencesFilePath(), "[General]\nglobalOnly=y\n");
    const QString domain = QStringLiteral("com.example.Other");

    const std::optional<QVariantMap> all = QVL_UserDefaults::allDefaultsForPersistentDomain(domain);
    // The optional separates a domain that doesn't exist from one that exists with no entries,
    // which a bare map could not do.
    QVERIFY(all.has_value());
    QCOMPARE(all->value(QStringLiteral("name")).toString(), QStringLiteral("Other"));
    QVERIFY(!all->contains(QStringLiteral("registeredOnly")));
    QVERIFY(!all->contains(QStringLiteral("globalOnly")));
    QCOMPARE(QVL_UserDefaults::readBoolDefault(QStringLiteral("enabled"), domain), true);
    QCOMPARE(QVL_UserDefaults::readIntegerDefault(QStringLiteral("count"), domain), 12);
    QCOMPARE(QVL_UserDefaults::readDoubleDefault(QStringLiteral("ratio"), domain), 0.25);
    QCOMPARE(QVL_UserDefaults::readFloatDefault(QStringLiteral("ratio"), domain), 0.25);
    QCOMPARE(QVL_UserDefaults::readIntegerDefault(QStringLiteral("window/width"), domain), 640);
    QVERIFY(QVL_UserDefaults::defaultExists(QStringLiteral("name"), domain));
    QVERIFY(!QVL_UserDefaults::defaultExists(QStringLiteral("registeredOnly"), domain));
    expectError();
    QVERIFY(!QVL_UserDefaults::readArchivedDataDefault(QStringLiteral("archive"), domain).isValid());
    QCOMPARE(QVL_UserDefaults::readArchivedDataDefault(QStringLiteral("name"), domain).toString(),
             QStringLiteral("Other"));

    // The application's own identifier is its own file.
    QVL_UserDefaults::writeDefault(QStringLiteral("mine"), QStringLiteral("own"));
    QCOMPARE(QVL_UserDefaults::readDefault(QStringLiteral("own"), QStringLiteral("org.talvenna.SIPMonitor"))
                 .toString(),
             QStringLiteral("mine"));

    // A name with no file, a relative path leading upwards, an absolute path and no name at all
    // are handled alike: no map, and the typed readers fall back to false and 0 just as for a
    // missing key.
    for (const QString &missing : {QStringLiteral("com.example.Missing"), QStringLiteral("../escape"),
                                   QStringLiteral("/etc/passwd"), QString()}) {
        QVERIFY2(!QVL_UserDefaults::allDefaultsForPersistentDomain(missing).has_value(), qPrintable(missing));
        QVERIFY(!QVL_UserDefaults::readDefault(QStringLiteral("name"), missing).isValid());
        QCOMPARE(QVL_UserDefaults::readBoolDefault(QStringLiteral("enabled"), missing), false);
        QCOMPARE(QVL_UserDefaults::readIntegerDefault(QStringLiteral("count"), missing), 0);
        QVERIFY(!QVL_UserDefaults::defaultExists(QStringLiteral("name"), missing));
    }
}

// With one argument the lookup is for a property of the application itself; with two, the first is
// a settings file and the second a key in it. An absent key gives an invalid value in both forms.
void TestUserDefaults::plistValues() {
    QCOMPARE(QVL_UserDefaults::plistValue(QStringLiteral("CFBundleName")).toString(),
             QStringLiteral("talvenna-sip-monitor"));
    QCOMPARE(QVL_UserDefaults::plistValueFromMain(QStringLiteral("CFBundleDisplayName")).toString(),
             QStringLiteral("Talvenna SIP Monitor"));
    QCOMPARE(QVL_UserDefaults::plistValueFromMain(QStringLiteral("CFBundleIdentifier")).toString(),
             QStringLiteral("org.talvenna.SIPMonitor"));
    // The version isn't fixed in the lookup: it is the application version that main() sets, so
    // the two strings have to change together.
    QCOMPARE(QVL_UserDefaults::plistValue(QStringLiteral("CFBundleVersion")).toString(),
             QStringLiteral("9.8.7"));
    QVERIFY(!QVL_UserDefaults::plistValue(QStringLiteral("NoSuchKey")).isValid());

    const QString file = m_config->filePath(QStringLiteral("values.conf"));
    writeFile(file, "[General]\nCFBundleName=Other\nformats=a, b\n");
    QCOMPARE(QVL_UserDefaults::plistValue(file, QStringLiteral("CFBundleName")).toString(),
             QStringLiteral("Other"));
    QCOMPARE(QVL_UserDefaults::plistValue(file, QStringLiteral("formats")).toStringList(),
             (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    QVERIFY(!QVL_UserDefaults::plistValue(file, QStringLiteral("missing")).isValid());

    // An unusable file is reported, and each of the three failures needs its own announced
    // warning: a file that isn't there, one that can't be parsed and a folder given as a file. The
    // first pattern also requires the file's name in the message.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^plistValue error: .*nowhere.conf")));
    QVERIFY(
        !QVL_UserDefaults::plistValue(m_config->filePath(QStringLiteral("nowhere.conf")), QStringLiteral("a"))
             .isValid());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^plistValue error: .+")));
    QVERIFY(!QVL_UserDefaults::plistValue(fixtures + QStringLiteral("random-bytes.conf"), QStringLiteral("a"))
                 .isValid());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^plistValue error: .+")));
    QVERIFY(!QVL_UserDefaults::plistValue(m_config->path(), QStringLiteral("a")).isValid());
}

// The rows follow the order of sources: TZ first, then the timezone file, then the target of the
// localtime link, and "US" when none of them leads to a country. An empty column means that the
// source is left unset or is not created.
void TestUserDefaults::userCountryCode_data() {
    QTest::addColumn<QByteArray>("tz");
    QTest::addColumn<QByteArray>("timezoneFile");
    QTest::addColumn<QString>("localtimeTarget");
    QTest::addColumn<QString>("expected");
    QTest::newRow("TZ") << QByteArray("Europe/Berlin") << QByteArray() << QString() << "DE";
    QTest::newRow("TZ with colon") << QByteArray(":Europe/Berlin") << QByteArray() << QString() << "DE";
    QTest::newRow("TZ as a path") << QByteArray("/usr/share/zoneinfo/Asia/Tokyo") << QByteArray() << QString()
                                  << "JP";
    // This text is a rule with offsets and not a zone name, so it leads to no table entry and the
    // next source decides.
    QTest::newRow("TZ as a rule falls to the file")
        << QByteArray("CET-1CEST") << QByteArray("Asia/Tokyo\n") << QString() << "JP";
    QTest::newRow("timezone file") << QByteArray() << QByteArray("Europe/Zurich\n") << QString() << "CH";
    // This zone is missing from zone.tab and listed in zone1970.tab with the countries SE and FI.
    // The first country of such a list is the one taken.
    QTest::newRow("only zone1970.tab lists it")
        << QByteArray() << QByteArray("Europe/Only1970\n") << QString() << "SE";
    QTest::newRow("backward link") << QByteArray() << QByteArray("US/Eastern\n") << QString() << "US";
    // The US/Eastern row expects "US", which is also the fallback, so it would pass even if links
    // weren't followed. "Japan" leads through a link to Asia/Tokyo, and "JP" can only come from
    // following it.
    QTest::newRow("backward link abroad") << QByteArray() << QByteArray("Japan\n") << QString() << "JP";
    QTest::newRow("localtime link") << QByteArray() << QByteArray() << QStringLiteral("Europe/Berlin")
                                    << "DE";
    QTest::newRow("UTC has no country")
        << QByteArray() << QByteArray("Etc/UTC\n") << QStringLiteral("Etc/UTC") << "US";
    QTest::newRow("escape attempt") << QByteArray() << QByteArray("../../etc/passwd\n") << QString() << "US";
    QTest::newRow("nothing") << QByteArray() << QByteArray() << QString() << "US";
}

void TestUserDefaults::userCountryCode() {
    QFETCH(QByteArray, tz);
    QFETCH(QByteArray, timezoneFile);
    QFETCH(QString, localtimeTarget);
    QFETCH(QString, expected);

    const QString zoneinfo = m_config->filePath(QStringLiteral("zoneinfo"));
    // The tables imitate the tab-separated layout of the system's zone files: country,
    // coordinates, zone name and an optional remark. A comment line and one row with a remark are
    // included so that the parser has to cope with both.
    writeFile(
        zoneinfo + QStringLiteral("/zone.tab"),
        "# comment\nDE\t+5230+01322\tEurope/Berlin\nJP\t+353916+1394441\tAsia/Tokyo\n"
        "CH\t+4723+00832\tEurope/Zurich\nUS\t+404251-0740023\tAmerica/New_York\tEastern (most areas)\n");
    writeFile(zoneinfo + QStringLiteral("/zone1970.tab"),
              "DE,DK,NO,SE,SJ\t+5230+01322\tEurope/Berlin\nSE,FI\t+0000+00000\tEurope/Only1970\n");
    // The zone files hold just a few placeholder bytes. They have to exist so that names and links
    // resolve to real paths.
    for (const char *zone : {"Europe/Berlin", "Asia/Tokyo", "Europe/Zurich", "America/New_York", "Etc/UTC"})
        writeFile(zoneinfo + QLatin1Char('/') + QLatin1String(zone), "TZif");
    QDir().mkpath(zoneinfo + QStringLiteral("/US"));
    // A relative link target is resolved from the folder of the link, hence the step up from US/.
    // The Japan link sits at the top of the tree and needs none.
    QVERIFY(QFile::link(QStringLiteral("../America/New_York"), zoneinfo + QStringLiteral("/US/Eastern")));
    QVERIFY(QFile::link(QStringLiteral("Asia/Tokyo"), zoneinfo + QStringLiteral("/Japan")));

    QVL_UserDefaults::TimeZoneSources sources;
    sources.zoneinfoFolder = zoneinfo;
    sources.timezoneFile = m_config->filePath(QStringLiteral("timezone"));
    sources.localtimeLink = m_config->filePath(QStringLiteral("localtime"));
    if (!timezoneFile.isEmpty())
        writeFile(sources.timezoneFile, timezoneFile);
    if (!localtimeTarget.isEmpty())
        QVERIFY(QFile::link(zoneinfo + QLatin1Char('/') + localtimeTarget, sources.localtimeLink));
    // Replaces the system's own files with the ones made above, so the outcome doesn't depend on
    // the machine's time zone.
    QVL_UserDefaults::setTimeZoneSources(sources);

    const QByteArray savedTz = qgetenv("TZ");
    // The flag is needed because qgetenv() gives an empty array both for an unset variable and for
    // an empty one, and the two are restored differently.
    const bool hadTz = qEnvironmentVariableIsSet("TZ");
    if (tz.isEmpty())
        qunsetenv("TZ");
    else
        qputenv("TZ", tz);
    const QString country = QVL_UserDefaults::userCountryCode();
    // TZ and the sources are put back before the comparison, because a failing QCOMPARE returns at
    // once and would leave the changed state to the tests that follow.
    if (hadTz)
        qputenv("TZ", savedTz);
    else
        qunsetenv("TZ");
    QVL_UserDefaults::setTimeZoneSources({});
    QCOMPARE(country, expected);
}

// Without a stored value the result is an empty optional. A tilde is expanded only at the start of
// the path: "~/Logs" takes the current user's home, "~root/x" takes root's home, expected at
// /root, and a tilde further in or an unknown user leaves the text unchanged.
void TestUserDefaults::lastDirectory() {
    QVERIFY(!QVL_UserDefaults::lastDirectory().has_value());
    QVL_UserDefaults::writeDefault(QStringLiteral("~/Logs"), QStringLiteral("NSNavLastRootDirectory"));
    QCOMPARE(QVL_UserDefaults::lastDirectory(),
             std::optional<QString>(QDir::homePath() + QStringLiteral("/Logs")));
    QVL_UserDefaults::writeDefault(QStringLiteral("~"), QStringLiteral("NSNavLastRootDirectory"));
    QCOMPARE(QVL_UserDefaults::lastDirectory(), std::optional<QString>(QDir::homePath()));
    QVL_UserDefaults::writeDefault(QStringLiteral("/var/tmp/~x"), QStringLiteral("NSNavLastRootDirectory"));
    QCOMPARE(QVL_UserDefaults::lastDirectory(), std::optional<QString>(QStringLiteral("/var/tmp/~x")));
    QVL_UserDefaults::writeDefault(QStringLiteral("~root/x"), QStringLiteral("NSNavLastRootDirectory"));
    QCOMPARE(QVL_UserDefaults::lastDirectory(), std::optional<QString>(QStringLiteral("/root/x")));
    QVL_UserDefaults::writeDefault(QStringLiteral("~no-such-user-here/x"),
                                   QStringLiteral("NSNavLastRootDirectory"));
    QCOMPARE(QVL_UserDefaults::lastDirectory(),
             std::optional<QString>(QStringLiteral("~no-such-user-here/x")));
}

void TestUserDefaults::touchBundleDate() {
    const QString program = QCoreApplication::applicationFilePath();
    const QDateTime before = QFileInfo(program).lastModified();
    QVERIFY(QFile(program).setFileTime(before.addSecs(-3600), QFileDevice::FileModificationTime) ||
            QFileInfo(program).isWritable());
    QVL_UserDefaults::touchBundleDate();
    // QFileInfo caches what it has read, so a new one is made to see the current time stamp. The
    // file is the running test program itself, and the margin of 60 seconds absorbs slow machines
    // and coarse file times.
    QVERIFY(QFileInfo(program).lastModified() >= QDateTime::currentDateTime().addSecs(-60));
}

// One thread keeps replacing a long value while this one reads it. Each value is 4096 copies of
// one letter, so a read that caught a half-finished write would match neither string and be
// counted as torn.
void TestUserDefaults::concurrentReadSeesOldOrNewValue() {
    const QString key = QStringLiteral("deviceName");
    const QString first = QString(4096, QLatin1Char('a'));
    const QString second = QString(4096, QLatin1Char('b'));
    // Written before the thread starts, so the first read already finds one of the two valid
    // values.
    QVL_UserDefaults::writeDefault(first, key);

    std::atomic<bool> done{false};
    std::thread writer([&] {
        // Even steps write the second string and odd ones the first. The last step is 299, which
        // is odd, so the first string is what must remain at the end.
        for (int i = 0; i < 300; ++i)
            QVL_UserDefaults::writeDefault(i % 2 ? first : second, key);
        done = true;
    });
    int reads = 0;
    int torn = 0;
    while (!done) {
        const QString value = QVL_UserDefaults::readDefault(key).toString();
        // Bad reads are counted and not asserted here. A failing QCOMPARE would return from the
        // function with the thread still joinable, and destroying such a std::thread ends the
        // program.
        if (value != first && value != second)
            ++torn;
        ++reads;
    }
    // The thread uses locals of this function by reference, so it must finish before they go out
    // of scope and before the final value is compared.
    writer.join();
    QCOMPARE(torn, 0);
    QVERIFY(reads > 0);
    QCOMPARE(QVL_UserDefaults::readDefault(key).toString(), first);
}

int main(int argc, char **argv) {
    // The application object comes first because the tests ask it for the program's path, and it
    // has to outlive the test object. The value returned from main() is the number of failed
    // tests, so zero means success.
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral("9.8.7"));
    TestUserDefaults test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_userdefaults.moc"
