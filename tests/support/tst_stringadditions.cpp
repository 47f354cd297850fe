/*
 * Checks string helpers that take a receiver and return a result, with no state carried between
 * the tests. Most tests are table-driven: a _data slot declares the columns and rows, and the slot
 * of the same name fetches them and makes one or two comparisons per row. The rows concentrate on
 * the borders where a change would go unnoticed, such as empty arguments, case rules that differ
 * between neighbouring helpers, whitespace, and characters whose lower case has another length.
 */
#include "QVL_NSStringAdditions.h"

#include <QTest>

using namespace QVL_NSStringAdditions;

class TestStringAdditions final : public QObject {
    Q_OBJECT

private slots:
    void blankness();
    void charactersPerUnit();
    void cleanWalk_data();
    void cleanWalk();
    void cleanStaysLinearOnLongWhitespace();
    void paragraphsSplit_data();
    void paragraphsSplit();
    void casePrefix_data();
    void casePrefix();
    void contains_data();
    void contains();
    void delimiters_data();
    void delimiters();
    void trims_data();
    void trims();
    void deprefix_data();
    void deprefix();
    void desuffixing_data();
    void desuffixing();
};

void TestStringAdditions::blankness() {
    QVERIFY(isBlankString(std::optional<QString>()));
    QVERIFY(isBlankString(std::optional<QString>(QString())));
    QVERIFY(isBlankString(QString()));
    QVERIFY(isBlankString(QStringLiteral("")));
    // Blank means null or empty, not whitespace: one space already makes a string not blank.
    QVERIFY(!isBlankString(QStringLiteral(" ")));
    QVERIFY(!isBlankString(std::optional<QString>(QStringLiteral("\n"))));
}

void TestStringAdditions::charactersPerUnit() {
    QCOMPARE(characters(QString()), QStringList());
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    QCOMPARE(characters(QStringLiteral("a #")), (QStringList{"a", " ", "#"}));
    // One entry per UTF-16 unit: a character outside the BMP gives its two surrogates.
    const QString clef = QString::fromUcs4(U"\U0001D11E");
    // U+1D11E is stored as the two units D834 and DD1E, so the list has two entries, neither a
    // full character by itself.
    QCOMPARE(characters(clef), (QStringList{QString(clef.at(0)), QString(clef.at(1))}));
}

// The expected values describe a walk that collects runs of allowed units. Before looking for a
// run it skips whitespace, and where no run starts it drops one unit and tries again. Whether an
// allowed space survives therefore depends on where it stands.
void TestStringAdditions::cleanWalk_data() {
    QTest::addColumn<QString>("receiver");
    QTest::addColumn<QString>("allowed");
    QTest::addColumn<QString>("expected");

    const QString digits = QStringLiteral("1234567890");
    QTest::newRow("punctuated number") << "(555) 123-4567" << digits << "5551234567";
    QTest::newRow("international number") << "+1 (555) 123-4567" << digits << "15551234567";
    QTest::newRow("no allowed character") << "abc" << digits << "";
    // The run starts at 1 and the space is allowed, so the run goes on through it to 2.
    QTest::newRow("allowed space inside a run") << "1 2"
                                                << "12 "
                                                << "1 2";
    // At x no run starts and it is dropped; the space after it is then skipped as leading
    // whitespace although it is allowed, and the run is just 1.
    QTest::newRow("allowed space after a dropped unit") << "x 1"
                                                        << "12 "
                                                        << "1";
    QTest::newRow("leading whitespace is skipped") << " \t\n1 2"
                                                   << "12 "
                                                   << "1 2";
    // Nothing is trimmed at the end: the run began at 1, so the allowed spaces after 2 belong to
    // it.
    QTest::newRow("trailing whitespace run") << "12   "
                                             << "12 "
                                             << "12   ";
    QTest::newRow("whitespace not allowed") << "1 2\t3\n4" << digits << "1234";
    QTest::newRow("only whitespace") << "   " << digits << "";
    // U+2028 is in the allowed set here, so it stays within the run from 1 to 2.
    QTest::newRow("line separator is skipped") << QString("1\u20282") << "12\u2028" << QString("1\u20282");
    QTest::newRow("empty allowed set") << "123"
                                       << ""
                                       << "";
}

