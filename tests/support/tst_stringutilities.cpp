/*
 * Checks the text helpers: access by index, splitting, capitals, replacing, padding, wrapping,
 * number parsing, comparison and logging. Most tests are table driven: a _data function lists
 * inputs with exact results, and its partner fetches a row and calls one or more helpers on it.
 * Where two helpers share a rule, the partner checks one against the other on the same row. Many
 * rows settle edge cases such as empty text, lengths too small to use, numbers out of range and
 * characters of two UTF-16 units.
 */
#include "QVL_StringText.h"

#include <QTest>

using namespace QVL_NSStringAdditions;

using OptionalText = std::optional<QString>;
// The optional keeps "no such element" apart from an element that is an empty string; the macro
// lets QVariant carry it in the tables.
Q_DECLARE_METATYPE(OptionalText)

class TestStringUtilities final : public QObject {
    Q_OBJECT

private slots:
    void indexedAccess_data();
    void indexedAccess();
    void wordsSplit_data();
    void wordsSplit();
    void nameCase_data();
    void nameCase();
    void titleCase_data();
    void titleCase();
    void diacriticsAndReverse_data();
    void diacriticsAndReverse();
    void searchAndReplace_data();
    void searchAndReplace();
    void prefixesAndSuffixes_data();
    void prefixesAndSuffixes();
    void padding_data();
    void padding();
    void asciiAndReplacement();
    void delimiters_data();
    void delimiters();
    void wrapping_data();
    void wrapping();
    void truncationToCount_data();
    void truncationToCount();
    void numberParsing_data();
    void numberParsing();
    void numberOfType_data();
    void numberOfType();
    void ordinals_data();
    void ordinals();
    void classTexts();
    void comparisons();
    void logWritesControlCharactersEscaped();
};

void TestStringUtilities::indexedAccess_data() {
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("receiver");
    QTest::addColumn<quint64>("index");
    QTest::addColumn<OptionalText>("expected");

    // This index asks for the last element instead of a position; the rows call it "all-ones".
    const quint64 all = notFoundIndex;
    QTest::newRow("char 0 of empty") << "char"
                                     << "" << quint64(0) << OptionalText();
    // Even the request for the last character finds nothing in an empty text.
    QTest::newRow("char all-ones of empty") << "char"
                                            << "" << all << OptionalText();
    QTest::newRow("char all-ones gives last") << "char"
                                              << "abc" << all << OptionalText("c");
    QTest::newRow("char 1") << "char"
                            << "abc" << quint64(1) << OptionalText("b");
    QTest::newRow("char beyond end") << "char"
                                     << "abc" << quint64(3) << OptionalText();
    // The comma and the space each end a word, so an empty word lies between them at index 1.
    QTest::newRow("word 1") << "word"
                            << "well-known, isn't it" << quint64(1) << OptionalText("");
    QTest::newRow("word all-ones") << "word"
                                   << "a b c" << all << OptionalText("c");
    QTest::newRow("word beyond end") << "word"
                                     << "a b" << quint64(2) << OptionalText();
    // CR and LF separate one by one: the parts are "a", "" and "b", which puts "b" at index 2.
    QTest::newRow("paragraph 2") << "paragraph"
                                 << "a\r\nb" << quint64(2) << OptionalText("b");
    // Text that ends in a line break has one more, empty paragraph after it.
    QTest::newRow("paragraph all-ones of trailing break") << "paragraph"
                                                          << "a\n"
                                                          << all << OptionalText("");
    // An empty text still has one empty paragraph, whereas it has no character at index 0.
    QTest::newRow("paragraph of empty") << "paragraph"
                                        << "" << quint64(0) << OptionalText("");
}

