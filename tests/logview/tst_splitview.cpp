// The split log: two panes on one text, in the log's place in its layout.
#include "QVL_LoggingScrollView.h"
#include "QVL_SplitViewController.h"
#include "QVL_UserDefaults.h"

#include <QMessageBox>
#include <QScrollBar>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// A window like the main one: a row above the log, the log below, in a layout.
struct Window {
    // The row and the log are children of this widget, so they are destroyed with it at the end of
    // a test. A split moves the log into a splitter that sits in this widget's layout, which keeps
    // it below the same window.
    QWidget widget;
    QWidget *row = nullptr;
    QVL_LoggingScrollView *log = nullptr;
    explicit Window(int height = 500) {
        auto *layout = new QVBoxLayout(&widget);
        row = new QWidget(&widget);
        row->setFixedHeight(30);
        log = new QVL_LoggingScrollView(&widget);
        layout->addWidget(row);
        layout->addWidget(log);
        widget.resize(600, height);
        widget.show();
    }
};

bool fill(QVL_LoggingScrollView *log, int from, int to) {
    for (int i = from; i < to; ++i)
        log->logEntry(QStringLiteral("line %1").arg(i), false);
    return QTest::qWaitFor([&] { return log->text().endsWith(QStringLiteral("line %1\n").arg(to - 1)); },
                           10000);
}

// The same controller serves every test here, so a split left open by one test would carry over
// into the next unless cleanup() removes it.
QVL_SplitViewController *controller() {
    return QVL_SplitViewController::sharedSplitViewController();
}

} // namespace

