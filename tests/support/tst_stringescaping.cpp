/*
 * Checks quoting and escaping for shells, script source, XML, URLs and HTML. Shell words are run
 * through real sh and bash processes, script literals through a small reader defined here, and the
 * remaining forms are compared with fixed text and, where there is an inverse, converted back. The
 * _data slots supply rows whose columns the matching test fetches by name and type. The shell test
 * makes a new temporary folder for each row, so a file left by one value cannot affect the next.
 */
#include "QVL_StringEscaping.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace QVL_NSStringAdditions;

namespace {

// Runs `printf %s WORD` in a shell and answers what it printed. A value that escapes its quoting
// either changes the output or leaves a file behind in the working folder.
QString printedByShell(const QString &shell, const QString &word, const QString &folder) {
    QProcess process;
    process.setWorkingDirectory(folder);
    // The word is pasted into the command text as it is, so its own quoting alone decides how the
    // shell splits and expands it. The arguments go as a list, with no further shell in between.
    process.start(shell, {QStringLiteral("-c"), QStringLiteral("printf %s ") + word});
    // This is also false when the shell cannot be started. Failures come back as marker texts, so
    // the caller's comparison fails and prints the reason.
    if (!process.waitForFinished(10000))
        return QStringLiteral("<shell did not finish>");
    // The exit code means something only after a normal exit, so the status is tested first.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QStringLiteral("<shell failed: ") + QString::fromUtf8(process.readAllStandardError()) +
               QLatin1Char('>');
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Reads a double-quoted script string literal (backslash escapes \\ \" \n \r \t, any other
// character as it stands, line breaks included) from the start of `source`. Answers the value and
// where the literal ended, or none when it does not end.
std::optional<std::pair<QString, qsizetype>> readScriptLiteral(const QString &source) {
    if (!source.startsWith(QLatin1Char('"')))
        return std::nullopt;
    QString value;
    // Starts at 1, past the opening quote. The position returned is one past the closing quote, so
    // a caller can slice the rest of the source from it.
    for (qsizetype i = 1; i < source.size(); ++i) {
        const QChar c = source.at(i);
        if (c == QLatin1Char('"'))
            return std::pair{value, i + 1};
        if (c == QLatin1Char('\\')) {
            // Steps onto the escaped character, so an escaped quote is never taken for the end. A
            // backslash as the last character leaves the literal open and gives none.
            if (++i == source.size())
                return std::nullopt;
            const QChar e = source.at(i);
            value.append(e == QLatin1Char('n')   ? QChar('\n')
                         : e == QLatin1Char('r') ? QChar('\r')
                         : e == QLatin1Char('t') ? QChar('\t')
                                                 : e);
        } else {
            value.append(c);
        }
    }
    return std::nullopt;
}

} // namespace

class TestStringEscaping final : public QObject {
    Q_OBJECT

private slots:
    void shellQuoting_data();
    void shellQuoting();
    void scriptSourceLiteral_data();
    void scriptSourceLiteral();
    void quotedForms_data();
    void quotedForms();
    void xmlAndQuoteEscapes_data();
    void xmlAndQuoteEscapes();
    void percentEscapes_data();
    void percentEscapes();
    void urls();
    void html_data();
    void html();
};

void TestStringEscaping::shellQuoting_data() {
    QTest::addColumn<QString>("value");
    QTest::newRow("apostrophe") << "it's";
    QTest::newRow("quote breakout") << "'; echo INJECTED; '";
    // Left unquoted, either form would run touch in the working folder, and the folder check at
    // the end of shellQuoting would find the file.
    QTest::newRow("command substitution") << "$(touch made-by-value) `touch made-by-value`";
    QTest::newRow("line feed ends a command") << "a\ntouch made-by-value";
    QTest::newRow("tab and spaces") << "a\tb  c";
    QTest::newRow("globs and redirections") << "* ? [a] > made-by-value < x | y & z";
    QTest::newRow("variables and history") << "$HOME ${PATH} !! ~root";
    QTest::newRow("braces") << "{a,b} {1..3}";
    QTest::newRow("backslashes") << "\\ \\\\ \\n \\'";
    QTest::newRow("quotes") << "\"double\" 'single'";
    QTest::newRow("comment") << "x #not a comment";
    QTest::newRow("carriage return and unicode") << QString("a\rb \u00e9\u2028");
    QTest::newRow("only an apostrophe") << "'";
    QTest::newRow("empty") << "";
}

void TestStringEscaping::shellQuoting() {
    QFETCH(QString, value);
    // The folder is both the working folder of the shells and the place searched for stray files,
    // so it has to start empty for each row.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    for (const QString &shell : {QStringLiteral("sh"), QStringLiteral("bash")}) {
        QCOMPARE(printedByShell(shell, quotedForm(value), folder.path()), value);
        if (!value.isEmpty()) // a blank text is its own (empty) shell-script form
            QCOMPARE(printedByShell(shell, quotedFormForShellScript(value), folder.path()), value);
    }
    // Output alone could match even if a command had run silently, so the folder must still be
    // empty after both shells.
    QCOMPARE(QDir(folder.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
}

void TestStringEscaping::scriptSourceLiteral_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expected");
    QTest::newRow("double quote") << "say \"hi\""
                                  << "say \\\"hi\\\"";
    // The backslash has to be escaped as well as the quote. With only the quote escaped, x\" would
    // become x\\", which reads as one backslash followed by the closing quote.
    QTest::newRow("backslash before a quote cannot end the literal")
        << "x\\\" & (do shell script \"id\") & \""
        << "x\\\\\\\" & (do shell script \\\"id\\\") & \\\"";
    // Left single, this backslash would escape the closing quote that the caller adds, and the
    // literal would run on into the tail.
    QTest::newRow("trailing backslash") << "C:\\"
                                        << "C:\\\\";
    QTest::newRow("line breaks stay") << "a\nb"
                                      << "a\nb";
    QTest::newRow("plain") << "abc"
                           << "abc";
}

void TestStringEscaping::scriptSourceLiteral() {
    QFETCH(QString, value);
    QFETCH(QString, expected);
    const QString escaped = quotedFormForScriptSource(value);
    QCOMPARE(escaped, expected);
    // The escaped form carries no outer quotes, so they are added here. The tail shows where the
    // reader stopped: a literal ending early or late leaves a different rest.
    const QString source = QLatin1Char('"') + escaped + QStringLiteral("\" & \"tail\"");
    const auto literal = readScriptLiteral(source);
    QVERIFY(literal.has_value());
    QCOMPARE(literal->first, value);
    QCOMPARE(source.sliced(literal->second), QStringLiteral(" & \"tail\""));
    QCOMPARE(addQuoteEscapes(value), escaped);
    QCOMPARE(removeQuoteEscapes(escaped), value);
}

void TestStringEscaping::quotedForms_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("quoted");
    QTest::addColumn<QString>("forSubstring");
    // The full form closes the quotes, adds an escaped apostrophe and opens them again. The
    // substring form puts just a backslash before the apostrophe; shellQuoting does not run that
    // one.
    QTest::newRow("apostrophe") << "it's"
                                << "'it'\\''s'"
                                << "'it\\'s'";
    QTest::newRow("none") << "abc"
                          << "'abc'"
                          << "'abc'";
    QTest::newRow("only apostrophes") << "''"
                                      << "''\\'''\\'''"
                                      << "'\\'\\''";
    QTest::newRow("empty") << ""
                           << "''"
                           << "''";
}

void TestStringEscaping::quotedForms() {
    QFETCH(QString, value);
    QFETCH(QString, quoted);
    QFETCH(QString, forSubstring);
    QCOMPARE(quotedForm(value), quoted);
    QCOMPARE(quotedFormForSubstring(value), forSubstring);
    QCOMPARE(unquotedForm(quoted), value);
}

void TestStringEscaping::xmlAndQuoteEscapes_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("xml");
    // The ampersand must be replaced first. Done after the others, it would turn the &lt; just
    // written into &amp;lt;.
    QTest::newRow("all five, ampersand first")
        << "<a href=\"x\">Tom & Jerry's</a>"
        << "&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&apos;s&lt;/a&gt;";
    QTest::newRow("existing entity is escaped again") << "&amp;"
                                                      << "&amp;amp;";
    QTest::newRow("empty") << ""
                           << "";
}

