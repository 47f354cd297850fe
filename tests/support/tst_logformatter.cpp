// The entry text and formatter of the log, without a window: what the window shows and what the
// headless monitor prints are made here.
#include "QVL_LogEntryText.h"
#include "QVL_LogFormatter.h"

#include <QRegularExpression>
#include <QTest>

using QVL_LogEntryText::Entry;
using QVL_LogEntryText::Kind;

namespace {

// The stamp text below is this time written out with milliseconds and a trailing space; change the
// two together.
const QDateTime kWhen(QDate(2026, 12, 16), QTime(9, 59, 58, 123));
const QString kStamp = QStringLiteral("2026-12-16 09:59:58.123 ");
const QString kDetection = QStringLiteral("Detected incoming SIP call from \"%@\" (\"%@\").");

// The third field asks for the stamp: true here, while the unstamped entry in ownTextIsUnescaped
// passes false.
Entry detection(const QString &number, const QString &name) {
    return Entry{kDetection, {number, name}, true, Kind::detection};
}

// No character that a terminal or the text store takes as a command or a line break.
bool hasNoRawControls(const QString &text, bool linesAllowed) {
    // Looking at single UTF-16 units is enough, since the characters refused here all lie below
    // U+10000 and no surrogate falls in the ranges.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        // With lines allowed, a CR passes only directly before a line feed; alone it would send a
        // terminal back to the line start and let later text overwrite earlier text.
        if (linesAllowed &&
            (c == u'\n' || c == u'\t' || (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n')))
            continue;
        // Beyond the C0 and C1 controls and DEL, this refuses the line and paragraph separators,
        // the bidirectional embeddings, overrides, isolates and marks, which affect the order in
        // which text is seen, and the zero-width space, which cannot be seen.
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 ||
            (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F ||
            c == 0x061C || c == 0x200B)
            return false;
    }
    return true;
}

} // namespace

class TestLogFormatter final : public QObject {
    Q_OBJECT

private slots:
    void ownTextIsUnescaped_data();
    void ownTextIsUnescaped();
    void hostileValues_data();
    void hostileValues();
    void hostilePacketText_data();
    void hostilePacketText();
    void detectionLineIsOneLine();
    void unstampedPacketBeginsALine();
    void ownAddressMatchesWholeAddress_data();
    void ownAddressMatchesWholeAddress();
    void detectionStandsOut();
    void storedFormRoundTrip_data();
    void storedFormRoundTrip();
    void linkSpans();
};

void TestLogFormatter::ownTextIsUnescaped_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("entry");
    QTest::newRow("plain") << "hello"
                           << "hello\n";
    // The escape becomes a line feed of the text's own, and the entry still gets its closing one,
    // so two stand at the end.
    QTest::newRow("escaped line feed at end") << "a\\n"
                                              << "a\n\n";
    QTest::newRow("return before quote") << "say \\r\"hi\\r\""
                                         << "say \"hi\"\n";
    QTest::newRow("placeholder without value stays") << "100%@ sure"
                                                     << "100%@ sure\n";
}

void TestLogFormatter::ownTextIsUnescaped() {
    QFETCH(QString, text);
    QFETCH(QString, entry);
    QCOMPARE(QVL_LogEntryText::entryText(text, true, kWhen), kStamp + entry);
    QCOMPARE(QVL_LogEntryText::entryText(Entry{text, {}, false, Kind::message}, kWhen), entry);
}

// Caller names and numbers as an INVITE may carry them, and what the detection line shows.
void TestLogFormatter::hostileValues_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shown");
    // The backslash and n are two ordinary characters in the value. Escapes may be undone in the
    // template only: done after the values are filled in, this name would break the line and the
    // rest would look like a second stamped entry.
    QTest::newRow("forged detection line")
        << "Eve\").\\n2026-12-16 10:00:00.000 Detected incoming SIP call from \"911\" (\"Police"
        << "Eve\").\\n2026-12-16 10:00:00.000 Detected incoming SIP call from \"911\" (\"Police";
    QTest::newRow("windows path") << "see C:\\temp\\new.txt"
                                  << "see C:\\temp\\new.txt";
    QTest::newRow("escaped return before quote") << "a\\r\"b"
                                                 << "a\\r\"b";
    QTest::newRow("raw line feed") << "Eve\nforged" << u"Eve<LF>forged"_qs;
    QTest::newRow("raw CR LF") << "Eve\r\nforged" << u"Eve<CR><LF>forged"_qs;
    QTest::newRow("tab") << "a\tb" << u"a<TAB>b"_qs;
    QTest::newRow("line separator") << u"Eve\u2028forged"_qs << "Eve<U+2028>forged";
    QTest::newRow("paragraph separator") << u"Eve\u2029forged"_qs << "Eve<U+2029>forged";
    // Only the ESC is replaced; without it a terminal prints the characters that follow as plain
    // text.
    QTest::newRow("clear screen") << "\x1b[2Jgone" << u"<ESC>[2Jgone"_qs;
    QTest::newRow("OSC 0 title") << "\x1b]0;owned\x07" << u"<ESC>]0;owned<BEL>"_qs;
    QTest::newRow("OSC 52 clipboard")
        << "\x1b]52;c;cm0gLXJmIH4=\x1b\\" << u"<ESC>]52;c;cm0gLXJmIH4=<ESC>\\"_qs;
    // A C1 control starts a sequence in a single character with no ESC before it, so looking for
    // ESC alone would miss it.
    QTest::newRow("C1 CSI") << u"\u009B2J"_qs << "<U+009B>2J";
    QTest::newRow("C1 NEL") << u"a\u0085b"_qs << "a<U+0085>b";
    QTest::newRow("DEL") << "a\x7f" << u"a<DEL>"_qs;
    QTest::newRow("NUL") << QString(QChar(0)) + "x" << u"<NUL>x"_qs;
    QTest::newRow("right-to-left override") << u"\u202Eecilop"_qs << "<U+202E>ecilop";
    QTest::newRow("isolate") << u"\u2067x\u2069"_qs << "<U+2067>x<U+2069>";
    QTest::newRow("zero-width space") << u"a\u200Bb"_qs << "a<U+200B>b";
    // Filled-in values are not searched for placeholders. The second check of the test uses this
    // text as the number: replacing step by step would then put the name Eve where the number
    // belongs.
    QTest::newRow("placeholder in value") << "%@ %@"
                                          << "%@ %@";
    QTest::newRow("plain unicode kept") << u"Jürgen → Zoë 😀"_qs << u"Jürgen → Zoë 😀"_qs;
}

