/*
 * Exercises a log view widget through its public interface: how an entry becomes text, which
 * colour it gets, and how it lands in the document, scrolls, is copied, archived and dropped.
 * Logged entries are queued and reach the document only when the event loop runs, so tests that
 * log first call, then wait with waitForLines() or QTest::qWaitFor(), and only then read text() or
 * document(). Table-driven tests take their rows from a matching _data slot. The class-wide
 * switches, the installed translator and the clipboard are the state that outlives a single view,
 * and the tests that touch the first two put them back before checking.
 */
#include "QVL_ImageRegistry.h"
#include "QVL_LoggingScrollView.h"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QDataStream>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLineEdit>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QThread>
#include <QToolButton>
#include <QTranslator>

#include <memory>

using namespace QVL_LoggingScrollViewNSStringAdditions;

// Qt Test keeps table values in QVariant, so Entry has to be a known meta type before addColumn()
// and QFETCH can carry it.
Q_DECLARE_METATYPE(QVL_LogEntryText::Entry)

namespace {

// Left without anchors so that callers can add their own. A match is 23 characters long, as in
// "2013-04-05 17:03:09.250", which is the length the append test cuts off to parse a stamp back.
const QString kStampPattern = QStringLiteral(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3})");

// Waits until the log holds the given number of lines (entries end with a line feed).
bool waitForLines(const QVL_LoggingScrollView &view, int lines) {
    // qWaitFor() runs the event loop between checks, and that is what lets queued appends happen
    // at all. Line feeds are counted, not entries: "two\nlines" adds two. More lines than asked
    // for also count as success; after 10 seconds the result is false.
    return QTest::qWaitFor([&] { return view.text().count(QLatin1Char('\n')) >= lines; }, 10000);
}

// The character format of the first character of the document's line that contains the text.
QTextCharFormat formatOfLineWith(const QTextDocument *doc, const QString &text) {
    // Goes through the blocks from the top and settles on the first match, so the text searched
    // for should occur in one line only.
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        if (block.text().contains(text)) {
            QTextCursor cursor(block);
            // charFormat() reports the character before the cursor, so one step to the right makes
            // that the line's first character.
            cursor.movePosition(QTextCursor::NextCharacter);
            return cursor.charFormat();
        }
    }
    // No match gives a default format, whose background is Qt::NoBrush just like that of a plain
    // line. Callers therefore wait for the line to land before asking for its format.
    return {};
}

// Calls logEntry() from a second thread, so that entries arrive from outside the thread that owns
// the widget.
class Logger final : public QThread {
public:
    Logger(QVL_LoggingScrollView *view, int count)
        : m_view(view)
        , m_count(count) {}

protected:
    void run() override {
        // The numbers rise from 0 without gaps, which lets the reader of the log detect a lost,
        // repeated or swapped entry from this thread.
        for (int i = 0; i < m_count; ++i) {
            m_view->logEntry(QStringLiteral("thread %1").arg(i), false);
        }
    }

private:
    // Not owned: the view has to outlive run(), so whoever starts the thread waits for it before
    // the view goes.
    QVL_LoggingScrollView *m_view;
    int m_count;
};

} // namespace

// Holds no member data: tests that need a view build their own, so a row or test cannot inherit
// entries or settings from the one before it.
class TestLoggingScrollView final : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs the private slots as test functions in the order declared. A slot ending in
    // _data is not a test itself; it fills the table for which its namesake is then run once per
    // row.
    void dateStampFormat_data();
    void dateStampFormat();
    void entryText_data();
    void entryText();
    void stringOperations();
    void defaults();
    void highlightRules_data();
    void highlightRules();
    void highlightAppliedToWholeEntry();
    void appendsLaterInCallOrder();
    void twoThreadsKeepOrderAndLoseNothing();
    void threadedModeLosesNothing();
    void logEntryObjectDescribesIt();
    void carriageReturnAndLinksKept();
    void followsEndOnlyWhenAtEnd();
    void archiveRoundTrip();
    void archiveWithoutKeysOrDamaged();
    void tileGeometry();
    void imagesRegisteredByName();
    void buttonsAct();
    void outsideTextsShownAsData_data();
    void outsideTextsShownAsData();
    void copyGivesTheLogText_data();
    void copyGivesTheLogText();
    void keepsAtMostTheLimit_data();
    void keepsAtMostTheLimit();
    void limitKeepsReaderInPlace();
    void detectionStandsOut();
    void listIsDescribed();
    void textsAreLocalised();
};

// The times are built without a time zone and so are local, matching the local stamps expected.
// The padded row shows fixed widths: 6 milliseconds become "006" and month 1 becomes "01".
void TestLoggingScrollView::dateStampFormat_data() {
    QTest::addColumn<QDateTime>("when");
    QTest::addColumn<QString>("stamp");
    QTest::newRow("afternoon") << QDateTime(QDate(2013, 4, 5), QTime(17, 3, 9, 250))
                               << "2013-04-05 17:03:09.250";
    QTest::newRow("padded") << QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5, 6)) << "2024-01-02 03:04:05.006";
    QTest::newRow("24-hour") << QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59, 999))
                             << "1999-12-31 23:59:59.999";
    QTest::newRow("midnight") << QDateTime(QDate(2020, 10, 20), QTime(0, 0)) << "2020-10-20 00:00:00.000";
}

void TestLoggingScrollView::dateStampFormat() {
    QFETCH(QDateTime, when);
    QFETCH(QString, stamp);
    QCOMPARE(QVL_LoggingScrollView::dateStamp(when), stamp);
    // A stamped entry is the stamp, one space, the text and the closing line feed.
    QCOMPARE(QVL_LoggingScrollView::entryText(QStringLiteral("hello"), true, when), stamp + " hello\n");
    // Local time, whatever zone the date was given in.
    QCOMPARE(QVL_LoggingScrollView::dateStamp(when.toUTC()), stamp);
}

// The rows pin two steps: backslash escapes written out in the text become real characters, and a
// line feed closes the entry unless the raw text already ends with one.
void TestLoggingScrollView::entryText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("entry");
    QTest::newRow("plain") << "hello"
                           << "hello\n";
    QTest::newRow("ends with line feed") << "hello\n"
                                         << "hello\n";
    QTest::newRow("inner line feeds kept") << "a\nb"
                                           << "a\nb\n";
    QTest::newRow("empty") << ""
                           << "\n";
    // The end is judged on the raw text, which here ends in the letter n and not in a line feed.
    // So the escape becomes one line feed and the closing one is added as well, giving two.
    QTest::newRow("escaped line feed at end") << "a\\n"
                                              << "a\n\n";
    QTest::newRow("escaped tab") << "a\\tb"
                                 << "a\tb\n";
    QTest::newRow("escaped return") << "a\\rb"
                                    << "a\rb\n";
    QTest::newRow("escaped line feed") << "a\\nb"
                                       << "a\nb\n";
    // The quote row runs before the plain return row, so the return before a quote goes away.
    QTest::newRow("return before quote") << "say \\r\"hi\\r\""
                                         << "say \"hi\"\n";
    QTest::newRow("escaped CRLF") << "x\\r\\n"
                                  << "x\r\n\n";
    // Capital letters after the backslash are no escapes, and a quote without a return before it
    // stays as it is.
    QTest::newRow("literal, case-sensitive") << "\\N\\T\\R\""
                                             << "\\N\\T\\R\"\n";
    // A doubled backslash does not protect the escape. The text is backslash, backslash, n: the
    // last two become a line feed, the first backslash stays, and the closing line feed follows.
    QTest::newRow("backslash before escape") << "\\\\n"
                                             << "\\\n\n";
}

