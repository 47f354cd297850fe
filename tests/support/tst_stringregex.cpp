/*
 * Checks the regular expression functions against the POSIX error codes of regex.h. One pair of
 * tests covers a single search with its groups, ranges and error output; the others cover
 * failures, repeated matching and matches of the whole text. Output arguments are filled with
 * marker values before a call, so the tests can tell a written result from one left alone. Each
 * table row is also run through related functions, which must agree with the main one.
 */
#include "QVL_StringRegex.h"

#include <QTest>

#include <regex.h>

using namespace QVL_NSStringAdditions;

using Ranges = QList<QVL_TextRange>;
// Lets QVariant carry the list, which addColumn, newRow and QFETCH rely on.
Q_DECLARE_METATYPE(Ranges)

class TestStringRegex final : public QObject {
    Q_OBJECT

private slots:
    void firstMatch_data();
    void firstMatch();
    void failures_data();
    void failures();
    void allMatches_data();
    void allMatches();
    void wholeMatches_data();
    void wholeMatches();
};

void TestStringRegex::firstMatch_data() {
    QTest::addColumn<QString>("receiver");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<qint64>("count");
    QTest::addColumn<QStringList>("groups");
    QTest::addColumn<Ranges>("ranges");
    // The whole match comes first, then the groups. Ranges are start and length: "user " takes 5
    // units, so the match starts at 5 with length 5 + 1 + 11 = 17, and the second group starts at
    // 5 + 5 + 1 = 11.
    QTest::newRow("groups") << "user alice@example.org"
                            << "([a-z]+)@([a-z.]+)" << qint64(2)
                            << QStringList{"alice@example.org", "alice", "example.org"}
                            << Ranges{{5, 17}, {5, 5}, {11, 11}};
    QTest::newRow("count 0: whole match only")
        << "x=42"
        << "([0-9]+)" << qint64(0) << QStringList{"42"} << Ranges{{2, 2}};
    // The count is an upper limit: one group gives two entries, not a hundred.
    QTest::newRow("count beyond the groups")
        << "x=42"
        << "([0-9]+)" << qint64(100) << QStringList{"42", "42"} << Ranges{{2, 2}, {2, 2}};
    // Group 1 takes no part in the match, so the list ends before it, and group 2 is left out
    // although it matched "b".
    QTest::newRow("stops at the first unset group")
        << "b"
        << "(a)?(b)" << qint64(2) << QStringList{"b"} << Ranges{{0, 1}};
    // Six UTF-16 units precede the digits, but nine UTF-8 bytes: the accented letter takes two and
    // the euro sign three. A byte offset would give 9.
    QTest::newRow("positions count UTF-16 units, not bytes")
        << QString("caf\u00e9 \u20ac12") << "[0-9]+" << qint64(0) << QStringList{"12"} << Ranges{{6, 2}};
    // The character before "x" is one code point but two UTF-16 units, hence position 2.
    QTest::newRow("match after a surrogate pair")
        << QString::fromUcs4(U"\U0001F600x") << "x" << qint64(0) << QStringList{"x"} << Ranges{{2, 1}};
    // The letter is two bytes in UTF-8; a dot that took a single byte could not satisfy both
    // anchors.
    QTest::newRow("dot takes one whole character")
        << QString("\u00e9") << "^.$" << qint64(0) << QStringList{QString("\u00e9")} << Ranges{{0, 1}};
    QTest::newRow("count -1 gives the receiver") << "abc"
                                                 << "b" << qint64(-1) << QStringList{"abc"} << Ranges{};
    // Still a success: the error code becomes 0 and the ranges are emptied, though no text is
    // returned.
    QTest::newRow("count -2 gives nothing") << "abc"
                                            << "b" << qint64(-2) << QStringList{} << Ranges{};
    QTest::newRow("empty match") << "abc"
                                 << "x*" << qint64(0) << QStringList{""} << Ranges{{0, 0}};
    // Long but linear to compile: required copies and alternatives that always take a character.
    QTest::newRow("many required copies") << QString(1500, 'a') << "a{1500}" << qint64(0)
                                          << QStringList{QString(1500, 'a')} << Ranges{{0, 1500}};
    // The search cannot succeed before index 4, because the end anchor must follow the digits
    // directly. The plus sign and ten digits give length 11.
    QTest::newRow("optional digits of a phone number")
        << "tel +4930123456"
        << "\\+?[0-9]{0,15}$" << qint64(0) << QStringList{"+4930123456"} << Ranges{{4, 11}};
}