void TestLogFormatter::hostileValues() {
    QFETCH(QString, name);
    QFETCH(QString, shown);
    const QString entry = QVL_LogEntryText::entryText(detection(QStringLiteral("0123"), name), kWhen);
    QCOMPARE(entry, kStamp + "Detected incoming SIP call from \"0123\" (\"" + shown + "\").\n");
    // The single line feed is the entry's own terminator, which is why the next check cuts off the
    // last character.
    QCOMPARE(entry.count(QLatin1Char('\n')), 1);
    QVERIFY(hasNoRawControls(entry.chopped(1), false));
    // The number is an outside value as well.
    const QString byNumber = QVL_LogEntryText::entryText(detection(name, QStringLiteral("Eve")), kWhen);
    QCOMPARE(byNumber, kStamp + "Detected incoming SIP call from \"" + shown + "\" (\"Eve\").\n");
}

// A logged packet keeps its lines, tabs and CR LF line ends; nothing else reaches the terminal raw.
void TestLogFormatter::hostilePacketText_data() {
    QTest::addColumn<QString>("packet");
    QTest::addColumn<QString>("shown");
    // A packet that already ends in a line feed gets none added; the rows without one gain it.
    QTest::newRow("SIP lines kept") << "INVITE sip:1@h SIP/2.0\r\nFrom: \"A\"\r\n\r\n"
                                    << "INVITE sip:1@h SIP/2.0\r\nFrom: \"A\"\r\n\r\n";
    // Unlike the program's own text, a packet does not have its written-out escapes undone, so the
    // path keeps its backslashes.
    QTest::newRow("escapes not undone") << "From: \"x\\ny\" C:\\temp\\new.txt"
                                        << "From: \"x\\ny\" C:\\temp\\new.txt\n";
    QTest::newRow("lone CR") << "abc\rdef" << u"abc<CR>def\n"_qs;
    QTest::newRow("ESC in header") << "Subject: \x1b[2J\x1b]0;t\x07\r\n"
                                   << u"Subject: <ESC>[2J<ESC>]0;t<BEL>\r\n"_qs;
    QTest::newRow("C1 in header") << u"X: \u009B31m\r\n"_qs << "X: <U+009B>31m\r\n";
    QTest::newRow("separators") << u"a\u2028b\u2029c"_qs << "a<U+2028>b<U+2029>c\n";
    // U+200B before a line feed is also how the formatter's stored form holds the CR of a CR LF.
    // Left raw, this character would come back as a CR when plainText reads the store.
    QTest::newRow("zero-width space before line end") << u"a\u200B\n"_qs << "a<U+200B>\n";
    QTest::newRow("tab kept") << "a\tb"
                              << "a\tb\n";
    // A line that begins as a stamped entry would is marked, so it cannot pass for one.
    QTest::newRow("stamp-like line")
        << "X: a\r\n2026-12-16 10:00:00.000 Detected incoming SIP call from \"911\" (\"Police\").\r\n"
        << "X: a\r\n> 2026-12-16 10:00:00.000 Detected incoming SIP call from \"911\" (\"Police\").\r\n";
    // One digit at the start of a line is enough for the mark, as the final 9 shows, and fullwidth
    // digits count as digits. The empty line between gets no mark.
    QTest::newRow("stamp-like lines, fullwidth and after a bare line feed")
        << u"a\n\uFF12\uFF10\uFF12\uFF16-12-16\n\n9"_qs << u"a\n> \uFF12\uFF10\uFF12\uFF16-12-16\n\n> 9\n"_qs;
    QTest::newRow("digits inside a line kept as they are") << "Content-Length: 0\r\n x 2026\r\n"
                                                           << "Content-Length: 0\r\n x 2026\r\n";
}

