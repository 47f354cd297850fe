// Clearing and saving the log: the prompt and its remembered choice, entries that come in while
// it is open, and the saved TXT and RTF files.
#include "QVL_LoggingScrollView.h"
#include "QVL_Preferences.h"
#include "QVL_RtfWriter.h"
#include "QVL_UserDefaults.h"

#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include <functional>

namespace {

// Travels through the data table as a plain int and is cast back in clearPrompt(). Anything but ok
// and okDontAsk counts as a refusal, so a box that shows when none was expected is still closed
// and the test goes on to its own check.
enum class Answer { none, cancel, ok, okDontAsk };

// Answers the next modal box when it shows; tells whether one showed.
class PromptAnswerer {
public:
    // Create the answerer before the call that opens the box: that call does not return until the
    // box is closed, and the timer started here fires inside the box's own event loop.
    explicit PromptAnswerer(Answer answer, std::function<void()> whileOpen = {})
        : m_answer(answer)
        , m_whileOpen(std::move(whileOpen)) {
        poll();
    }
    [[nodiscard]] bool shown() const { return m_shown; }
    [[nodiscard]] QString text() const { return m_text; }
    [[nodiscard]] QString informative() const { return m_informative; }
    [[nodiscard]] QString checkBox() const { return m_checkBox; }
    [[nodiscard]] QMessageBox::Icon icon() const { return m_icon; }

private:
    QObject m_context;
    // Looks again about every 10 ms and gives up after 1000 looks, so roughly ten seconds. Each
    // look is a single shot that arms the next one, and polling ends once a box has been handled.
    void poll() {
        // Tied to the answerer's life: a poll left over from an answerer gone must not fire.
        QTimer::singleShot(10, &m_context, [this] {
            // The cast gives null both when nothing modal is open and when the modal widget is of
            // another kind, such as a file dialog; either way the wait goes on.
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box) {
                if (++m_polls < 1000)
                    poll();
                return;
            }
            // Everything the tests compare is copied out now, because the box may be gone once a
            // button has been clicked.
            m_shown = true;
            m_text = box->text();
            m_informative = box->informativeText();
            m_icon = box->icon();
            if (box->checkBox()) {
                m_checkBox = box->checkBox()->text();
                // Set in both directions, so that a plain ok means an unticked box whatever state
                // it opened in. It has to come before the click, which ends the prompt.
                box->checkBox()->setChecked(m_answer == Answer::okDontAsk);
            }
            // Runs with the prompt still open and may itself wait on the event loop; the box is
            // answered after it returns.
            if (m_whileOpen)
                m_whileOpen();
            // The button is found by its role and not by its label, so a reworded button does not
            // break the tests.
            for (QAbstractButton *button : box->buttons()) {
                const QMessageBox::ButtonRole role = box->buttonRole(button);
                const bool ok = m_answer == Answer::ok || m_answer == Answer::okDontAsk;
                if ((ok && role == QMessageBox::AcceptRole) || (!ok && role == QMessageBox::RejectRole)) {
                    button->click();
                    return;
                }
            }
            // Reached when no button has the wanted role, for example cancel on a box that has
            // just an OK button. Without it the box would stay open and the test would hang.
            box->reject();
        });
    }

    Answer m_answer;
    std::function<void()> m_whileOpen;
    bool m_shown = false;
    int m_polls = 0;
    QString m_text, m_informative, m_checkBox;
    QMessageBox::Icon m_icon = QMessageBox::NoIcon;
};

// Entries can reach the view some time after logEntry() returns, hence the wait. The count
// compared is the view's total, so this expects a view that starts out empty.
void fill(QVL_LoggingScrollView &view, int entries) {
    for (int i = 0; i < entries; ++i)
        view.logEntry(QStringLiteral("entry %1").arg(i), false);
    QTest::qWaitFor([&] { return view.entryCount() >= entries; }, 10000);
}

} // namespace