void TestStringEscaping::xmlAndQuoteEscapes() {
    QFETCH(QString, value);
    QFETCH(QString, xml);
    QCOMPARE(safeForXML(value), xml);
}

void TestStringEscaping::percentEscapes_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("escaped");
    QTest::addColumn<QString>("forURL");
    // The two forms differ in the space, %20 against +. A real plus becomes %2B in both, so
    // decodeURLString can read + as a space without losing it.
    QTest::newRow("reserved characters") << " ;+:@&=/?!$"
                                         << "%20%3B%2B%3A%40%26%3D%2F%3F%21%24"
                                         << "+%3B%2B%3A%40%26%3D%2F%3F%21%24";
    // The percent sign itself becomes %25, so one decoding gives back 100%4F and not 100O.
    QTest::newRow("a literal escape stays literal") << "100%4F"
                                                    << "100%254F"
                                                    << "100%254F";
    QTest::newRow("unreserved and kept") << "aZ0-._~'()*,"
                                         << "aZ0-._~'()*,"
                                         << "aZ0-._~'()*,";
    QTest::newRow("UTF-8") << QString("caf\u00e9 #1") << "caf%C3%A9%20%231"
                           << "caf%C3%A9+%231";
    QTest::newRow("empty") << ""
                           << ""
                           << "";
}