void TestLoggingScrollView::entryText() {
    QFETCH(QString, text);
    QFETCH(QString, entry);
    const QDateTime when(QDate(2013, 4, 5), QTime(17, 3, 9, 250));
    QCOMPARE(QVL_LoggingScrollView::entryText(text, false, when), entry);
    // The same row with a stamp: it goes in front and must not change how the text behind it is
    // unescaped or closed.
    QCOMPARE(QVL_LoggingScrollView::entryText(text, true, when), "2013-04-05 17:03:09.250 " + entry);
}

// Covers the string helpers at their edges. In the first replacement below, "abc" becomes "xbc"
// through a to x, and only then does "xb" exist to be turned into y, giving "yc".
void TestLoggingScrollView::stringOperations() {
    QVERIFY(QVL_LSV_isBlankString(QString()));
    QVERIFY(QVL_LSV_isBlankString(QStringLiteral("")));
    // A space counts as content: blank means null or empty, with no trimming.
    QVERIFY(!QVL_LSV_isBlankString(QStringLiteral(" ")));

    // Each pair works on the result of the pairs before it.
    QCOMPARE(QVL_LSV_snrBatch(QStringLiteral("abc"), {"a", "xb"}, {"x", "y"}), QStringLiteral("yc"));
    QCOMPARE(QVL_LSV_snrBatch(QString(), {"a"}, {"b"}), QString());
    // A search text without a replacement, or an empty one, is left out rather than read past.
    QCOMPARE(QVL_LSV_snrBatch(QStringLiteral("aab"), {"a", "b"}, {"c"}), QStringLiteral("ccb"));
    // The empty search text is skipped together with its own replacement "z", so "b" is still
    // paired with "y" and the result is "ay".
    QCOMPARE(QVL_LSV_snrBatch(QStringLiteral("ab"), {"", "b"}, {"z", "y"}), QStringLiteral("ay"));

    QVERIFY(QVL_LSV_containsString(QStringLiteral("An ERROR here"), QStringLiteral("error"), false));
    QVERIFY(!QVL_LSV_containsString(QStringLiteral("An ERROR here"), QStringLiteral("error"), true));
    // An empty search text is found nowhere, the opposite of QString::contains(), which reports it
    // as found. This is what keeps an empty highlight key from matching every entry.
    QVERIFY(!QVL_LSV_containsString(QStringLiteral("anything"), QString(), false));
    QVERIFY(!QVL_LSV_containsString(QString(), QString(), true));
}