void TestStringUtilities::indexedAccess() {
    QFETCH(QString, operation);
    QFETCH(QString, receiver);
    QFETCH(quint64, index);
    QFETCH(OptionalText, expected);
    // The last branch takes any other operation name, so a misspelled name in the table would test
    // paragraphs.
    if (operation == QLatin1String("char"))
        QCOMPARE(charAtIndex(receiver, index), expected);
    else if (operation == QLatin1String("word"))
        QCOMPARE(wordAtIndex(receiver, index), expected);
    else
        QCOMPARE(paragraphAtIndex(receiver, index), expected);
}

void TestStringUtilities::wordsSplit_data() {
    QTest::addColumn<QString>("receiver");
    QTest::addColumn<QStringList>("expected");
    // Separators are not merged: ", " leaves an empty word, and the apostrophe cuts "isn't" in
    // two.
    QTest::newRow("hyphen keeps, apostrophe splits")
        << "well-known, isn't it" << QStringList{"well-known", "", "isn", "t", "it"};
    QTest::newRow("comma space") << "a, b" << QStringList{"a", "", "b"};
    QTest::newRow("empty") << "" << QStringList{""};
    // The second word holds a combining mark after the "i"; it counts as part of the word and must
    // not split it.
    QTest::newRow("accented letters and marks stay")
        << QString("caf\u00e9 nai\u0308ve") << QStringList{QString("caf\u00e9"), QString("nai\u0308ve")};
    // The middle letter is a surrogate pair. Neither half is a letter alone, so a test of single
    // UTF-16 units would split the word here.
    QTest::newRow("letter outside the BMP stays whole")
        << QString::fromUcs4(U"x\U0001D400y z") << QStringList{QString::fromUcs4(U"x\U0001D400y"), "z"};
}

void TestStringUtilities::wordsSplit() {
    QFETCH(QString, receiver);
    QFETCH(QStringList, expected);
    QCOMPARE(words(receiver), expected);
    // Empty words are counted too, so an empty text has a count of 1.
    QCOMPARE(wordCount(receiver), expected.size());
    // Characters are counted in UTF-16 units: the row with the letter outside the BMP counts 6 for
    // five visible characters.
    QCOMPARE(characterCount(receiver), receiver.size());
}

void TestStringUtilities::nameCase_data() {
    QTest::addColumn<QString>("receiver");
    QTest::addColumn<QString>("expected");
    QTest::newRow("apostrophe") << "o'brien"
                                << "O'Brien";
    QTest::newRow("hyphen and space") << "jean-luc picard"
                                      << "Jean-Luc Picard";
    // The letter after the prefix gets a capital as well.
    QTest::newRow("Mc") << "mcdonald"
                        << "McDonald";
    // The rule looks at the letters only, so an ordinary word that starts with "mac" is treated
    // like a surname.
    QTest::newRow("Mac") << "macintosh"
                         << "MacIntosh";
    // The other letters are lowered, and particles such as "van" and "der" get a capital like any
    // other word.
    QTest::newRow("all capitals") << "VAN DER BERG"
                                  << "Van Der Berg";
    QTest::newRow("initials") << "j.r.r. tolkien"
                              << "J.R.R. Tolkien";
    QTest::newRow("blank") << ""
                           << "";
}

void TestStringUtilities::nameCase() {
    QFETCH(QString, receiver);
    QFETCH(QString, expected);
    QCOMPARE(nameCaseString(receiver), expected);
}

void TestStringUtilities::titleCase_data() {
    QTest::addColumn<QString>("receiver");
    QTest::addColumn<QString>("expected");
    // "the" keeps its capital as the first word and loses it later on.
    QTest::newRow("small words lowered") << "the war of the worlds"
                                         << "The War of the Worlds";
    // The leading run vanishes and the inner run shrinks to one space, but the space at the end
    // stays.
    QTest::newRow("whitespace runs shortened") << "  a tale   of two cities "
                                               << "A Tale of Two Cities ";
    // Small words are lowered after a space but not after a line feed.
    QTest::newRow("small word after a line break keeps its capital") << "x\nof y"
                                                                     << "X\nOf Y";
    QTest::newRow("one-character word") << "a b"
                                        << "A B";
    // Only the first letter is touched here, unlike nameCaseString, which lowers the rest.
    QTest::newRow("rest of the word unchanged") << "iPHONE sales"
                                                << "IPHONE Sales";
    QTest::newRow("blank") << ""
                           << "";
    QTest::newRow("only whitespace") << "   "
                                     << "";
}