void TestStringAdditions::cleanWalk() {
    QFETCH(QString, receiver);
    QFETCH(QString, allowed);
    QFETCH(QString, expected);
    QCOMPARE(clean(receiver, allowed), expected);
}

void TestStringAdditions::cleanStaysLinearOnLongWhitespace() {
    // A scanner that goes back before the skipped whitespace after every failure would walk this
    // quadratically; the result must still be the digits, and quickly enough to finish at all.
    const QString text = QString(200000, QLatin1Char(' ')) + QStringLiteral("x") +
                         QString(200000, QLatin1Char(' ')) + QStringLiteral("7");
    // The first block of spaces is skipped before x, the second before 7, so a forward walk passes
    // each unit once.
    QCOMPARE(clean(text, QStringLiteral("1234567890")), QStringLiteral("7"));
    QCOMPARE(clean(QString(), QStringLiteral("1")), QString());
    // QCOMPARE treats a null and an empty QString as equal, so null in, null out needs its own
    // check.
    QVERIFY(clean(QString(), QStringLiteral("1")).isNull());
}

void TestStringAdditions::paragraphsSplit_data() {
    QTest::addColumn<QString>("receiver");
    QTest::addColumn<QStringList>("expected");

    // CR and LF each count as a break, so the pair encloses an empty piece. A caller that splits a
    // SIP packet gets one between its lines.
    QTest::newRow("CR LF gives an empty piece")
        << "INVITE x\r\nFrom: y" << QStringList{"INVITE x", "", "From: y"};
    QTest::newRow("trailing break") << "a\n" << QStringList{"a", ""};
    // Empty text gives one empty piece, not an empty list.
    QTest::newRow("empty text") << "" << QStringList{""};
    // The literal is cut in pieces because a hex escape takes in all hex digits after it: \x0b
    // followed directly by c would be read as one number.
    QTest::newRow("every break character") << QString("a\nb\x0b"
                                                      "c\x0c"
                                                      "d\re\u0085f\u2028g\u2029h")
                                           << QStringList{"a", "b", "c", "d", "e", "f", "g", "h"};
    QTest::newRow("nothing trimmed") << "  a \n b " << QStringList{"  a ", " b "};
    QTest::newRow("tab is no break") << "a\tb" << QStringList{"a\tb"};
}

void TestStringAdditions::paragraphsSplit() {
    QFETCH(QString, receiver);
    QFETCH(QStringList, expected);
    QCOMPARE(paragraphs(receiver), expected);
}

void TestStringAdditions::casePrefix_data() {
    QTest::addColumn<QString>("receiver");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<bool>("expected");

    QTest::newRow("lower prefix") << "UDP packet"
                                  << "udp" << true;
    QTest::newRow("upper prefix") << "From: a"
                                  << "FROM:" << true;
    // An empty prefix counts as absent, unlike in QString::startsWith, which answers true.
    QTest::newRow("empty prefix") << "From: a"
                                  << "" << false;
    QTest::newRow("empty receiver") << ""
                                    << "a" << false;
    QTest::newRow("longer than receiver") << "ud"
                                          << "udp" << false;
    QTest::newRow("not at start") << "x udp"
                                  << "udp" << false;
    // U+0130 lowercases to two units, so lengths before and after lowercasing can differ; here the
    // prefix is longer than the receiver either way.
    QTest::newRow("ASCII receiver shorter than a wider prefix") << "ab" << QString("ab\u0130") << false;
    // The Kelvin sign U+212A is not ASCII but its lower case is the plain k, so a shortcut that
    // folds only ASCII letters would miss it.
    QTest::newRow("Kelvin sign lowercases to k") << QString("\u212Aey") << "key" << true;
    // The single U+0130 becomes i plus the combining dot U+0307, which are the two units of the
    // prefix. A comparison unit by unit would set the dot against x and fail.
    QTest::newRow("full mapping") << QString("\u0130x") << QString("i\u0307") << true;
}