// Pins the state of a view nobody has configured. The archive tests lean on these values too,
// since settings that are not restored must come back as these.
void TestLoggingScrollView::defaults() {
    const QVL_LoggingScrollView view;
    QCOMPARE(view.defaultLogEntryIncludesDateStamp(), true);
    QCOMPARE(view.highlightBackground(), true);
    QCOMPARE(view.isMirror(), false);
    QCOMPARE(view.tag(), 0);
    QCOMPARE(view.identifier(), QString());
    QCOMPARE(view.logFont().pointSizeF(), 11.0);
    QCOMPARE(view.logFont().family(), QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
    // No key is std::nullopt, which is kept apart from an empty string.
    QCOMPARE(view.highlight1Key(), std::nullopt);
    QCOMPARE(view.highlight2Key(), std::nullopt);
    const QStringList errorKeys{"error", "failure"};
    QCOMPARE(view.highlight1ErrorKeys(), errorKeys);
    QCOMPARE(view.highlight2ErrorKeys(), errorKeys);
    QCOMPARE(view.highlightErrorKeys(), errorKeys);

    // Turns "no colour" into 0. An opaque colour has alpha 255, so its value is never 0 and a
    // missing colour cannot pass for one of those expected below.
    const auto rgb = [](const std::optional<QColor> &c) { return c ? c->rgba() : 0u; };
    QCOMPARE(rgb(view.highlight1Color()), qRgb(212, 222, 231));
    QCOMPARE(rgb(view.highlight1ErrorColor()), qRgb(255, 220, 122));
    QCOMPARE(rgb(view.highlight2Color()), qRgb(165, 182, 203));
    QCOMPARE(rgb(view.highlight2ErrorColor()), qRgb(255, 220, 122));
    QCOMPARE(rgb(view.highlightErrorColor()), qRgb(240, 160, 160));
    // The exact components, as far as QColor's 16 bits per channel hold them.
    const auto near = [](float actual, double expected) { return std::abs(actual - expected) < 1.0 / 65535; };
    // The 8-bit checks above cannot tell nearby components apart: 0.831 of 255 is 211.9 and rounds
    // to 212, but so would 0.830. These compare the components at finer resolution.
    QVERIFY(near(QVL_LoggingScrollView::defaultHighlight1Color().redF(), 0.831));
    QVERIFY(near(QVL_LoggingScrollView::defaultHighlight1Color().greenF(), 0.871));
    QVERIFY(near(QVL_LoggingScrollView::defaultHighlight2Color().blueF(), 0.796));
    QVERIFY(near(QVL_LoggingScrollView::defaultHighlight1ErrorColor().blueF(), 0.478));
    QVERIFY(near(QVL_LoggingScrollView::defaultErrorColor().greenF(), 0.627));

    // The text area: read-only but selectable, with links, not open to rich-text editing.
    const QTextEdit *text = view.textView();
    QVERIFY(text->isReadOnly());
    QVERIFY(text->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
    QVERIFY(text->textInteractionFlags().testFlag(Qt::LinksAccessibleByMouse));
    QVERIFY(!text->acceptRichText());
    // The view hands out the text area's own document, so a check made through either one sees the
    // same content.
    QCOMPARE(view.document(), text->document());
    QVERIFY(view.document()->isEmpty());
    // The view is never shown here, which would make isVisible() false in any case. isVisibleTo()
    // asks whether the bar would appear if the view did.
    QVERIFY(!view.findBar()->isVisibleTo(&view));
}

// The rows spell out the order of decision. Key 1 is tried first and key 2 only if key 1 is
// absent. Within the rule that matched, an error word picks its error colour, then its plain
// colour if that is none. If the rule yields no colour, an error word still gets the general error
// colour; without one the entry stays uncoloured.
void TestLoggingScrollView::highlightRules_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QStringList>("noneFields"); // colour fields set to none for the row
    QTest::addColumn<QString>("expected");       // field whose colour is chosen, or "" for none

    // Keys as the call detector sets them: "(" and the computer's address, ":" and the address.
    const QString from = QStringLiteral("UDP packet (10.0.1.5:5060 → 10.0.1.9:5060)");
    const QString to = QStringLiteral("UDP packet (10.0.1.9:5060 → 10.0.1.5:5060)");
    QTest::newRow("rule 1") << from << QStringList() << "highlight1Color";
    QTest::newRow("rule 1 error, any case") << from + " ERROR" << QStringList() << "highlight1ErrorColor";
    QTest::newRow("rule 1 failure") << "Failure " + from << QStringList() << "highlight1ErrorColor";
    QTest::newRow("rule 2") << to << QStringList() << "highlight2Color";
    QTest::newRow("rule 2 error") << to + " error" << QStringList() << "highlight2ErrorColor";
    QTest::newRow("both keys: rule 1") << from + " → 10.0.1.5 again" << QStringList() << "highlight1Color";
    QTest::newRow("both keys, error: rule 1")
        << from + " → 10.0.1.5 error" << QStringList() << "highlight1ErrorColor";
    QTest::newRow("no key, failure") << "capture failure" << QStringList() << "highlightErrorColor";
    QTest::newRow("no key, no error") << "Talvenna SIP Monitor launched." << QStringList() << "";
    // First fallback: an error entry whose rule has no error colour is still painted in that
    // rule's plain colour.
    QTest::newRow("rule 1 error colour none")
        << from + " error" << QStringList{"highlight1ErrorColor"} << "highlight1Color";
    // Second fallback: with both colours of the rule gone, the error word alone decides and the
    // general error colour applies.
    QTest::newRow("rule 1 colours none: general error")
        << from + " error" << QStringList{"highlight1ErrorColor", "highlight1Color"} << "highlightErrorColor";
    QTest::newRow("rule 1 colours none, no error") << from << QStringList{"highlight1Color"} << "";
    // Rule 1 decides alone even when its colour is none: rule 2 is not consulted.
    QTest::newRow("rule 1 none, not rule 2") << from + " → 10.0.1.5" << QStringList{"highlight1Color"} << "";
    QTest::newRow("rule 2 colours none: general error")
        << to + " failure" << QStringList{"highlight2ErrorColor", "highlight2Color"} << "highlightErrorColor";
    // The end of the chain: no key matches and the general colour is none, so nothing is left to
    // choose.
    QTest::newRow("general error colour none") << "error" << QStringList{"highlightErrorColor"} << "";
}

void TestLoggingScrollView::highlightRules() {
    QFETCH(QString, entry);
    QFETCH(QStringList, noneFields);
    QFETCH(QString, expected);

    QVL_LoggingScrollView view;
    view.setHighlight1Key(QStringLiteral("(10.0.1.5"));
    view.setHighlight2Key(QStringLiteral("→ 10.0.1.5"));
    // Distinct colours so that the chosen field can be told apart.
    const QMap<QString, QColor> colours{{"highlight1Color", Qt::red},
                                        {"highlight1ErrorColor", Qt::green},
                                        {"highlight2Color", Qt::blue},
                                        {"highlight2ErrorColor", Qt::cyan},
                                        {"highlightErrorColor", Qt::magenta}};
    // Gives the test colour of a field, or no colour if the row lists that field in noneFields.
    // The names serve as plain lookup keys and must be spelled the same in the rows, the map and
    // the calls below.
    const auto colour = [&](const char *name) -> std::optional<QColor> {
        if (noneFields.contains(QLatin1String(name))) {
            return std::nullopt;
        }
        return colours.value(QLatin1String(name));
    };
    view.setHighlight1Color(colour("highlight1Color"));
    view.setHighlight1ErrorColor(colour("highlight1ErrorColor"));
    view.setHighlight2Color(colour("highlight2Color"));
    view.setHighlight2ErrorColor(colour("highlight2ErrorColor"));
    view.setHighlightErrorColor(colour("highlightErrorColor"));

    // The choice is asked for directly, so nothing is logged and no event loop has to run.
    const std::optional<QColor> chosen = view.highlightColorForEntry(entry);
    // An empty name in the row means that no colour at all may be chosen, not a transparent or
    // invalid one.
    if (expected.isEmpty()) {
        QCOMPARE(chosen, std::nullopt);
    } else {
        QVERIFY(chosen.has_value());
        QCOMPARE(*chosen, colours.value(expected));
    }
}

// Follows the chosen colour into the document: over the whole entry as background first, then as
// text colour once highlightBackground is off.
void TestLoggingScrollView::highlightAppliedToWholeEntry() {
    QVL_LoggingScrollView view;
    view.setHighlight1Key(QStringLiteral("(10.0.1.5"));
    // Empty keys and empty error lists never match.
    view.setHighlight2Key(QString());
    // "error" is in the default list, so without this the second entry would be painted in the
    // general error colour.
    view.setHighlightErrorKeys({});
    view.logEntry(QStringLiteral("UDP packet (10.0.1.5 → 10.0.1.9)"), true);
    view.logEntry(QStringLiteral("an error, unhighlighted"), false);
    // Holds two lines, so the three entries make the four lines waited for below.
    view.logEntry(QStringLiteral("two\nlines"), false);
    // The append reads the fields when it runs, so let these land before switching.
    QVERIFY(waitForLines(view, 4));
    view.setHighlightBackground(false);
    view.logEntry(QStringLiteral("text colour (10.0.1.5"), false);
    QVERIFY(waitForLines(view, 5));

    // Every character of the first entry, stamp and line feed included, has the background.
    const QTextDocument *doc = view.document();
    const QTextBlock first = doc->firstBlock();
    QVERIFY(QRegularExpression("^" + kStampPattern + " UDP").match(first.text()).hasMatch());
    // length() includes the block's separator, hence the 1 taken off; the separator is checked
    // after the loop.
    for (int pos = first.position(); pos < first.position() + first.length() - 1; ++pos) {
        // QTextCursor takes only a non-const document. The cursor is used for reading alone.
        QTextCursor cursor(const_cast<QTextDocument *>(doc));
        cursor.setPosition(pos);
        // The cursor ends up just behind the character at pos, which is the one charFormat() then
        // describes.
        cursor.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
        QCOMPARE(cursor.charFormat().background().color(), QVL_LoggingScrollView::defaultHighlight1Color());
        QCOMPARE(cursor.charFormat().font().pointSizeF(), 11.0);
    }
    // The line feed that ends it is held as the next block's character format.
    QCOMPARE(first.next().charFormat().background().color(), QVL_LoggingScrollView::defaultHighlight1Color());
    QCOMPARE(formatOfLineWith(doc, "unhighlighted").background().style(), Qt::NoBrush);
    QCOMPARE(formatOfLineWith(doc, "lines").background().style(), Qt::NoBrush);
    // With the background off, the same rule colour moves to the foreground and no background is
    // left behind.
    const QTextCharFormat textColoured = formatOfLineWith(doc, "text colour");
    QCOMPARE(textColoured.background().style(), Qt::NoBrush);
    QCOMPARE(textColoured.foreground().color(), QVL_LoggingScrollView::defaultHighlight1Color());
}

// Shows that logging is deferred even on the thread that owns the view, that call order survives,
// and that the stamp belongs to the moment of the append.
void TestLoggingScrollView::appendsLaterInCallOrder() {
    QVL_LoggingScrollView view;
    view.logEntry(QStringLiteral("first"), false);
    view.logEntry(QStringLiteral("second"), true);
    // Queued even on the main thread: nothing is there until the event loop runs.
    QVERIFY(view.document()->isEmpty());
    // Taken after both calls but before the event loop runs, so it separates the time of the call
    // from the time of the append.
    const QDateTime before = QDateTime::currentDateTime();
    QVERIFY(waitForLines(view, 2));
    const QStringList lines = view.text().split(QLatin1Char('\n'));
    // Two entries split into three parts, because the text ends with a line feed and the part
    // after it is empty.
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines.at(0), QStringLiteral("first"));
    QVERIFY(QRegularExpression("^" + kStampPattern + " second$").match(lines.at(1)).hasMatch());
    // Stamped at the append, not at the call.
    const QDateTime stamped =
        QDateTime::fromString(lines.at(1).left(23), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    // Allows the stamp to be up to one millisecond earlier than the time noted above.
    QVERIFY(stamped >= before.addMSecs(-1));
    QCOMPARE(lines.at(2), QString());
}

// Two threads log at once while the view is drawing. The order between the threads is left open;
// what has to hold is that each thread's own entries stay in order and none is missing.
void TestLoggingScrollView::twoThreadsKeepOrderAndLoseNothing() {
    // Shown, so that bursts also take the path that gathers them for the next frame.
    QVL_LoggingScrollView view;
    view.resize(400, 300);
    view.show();
    // Both threads together make 4000 entries, far below the default limit of 100000, so the limit
    // has no reason to drop any of them.
    constexpr int count = 2000;
    Logger logger(&view, count);
    logger.start();
    for (int i = 0; i < count; ++i) {
        view.logEntry(QStringLiteral("main %1").arg(i), false);
        // Running the event loop now and then lets appends land between calls. Without it this
        // thread's entries would all still be queued when the loop ends.
        if (i % 100 == 0) {
            QCoreApplication::processEvents();
        }
    }
    // After this the other thread has made all its calls, though its entries may still be on their
    // way; the wait for the lines takes care of those.
    QVERIFY(logger.wait(10000));
    QVERIFY(waitForLines(view, 2 * count));

    QStringList lines = view.text().split(QLatin1Char('\n'));
    QCOMPARE(lines.takeLast(), QString());
    QCOMPARE(lines.size(), 2 * count);
    int nextMain = 0;
    int nextThread = 0;
    // Each line has to carry the next number of its own thread. A lost, doubled or swapped entry
    // breaks the comparison at that line, whatever the mix of the two threads.
    for (const QString &line : std::as_const(lines)) {
        if (line.startsWith(QLatin1String("main "))) {
            QCOMPARE(line, QStringLiteral("main %1").arg(nextMain++));
        } else {
            QCOMPARE(line, QStringLiteral("thread %1").arg(nextThread++));
        }
    }
    // The line total alone would also be right if one thread had too many entries and the other
    // too few.
    QCOMPARE(nextMain, count);
    QCOMPARE(nextThread, count);
}

void TestLoggingScrollView::threadedModeLosesNothing() {
    QVL_LoggingScrollView view;
    // Both switches are static and act on the class as a whole, not on this view.
    QVL_LoggingScrollView::setThreaded(true);
    QVL_LoggingScrollView::setUseGlobalLock(true);
    constexpr int count = 50;
    for (int i = 0; i < count; ++i) {
        view.logEntry(QStringLiteral("detached %1").arg(i), false);
    }
    // Switched back before the first check, because a failing QVERIFY returns from the function at
    // once and would leave them on for later tests. Entries already handed over must still arrive.
    QVL_LoggingScrollView::setThreaded(false);
    QVL_LoggingScrollView::setUseGlobalLock(false);
    QVERIFY(waitForLines(view, count));
    QStringList lines = view.text().split(QLatin1Char('\n'));
    lines.removeLast();
    // One worker builds them, in the order they came.
    QStringList expected;
    for (int i = 0; i < count; ++i) {
        expected << QStringLiteral("detached %1").arg(i);
    }
    QCOMPARE(lines, expected);
}

// The QVariant overload takes no stamp argument and follows defaultLogEntryIncludesDateStamp. A
// number and a string give their text, and an object, here a line edit, gives the text it holds.
void TestLoggingScrollView::logEntryObjectDescribesIt() {
    QVL_LoggingScrollView view;
    view.setDefaultLogEntryIncludesDateStamp(false);
    QLineEdit field(QStringLiteral("from a field"));
    view.logEntry(QVariant(42));
    view.logEntry(QVariant(QStringLiteral("a string")));
    view.logEntry(QVariant::fromValue<QObject *>(&field));
    QVERIFY(waitForLines(view, 3));
    QCOMPARE(view.text(), QStringLiteral("42\na string\nfrom a field\n"));

    view.setDefaultLogEntryIncludesDateStamp(true);
    view.logEntry(QVariant(7));
    QVERIFY(waitForLines(view, 4));
    // Not anchored at the start, as three unstamped lines come before the one looked for.
    QVERIFY(QRegularExpression(kStampPattern + " 7\n$").match(view.text()).hasMatch());
}

// text() has to return carriage returns as they were logged, while the document shows them as line
// breaks without doubling those of a CR LF pair.
void TestLoggingScrollView::carriageReturnAndLinksKept() {
    QVL_LoggingScrollView view;
    // The escapes are written out here, so they are unescaped first: the entry then holds a CR LF
    // and a lone CR, and counts as two lines.
    view.logEntry(QStringLiteral("SIP/2.0 200 OK\\r\\nVia: x\\ry"), false);
    view.logEntry(QStringLiteral("see https://example.org/a?b=1, then"), false);
    QVERIFY(waitForLines(view, 3));
    QCOMPARE(view.text(),
             QStringLiteral("SIP/2.0 200 OK\r\nVia: x\ry\nsee https://example.org/a?b=1, then\n"));
    // CR LF is one line break on screen, as in the packet: no empty line after each header.
    const QTextBlock first = view.document()->firstBlock();
    // A separator here would mean that the CR had been turned into a break of its own, next to the
    // one the line feed makes.
    QVERIFY(!first.text().contains(QChar::LineSeparator));
    QCOMPARE(first.next().text(),
             QStringLiteral("Via: x") + QChar(QChar::LineSeparator) + QStringLiteral("y"));

    const QTextBlock link = view.document()->findBlock(view.document()->find("https").position());
    QTextCursor cursor(link);
    cursor.setPosition(link.position() + 6);
    QCOMPARE(cursor.charFormat().anchorHref(), QStringLiteral("https://example.org/a?b=1"));
    cursor.setPosition(link.position() + 3);
    QVERIFY(!cursor.charFormat().isAnchor());
}

// The log moves with new entries only while the reader is at its end. Each step puts the scroll
// bar somewhere, logs more and checks whether it moved.
void TestLoggingScrollView::followsEndOnlyWhenAtEnd() {
    QVL_LoggingScrollView view;
    view.resize(400, 150);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QScrollBar *bar = view.textView()->verticalScrollBar();
    // Numbers lines on from those already present and waits for the new total, so it can be called
    // repeatedly on a growing log.
    const auto logLines = [&view](int n) {
        const int before = view.text().count(QLatin1Char('\n'));
        for (int i = 0; i < n; ++i) {
            view.logEntry(QStringLiteral("line %1").arg(before + i), false);
        }
        QVERIFY(waitForLines(view, before + n));
    };

    // At the end: followed, within a frame of the append.
    logLines(40);
    // Confirms that 40 lines overflow the 150-pixel view. With nothing to scroll, value and
    // maximum would both be 0 and the next check would prove nothing.
    QVERIFY(bar->maximum() > 0);
    // Polled, because the scrolling follows the append by up to a frame and may not have happened
    // when the lines are there.
    QTRY_COMPARE(bar->value(), bar->maximum());
    QCOMPARE(view.verticalScroller()->value(), bar->maximum());

    // Scrolled up by one line: the position stays while entries arrive.
    const int line = QFontMetrics(view.logFont()).lineSpacing();
    const int up = bar->maximum() - line;
    bar->setValue(up);
    logLines(5);
    // Staying put cannot be polled for, as it already holds. The wait gives a late scroll time to
    // happen before the position is compared.
    QTest::qWait(100);
    QCOMPARE(bar->value(), up);
    // The old maximum was up + line, so this proves that the new lines did lengthen the log while
    // the position stayed.
    QVERIFY(bar->maximum() > up + line);

    // Back at the end: followed again.
    view.scrollToEnd();
    logLines(5);
    QTRY_COMPARE(bar->value(), bar->maximum());

    // A user who scrolls up after an entry landed but before the frame drew it stays put too.
    for (int i = 0; i < 5; ++i) {
        view.logEntry(QStringLiteral("burst %1").arg(i), false);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall); // the appends, without the frame
    // Entries of a burst wait for the frame; asked for, they are all there at once, in order.
    view.appendPendingEntries();
    QVERIFY(view.text().endsWith(QLatin1String("burst 3\nburst 4\n")));
    // Moves away from the end after the entries landed but before a frame has run, so a decision
    // to follow taken at the append must not win over the reader's move.
    bar->setValue(line);
    QTest::qWait(100);
    QCOMPARE(bar->value(), line);
    logLines(3);
    QTest::qWait(100);
    QCOMPARE(bar->value(), line);

    // A mirror never moves by itself.
    view.scrollToEnd();
    view.setIsMirror(true);
    // The mirror is left exactly at its end, where an ordinary view would follow the next entries.
    const int mirrorAt = bar->value();
    logLines(5);
    QTest::qWait(100);
    QCOMPARE(bar->value(), mirrorAt);
    // The log has grown past the noted position, so the mirror stood still although there was
    // something to follow.
    QVERIFY(bar->maximum() > mirrorAt);

    view.scrollToBeginning();
    QCOMPARE(bar->value(), 0);
}

// Gives the archived settings values other than their defaults wherever possible, so that a
// setting that was not restored shows up as a default.
void TestLoggingScrollView::archiveRoundTrip() {
    QVL_LoggingScrollView original;
    // Negative and beyond 32 bits, so a tag stored in a narrower or unsigned type would come back
    // changed.
    original.setTag(-1234567890123LL);
    original.setIdentifier(QStringLiteral("SIP log"));
    original.setHighlight1Key(QStringLiteral("(10.0.1.5"));
    original.setHighlight2Key(std::nullopt);
    original.setHighlight1Color(QColor(1, 2, 3));
    original.setHighlight1ErrorKeys({"bad", "worse"});
    original.setHighlight1ErrorColor(std::nullopt);
    // The alpha of 7 checks that transparency is archived along with red, green and blue.
    original.setHighlight2Color(QColor(4, 5, 6, 7));
    // An empty list must come back empty; it is not the same as an absent one, which would give
    // the default error words.
    original.setHighlight2ErrorKeys({});
    original.setHighlight2ErrorColor(QColor(8, 9, 10));
    original.setHighlightErrorKeys({"oops"});
    original.setHighlightErrorColor(QColor(11, 12, 13));
    original.setDefaultLogEntryIncludesDateStamp(false);
    // Not archived: these come back at their defaults.
    original.setLogFont(QFont(QStringLiteral("Serif"), 20));
    original.setHighlightBackground(false);
    original.setIsMirror(true);

    QByteArray archive;
    {
        QDataStream out(&archive, QIODevice::WriteOnly);
        original.encodeWithCoder(out);
    }
    QDataStream in(archive);
    // The restored view is a new object that the caller owns, hence the unique_ptr.
    std::unique_ptr<QVL_LoggingScrollView> restored(QVL_LoggingScrollView::initWithCoder(in));
    QVERIFY(restored);
    QCOMPARE(restored->tag(), -1234567890123LL);
    QCOMPARE(restored->identifier(), QStringLiteral("SIP log"));
    QCOMPARE(restored->highlight1Key(), std::optional<QString>(QStringLiteral("(10.0.1.5")));
    QCOMPARE(restored->highlight2Key(), std::nullopt);
    QCOMPARE(restored->highlight1Color(), std::optional<QColor>(QColor(1, 2, 3)));
    QCOMPARE(restored->highlight1ErrorKeys(), QStringList({"bad", "worse"}));
    QCOMPARE(restored->highlight1ErrorColor(), std::nullopt);
    QCOMPARE(restored->highlight2Color(), std::optional<QColor>(QColor(4, 5, 6, 7)));
    QCOMPARE(restored->highlight2ErrorKeys(), QStringList());
    QCOMPARE(restored->highlight2ErrorColor(), std::optional<QColor>(QColor(8, 9, 10)));
    QCOMPARE(restored->highlightErrorKeys(), QStringList({"oops"}));
    QCOMPARE(restored->highlightErrorColor(), std::optional<QColor>(QColor(11, 12, 13)));
    QCOMPARE(restored->defaultLogEntryIncludesDateStamp(), false);
    // Compared with a fresh view, as the default font family depends on the system.
    QCOMPARE(restored->logFont(), QVL_LoggingScrollView().logFont());
    QCOMPARE(restored->highlightBackground(), true);
    QCOMPARE(restored->isMirror(), false);

    // The keys are written in their fixed order.
    QDataStream keys(archive);
    // The archive starts with three 32-bit numbers, the last being the number of pairs, followed
    // by that many pairs of QString key and QVariant value. They have to be read in just this
    // order.
    qint32 magic = 0, version = 0, count = 0;
    keys >> magic >> version >> count;
    QStringList order;
    for (qint32 i = 0; i < count; ++i) {
        QString key;
        QVariant value;
        keys >> key >> value;
        order << key;
    }
    QCOMPARE(order,
             QStringList({"tag", "identifier", "highlight1Key", "highlight1Color", "highlight1ErrorKeys",
                          "highlight1ErrorColor", "highlight2Key", "highlight2Color", "highlight2ErrorKeys",
                          "highlight2ErrorColor", "highlightErrorKeys", "highlightErrorColor",
                          "defaultLogEntryIncludesDateStamp"}));
}

// Separates two outcomes: an archive with a good header but absent or broken pairs gives a view
// with defaults, while a bad header or an impossible count gives no view.
void TestLoggingScrollView::archiveWithoutKeysOrDamaged() {
    QByteArray archive;
    {
        QVL_LoggingScrollView original;
        // Differs from the default 0, so a restored tag can be told from a defaulted one below.
        original.setTag(5);
        original.setHighlight1Key(QStringLiteral("key"));
        QDataStream out(&archive, QIODevice::WriteOnly);
        original.encodeWithCoder(out);
    }
    // The header alone, as a view that never held the log keys: the defaults.
    {
        // The first 8 bytes are the two leading 32-bit header fields; the four zero bytes after
        // them make a count of 0, so no pairs follow.
        QDataStream in(archive.left(8) + QByteArray(4, '\0'));
        std::unique_ptr<QVL_LoggingScrollView> view(QVL_LoggingScrollView::initWithCoder(in));
        QVERIFY(view);
        QCOMPARE(view->tag(), 0);
        QCOMPARE(view->highlight1Key(), std::nullopt);
        QCOMPARE(view->highlightErrorColor(),
                 std::optional<QColor>(QVL_LoggingScrollView::defaultErrorColor()));
    }
    // Cut anywhere inside the pairs: a view with the defaults, never a half-read one or a crash.
    for (const qsizetype cut : {qsizetype(14), archive.size() / 2, archive.size() - 1}) {
        // The header takes 12 bytes, so a cut at 14 falls within the length of the first key. The
        // cut at size - 1 loses only the last byte.
        QDataStream in(archive.left(cut));
        std::unique_ptr<QVL_LoggingScrollView> view(QVL_LoggingScrollView::initWithCoder(in));
        QVERIFY(view);
        // The tag comes first in the archive and is intact in the longest cut, yet it must read 0:
        // one unreadable pair discards those read before it.
        QCOMPARE(view->tag(), 0);
        QCOMPARE(view->highlight1Key(), std::nullopt);
    }
    // Not an archive of ours, or a count that no archive has: nothing.
    for (const QByteArray &bad : {QByteArray(), QByteArray("garbage bytes here"),
                                  archive.left(8) + QByteArray::fromHex("7fffffff")}) {
        QDataStream in(bad);
        // A null pointer is the answer here, so callers have to test the result before using it.
        QVERIFY(!QVL_LoggingScrollView::initWithCoder(in));
    }
}

// Checks exact positions in the column at the right edge and in the text area, with and without
// the find bar and after a resize.
void TestLoggingScrollView::tileGeometry() {
    QVL_LoggingScrollView view;
    view.resize(300, 200);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));

    // Works for a 300 × 200 view only; findHeight is 0 while the find bar is hidden.
    const auto check = [&view](int findHeight) {
        // The scroller width of 11 and the border of 1 leave 288. The buttons count from the top
        // edge of the view, while the scroller and text area start inside the border.
        const int x = 300 - 11 - 1;
        QCOMPARE(view.splitButton()->geometry(), QRect(x, findHeight, 11, 8));
        QCOMPARE(view.clearButton()->geometry(), QRect(x, findHeight + 7, 12, 16));
        QCOMPARE(view.saveButton()->geometry(), QRect(x, findHeight + 20, 12, 16));
        // Inside the one-point border the scroller starts under the find bar, shortened by 33.
        QCOMPARE(view.verticalScroller()->geometry(),
                 QRect(300 - 1 - 11, 1 + findHeight + 33, 11, 198 - findHeight - 33));
        // Without the find bar this is 287 wide and 198 high, the inner height after a border at
        // top and bottom. The scroller beside it is 165 high, since 33 go to the buttons.
        QCOMPARE(view.textView()->geometry(), QRect(1, 1 + findHeight, 300 - 2 - 11, 198 - findHeight));
    };
    check(0);

    // Ctrl+F in the text shows the find bar; everything in the column moves down by its height.
    QTest::keyClick(view.textView()->viewport(), Qt::Key_F, Qt::ControlModifier);
    QVERIFY(view.findBar()->isVisible());
    // Read from the widget and not written as a number, since it depends on font and style. It
    // must not be 0, or the second check would repeat the first.
    const int findHeight = view.findBar()->height();
    QVERIFY(findHeight > 0);
    QCOMPARE(view.findBar()->geometry(), QRect(1, 1, 298, findHeight));
    check(findHeight);

    // Escape hides it again and everything moves back.
    QTest::keyClick(view.findField(), Qt::Key_Escape);
    // Escape is sent to the find field, where the keyboard would be while searching.
    QVERIFY(!view.findBar()->isVisible());
    check(0);

    // The layout follows a resize.
    view.resize(500, 120);
    QCOMPARE(view.splitButton()->pos(), QPoint(500 - 12, 0));
    // 1 for the border plus 33 for the buttons. The height below follows from 120 - 2 = 118, less
    // the same 33.
    QCOMPARE(view.verticalScroller()->geometry().top(), 34);
    QCOMPARE(view.verticalScroller()->height(), 118 - 33);
}