void TestLogFormatter::hostilePacketText() {
    QFETCH(QString, packet);
    QFETCH(QString, shown);
    // The first packet line follows the stamp and so does not start a log line; the marks concern
    // the later lines.
    const QString entry = QVL_LogEntryText::entryText(QVL_LogEntryText::outsideText(packet), kWhen);
    QCOMPARE(entry, kStamp + shown);
    QVERIFY(hasNoRawControls(entry, true));
}

void TestLogFormatter::unstampedPacketBeginsALine() {
    // Without a stamp the packet's first line begins a line of the log too.
    const QString entry = QVL_LogEntryText::entryText(
        QVL_LogEntryText::outsideText(QStringLiteral("2026-12-16 x\n1"), false), kWhen);
    QCOMPARE(entry, QStringLiteral("> 2026-12-16 x\n> 1\n"));
}

void TestLogFormatter::detectionLineIsOneLine() {
    // The forging name of the report: one entry, one line, and no second stamp at a line start.
    const QString name =
        QStringLiteral("Eve\").\\n2026-12-16 10:00:00.000 Detected incoming SIP call from \"911\" (\"Police");
    const QString entry = QVL_LogEntryText::entryText(detection(QStringLiteral("555"), name), kWhen);
    const QStringList lines = entry.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 1);
    // The entry's own stamp has no line feed before it, so the pattern would find just a second
    // one.
    QVERIFY(!entry.contains(QRegularExpression(QStringLiteral("\n\\d{4}-\\d{2}-\\d{2} "))));
}

void TestLogFormatter::ownAddressMatchesWholeAddress_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<int>("rule"); // 0: none, 1: from this computer, 2: to it
    const QString own = QStringLiteral("192.168.1.2");
    QTest::newRow("from own") << "UDP/IP packet (192.168.1.2:5060 sip → 192.168.1.9:5060 sip)" << 1;
    QTest::newRow("to own") << "UDP/IP packet (192.168.1.9:5060 sip → 192.168.1.2:5060 sip)" << 2;
    // The own address is a plain prefix of this one, so a substring search would colour the line
    // wrongly.
    QTest::newRow("from .20") << "UDP/IP packet (192.168.1.20:5060 sip → 192.168.1.9:5060 sip)" << 0;
    QTest::newRow("to .254") << "UDP/IP packet (192.168.1.9:5060 sip → 192.168.1.254:5060 sip)" << 0;
    // The first key occurs here only as part of .23 and must not win; the second matches the whole
    // address after the arrow.
    QTest::newRow("from .2x to own") << "UDP/IP packet (192.168.1.23:5060 sip → 192.168.1.2:5060 sip)" << 2;
    QTest::newRow("no port") << "UDP packet (192.168.1.2 → 10.0.1.9)" << 1;
    QTest::newRow("closing parenthesis") << "UDP packet (10.0.1.9 → 192.168.1.2)" << 2;
    QTest::newRow("end of text") << "UDP packet (10.0.1.9 → 192.168.1.2" << 2;
    // A refused occurrence does not end the search: .21 comes first and fails, the later whole
    // address matches.
    QTest::newRow("longer first, own later") << "(192.168.1.21:1 → x) and (192.168.1.2:5060" << 1;
    // A dot counts as part of the address when a digit follows it, as in .2.5; in the next row
    // nothing follows the dot, so the address is complete.
    QTest::newRow("dotted longer") << "UDP packet (192.168.1.2.5:1 → 10.0.0.1:1)" << 0;
    QTest::newRow("sentence end") << "bound to (192.168.1.2." << 1;
}