void TestStringUtilities::titleCase() {
    QFETCH(QString, receiver);
    QFETCH(QString, expected);
    QCOMPARE(titleCaseString(receiver), expected);
}

void TestStringUtilities::diacriticsAndReverse_data() {
    QTest::addColumn<QString>("receiver");
    QTest::addColumn<QString>("stripped");
    QTest::addColumn<QString>("reversed");
    QTest::newRow("composed") << QString("caf\u00e9") << "cafe" << QString("\u00e9fac");
    // Reversal goes by code point, not by visible character: "n", mark, "o" becomes "o", mark,
    // "n", so the tilde moves from the "n" to the "o". Stripping removes the mark itself.
    QTest::newRow("decomposed") << QString("n\u0303o") << "no" << QString("o\u0303n");
    // Swapping the two halves of the pair would give invalid UTF-16, so they move as one.
    QTest::newRow("surrogate pair stays whole")
        << QString::fromUcs4(U"a\U0001F600b") << QString::fromUcs4(U"a\U0001F600b")
        << QString::fromUcs4(U"b\U0001F600a");
    QTest::newRow("empty") << ""
                           << ""
                           << "";
}

void TestStringUtilities::diacriticsAndReverse() {
    QFETCH(QString, receiver);
    QFETCH(QString, stripped);
    QFETCH(QString, reversed);
    QCOMPARE(stripDiacritical(receiver), stripped);
    QCOMPARE(reverse(receiver), reversed);
}

void TestStringUtilities::searchAndReplace_data() {
    QTest::addColumn<QString>("receiver");
    QTest::addColumn<QStringList>("search");
    QTest::addColumn<QStringList>("replace");
    QTest::addColumn<QString>("expected");
    QTest::newRow("every occurrence") << "a-b-c" << QStringList{"-"} << QStringList{"+"} << "a+b+c";
    QTest::newRow("case-sensitive") << "Aa" << QStringList{"a"} << QStringList{"x"} << "Ax";
    // The second pair works on the result of the first: "ab" becomes "bb", then "cc". A single
    // pass over the receiver would give "bc".
    QTest::newRow("pairs in order on the previous result")
        << "ab" << QStringList{"a", "b"} << QStringList{"b", "c"} << "cc";
    QTest::newRow("empty search finds nothing") << "abc" << QStringList{""} << QStringList{"x"} << "abc";
    QTest::newRow("blank receiver") << "" << QStringList{"a"} << QStringList{"b"} << "";
    // Entries are paired by position and the surplus is dropped, so "b" stays.
    QTest::newRow("longer search list: extra entries ignored")
        << "ab" << QStringList{"a", "b"} << QStringList{"x"} << "xb";
    QTest::newRow("longer replacement list") << "ab" << QStringList{"a"} << QStringList{"x", "y"} << "xb";
}

void TestStringUtilities::searchAndReplace() {
    QFETCH(QString, receiver);
    QFETCH(QStringList, search);
    QFETCH(QStringList, replace);
    QFETCH(QString, expected);
    QCOMPARE(snrBatch(receiver, search, replace), expected);
    // A row with exactly one pair must give the same result through the single replacement.
    if (search.size() == 1 && replace.size() == 1)
        QCOMPARE(snr(receiver, search.first(), replace.first()), expected);
}