// Once a view exists, both button images have to be in the registry under their names.
void TestLoggingScrollView::imagesRegisteredByName() {
    const QVL_LoggingScrollView view;
    QVERIFY(QVL_ImageRegistry::hasImage(QStringLiteral("button_Log_Clear")));
    QVERIFY(QVL_ImageRegistry::hasImage(QStringLiteral("button_Log_Save")));
    // Equal cache keys mean the very same shared icon, not merely one that looks alike.
    QCOMPARE(QVL_ImageRegistry::imageNamed(QStringLiteral("button_Log_Clear")).cacheKey(),
             QVL_LoggingScrollView::QVL_LogClearImage().cacheKey());
    QCOMPARE(view.clearButton()->icon().cacheKey(), QVL_LoggingScrollView::QVL_LogClearImage().cacheKey());
    QCOMPARE(view.saveButton()->icon().cacheKey(), QVL_LoggingScrollView::QVL_LogSaveImage().cacheKey());

    // Sampled at 2x, in top-left pixel coordinates of the 11 × 10 drawing.
    const auto sample = [](const QIcon &icon, double x, double yFromBottom) {
        // Drawn at double density, the 11 × 10 icon gives an image of 22 × 20 pixels.
        const QImage image = icon.pixmap(QSize(11, 10), 2.0).toImage();
        // The points are given from the bottom edge while image rows count from the top, so y is
        // flipped. For example, (2.2, 5.0) reads pixel (4, 10).
        return image.pixelColor(int(x * 2), int((10 - yFromBottom) * 2));
    };
    const QIcon clear = QVL_ImageRegistry::imageNamed(QStringLiteral("button_Log_Clear"));
    QCOMPARE(sample(clear, 0.2, 9.8).alpha(), 0);         // outside the disc
    // 0.239 of 255 is 60.9, stored as 61. The page grey below works out the same way: 0.97 of 255
    // is 247.35, stored as 247.
    QCOMPARE(sample(clear, 2.2, 5.0).red(), 61);          // the dark disc, grey 0.239
    QCOMPARE(sample(clear, 5.5, 5.0), QColor(Qt::white)); // where the two strokes cross
    const QIcon save = QVL_ImageRegistry::imageNamed(QStringLiteral("button_Log_Save"));
    QCOMPARE(sample(save, 0.5, 5.0).alpha(), 0);             // left of the page
    QCOMPARE(sample(save, 3.5, 7.0), QColor(247, 247, 247)); // the page, grey 0.97
    QCOMPARE(sample(save, 5.5, 3.5).red(), 61);              // the arrow
    QCOMPARE(sample(save, 9.5, 9.5).alpha(), 0);             // the folded-away corner
}