void TestStringAdditions::casePrefix() {
    QFETCH(QString, receiver);
    QFETCH(QString, prefix);
    QFETCH(bool, expected);
    QCOMPARE(hasCaseInsensitivePrefix(receiver, prefix), expected);
}

void TestStringAdditions::contains_data() {
    QTest::addColumn<QString>("receiver");
    QTest::addColumn<QString>("string");
    QTest::addColumn<bool>("consideringCase");
    QTest::addColumn<bool>("expected");

    QTest::newRow("ignoring case") << "sip/2.0"
                                   << "SIP/2" << false << true;
    QTest::newRow("considering case") << "sip/2.0"
                                      << "SIP/2" << true << false;
    QTest::newRow("exact case") << "SIP/2.0"
                                << "SIP/2" << true << true;
    // Searching for nothing is answered with false, where QString::contains would say true.
    QTest::newRow("empty string ignoring case") << "abc"
                                                << "" << false << false;
    QTest::newRow("empty string considering case") << "abc"
                                                   << "" << true << false;
    QTest::newRow("both empty") << ""
                                << "" << false << false;
    QTest::newRow("long text ignoring case") << QString(300, QLatin1Char('x')) + "sip/2.0"
                                             << "SIP/2" << false << true;
    QTest::newRow("long text considering case") << QString(300, QLatin1Char('x')) + "sip/2.0"
                                                << "SIP/2" << true << false;
    QTest::newRow("line feeds and request") << "x\n\ninvite sip:"
                                            << "\n\nINVITE" << false << true;
}

void TestStringAdditions::contains() {
    QFETCH(QString, receiver);
    QFETCH(QString, string);
    QFETCH(bool, consideringCase);
    QFETCH(bool, expected);
    QCOMPARE(containsString(receiver, string, consideringCase), expected);
}

void TestStringAdditions::delimiters_data() {
    QTest::addColumn<QString>("receiver");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("expected");

    // The piece starts right after the opening delimiter and ends before the closing one: after
    // sip: comes 1234, then @.
    QTest::newRow("user part") << "<sip:1234@host>"
                               << "sip:"
                               << "@"
                               << "1234";
    // With no closing delimiter the piece runs to the end of the receiver.
    QTest::newRow("no closing delimiter") << "<sip:host>"
                                          << "sip:"
                                          << "@"
                                          << "host>";
    // With no opening delimiter the whole receiver comes back unchanged, not an empty string.
    QTest::newRow("no opening delimiter") << "<tel:1234>"
                                          << "sip:"
                                          << "@"
                                          << "<tel:1234>";
    QTest::newRow("opening is case-sensitive") << "<SIP:1@h>"
                                               << "sip:"
                                               << "@"
                                               << "<SIP:1@h>";
    // The same mark serves as both delimiters, so the search for the closing one has to begin
    // after the opening one; otherwise it would find the same quote again.
    QTest::newRow("quoted name") << "\"Alice\" <sip:1@h>"
                                 << "\""
                                 << "\""
                                 << "Alice";
    QTest::newRow("empty quotes") << "\"\" <sip:1@h>"
                                  << "\""
                                  << "\""
                                  << "";
    QTest::newRow("one quote") << "a\"b"
                               << "\""
                               << "\""
                               << "b";
    // The @ at the start lies before the opening delimiter and does not count, so the piece runs
    // to the end.
    QTest::newRow("closing only before opening") << "@x sip:1"
                                                 << "sip:"
                                                 << "@"
                                                 << "1";
    QTest::newRow("empty opening is never found") << "abc"
                                                  << ""
                                                  << "c"
                                                  << "abc";
    // An empty delimiter counts as missing: as the opening one it returns the whole receiver, as
    // the closing one it lets the piece run on.
    QTest::newRow("empty closing is never found") << "abc"
                                                  << "a"
                                                  << ""
                                                  << "bc";
    QTest::newRow("delimiter at the end") << "abc"
                                          << "c"
                                          << "x"
                                          << "";
}