void TestStringUtilities::prefixesAndSuffixes_data() {
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("receiver");
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("expected");
    // Only the prefix goes; the space after it stays in the result.
    QTest::newRow("deprefix bare prefix first") << "deprefix"
                                                << "Mr Smith"
                                                << "Mr"
                                                << " Smith";
    // With an empty prefix there is nothing to match, yet a leading hyphen is still removed.
    QTest::newRow("deprefix empty removes a hyphen") << "deprefix"
                                                     << "-x"
                                                     << ""
                                                     << "x";
    // One character at most is removed: the space goes and the hyphen behind it stays.
    QTest::newRow("deprefix empty removes a space") << "deprefix"
                                                    << " -x"
                                                    << ""
                                                    << "-x";
    QTest::newRow("deprefix is case-sensitive") << "deprefix"
                                                << "mr Smith"
                                                << "Mr"
                                                << "mr Smith";
    QTest::newRow("deprefix of blank") << "deprefix"
                                       << ""
                                       << "x"
                                       << "";
    QTest::newRow("desuffix ignoring case") << "desuffixCI"
                                            << "report.TXT"
                                            << ".txt"
                                            << "report";
    QTest::newRow("desuffix no match") << "desuffixCI"
                                       << "report.txt"
                                       << ".doc"
                                       << "report.txt";
    // An empty suffix counts as absent, so hasCaseInsensitiveSuffix must answer false here.
    QTest::newRow("desuffix empty suffix") << "desuffixCI"
                                           << "abc"
                                           << ""
                                           << "abc";
    QTest::newRow("desuffix whole") << "desuffixCI"
                                    << "ABC"
                                    << "abc"
                                    << "";
    // Whole runs are removed at both ends, while the hyphen inside stays.
    QTest::newRow("trim both") << "trimBoth"
                               << "--a-b--"
                               << "-"
                               << "a-b";
    QTest::newRow("trim both of blank") << "trimBoth"
                                        << ""
                                        << "-"
                                        << "";
    QTest::newRow("trim both all") << "trimBoth"
                                   << "---"
                                   << "-"
                                   << "";
}

void TestStringUtilities::prefixesAndSuffixes() {
    QFETCH(QString, operation);
    QFETCH(QString, receiver);
    QFETCH(QString, argument);
    QFETCH(QString, expected);
    if (operation == QLatin1String("deprefix")) {
        QCOMPARE(deprefix(receiver, argument), expected);
    } else if (operation == QLatin1String("desuffixCI")) {
        QCOMPARE(desuffixCaseInsensitive(receiver, argument), expected);
        // The suffix is present exactly when removing it changed the text, so the expected column
        // serves both checks.
        QCOMPARE(hasCaseInsensitiveSuffix(receiver, argument), expected != receiver);
    } else {
        QCOMPARE(trimFromBoth(receiver, {argument}), expected);
    }
}

void TestStringUtilities::padding_data() {
    QTest::addColumn<QString>("receiver");
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("atEnd");
    QTest::addColumn<QString>("pad");
    QTest::addColumn<QString>("expected");
    QTest::newRow("at end") << "ab" << 4 << true << "."
                            << "ab..";
    QTest::newRow("at start") << "ab" << 4 << false << "."
                              << "..ab";
    // The pad is added whole and never cut: "axy" has 3 of 4 characters, so another "xy" follows
    // and the result has 5.
    QTest::newRow("long pad overshoots") << "a" << 4 << true << "xy"
                                         << "axyxy";
    QTest::newRow("already long enough") << "abcde" << 3 << true << "."
                                         << "abcde";
    // An empty pad adds nothing, so a loop that waits for length 10 would never end.
    QTest::newRow("empty pad leaves the receiver") << "ab" << 10 << true << ""
                                                   << "ab";
    QTest::newRow("negative length") << "ab" << -1 << false << "."
                                     << "ab";
}