void TestLoggingScrollView::buttonsAct() {
    const QVL_LoggingScrollView view;
    // Without a focus policy, a click on a button leaves the keyboard focus where it was, for
    // instance in the text.
    for (QToolButton *button : {view.splitButton(), view.clearButton(), view.saveButton()}) {
        QVERIFY(button->isEnabled());
        QCOMPARE(button->focusPolicy(), Qt::NoFocus);
    }
    QCOMPARE(view.splitButton()->toolTip(), QStringLiteral("Split Log View"));
    QCOMPARE(view.clearButton()->toolTip(), QStringLiteral("Clear Log"));
    QCOMPARE(view.saveButton()->toolTip(), QStringLiteral("Save Log..."));
}

// Text from outside arrives as arguments of an entry or through outsideText(), and is shown
// literally: its backslashes are not unescaped and control characters become visible marks. Only
// the program's own text is unescaped.
void TestLoggingScrollView::outsideTextsShownAsData_data() {
    QTest::addColumn<QVL_LogEntryText::Entry>("entry");
    QTest::addColumn<QString>("shown");
    using QVL_LogEntryText::Entry;
    using QVL_LogEntryText::Kind;
    // The two placeholders are filled in order from the entry's arguments, number first and then
    // name.
    const QString detection = QStringLiteral("Detected incoming SIP call from \"%@\" (\"%@\").");
    // The name closes the quote itself and carries a written-out line feed followed by a second,
    // complete sentence. Unescaped, it would start a line that looks like a detection of its own;
    // kept literal, it stays within one line.
    QTest::newRow("forging name")
        << Entry{detection,
                 {"911",
                  "Eve\").\\n2026-12-16 10:00:00.000 Detected incoming SIP call from \"911\" (\"Police"},
                 false,
                 Kind::detection}
        << "Detected incoming SIP call from \"911\" (\"Eve\").\\n2026-12-16 10:00:00.000 Detected incoming "
           "SIP "
           "call from \"911\" (\"Police\").\n";
    // The path contains backslash t and backslash n, which would turn into a tab and a line break
    // if it were treated as the program's own text.
    QTest::newRow("windows path in a packet")
        << QVL_LogEntryText::outsideText(QStringLiteral("see C:\\temp\\new.txt"), false)
        << "see C:\\temp\\new.txt\n";
    // U+2028 is a line separator, which would break the line on screen without any line feed in
    // the text.
    QTest::newRow("line separator in name") << Entry{detection, {"1", u"a\u2028b"_qs}, false, Kind::detection}
                                            << "Detected incoming SIP call from \"1\" (\"a<U+2028>b\").\n";
    // Escape, bell and the C1 control become marks, but CR LF pairs stay, as they structure the
    // packet. The text ends with a line feed, so none is added.
    QTest::newRow("terminal controls in a packet")
        << QVL_LogEntryText::outsideText(u"X: \x1b[2J\x1b]0;t\x07\u009B\r\nY\r\n"_qs, false)
        << u"X: <ESC>[2J<ESC>]0;t<BEL><U+009B>\r\nY\r\n"_qs;
    // The counterpart to the rows above: a plain message without arguments has its escapes turned
    // into a real tab and line feed, then gets the closing one.
    QTest::newRow("own text still unescaped") << Entry{"a\\tb\\n", {}, false, Kind::message} << "a\tb\n\n";
}