void TestStringAdditions::delimiters() {
    QFETCH(QString, receiver);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, expected);
    QCOMPARE(substringFromDelim(receiver, from, to), expected);
}

void TestStringAdditions::trims_data() {
    QTest::addColumn<QString>("receiver");
    QTest::addColumn<QStringList>("list");
    QTest::addColumn<QString>("fromStart");
    QTest::addColumn<QString>("fromEnd");

    const QStringList space{" "};
    QTest::newRow("leading and trailing spaces") << "   abc " << space << "abc "
                                                 << "   abc";
    QTest::newRow("only spaces") << "   " << space << ""
                                 << "";
    QTest::newRow("tab is not a space") << "\t abc" << space << "\t abc"
                                        << "\t abc";
    QTest::newRow("empty receiver") << "" << space << ""
                                    << "";
    QTest::newRow("case-sensitive entries") << "aAb" << QStringList{"a"} << "Ab"
                                            << "aAb";
    // An entry of two spaces matches nothing even though the text begins with two, so callers have
    // to list single characters.
    QTest::newRow("longer entries never match") << "  x  " << QStringList{"  "} << "  x  "
                                                << "  x  ";
    // The entries work as a set, tried again at each character: from the start three characters go
    // before x stops it, from the end two, leaving x+- and -+-x.
    QTest::newRow("several entries") << "-+-x+-" << QStringList{"-", "+"} << "x+-"
                                     << "-+-x";
}

void TestStringAdditions::trims() {
    QFETCH(QString, receiver);
    QFETCH(QStringList, list);
    QFETCH(QString, fromStart);
    QFETCH(QString, fromEnd);
    QCOMPARE(trimFromStart(receiver, list), fromStart);
    QCOMPARE(trimFromEnd(receiver, list), fromEnd);
}

void TestStringAdditions::deprefix_data() {
    QTest::addColumn<QString>("receiver");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("expected");

    QTest::newRow("dial-out digit") << "95551234"
                                    << "9"
                                    << "5551234";
    QTest::newRow("country code") << "+4930123"
                                  << "+49"
                                  << "30123";
    QTest::newRow("absent prefix") << "5551234"
                                   << "0"
                                   << "5551234";
    QTest::newRow("empty receiver") << ""
                                    << "9"
                                    << "";
    QTest::newRow("empty prefix") << "95551234"
                                  << ""
                                  << "95551234";
    // The match ignores case, in contrast to desuffix below.
    QTest::newRow("ignoring case") << "ABCdef"
                                   << "abc"
                                   << "def";
    QTest::newRow("whole receiver") << "abc"
                                    << "ABC"
                                    << "";
}

void TestStringAdditions::deprefix() {
    QFETCH(QString, receiver);
    QFETCH(QString, prefix);
    QFETCH(QString, expected);
    QCOMPARE(deprefixCaseInsensitive(receiver, prefix), expected);
}

void TestStringAdditions::desuffixing_data() {
    QTest::addColumn<QString>("receiver");
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QString>("expected");

    QTest::newRow("closing parenthesis") << "10.0.1.5)"
                                         << ")"
                                         << "10.0.1.5";
    QTest::newRow("no suffix") << "10.0.1.5"
                               << ")"
                               << "10.0.1.5";
    // A small x does not remove a capital X, so a caller that wants case ignored has to see to it
    // first.
    QTest::newRow("case-sensitive") << "eth0X"
                                    << "x"
                                    << "eth0X";
    QTest::newRow("empty suffix") << "abc"
                                  << ""
                                  << "abc";
    QTest::newRow("empty receiver") << ""
                                    << ")"
                                    << "";
    QTest::newRow("whole receiver") << "abc"
                                    << "abc"
                                    << "";
}

void TestStringAdditions::desuffixing() {
    QFETCH(QString, receiver);
    QFETCH(QString, suffix);
    QFETCH(QString, expected);
    QCOMPARE(desuffix(receiver, suffix), expected);
}

// No application object is created, which suits functions that work on strings alone.
QTEST_APPLESS_MAIN(TestStringAdditions)
#include "tst_stringadditions.moc"