void TestStringUtilities::padding() {
    QFETCH(QString, receiver);
    QFETCH(int, length);
    QFETCH(bool, atEnd);
    QFETCH(QString, pad);
    QFETCH(QString, expected);
    QCOMPARE(padToLength(receiver, length, atEnd, pad), expected);
    // The short forms pad with a space, so they are compared with the general form given " ". The
    // condition merely selects rows with a usable length.
    if (pad == QLatin1String(".") && length >= 0) {
        QCOMPARE(padStartToLength(receiver, length), padToLength(receiver, length, false, " "));
        QCOMPARE(padEndToLength(receiver, length), padToLength(receiver, length, true, " "));
    }
}

void TestStringUtilities::asciiAndReplacement() {
    // Holds a letter outside ASCII, a tab and a control character, which are dropped, and CR and
    // LF, which are kept.
    const QString mixed = QString("a\u00e9\tb\r\nc\u0001~");
    QCOMPARE(lowASCIIOnly(mixed, false), QString("ab\r\nc~"));
    // With true, each line break character is written as a backslash and a letter, so the result
    // stays on one line.
    QCOMPARE(lowASCIIOnly(mixed, true), QString("ab\\r\\nc~"));
    QCOMPARE(cleanWithReplace("a-b_c", {"-", "_"}, " "), QString("a b c"));
    QCOMPARE(cleanWithReplace("", {"-"}, " "), QString(""));
    QCOMPARE(cleanWithReplace("a-b", {"-"}, ""), QString("ab"));
    // The sum of the character codes: 97 + 98 + 99 = 294.
    QCOMPARE(checksum("abc"), quint64(294));
    QCOMPARE(checksum(""), quint64(0));
    QCOMPARE(firstCharacter("abc"), QString("a"));
    QCOMPARE(firstCharacter("a"), QString("a"));
    QCOMPARE(firstCharacter(""), QString(""));
}

void TestStringUtilities::delimiters_data() {
    QTest::addColumn<QString>("receiver");
    QTest::addColumn<QString>("delimiter");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    // The first delimiter decides, so the later one stays in the part after it.
    QTest::newRow("found") << "key=value=x"
                           << "="
                           << "key"
                           << "value=x";
    // Without the delimiter both calls return the whole receiver, so equal results do not mean
    // that it was found.
    QTest::newRow("missing") << "key"
                             << "="
                             << "key"
                             << "key";
    QTest::newRow("empty delimiter") << "key"
                                     << ""
                                     << "key"
                                     << "key";
    QTest::newRow("at the start") << "=x"
                                  << "="
                                  << ""
                                  << "x";
}

void TestStringUtilities::delimiters() {
    QFETCH(QString, receiver);
    QFETCH(QString, delimiter);
    QFETCH(QString, before);
    QFETCH(QString, after);
    QCOMPARE(substringToDelim(receiver, delimiter), before);
    QCOMPARE(substringFromDelim(receiver, delimiter), after);
}

void TestStringUtilities::wrapping_data() {
    QTest::addColumn<QString>("receiver");
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("expected");
    // The break replaces the space: "the quick" has 9 characters and fits in 10, while adding
    // "brown" would not.
    QTest::newRow("at a space") << "the quick brown fox" << 10 << "the quick\nbrown fox";
    QTest::newRow("short enough") << "short" << 10 << "short";
    // With no place to break, length - 1 = 3 characters are taken at a time. The last four fit
    // within the length and stay together.
    QTest::newRow("no space: cut at length - 1") << "abcdefghij" << 4 << "abc\ndef\nghij";
    // The hyphen moves to the next line. "-known" then has no other break within 6, so 5
    // characters are cut off; the rest, "n words", is still too long and breaks at its space.
    QTest::newRow("hyphen starts the rest") << "well-known words" << 6 << "well\n-know\nn\nwords";
    // CR and LF each end a line, which leaves an empty line between "bbbb" and "cc".
    QTest::newRow("CR LF gives two line feeds") << "aaaa bbbb\r\ncc" << 5 << "aaaa\nbbbb\n\ncc";
    // A cut at length - 1 would take 0 characters and never advance, so lengths below 2 leave the
    // text alone.
    QTest::newRow("length 1 leaves the receiver") << "abc def" << 1 << "abc def";
    QTest::newRow("length 0 leaves the receiver") << "abc def" << 0 << "abc def";
    QTest::newRow("negative length leaves the receiver") << "abc def" << -5 << "abc def";
    QTest::newRow("length 2") << "abcd" << 2 << "a\nb\ncd";
    // A cut after 2 units would fall inside the pair, so it moves back to 1. The rest has 4 units,
    // and there a cut after 2 lies just behind the pair.
    QTest::newRow("surrogate pair not split")
        << QString::fromUcs4(U"a\U0001F600bc") << 3 << QString::fromUcs4(U"a\n\U0001F600\nbc");
}