class TestLogClearSave final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void clearPrompt_data();
    void clearPrompt();
    void promptKeyPerIdentifier();
    void entriesDuringPromptStay();
    void heldEntriesAreShownBeforeAsking();
    void saveBothFormats();
    void rtfCannotBeInjected();
    void failedSaveIsReported();
    void saveDialogOffersBothFormats();

private:
    QTemporaryDir m_config;
};

// Runs once before the tests and points the XDG configuration directory at a temporary folder, so
// that code honouring that variable leaves the user's real settings alone.
void TestLogClearSave::initTestCase() {
    QVERIFY(m_config.isValid());
    qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
}

// Qt Test calls this before each test function and each data row, so a choice stored by one row
// cannot leak into the next. It removes just the key for the empty identifier; a test that stores
// under another one cleans up itself.
void TestLogClearSave::init() {
    QVL_UserDefaults::removeDefault(QVL_LoggingScrollView::clearPromptKey(QString()));
}

// The stored choice has three states, which is why it is a QVariant: absent, true (ask) and false
// (don't ask). An absent choice behaves like true, and alternate reverses the outcome: false with
// alternate asks, absent with alternate clears at once.
void TestLogClearSave::clearPrompt_data() {
    QTest::addColumn<QVariant>("stored"); // invalid: nothing stored
    QTest::addColumn<bool>("alternate");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("cleared");
    QTest::addColumn<QVariant>("storedAfter");
    const QVariant none;
    // A cancelled prompt writes nothing, so the key stays absent.
    QTest::newRow("first clear, cancel") << none << false << int(Answer::cancel) << true << false << none;
    // OK with the box unticked stores true, even though nothing was stored before.
    QTest::newRow("first clear, OK") << none << false << int(Answer::ok) << true << true << QVariant(true);
    QTest::newRow("first clear, OK, don't ask")
        << none << false << int(Answer::okDontAsk) << true << true << QVariant(false);
    QTest::newRow("don't ask stored: clears at once")
        << QVariant(false) << false << int(Answer::none) << false << true << QVariant(false);
    // This is the way back from "don't ask": the prompt is forced, and confirming it unticked
    // turns false into true.
    QTest::newRow("don't ask stored, Alt: asks, OK stores true")
        << QVariant(false) << true << int(Answer::ok) << true << true << QVariant(true);
    // No prompt was shown, so there is no choice to remember and the key stays absent.
    QTest::newRow("nothing stored, Alt: clears at once")
        << none << true << int(Answer::none) << false << true << none;
    QTest::newRow("ask stored, cancel keeps it")
        << QVariant(true) << false << int(Answer::cancel) << true << false << QVariant(true);
}

void TestLogClearSave::clearPrompt() {
    QFETCH(QVariant, stored);
    QFETCH(bool, alternate);
    QFETCH(int, answer);
    QFETCH(bool, asked);
    QFETCH(bool, cleared);
    QFETCH(QVariant, storedAfter);
    const QString key = QVL_LoggingScrollView::clearPromptKey(QString());
    QCOMPARE(key, QStringLiteral("org.talvenna.SIPMonitor.promptToClearLog."));
    // An invalid value means the key must be absent, which init() has already seen to.
    if (stored.isValid())
        QVL_UserDefaults::writeBoolDefault(stored.toBool(), key);

    QVL_LoggingScrollView view;
    fill(view, 3);
    PromptAnswerer answerer{Answer(answer)};
    view.clear(alternate);
    QCOMPARE(answerer.shown(), asked);
    if (asked) {
        QCOMPARE(answerer.text(), QStringLiteral("Are you sure you want to clear the log?"));
        QCOMPARE(answerer.informative(),
                 QStringLiteral(
                     "Unless you have saved or copied the log, clearing the log will delete it forever."));
        QCOMPARE(answerer.checkBox(), QStringLiteral("Don\u2019t ask again"));
        QCOMPARE(answerer.icon(), QMessageBox::Critical);
    }
    QCOMPARE(view.text().isEmpty(), cleared);
    QCOMPARE(view.entryCount(), cleared ? 0 : 3);
    // Validity is compared first because an invalid QVariant also converts to false, and a missing
    // key would then pass for a stored "don't ask".
    const QVariant after = QVL_UserDefaults::readDefault(key);
    QCOMPARE(after.isValid(), storedAfter.isValid());
    if (storedAfter.isValid())
        QCOMPARE(after.toBool(), storedAfter.toBool());
    // A cleared log takes new entries as before.
    view.logEntry(QStringLiteral("after"), false);
    // Compares the end of the text, since in the cancelled rows the three earlier entries are
    // still in front.
    QVERIFY(QTest::qWaitFor([&] { return view.text().endsWith(QLatin1String("after\n")); }, 10000));
}