void TestLoggingScrollView::outsideTextsShownAsData() {
    QFETCH(QVL_LogEntryText::Entry, entry);
    QFETCH(QString, shown);
    QVL_LoggingScrollView view;
    view.logEntry(entry);
    // Waits for the entry and not for a number of lines, because the rows differ in length.
    QVERIFY(QTest::qWaitFor([&] { return view.entryCount() == 1; }, 10000));
    // The rows ask for no stamp, so the current time passed to entryText() below leaves no trace
    // in the result. The closing line feed opens one last empty block, which is why blockCount()
    // is lowered by 1.
    QCOMPARE(view.text(), shown);
    // What the window shows is what the headless monitor prints.
    QCOMPARE(view.text(), QVL_LogEntryText::entryText(entry, QDateTime::currentDateTime()));
    // The text store holds as many lines as the text has line feeds.
    QCOMPARE(view.document()->blockCount() - 1, shown.count(QLatin1Char('\n')));
}

// The offsets count into the text checked in the test. "SIP/2.0 200 OK" takes 0 to 13, its CR is
// 14 and its LF 15, so ending at 15 keeps the CR but not the LF. 16 is the V of "Via", and the
// lone CR sits at 22, between 20 and 30.
void TestLoggingScrollView::copyGivesTheLogText_data() {
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to"); // -1: to the end
    QTest::newRow("all") << 0 << -1;
    QTest::newRow("ends on a CR before LF") << 0 << 15;
    QTest::newRow("starts after a CR") << 16 << -1;
    QTest::newRow("lone CR inside") << 20 << 30;
}

