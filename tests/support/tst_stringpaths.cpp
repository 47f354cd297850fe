/*
 * Checks link resolution, the choice of a free file name and the search for phone numbers in text.
 * The path tests work on real files: they fill a temporary directory, call the function under test
 * and compare the full path it returns. Functions ending in _data build tables, and Qt Test runs
 * the function of the same stem once for each row.
 */
#include "QVL_PhoneNumbers.h"
#include "QVL_StringPaths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace QVL_NSStringAdditions;

class TestStringPaths final : public QObject {
    Q_OBJECT

private slots:
    void init();
    void symbolicLinks();
    void uniquePaths_data();
    void uniquePaths();
    void phoneNumbersInText_data();
    void phoneNumbersInText();

private:
    void touch(const QString &name);
    std::unique_ptr<QTemporaryDir> folder_;
};

// Qt Test calls this before each test function and again before each data row, so files from one
// row cannot take names in the next. Assigning the new pointer destroys the old QTemporaryDir,
// which removes its directory.
void TestStringPaths::init() {
    folder_ = std::make_unique<QTemporaryDir>();
    QVERIFY(folder_->isValid());
}

void TestStringPaths::touch(const QString &name) {
    QFile file(folder_->filePath(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
}

void TestStringPaths::symbolicLinks() {
    // The temporary directory may itself lie behind a link, so the expected targets are built from
    // its canonical path.
    const QString real = QDir(folder_->path()).canonicalPath();
    touch("target.txt");
    QVERIFY(QFile::link(real + "/target.txt", folder_->filePath("link")));
    // The directory must exist, or "sub/../link" could not be followed through the file system.
    QVERIFY(QDir(folder_->path()).mkdir("sub"));
    QCOMPARE(resolveSymlinkPath(folder_->filePath("link")), real + "/target.txt");
    QCOMPARE(resolveSymlinkPath(folder_->filePath("sub/../link")), real + "/target.txt");
    QCOMPARE(resolveAliasOrSymlinkPath(folder_->filePath("link")), real + "/target.txt");
    // Not a link: the path as given.
    QCOMPARE(resolveAliasOrSymlinkPath(folder_->filePath("sub/../target.txt")),
             folder_->filePath("sub/../target.txt"));
    // Nothing there: the path as given.
    QCOMPARE(resolveSymlinkPath(folder_->filePath("missing")), folder_->filePath("missing"));
    QCOMPARE(resolveSymlinkPath(""), QString(""));
}

void TestStringPaths::uniquePaths_data() {
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QString>("asked");
    QTest::addColumn<QString>("expected");
    QTest::newRow("free") << QStringList{} << "report.txt"
                          << "report.txt";
    QTest::newRow("first number") << QStringList{"report.txt"} << "report.txt"
                                  << "report 1.txt";
    QTest::newRow("next free number") << QStringList{"report.txt", "report 1.txt"} << "report.txt"
                                      << "report 2.txt";
    QTest::newRow("no extension") << QStringList{"notes"} << "notes"
                                  << "notes 1";
    QTest::newRow("dot file has no extension") << QStringList{".profile"} << ".profile"
                                               << ".profile 1";
    QTest::newRow("last extension only") << QStringList{"a.tar.gz"} << "a.tar.gz"
                                         << "a.tar 1.gz";
    // The "@" is a marker for uniquePaths: it makes log.txt a link to a target that does not
    // exist. An existence test that follows links would call the name free.
    QTest::newRow("dangling link counts as taken") << QStringList{"@log.txt"} << "log.txt"
                                                   << "log 1.txt";
    // Filling a template with the name and then the number by chained arg() calls would replace
    // the %1 and %2 inside the name itself.
    QTest::newRow("placeholders in the name stay") << QStringList{"log %2%1.txt"} << "log %2%1.txt"
                                                   << "log %2%1 1.txt";
}

void TestStringPaths::uniquePaths() {
    QFETCH(QStringList, existing);
    QFETCH(QString, asked);
    QFETCH(QString, expected);
    // The names must be taken before uniquePath is asked; mid(1) drops the "@" marker.
    for (const QString &name : existing) {
        if (name.startsWith('@'))
            QVERIFY(QFile::link(folder_->filePath("nowhere"), folder_->filePath(name.mid(1))));
        else
            touch(name);
    }
    QCOMPARE(uniquePath(folder_->filePath(asked)), folder_->filePath(expected));
}

void TestStringPaths::phoneNumbersInText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("region");
    QTest::addColumn<QStringList>("numbers");
    // Numbers come back as written and in text order; the one with +1 is found although the region
    // is DE.
    QTest::newRow("international and national") << "Call +1 650-253-0000 or 030 901820 today"
                                                << "DE" << QStringList{"+1 650-253-0000", "030 901820"};
    QTest::newRow("national in the United States") << "office: (650) 253-0000."
                                                   << "US" << QStringList{"(650) 253-0000"};
    QTest::newRow("none") << "no numbers, only 12 words"
                          << "US" << QStringList{};
    QTest::newRow("empty") << ""
                           << "US" << QStringList{};
    QTest::newRow("lower-case region") << "(650) 253-0000"
                                       << "us" << QStringList{"(650) 253-0000"};
}

void TestStringPaths::phoneNumbersInText() {
    QFETCH(QString, text);
    QFETCH(QString, region);
    QFETCH(QStringList, numbers);
    QCOMPARE(phoneNumbers(text, region), numbers);
    // International numbers do not depend on the user's country.
    if (text.contains("+1"))
        QVERIFY(phoneNumbers(text).contains("+1 650-253-0000"));
}

QTEST_GUILESS_MAIN(TestStringPaths)
#include "tst_stringpaths.moc"