// The identifier becomes the last part of the key, with spaces turned into hyphens, so each log
// remembers its own choice: after "don't ask" in a, b still prompts.
void TestLogClearSave::promptKeyPerIdentifier() {
    QCOMPARE(QVL_LoggingScrollView::clearPromptKey(QStringLiteral("main log 2")),
             QStringLiteral("org.talvenna.SIPMonitor.promptToClearLog.main-log-2"));
    // The main log's key is the one the preferences window offers.
    QCOMPARE(QVL_Preferences::name(QVL_Preferences::Key::promptToClearLog),
             QVL_LoggingScrollView::clearPromptKey(QString()));
    QVL_LoggingScrollView a;
    QVL_LoggingScrollView b;
    a.setIdentifier(QStringLiteral("main log"));
    b.setIdentifier(QStringLiteral("other"));
    fill(a, 1);
    PromptAnswerer answerer(Answer::okDontAsk);
    a.clear(false);
    QVERIFY(answerer.shown());
    QVERIFY(!a.promptsToClear());
    QVERIFY(b.promptsToClear());
    // init() does not remove this key, as it belongs to a named log.
    QVL_UserDefaults::removeDefault(QVL_LoggingScrollView::clearPromptKey(QStringLiteral("main log")));
}

void TestLogClearSave::entriesDuringPromptStay() {
    QVL_LoggingScrollView view;
    fill(view, 3);
    PromptAnswerer answerer(Answer::ok, [&view] {
        // The log goes on while the prompt is open; nobody has seen these yet.
        view.logEntry(QStringLiteral("while asking 1"), false);
        view.logEntry(QStringLiteral("while asking 2"), false);
        // Holds back the click on OK until the two new entries have joined the first three, so
        // that they are really in the log when it is cleared. Clearing then takes the three that
        // were there when the question was asked and leaves two.
        QTest::qWaitFor([&] { return view.entryCount() == 5; }, 10000);
    });
    view.clear(false);
    QVERIFY(answerer.shown());
    QCOMPARE(view.text(), QStringLiteral("while asking 1\nwhile asking 2\n"));
    QCOMPARE(view.entryCount(), 2);
}