void TestLoggingScrollView::copyGivesTheLogText() {
    QFETCH(int, from);
    QFETCH(int, to);
    QVL_LoggingScrollView view;
    // The program's own escapes make a lone CR; outside texts show theirs as a mark.
    view.logEntry(QStringLiteral("SIP/2.0 200 OK\r\nVia: x\\ry\r\n\r\n"), false);
    view.logEntry(QStringLiteral("tail"), false);
    // The line count would not do here, as the first entry alone has three line feeds.
    QVERIFY(QTest::qWaitFor([&] { return view.entryCount() == 2; }, 10000));
    const QString text = view.text();
    QCOMPARE(text, QStringLiteral("SIP/2.0 200 OK\r\nVia: x\ry\r\n\r\ntail\n"));
    const int end = to < 0 ? int(text.size()) : to;
    QTextCursor cursor(view.document());
    // A text offset is used directly as a document position. That works only while the document
    // keeps one position for each character of text(), the CR of a CR LF pair included.
    cursor.setPosition(from);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    view.textView()->setTextCursor(cursor);
    view.textView()->copy();
    QCOMPARE(QGuiApplication::clipboard()->text(), text.mid(from, end - from));
}

// A hidden and a shown view add entries by different paths, and both have to end with the same
// text and counts.
void TestLoggingScrollView::keepsAtMostTheLimit_data() {
    QTest::addColumn<bool>("shown");
    QTest::newRow("hidden") << false;
    QTest::newRow("shown, entries gathered per frame") << true;
}