void TestStringRegex::firstMatch() {
    QFETCH(QString, receiver);
    QFETCH(QString, pattern);
    QFETCH(qint64, count);
    QFETCH(QStringList, groups);
    QFETCH(Ranges, ranges);
    // Marker values: a successful call must replace the old range and reset the error code to 0.
    Ranges found{{99, 99}};
    QVL_RegexError error{"old", 1, "old"};
    QCOMPARE(_substringsMatchingRegularExpression(receiver, pattern, count, 0, &found, &error), groups);
    QCOMPARE(error.code, 0);
    // With count -1 the receiver is returned as it is, and the ranges are left unchecked.
    if (count != -1)
        QCOMPARE(found, ranges);
    QCOMPARE(grep(receiver, pattern, 0), true);
    // Without outputs the answer is the same.
    QCOMPARE(_substringsMatchingRegularExpression(receiver, pattern, count, 0, nullptr, nullptr), groups);
}

void TestStringRegex::failures_data() {
    QTest::addColumn<QString>("receiver");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<int>("options");
    QTest::addColumn<int>("code");
    QTest::newRow("no match") << "abc"
                              << "x" << 0 << int(REG_NOMATCH);
    QTest::newRow("case matters") << "ABC"
                                  << "abc" << 0 << int(REG_NOMATCH);
    QTest::newRow("unbalanced parenthesis") << "abc"
                                            << "(a" << 0 << int(REG_EPAREN);
    QTest::newRow("bad bracket") << "abc"
                                 << "[a" << 0 << int(REG_EBRACK);
    QTest::newRow("stacked repetitions") << "aaa"
                                         << "a++" << 0 << int(REG_BADRPT);
    QTest::newRow("stacked intervals") << "aaa"
                                       << "a{2}{3}" << 0 << int(REG_BADRPT);
    // The nested counts multiply: 100 * 100 * 100 is a million copies from a very short pattern.
    QTest::newRow("repetitions too large") << "aaa"
                                           << "((a{100}){100}){100}" << 0 << int(REG_ESPACE);
    // Parts that can match nothing cost memory by the square of their copies.
    QTest::newRow("many optional copies") << "aaa"
                                          << "77{59,017951}" << 0 << int(REG_ESPACE);
    QTest::newRow("many optional copies, no lower bound") << "aaa"
                                                          << ".{,17759}" << 0 << int(REG_ESPACE);
    // The group matches nothing, so even the 81 required copies count as parts that can be empty.
    QTest::newRow("many copies of an empty group") << "aaa"
                                                   << "(){81,8080}" << 0 << int(REG_ESPACE);
    // Group 1 may match empty text, and then each of the 600 back-references to it is empty too.
    QTest::newRow("many copies of a back-reference") << "aaa"
                                                     << "(a?)(\\1){600}" << 0 << int(REG_ESPACE);
    // The euro sign is three bytes in UTF-8, so 200 copies already hold 600 bytes of optional
    // text.
    QTest::newRow("many copies of a character of several bytes")
        << "aaa" << QString::fromUtf8("(\u20ac?){200}") << 0 << int(REG_ESPACE);
    QTest::newRow("many optional groups") << "aaa"
                                          << "(a?){2000}" << 0 << int(REG_ESPACE);
    QTest::newRow("many groups with an empty alternative") << "aaa"
                                                           << "(|a){1000}" << 0 << int(REG_ESPACE);
    // An anchor takes no character, so this alternative can be empty just like the one in the row
    // above.
    QTest::newRow("many anchors") << "aaa"
                                  << "($|a){1000}" << 0 << int(REG_ESPACE);
    QTest::newRow("many word boundaries") << "aaa"
                                          << "(\\b){1000}" << 0 << int(REG_ESPACE);
    // One arg() call fills both places marked %1, giving 150 optional parts in each branch and 300
    // in all.
    QTest::newRow("optional parts spread over branches")
        << "aaa" << QString("(%1|%1)").arg(QString("a?").repeated(150)) << 0 << int(REG_ESPACE);
}