void TestStringEscaping::percentEscapes() {
    QFETCH(QString, value);
    QFETCH(QString, escaped);
    QFETCH(QString, forURL);
    QCOMPARE(addPercentEscapes(value), escaped);
    QCOMPARE(removePercentEscapes(escaped), value);
    QCOMPARE(prepForURL(value), forURL);
    QCOMPARE(decodeURLString(forURL), value);
    // Decoded bytes that are not UTF-8 leave the text as it was.
    QCOMPARE(removePercentEscapes("a%FFb"), QString("a%FFb"));
    // Plus signs have to become spaces before the percent escapes are decoded; the other way
    // round, the plus from %2B would turn into a space too.
    QCOMPARE(decodeURLString("a+b%2Bc"), QString("a b+c"));
}

void TestStringEscaping::urls() {
    QVERIFY(isValidURL("https://example.org/a?b=c"));
    QVERIFY(!isValidURL("http://exa mple.org/"));
    QVERIFY(!isValidURL(""));
    QCOMPARE(convertToURL("https://example.org/x"), std::optional<QUrl>(QUrl("https://example.org/x")));
    QCOMPARE(convertToURL("http://[::1"), std::nullopt);
    // The base ends in a slash, so .. climbs from /a/b/ to /a/. With /a/b as the base the result
    // would be /c?d.
    QCOMPARE(convertToURLRelativeToURL("../c?d", QUrl("https://example.org/a/b/")),
             std::optional<QUrl>(QUrl("https://example.org/a/c?d")));
}

void TestStringEscaping::html_data() {
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("flattened");
    QTest::addColumn<QString>("entities");
    QTest::newRow("tags dropped, entities resolved") << "<b>Tom</b> &amp; <i>Jerry</i> &lt;3"
                                                     << "Tom & Jerry <3"
                                                     << "Tom & Jerry <3";
    QTest::newRow("short and Mac Roman") << "<p>&eacute;</p>" << QString("\u00e9") << QString("\u00e9");
    // Here the two functions part: flattenHTML gives these eight characters back unresolved, while
    // convertHTMLEntities resolves them. The next row, four times as long, is resolved by both.
    QTest::newRow("short and not Mac Roman") << "&#x0416;"
                                             << "&#x0416;" << QString("\u0416");
    QTest::newRow("long enough for UTF-16")
        << "&#x0416;&#x0416;&#x0416;&#x0416;" << QString("\u0416\u0416\u0416\u0416")
        << QString("\u0416\u0416\u0416\u0416");
    QTest::newRow("blank") << ""
                           << ""
                           << "";
}

void TestStringEscaping::html() {
    QFETCH(QString, html);
    QFETCH(QString, flattened);
    QFETCH(QString, entities);
    QCOMPARE(flattenHTML(html), flattened);
    QCOMPARE(convertHTMLEntities(html), entities);
}

QTEST_MAIN(TestStringEscaping)
#include "tst_stringescaping.moc"