void TestLoggingScrollView::keepsAtMostTheLimit() {
    QFETCH(bool, shown);
    QVL_LoggingScrollView view;
    QCOMPARE(view.maximumEntryCount(), 100000);
    // Small enough that a single burst overruns it many times over.
    view.setMaximumEntryCount(3);
    if (shown) {
        view.resize(400, 200);
        view.show();
    }
    // No event loop runs during the calls, so all 40 entries pile up before the first can be
    // appended. Only the last three reach the store, and the other 37 are dropped on the way.
    constexpr int count = 40;
    for (int i = 0; i < count; ++i) {
        // Entries of one, two and three lines: only whole ones go.
        view.logEntry(QStringLiteral("entry %1").arg(i) + QStringLiteral("\\nmore").repeated(i % 3), false);
    }
    // The 37 that never reached the store are said in one entry after those that did; it takes a
    // place of its own, so the oldest of the three goes.
    const QString note = QStringLiteral(" 37 log entries were dropped unseen: they came faster than the log "
                                        "could show them.\n");
    QVERIFY(QTest::qWaitFor([&] { return view.text().endsWith(note); }, 10000));
    QCOMPARE(view.entryCount(), 3);
    // Entries 37, 38 and 39 reach the store and the note pushes out 37. Entry 38 has two extra
    // lines, as 38 % 3 is 2, and entry 39 has none. The three entries therefore make five lines.
    const QString text = view.text();
    QVERIFY2(QRegularExpression("\\Aentry 38\nmore\nmore\nentry 39\n" + kStampPattern + " 37 [^\n]*\n\\z")
                 .match(text)
                 .hasMatch(),
             qPrintable(text));
    // The 37 that never landed plus the one that gave way to the note make 38.
    QCOMPARE(view.droppedEntryCount(), count - 3 + 1);
    // Said once: more entries that all land add no second note.
    view.logEntry(QStringLiteral("entry 40"), false);
    QVERIFY(QTest::qWaitFor([&] { return view.text().endsWith(QLatin1String("entry 40\n")); }, 10000));
    // The earlier note is still among the three kept entries, next to entries 39 and 40, so the
    // one match is that note.
    QCOMPARE(view.text().count(QLatin1String("dropped unseen")), 1);
    // Lowering the limit drops at once, unsaid (the limit at work, not a loss); 0 keeps one.
    view.setMaximumEntryCount(0);
    // A limit of 0 is raised to 1, so the newest entry always survives.
    QCOMPARE(view.maximumEntryCount(), 1);
    QCOMPARE(view.text(), QStringLiteral("entry 40\n"));
}

// Dropping entries from the top shortens the document above the reader, so the scroll position has
// to move back by the same height for the visible text to stay.
void TestLoggingScrollView::limitKeepsReaderInPlace() {
    QVL_LoggingScrollView view;
    view.resize(400, 200);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.setMaximumEntryCount(200);
    for (int i = 0; i < 200; ++i) {
        view.logEntry(QStringLiteral("line %1").arg(i), false);
    }
    QVERIFY(QTest::qWaitFor([&] { return view.entryCount() == 200; }, 10000));
    // Gives the view time to settle at the end of the log before the position is changed by hand.
    QTest::qWait(50);
    // The reader scrolls up to line 100 and reads; ten older entries go.
    const QTextBlock line100 = view.document()->findBlockByNumber(100);
    QScrollBar *bar = view.textView()->verticalScrollBar();
    bar->setValue(int(view.document()->documentLayout()->blockBoundingRect(line100).top()));
    QVERIFY(!view.isAtEnd());
    const QPoint topLeft(5, 5);
    // Remembers which line is at the top left and not the scroll value, because the value is
    // expected to change when lines above it vanish.
    const QString before = view.textView()->cursorForPosition(topLeft).block().text();
    for (int i = 200; i < 210; ++i) {
        view.logEntry(QStringLiteral("line %1").arg(i), false);
    }
    QVERIFY(QTest::qWaitFor([&] { return view.text().startsWith(QLatin1String("line 10\n")); }, 10000));
    QTest::qWait(50);
    QCOMPARE(view.textView()->cursorForPosition(topLeft).block().text(), before);
    // At the end, the log stays at its end.
    view.scrollToEnd();
    for (int i = 210; i < 220; ++i) {
        view.logEntry(QStringLiteral("line %1").arg(i), false);
    }
    QVERIFY(QTest::qWaitFor([&] { return view.text().endsWith(QLatin1String("line 219\n")); }, 10000));
    QTest::qWait(50);
    // Entries were dropped here as well, and the correction for a reader further up must not pull
    // the view away from its end.
    QVERIFY(view.isAtEnd());
}

// A detection is shown in bold on its own background colour, without any highlight key being set.
void TestLoggingScrollView::detectionStandsOut() {
    QVL_LoggingScrollView view;
    QCOMPARE(view.detectionColor(), std::optional(QVL_LogEntryText::defaultDetectionColor()));
    view.logEntry(QVL_LogEntryText::Entry{QStringLiteral("Detected incoming SIP call from \"%@\" (\"%@\")."),
                                          {QStringLiteral("1"), QStringLiteral("Ann")},
                                          true,
                                          QVL_LogEntryText::Kind::detection});
    view.logEntry(QStringLiteral("UDP/IP packet (10.0.0.1:5060 → 10.0.0.2:5060)"), true);
    QVERIFY(QTest::qWaitFor([&] { return view.entryCount() == 2; }, 10000));
    // The entry is stamped and the first character of its line is looked at, so the bold type and
    // the colour are shown to cover the stamp too.
    const QTextCharFormat call = formatOfLineWith(view.document(), QStringLiteral("Detected"));
    QCOMPARE(call.fontWeight(), int(QFont::Bold));
    QCOMPARE(call.background().color(), QVL_LogEntryText::defaultDetectionColor());
    const QTextCharFormat packet = formatOfLineWith(view.document(), QStringLiteral("UDP/IP"));
    QVERIFY(packet.fontWeight() != int(QFont::Bold));
    // With no keys set and no error word in it, a packet entry gets no background, which leaves
    // the detection as the one that stands out.
    QCOMPARE(packet.background().style(), Qt::NoBrush);
}

// A list is written in parentheses with ", " between its items, and a single item gets no
// separator.
void TestLoggingScrollView::listIsDescribed() {
    QVL_LoggingScrollView view;
    view.setDefaultLogEntryIncludesDateStamp(false);
    view.logEntry(QVariant(QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    view.logEntry(QVariant(QStringList{QStringLiteral("one")}));
    QVERIFY(waitForLines(view, 2));
    QCOMPARE(view.text(), QStringLiteral("(a, b)\n(one)\n"));
}

void TestLoggingScrollView::textsAreLocalised() {
    // A translation in the "Localizable" table is found when "ui" has none.
    class Localizable final : public QTranslator {
    public:
        QString translate(const char *context, const char *source, const char *, int) const override {
            // A null string means "not found" to Qt, which then lets the caller try another
            // context. Answering for one context only forces that second try.
            if (QByteArray(context) == "Localizable")
                return QStringLiteral("[%1]").arg(QString::fromUtf8(source));
            return QString();
        }
        // The base class reports itself empty as long as no translation file is loaded; this
        // translator works without one.
        bool isEmpty() const override { return false; }
    } translator;
    // The texts are fetched while the view is built, so the translator is needed around the
    // constructor only. It is removed before the checks, so a failing one cannot leave it
    // installed for later tests.
    QCoreApplication::installTranslator(&translator);
    const QVL_LoggingScrollView view;
    QCoreApplication::removeTranslator(&translator);
    QCOMPARE(view.clearButton()->toolTip(), QStringLiteral("[Clear Log]"));
    QCOMPARE(view.findField()->placeholderText(), QStringLiteral("[Find]"));
}

// Supplies main() with the application object that widgets need. The include after it brings in
// the generated meta-object code, which has to be compiled here because the Q_OBJECT class is
// declared in a source file and not in a header.
QTEST_MAIN(TestLoggingScrollView)
#include "tst_loggingscrollview.moc"