void TestStringRegex::failures() {
    QFETCH(QString, receiver);
    QFETCH(QString, pattern);
    QFETCH(int, options);
    QFETCH(int, code);
    // On failure the ranges must keep this value, unlike on success, where they are replaced.
    Ranges untouched{{7, 7}};
    QVL_RegexError error;
    QCOMPARE(_substringsMatchingRegularExpression(receiver, pattern, 3, options, &untouched, &error),
             QStringList());
    QCOMPARE(error.domain, QString("QVL_NSStringAdditions"));
    QCOMPARE(error.code, code);
    QVERIFY(!error.description.isEmpty());
    // The limit is checked in UTF-8 bytes, not in QString units.
    QVERIFY(error.description.toUtf8().size() <= 255);
    QCOMPARE(untouched, (Ranges{{7, 7}}));
    // grep gives false both for a text without a match and for a pattern that does not compile;
    // only the error output tells them apart.
    QVERIFY(!grep(receiver, pattern, options));
    QCOMPARE(substringsMatchingRegularExpression(receiver, pattern), QStringList());
}

void TestStringRegex::allMatches_data() {
    QTest::addColumn<QString>("receiver");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QStringList>("matches");
    QTest::newRow("every number") << "a1b22c333"
                                  << "[0-9]+" << QStringList{"1", "22", "333"};
    // The caret matches after each line feed, but the "ab" in "xab" is not at a line start.
    QTest::newRow("anchored at every line start") << "ab\nxab\nab"
                                                  << "^ab" << QStringList{"ab", "ab"};
    // An empty match is found at 0 and at 1, but none at the end of the text. After an empty match
    // the search has to step forward, or it would find the same place for ever.
    QTest::newRow("empty matches move on") << "ab"
                                           << "x*" << QStringList{"", ""};
    QTest::newRow("none") << "abc"
                          << "z" << QStringList{};
    QTest::newRow("after non-ASCII text")
        << QString("\u00e9\u00e9 1 \u20ac 2") << "[0-9]" << QStringList{"1", "2"};
    // The pattern could match empty text, yet the end of the text yields no match, and here the
    // start is the end.
    QTest::newRow("empty receiver") << ""
                                    << "a*" << QStringList{};
    QTest::newRow("case-insensitive option is not used") << "aA"
                                                         << "a" << QStringList{"a"};
}

void TestStringRegex::allMatches() {
    QFETCH(QString, receiver);
    QFETCH(QString, pattern);
    QFETCH(QStringList, matches);
    QCOMPARE(substringsMatchingRegularExpression(receiver, pattern), matches);
    // Uses a fixed pattern on each receiver, so REG_ICASE is tested apart from the row's own
    // pattern.
    QCOMPARE(grep(receiver, "A", REG_ICASE), receiver.contains('a', Qt::CaseInsensitive));
}

void TestStringRegex::wholeMatches_data() {
    QTest::addColumn<QString>("receiver");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<bool>("email");
    QTest::newRow("address") << "first.last+tag@example.co.uk"
                             << "[a-z.+]+@.*" << true << true;
    QTest::newRow("match must be whole") << "xabcx"
                                         << "abc" << false << false;
    // The line feed belongs to the text, so a match that stops before it is not whole.
    QTest::newRow("line feed after an address") << "a@b.cd\n"
                                                << "a@b\\.cd" << false << false;
    // The two columns are independent: the row's pattern accepts the text, while the address check
    // refuses a top level of five letters.
    QTest::newRow("five-letter top level") << "a@b.abcde"
                                           << ".*" << true << false;
    QTest::newRow("no at") << "example.org"
                           << "[^@]*" << true << false;
    // A pattern that does not compile gives plain false, the same answer as a mismatch.
    QTest::newRow("invalid pattern") << "abc"
                                     << "(" << false << false;
}

void TestStringRegex::wholeMatches() {
    QFETCH(QString, receiver);
    QFETCH(QString, pattern);
    QFETCH(bool, valid);
    QFETCH(bool, email);
    QCOMPARE(validateWithRegEx(receiver, pattern), valid);
    QCOMPARE(isValidEmailAddress(receiver), email);
}

QTEST_GUILESS_MAIN(TestStringRegex)
#include "tst_stringregex.moc"