void TestLogFormatter::ownAddressMatchesWholeAddress() {
    QFETCH(QString, entry);
    QFETCH(int, rule);
    QVL_LogFormatter::Rules rules;
    // The character before the address ties each key to one side of the packet: the parenthesis
    // opens the source, the arrow precedes the destination.
    rules.highlight1Key = QStringLiteral("(192.168.1.2");
    rules.highlight2Key = QString(QChar(0x2192)) + QStringLiteral(" 192.168.1.2");
    rules.highlight1Color = QColor(Qt::blue);
    rules.highlight2Color = QColor(Qt::darkBlue);
    const std::optional<QColor> color = QVL_LogFormatter::highlightColor(rules, entry);
    const std::optional<QColor> expected = rule == 1   ? rules.highlight1Color
                                           : rule == 2 ? rules.highlight2Color
                                                       : std::nullopt;
    QCOMPARE(color, expected);
}

void TestLogFormatter::detectionStandsOut() {
    QVL_LogFormatter::Rules rules;
    rules.highlightErrorKeys = QStringList{QStringLiteral("error")};
    rules.highlightErrorColor = QColor(Qt::red);
    rules.detectionColor = QVL_LogEntryText::defaultDetectionColor();
    // A caller named "Error" is still a call, not an error.
    const QString line = QStringLiteral("Detected incoming SIP call from \"1\" (\"Error\").\n");
    // The entry's kind goes before the error words; the same line as a plain message takes the
    // error colour, since error matches Error regardless of case.
    QCOMPARE(QVL_LogFormatter::highlightColor(rules, line, Kind::detection), rules.detectionColor);
    QCOMPARE(QVL_LogFormatter::highlightColor(rules, line, Kind::message), rules.highlightErrorColor);
    QVERIFY(QVL_LogFormatter::standsOut(Kind::detection));
    QVERIFY(!QVL_LogFormatter::standsOut(Kind::message));
    QVERIFY(!QVL_LogFormatter::standsOut(Kind::outsideText));
    // Without a detection colour the rules decide, and the line is bold all the same.
    rules.detectionColor.reset();
    QCOMPARE(QVL_LogFormatter::highlightColor(rules, line, Kind::detection), rules.highlightErrorColor);
    // The default is visible against white and against the other defaults.
    const QColor c = QVL_LogEntryText::defaultDetectionColor();
    QVERIFY(c != QVL_LogEntryText::defaultHighlight1Color() && c != QVL_LogEntryText::defaultErrorColor());
    QVERIFY(c.lightnessF() < 0.95);
}

void TestLogFormatter::storedFormRoundTrip_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("CR LF") << "a\r\nb\r\n";
    // A CR with no line feed after it must survive too, so it needs a different holding character
    // from the one used before a line feed: a U+200B without a break after it is not turned back,
    // as the last check of the test shows.
    QTest::newRow("lone CR") << "a\rb\n";
    QTest::newRow("CR at end") << "a\r";
    QTest::newRow("CR CR LF") << "a\r\r\n";
    QTest::newRow("nothing") << "plain\n";
    QTest::newRow("empty") << "";
}

void TestLogFormatter::storedFormRoundTrip() {
    QFETCH(QString, text);
    QString stored = QVL_LogFormatter::storedForm(text);
    // One character for one keeps offsets into the text valid in the store.
    QCOMPARE(stored.size(), text.size());
    QVERIFY(!stored.contains(QLatin1Char('\r')));
    // The text store holds paragraph separators where the text had line feeds.
    stored.replace(QLatin1Char('\n'), QChar(QChar::ParagraphSeparator));
    QCOMPARE(QVL_LogFormatter::plainText(stored), text);
    // A selection that ends on a held CR: a CR only when the line break follows it.
    if (text.startsWith(QLatin1String("a\r\n"))) {
        // The first two characters are a and the held CR. The second argument is the character
        // after the selection: told that a break follows, plainText restores the CR; without it
        // the U+200B stays.
        QCOMPARE(QVL_LogFormatter::plainText(stored.left(2), QChar(QChar::ParagraphSeparator)),
                 QStringLiteral("a\r"));
        QCOMPARE(QVL_LogFormatter::plainText(stored.left(2)), QString(QStringLiteral("a") + QChar(0x200B)));
    }
}

void TestLogFormatter::linkSpans() {
    const QString text = QStringLiteral("see https://example.org/a?b=1, then www.example.com.");
    const std::vector<QVL_LogFormatter::LinkSpan> links = QVL_LogFormatter::linkSpans(text);
    // A failed QCOMPARE leaves the test, so the indexing below is not reached with fewer links.
    QCOMPARE(links.size(), std::size_t(2));
    QCOMPARE(text.mid(links[0].start, links[0].length), QStringLiteral("https://example.org/a?b=1"));
    // The visible text has no scheme, so the target gets an http one in front, and the sentence's
    // full stop is left off.
    QCOMPARE(links[1].href, QStringLiteral("http://www.example.com"));
    QVERIFY(QVL_LogFormatter::linkSpans(QStringLiteral("no links here")).empty());
}

QTEST_GUILESS_MAIN(TestLogFormatter)
#include "tst_logformatter.moc"