void TestStringUtilities::wrapping() {
    QFETCH(QString, receiver);
    QFETCH(int, length);
    QFETCH(QString, expected);
    QCOMPARE(wrapToLength(receiver, length), expected);
}

void TestStringUtilities::truncationToCount_data() {
    QTest::addColumn<QString>("receiver");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("expected");
    // The first four characters are "abc "; the space is dropped before the ellipsis is added.
    QTest::newRow("trailing space removed") << "abc def" << 4 << QString("abc\u2026");
    QTest::newRow("short enough") << "abc" << 3 << "abc";
    QTest::newRow("blank") << "" << 0 << "";
    // The ellipsis is not part of the count: a limit of 0 still gives one character.
    QTest::newRow("zero") << "abc" << 0 << QString("\u2026");
}

void TestStringUtilities::truncationToCount() {
    QFETCH(QString, receiver);
    QFETCH(int, count);
    QFETCH(QString, expected);
    QCOMPARE(truncateStringToMaxCharacters(receiver, count), expected);
}

void TestStringUtilities::numberParsing_data() {
    QTest::addColumn<QString>("receiver");
    QTest::addColumn<bool>("signedOk");
    QTest::addColumn<qint64>("signedValue");
    QTest::addColumn<bool>("unsignedOk");
    QTest::addColumn<quint64>("unsignedValue");
    QTest::newRow("leading number") << "42abc" << true << qint64(42) << true << quint64(42);
    QTest::newRow("no digits") << "abc" << false << qint64(0) << false << quint64(0);
    // Out of range gives false, yet the nearest limit of the type is stored as well.
    QTest::newRow("too large") << "99999999999999999999" << false << std::numeric_limits<qint64>::max()
                               << false << std::numeric_limits<quint64>::max();
    // The unsigned parser accepts the minus sign and wraps, so -7 becomes 2^64 - 7 and still
    // counts as success.
    QTest::newRow("whitespace and sign") << "  -7" << true << qint64(-7) << true << quint64(-7);
    // For the unsigned parser a value too far below zero ends at the maximum, not at 0.
    QTest::newRow("too small") << "-99999999999999999999" << false << std::numeric_limits<qint64>::min()
                               << false << std::numeric_limits<quint64>::max();
    QTest::newRow("empty") << "" << false << qint64(0) << false << quint64(0);
}

void TestStringUtilities::numberParsing() {
    QFETCH(QString, receiver);
    QFETCH(bool, signedOk);
    QFETCH(qint64, signedValue);
    QFETCH(bool, unsignedOk);
    QFETCH(quint64, unsignedValue);
    // Starts at 1 so that an expected 0 proves the parser wrote its result even when it returned
    // false.
    std::int64_t s = 1;
    std::uint64_t u = 1;
    QCOMPARE(parseIntoSInt64(receiver, &s), signedOk);
    QCOMPARE(s, signedValue);
    QCOMPARE(parseIntoUInt64(receiver, &u), unsignedOk);
    QCOMPARE(u, unsignedValue);
    // Both variables are reset, or the second pair of parsers could pass on values left by the
    // first.
    s = u = 1;
    QCOMPARE(parseIntoNSInteger(receiver, &s), signedOk);
    QCOMPARE(s, signedValue);
    QCOMPARE(parseIntoNSUInteger(receiver, &u), unsignedOk);
    QCOMPARE(u, unsignedValue);
}