class TestSplitView final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(m_config.isValid());
        // Set before the first test runs, so that settings kept under this directory go to the
        // temporary one and leave the user's own alone; clearFromEitherPane() writes such a
        // setting.
        qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
    }
    // Runs after each test row, also one that stopped at a failed check. The test's local Window
    // has already been destroyed by then.
    void cleanup() {
        if (controller()->isSplit())
            controller()->removeSplitView();
        // Runs the event loop once more, so that posted events and deferred deletions are done
        // before the next test opens its window.
        QTest::qWait(1);
    }

    void splitTakesTheLogsPlace() {
        Window w;
        QVERIFY(QTest::qWaitForWindowExposed(&w.widget));
        QVERIFY(fill(w.log, 0, 200));
        // Taken before the split, because the splitter must later fill exactly this rectangle.
        const QRect before = w.log->geometry();
        w.log->splitButton()->click();
        QVERIFY(controller()->isSplit());
        QSplitter *split = controller()->splitView();
        QVL_LoggingScrollView *mirror = controller()->mirrorLoggingScrollView();
        // In the layout where the log was, the mirror on top, the log below, equal heights.
        QCOMPARE(w.widget.layout()->indexOf(split), 1);
        QCOMPARE(split->geometry(), before);
        QCOMPARE(split->widget(0), mirror);
        QCOMPARE(split->widget(1), w.log);
        // One pixel of slack, because an odd height cannot be halved: 445 pixels give 222 and 223.
        QVERIFY(qAbs(mirror->height() - w.log->height()) <= 1);
        QVERIFY(mirror->isMirror());
        // Compares pointers: both panes show one document, not two copies with equal text.
        QCOMPARE(mirror->document(), w.log->document());
        QCOMPARE(w.log->splitButton()->toolTip(), QStringLiteral("Remove Log View Split"));
        QCOMPARE(mirror->splitButton()->toolTip(), QStringLiteral("Remove Log View Split"));
        // A window resize keeps the log in its layout, whatever its geometry was.
        w.widget.resize(700, 600);
        // The layout handles the resize in the event loop, so the new width can be read after this
        // wait.
        QTest::qWait(20);
        // The splitter must fill the layout between its margins: with margins of 9 on each side, a
        // 700 pixel window leaves 682.
        QCOMPARE(split->width(), w.widget.width() - w.widget.layout()->contentsMargins().left() -
                                     w.widget.layout()->contentsMargins().right());

        // The mirror's button removes the split; the log is back in its place.
        mirror->splitButton()->click();
        QVERIFY(!controller()->isSplit());
        QCOMPARE(w.widget.layout()->indexOf(w.log), 1);
        QCOMPARE(w.log->parentWidget(), &w.widget);
        QCOMPARE(w.log->splitButton()->toolTip(), QStringLiteral("Split Log View"));
        // With the split gone, the controller's clear() has to return false, even when given the
        // log's current count.
        QVERIFY(!controller()->clear(w.log->appendedEntryCount()));
        // Polled, not checked at once, because the splitter may outlive the click that came from a
        // button inside it.
        QTRY_VERIFY(w.widget.findChildren<QSplitter *>().isEmpty());
    }

    void entriesShowInBothPanes_data() {
        QTest::addColumn<bool>("logAtEnd");
        QTest::newRow("log at its end") << true;
        QTest::newRow("log scrolled up") << false;
    }

    void entriesShowInBothPanes() {
        QFETCH(bool, logAtEnd);
        Window w;
        QVERIFY(QTest::qWaitForWindowExposed(&w.widget));
        QVERIFY(fill(w.log, 0, 300));
        w.log->scrollToEnd();
        controller()->toggleSplitView(w.log);
        QVL_LoggingScrollView *mirror = controller()->mirrorLoggingScrollView();
        // Gives the new panes time to be laid out. Scroll positions set earlier could still be
        // changed by the resizing.
        QTest::qWait(20);
        if (!logAtEnd)
            w.log->textView()->verticalScrollBar()->setValue(100);
        mirror->textView()->verticalScrollBar()->setValue(40);
        // Twenty more lines lengthen the shared document under both panes, which is what could
        // make either of them scroll.
        QVERIFY(fill(w.log, 300, 320));
        QTest::qWait(40);
        QVERIFY(mirror->text().endsWith(QLatin1String("line 319\n")));
        // The top pane never moves by itself; the bottom one follows its end when it was there.
        QCOMPARE(mirror->textView()->verticalScrollBar()->value(), 40);
        QCOMPARE(w.log->isAtEnd(), logAtEnd);
        if (!logAtEnd)
            QCOMPARE(w.log->textView()->verticalScrollBar()->value(), 100);
    }

    // Splitting takes about half of the log's height and joining gives it back, so the scroll
    // position that counts as the end changes both times. The log has to be at its end after each
    // change, and a log scrolled up has to keep its value. Calling toggleSplitView() again with
    // the same log removes the split.
    void followingLogStaysAtItsEnd() {
        Window w;
        QVERIFY(QTest::qWaitForWindowExposed(&w.widget));
        QVERIFY(fill(w.log, 0, 300));
        w.log->scrollToEnd();
        QVERIFY(w.log->isAtEnd());
        controller()->toggleSplitView(w.log);
        QTest::qWait(20);
        QVERIFY(w.log->isAtEnd());
        QVERIFY(fill(w.log, 300, 310));
        QTest::qWait(40);
        controller()->toggleSplitView(w.log);
        QTest::qWait(20);
        QVERIFY(w.log->isAtEnd());
        // A log scrolled up stays where it was.
        w.log->textView()->verticalScrollBar()->setValue(120);
        controller()->toggleSplitView(w.log);
        QTest::qWait(20);
        QCOMPARE(w.log->textView()->verticalScrollBar()->value(), 120);
        controller()->toggleSplitView(w.log);
        QTest::qWait(20);
        QCOMPARE(w.log->textView()->verticalScrollBar()->value(), 120);
    }

    void selectionIsShownInBothPanes() {
        Window w;
        QVERIFY(QTest::qWaitForWindowExposed(&w.widget));
        QVERIFY(fill(w.log, 0, 300));
        w.log->scrollToEnd();
        QTextCursor cursor = w.log->document()->find(QStringLiteral("line 20\n").chopped(1));
        w.log->textView()->setTextCursor(cursor);
        controller()->toggleSplitView(w.log);
        QTest::qWait(20);
        for (QVL_LoggingScrollView *pane : {controller()->mirrorLoggingScrollView(), w.log}) {
            const QRect shown = pane->textView()->viewport()->rect();
            // cursorRect() answers in the viewport coordinates of the pane it is asked on, so one
            // cursor of the shared document can be checked against each pane's own viewport.
            QVERIFY(shown.contains(pane->textView()->cursorRect(cursor)));
        }
    }

    void clearFromEitherPane_data() {
        QTest::addColumn<bool>("fromMirror");
        QTest::newRow("log's button") << false;
        QTest::newRow("mirror's button") << true;
    }

    void clearFromEitherPane() {
        QFETCH(bool, fromMirror);
        Window w;
        // Named before the split is made, so that the mirror can take over the identifier.
        w.log->setIdentifier(QStringLiteral("main log"));
        QVERIFY(QTest::qWaitForWindowExposed(&w.widget));
        QVERIFY(fill(w.log, 0, 100));
        controller()->toggleSplitView(w.log);
        QVL_LoggingScrollView *mirror = controller()->mirrorLoggingScrollView();
        // The mirror asks under the log's own key.
        QCOMPARE(mirror->identifier(), QStringLiteral("main log"));
        QCOMPARE(QVL_LoggingScrollView::clearPromptKey(mirror->identifier()),
                 QVL_LoggingScrollView::clearPromptKey(w.log->identifier()));
        // Turns the question off under the key both panes share. A modal prompt would hold up the
        // test, as nobody is there to answer it.
        QVL_UserDefaults::writeBoolDefault(false, QVL_LoggingScrollView::clearPromptKey(w.log->identifier()));
        (fromMirror ? mirror : w.log)->clear(false);
        QCOMPARE(w.log->text(), QString());
        QCOMPARE(mirror->text(), QString());
        QCOMPARE(w.log->entryCount(), 0);
        QCOMPARE(mirror->textView()->verticalScrollBar()->value(), 0);
        QCOMPARE(w.log->textView()->verticalScrollBar()->value(), 0);
        // Clearing empties both panes but leaves the split open.
        QVERIFY(controller()->isSplit());
        // Saving from the mirror writes the log.
        QVERIFY(fill(w.log, 0, 3));
        QTemporaryDir dir;
        QVERIFY(mirror->saveLog(dir.filePath(QStringLiteral("m.txt")), 0));
        QFile saved(dir.filePath(QStringLiteral("m.txt")));
        QVERIFY(saved.open(QIODevice::ReadOnly));
        // The file was opened without the Text flag, so the comparison is byte for byte, line ends
        // included.
        QCOMPARE(saved.readAll(), w.log->text().toUtf8());
    }

    void minimumHeightsNeverCross_data() {
        QTest::addColumn<int>("windowHeight");
        QTest::newRow("tall") << 600;
        QTest::newRow("short") << 150;
        QTest::newRow("very short") << 90;
    }

    // Each pane's minimum may be at most half of the room left beside the handle, so that the two
    // together always fit: 101 pixels of room allow no more than 50 each. In a tall window the
    // fixed minimum applies; in a short one the half is the tighter limit.
    void minimumHeightsNeverCross() {
        QFETCH(int, windowHeight);
        Window w(windowHeight);
        QVERIFY(QTest::qWaitForWindowExposed(&w.widget));
        controller()->toggleSplitView(w.log);
        QTest::qWait(20);
        QSplitter *split = controller()->splitView();
        const int room = split->height() - split->handleWidth();
        for (int i = 0; i < split->count(); ++i) {
            QVERIFY(split->widget(i)->minimumHeight() <= room / 2);
            QVERIFY(split->widget(i)->minimumHeight() <= QVL_SplitViewController::kMinimumPaneHeight);
        }
        // Only with room for two full minimums can the exact value be expected. QSplitter folds a
        // collapsible pane away when given size 0, so the checks below also need panes that cannot
        // be collapsed.
        if (room >= 2 * QVL_SplitViewController::kMinimumPaneHeight) {
            QCOMPARE(split->widget(0)->minimumHeight(), QVL_SplitViewController::kMinimumPaneHeight);
            // Pushing the divider to the top or the bottom stops short of the pane's minimum.
            split->setSizes({0, room});
            QVERIFY(split->sizes().at(0) >= QVL_SplitViewController::kMinimumPaneHeight);
            split->setSizes({room, 0});
            QVERIFY(split->sizes().at(1) >= QVL_SplitViewController::kMinimumPaneHeight);
        }
        QVERIFY(split->sizes().at(0) + split->sizes().at(1) <= split->height());
    }

    void framesHoldBothPanes() {
        Window w;
        QVERIFY(QTest::qWaitForWindowExposed(&w.widget));
        QVERIFY(fill(w.log, 0, 10));
        controller()->toggleSplitView(w.log);
        QVL_LoggingScrollView *mirror = controller()->mirrorLoggingScrollView();
        // Lets the frame for the first ten lines finish, so that the loop starts with both panes
        // drawing.
        QTest::qWait(40);
        // A burst: while the log holds it for the frame, the mirror draws nothing either.
        bool mirrorHeldWithLog = false;
        // The held state is short and depends on timing, so entries are sent one by one, up to
        // 200, until it has been seen once.
        for (int i = 0; i < 200 && !mirrorHeldWithLog; ++i) {
            w.log->logEntry(QStringLiteral("burst %1").arg(i), false);
            QCoreApplication::processEvents();
            mirrorHeldWithLog = !w.log->updatesEnabled() && !mirror->textView()->viewport()->updatesEnabled();
            // Reads as "if the log is held, the mirror is held too" and must be true after every
            // entry, not just in the one where the loop ends.
            QVERIFY(w.log->updatesEnabled() || !mirror->textView()->viewport()->updatesEnabled());
        }
        QVERIFY(mirrorHeldWithLog);
        // Updates have to come back on in both panes after the burst, or they would stay frozen on
        // old content.
        QTRY_VERIFY(w.log->updatesEnabled() && mirror->textView()->viewport()->updatesEnabled());
    }

private:
    QTemporaryDir m_config;
};

QTEST_MAIN(TestSplitView)
#include "tst_splitview.moc"