void TestLogClearSave::heldEntriesAreShownBeforeAsking() {
    // A shown log holds a burst for the next frame; the prompt comes after they are in the text.
    QVL_LoggingScrollView view;
    view.resize(400, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    fill(view, 1);
    QTest::qWait(50);
    for (int i = 0; i < 50; ++i)
        view.logEntry(QStringLiteral("burst %1").arg(i), false);
    QCoreApplication::processEvents();
    // Stays at -1 if the callback does not run, which no real count can match.
    qsizetype seen = -1;
    // The text ends with a newline, which leaves one empty block at the end. One entry plus the
    // burst of 50 makes 52 blocks, less one gives 51.
    PromptAnswerer answerer(Answer::ok, [&] { seen = view.document()->blockCount() - 1; });
    view.clear(false);
    QVERIFY(answerer.shown());
    QCOMPARE(seen, qsizetype(51));
    QCOMPARE(view.text(), QString());
}

void TestLogClearSave::saveBothFormats() {
    QTemporaryDir dir;
    QVL_LoggingScrollView view;
    // Matches the start of the address in the packet line below, which gives the RTF file a
    // highlighted stretch to check.
    view.setHighlight1Key(QStringLiteral("(10.0.0.5"));
    view.logEntry(QStringLiteral("UDP/IP packet (10.0.0.5:5060 sip \u2192 10.0.0.9:5060 sip)"), true);
    view.logEntry(
        QVL_LogEntryText::outsideText(QStringLiteral("INVITE sip:1@h SIP/2.0\r\nFrom: \"Zoë\"\r\n\r\n")));
    view.logEntry(QVL_LogEntryText::Entry{QStringLiteral("Detected incoming SIP call from \"%@\" (\"%@\")."),
                                          {QStringLiteral("1"), QStringLiteral("Zoë")},
                                          true,
                                          QVL_LogEntryText::Kind::detection});
    // The text holds a backslash followed by the letter r, not a carriage return. The saved bytes
    // are checked for a real one, so the escape is resolved on the way into the log.
    view.logEntry(QStringLiteral("a lone\\rcarriage return"), true);
    QVERIFY(QTest::qWaitFor([&] { return view.entryCount() == 4; }, 10000));

    const QString txt = dir.filePath(QStringLiteral("log.txt"));
    QFile old(txt);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("an older, longer file that the save replaces whole");
    old.close();
    QString error;
    // The number picks the format, 0 for plain text and 1 for RTF, in the same order as the
    // dialog's name filters.
    QVERIFY2(view.saveLog(txt, 0, &error), qPrintable(error));
    QFile saved(txt);
    // Opened without text mode, so line ends are compared exactly as they were written.
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const QByteArray bytes = saved.readAll();
    QCOMPARE(bytes, view.text().toUtf8());
    QVERIFY(bytes.contains("\xe2\x86\x92"));    // the arrow, as UTF-8
    QVERIFY(bytes.contains("SIP/2.0\r\nFrom")); // CR LF kept
    QVERIFY(bytes.contains("lone\rcarriage"));  // and a lone CR
    QVERIFY(!bytes.startsWith("\xef\xbb\xbf")); // no byte-order mark
    // The folder may hold nothing but the log, so a save that leaves a temporary file behind fails
    // here.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("log.txt")});

    const QString rtfPath = dir.filePath(QStringLiteral("log.rtf"));
    QVERIFY2(view.saveLog(rtfPath, 1, &error), qPrintable(error));
    QFile rtf(rtfPath);
    QVERIFY(rtf.open(QIODevice::ReadOnly));
    const QByteArray r = rtf.readAll();
    QVERIFY(r.startsWith("{\\rtf1"));
    QVERIFY(r.trimmed().endsWith('}'));
    // The highlight colour (212, 222, 231) is in the colour table and used as background.
    QVERIFY(r.contains("\\red212\\green222\\blue231;"));
    QVERIFY(r.contains("\\highlight"));
    // Needs a backslash or space after the b, so that the \blue entries of the colour table are
    // not taken for bold.
    QVERIFY(QRegularExpression(QStringLiteral(R"(\\b[\\ ])"))
                .match(QString::fromLatin1(r))
                .hasMatch());        // bold call
    // RTF writes a character beyond ASCII as its decimal code with a fallback after it: U+2192 is
    // 8594, and ë in the next check, U+00EB, is 235.
    QVERIFY(r.contains("\\u8594?")); // the arrow
    QVERIFY(r.contains("Zo\\u235?"));
    QVERIFY(r.contains("lone\\line carriage")); // lone CR: a line break
    // These are U+200B, the zero-width space, and U+2028, the line separator; neither may reach
    // the file.
    QVERIFY(!r.contains("\\u8203?") && !r.contains("\\u8232?"));
    // Only ASCII in the file.
    for (const char c : r)
        QVERIFY(uchar(c) < 0x80);
}

void TestLogClearSave::rtfCannotBeInjected() {
    QTextDocument doc;
    QTextCursor cursor(&doc);
    cursor.insertText(
        QStringLiteral("}{\\rtf1 \\par evil}{\\*\\field{\\fldinst HYPERLINK x}} \\'41 tab\there"));
    const QByteArray r = QVL_RtfWriter::rtf(doc);
    // Balanced groups and no control word of the text's own making.
    int depth = 0;
    for (qsizetype i = 0; i < r.size(); ++i) {
        // Skips the character after a backslash, so an escaped brace does not count as a group. An
        // escaped backslash is used up as a pair, so a brace right after it still counts.
        if (r.at(i) == '\\') {
            ++i;
            continue;
        }
        if (r.at(i) == '{')
            ++depth;
        if (r.at(i) == '}')
            --depth;
        // Below zero, the text would have closed a group it did not open, which the final balance
        // alone could miss.
        QVERIFY(depth >= 0);
    }
    QCOMPARE(depth, 0);
    // Braces and backslashes from the text come out escaped, so \'41 stays as typed and does not
    // turn into the letter A. The tab character becomes a real \tab control word, and the space
    // after it merely ends that word.
    QVERIFY(r.contains("\\}\\{\\\\rtf1 \\\\par evil\\}\\{\\\\*\\\\field\\{\\\\fldinst HYPERLINK x\\}\\} "
                       "\\\\'41 tab\\tab here"));
}

void TestLogClearSave::failedSaveIsReported() {
    QVL_LoggingScrollView view;
    fill(view, 1);
    QString error;
    // The parent folder does not exist, so the file cannot be created. The error has to name the
    // path, both as returned by saveLog() and as shown in the message box.
    const QString path = QStringLiteral("/nonexistent-folder-12/log.txt");
    QVERIFY(!view.saveLog(path, 0, &error));
    QVERIFY2(error.contains(path), qPrintable(error));
    // Through the dialog's end, the user is told.
    PromptAnswerer answerer(Answer::ok);
    view.saveCompleted(path, 1);
    QVERIFY(answerer.shown());
    QCOMPARE(answerer.text(), QStringLiteral("The log could not be saved."));
    QVERIFY(answerer.informative().contains(path));
}

void TestLogClearSave::saveDialogOffersBothFormats() {
    QWidget window;
    auto *view = new QVL_LoggingScrollView(&window);
    window.show();
    // Returns with the dialog still open, so the test can look it up by object name and drive it
    // without an answerer.
    view->save();
    auto *dialog = window.findChild<QFileDialog *>(QStringLiteral("saveLogDialog"));
    QVERIFY(dialog);
    QCOMPARE(dialog->nameFilters(), (QStringList{QStringLiteral("Plain Text (TXT) (*.txt)"),
                                                 QStringLiteral("Rich Text Format (RTF) (*.rtf)")}));
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Save Log As:"));
    // value(0) yields an empty string if nothing is selected, so a missing suggestion fails the
    // comparison instead of reading past the list.
    QCOMPARE(QFileInfo(dialog->selectedFiles().value(0)).fileName(),
             QStringLiteral("Talvenna SIP Monitor Log.txt"));
    dialog->selectNameFilter(dialog->nameFilters().at(1));
    // Choosing a filter from code does not send this signal, which Qt emits for a user's choice,
    // so it is sent by hand. The suggested name must then change its ending and keep the rest.
    emit dialog->filterSelected(dialog->nameFilters().at(1));
    QCOMPARE(QFileInfo(dialog->selectedFiles().value(0)).fileName(),
             QStringLiteral("Talvenna SIP Monitor Log.rtf"));
    emit dialog->filterSelected(dialog->nameFilters().at(0));
    QCOMPARE(QFileInfo(dialog->selectedFiles().value(0)).fileName(),
             QStringLiteral("Talvenna SIP Monitor Log.txt"));
    // Closes the dialog before the window, which owns the view, goes out of scope.
    dialog->reject();
}

// Supplies main() with the application object the widgets need. The moc output is included below
// it because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(TestLogClearSave)
#include "tst_logclearsave.moc"