void TestStringUtilities::numberOfType_data() {
    QTest::addColumn<QString>("receiver");
    QTest::addColumn<char>("type");
    QTest::addColumn<QVariant>("expected");
    // The upper bits are cut off, not limited to the maximum: 300 - 256 = 44.
    QTest::newRow("C truncates to 8 bits") << "300" << 'C' << QVariant::fromValue(quint8(44));
    // Only the low 16 bits remain: 65537 - 65536 = 1.
    QTest::newRow("S") << "65537" << 'S' << QVariant::fromValue(quint16(1));
    QTest::newRow("I") << "-1" << 'I' << QVariant::fromValue(quint32(0xFFFFFFFF));
    QTest::newRow("Q") << "123456789012" << 'Q' << QVariant::fromValue(quint64(123456789012));
    QTest::newRow("q") << "-123456789012" << 'q' << QVariant::fromValue(qint64(-123456789012));
    // The low 8 bits of -129 are 0x7F, which reads as +127 in a signed byte.
    QTest::newRow("c") << "-129" << 'c' << QVariant::fromValue(qint8(127));
    QTest::newRow("s") << "-2" << 's' << QVariant::fromValue(qint16(-2));
    // Text without a number gives a value of 0, not an empty optional; that is kept for unknown
    // type letters.
    QTest::newRow("i no number") << "x" << 'i' << QVariant::fromValue(qint32(0));
    // The low 8 bits of 256 are all zero, so a number that is not zero turns into false.
    QTest::newRow("b of 256 is false") << "256" << 'b' << QVariant(false);
    QTest::newRow("b of 3") << "3" << 'b' << QVariant(true);
    QTest::newRow("d") << "2.5e1x" << 'd' << QVariant(25.0);
    QTest::newRow("f") << "0.5" << 'f' << QVariant::fromValue(0.5f);
    // The number first stops at the largest 64-bit value, whose low 32 bits are all ones, which is
    // -1 as a signed 32-bit integer.
    QTest::newRow("i of a huge number does not overflow")
        << "99999999999999999999999" << 'i' << QVariant::fromValue(qint32(-1));
}

void TestStringUtilities::numberOfType() {
    QFETCH(QString, receiver);
    QFETCH(char, type);
    QFETCH(QVariant, expected);
    const std::optional<QVariant> value = parseIntoNumberOfType(receiver, type);
    QVERIFY(value.has_value());
    // QVariant converts between number types when it compares, so the type needs a check of its
    // own.
    QCOMPARE(value->metaType(), expected.metaType());
    QCOMPARE(*value, expected);
    QVERIFY(!parseIntoNumberOfType(receiver, 'x').has_value());
}

void TestStringUtilities::ordinals_data() {
    QTest::addColumn<qint64>("value");
    QTest::addColumn<QString>("expected");
    // The last two digits decide before the last one: 11, 12 and 13 take "th", also in 111 and
    // 1011, while 101 takes "st". The sign plays no part, and 0 gets no suffix. The smallest
    // qint64 is listed because its positive counterpart does not fit the type.
    for (const auto &[value, text] : std::initializer_list<std::pair<qint64, const char *>>{
             {1, "1st"},
             {2, "2nd"},
             {3, "3rd"},
             {4, "4th"},
             {10, "10th"},
             {11, "11th"},
             {12, "12th"},
             {13, "13th"},
             {22, "22nd"},
             {101, "101st"},
             {111, "111th"},
             {112, "112th"},
             {113, "113th"},
             {1011, "1011th"},
             {-3, "-3rd"},
             {-11, "-11th"},
             {-13, "-13th"},
             {-111, "-111th"},
             {-21, "-21st"},
             {0, "0"},
             {std::numeric_limits<qint64>::min(), "-9223372036854775808th"}})
        QTest::newRow(text) << value << QString::fromLatin1(text);
}

void TestStringUtilities::ordinals() {
    QFETCH(qint64, value);
    QFETCH(QString, expected);
    QCOMPARE(ordinalStringForInt(value), expected);
}

void TestStringUtilities::classTexts() {
    // Without a text for zero, the plural is used.
    QCOMPARE(pluralStringForCount(0, std::nullopt, "file", "files"), QString("files"));
    QCOMPARE(pluralStringForCount(0, QString("none"), "file", "files"), QString("none"));
    QCOMPARE(pluralStringForCount(1, QString("none"), "file", "files"), QString("file"));
    // Without a singular, a count of 1 falls back to the plural, not to the text for zero.
    QCOMPARE(pluralStringForCount(1, QString("none"), std::nullopt, "files"), QString("files"));
    QCOMPARE(pluralStringForCount(2, QString("none"), "file", "files"), QString("files"));

    QCOMPARE(stringForArray({}, ", ", " and "), QString(""));
    QCOMPARE(stringForArray({"one"}, ", ", " and "), QString("one"));
    // The last separator stands between the final two entries only, so a list of two never uses
    // the ordinary one.
    QCOMPARE(stringForArray({"one", "two"}, ", ", " and "), QString("one and two"));
    QCOMPARE(stringForArray({"one", "two", "three"}, ", ", " and "), QString("one, two and three"));

    QCOMPARE(stringForBool(true), QString("YES"));
    QCOMPARE(stringForBool(false), QString("NO"));

    const QString a = uuidString();
    // 32 hexadecimal digits and 4 hyphens, without the braces that QUuid::toString adds by
    // default.
    QCOMPARE(a.size(), 36);
    QVERIFY(a != uuidString());
    // QUuid::fromString returns a null UUID for text it cannot read, so this checks the format
    // too.
    QVERIFY(!QUuid::fromString(a).isNull());
}

void TestStringUtilities::comparisons() {
    // The condition holds, so the comparison is with the lower-case spelling, where only the first
    // letter differs.
    QVERIFY(isEqualToStringIgnoringCase(
        "Straße", QString("STRASSE").toLower() == "strasse" ? QString("straße") : QString()));
    QVERIFY(isEqualToStringIgnoringCase("ABC", QString("abc")));
    QVERIFY(!isEqualToStringIgnoringCase("ABC", std::nullopt));
    // An absent string is not equal even to an empty one.
    QVERIFY(!isEqualToStringIgnoringCase("", std::nullopt));
    // Digits compare as numbers, so 9 comes before 10; by character, "file10" would come first
    // because "1" sorts before "9".
    QVERIFY(stringAsNumberSort("file9", "file10") == std::weak_ordering::less);
    // The capital plays no part: by character code "F" comes before "f", which would give the
    // opposite answer.
    QVERIFY(stringAsNumberSort("File10", "file9") == std::weak_ordering::greater);
    // Equivalent, not equal: the two texts differ but take the same place in the order.
    QVERIFY(stringAsNumberSort("ABC", "abc") == std::weak_ordering::equivalent);
}

void TestStringUtilities::logWritesControlCharactersEscaped() {
    // The expected message must be announced before the call, and the test fails if it does not
    // arrive. It holds a written backslash and "u001B", while the logged text holds the real
    // escape character.
    QTest::ignoreMessage(QtInfoMsg, "call from \\u001B[31mred\\u001B[0m");
    log(QString("call from \x1b[31mred\x1b[0m"));
    // The text comes first, then a rule, then the character codes 97 and 98 with nothing between
    // them.
    QTest::ignoreMessage(QtInfoMsg, "\nab\n---------------------------------------\n9798");
    dumpASCII("ab");
}

QTEST_GUILESS_MAIN(TestStringUtilities)
#include "tst_stringutilities.moc"
