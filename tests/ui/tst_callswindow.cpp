// The calls window: its model under QAbstractItemModelTester through loading, paging, search,
// live calls and deletion; the window's search, copy, delete and CSV export; and its menu entry.
#include "CallHistory.h"
#include "CallsModel.h"
#include "CallsPreferences.h"
#include "CallsWindow.h"
#include "MainWindow.h"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Builds a record whose number and headerNumber are the same, with a fixed device and origin, so
// that the tests vary just name, number and time.
CallRecord call(const QString &name, const QString &number, const QDateTime &time) {
    CallRecord record;
    record.time = time;
    record.name = name;
    record.number = number;
    record.headerNumber = number;
    record.device = QStringLiteral("Desk");
    record.origin = QStringLiteral("eth0");
    return record;
}

// Reads the display text of one column over the rows loaded so far; while the model has more pages
// to fetch, their rows are missing from the result.
QStringList column(const QAbstractItemModel &model, int column) {
    QStringList values;
    for (int row = 0; row < model.rowCount(); ++row)
        values.append(model.index(row, column).data().toString());
    return values;
}

} // namespace

// Qt Test runs init() and cleanup() around every test function and every data row, so each starts
// with a new database holding the same three calls, and none depends on what another stored or
// deleted.
class tst_CallsWindow : public QObject {
    Q_OBJECT

private slots:
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        m_history = std::make_unique<CallHistory>(m_dir->filePath(QStringLiteral("calls.sqlite")));
        m_history->start(0);
        // The call times are offsets from this one instant, which fixes their order: of the three
        // calls below, Ada at -300 s is the oldest and Alan at -100 s the newest.
        m_now = QDateTime::currentDateTimeUtc();
        store({call(QStringLiteral("Ada Lovelace"), QStringLiteral("+15550101"), m_now.addSecs(-300)),
               call(QStringLiteral("Grace Hopper"), QStringLiteral("0049301234567"), m_now.addSecs(-200)),
               call(QStringLiteral("Alan Turing"), QStringLiteral("5550199"), m_now.addSecs(-100))});
    }
    // The history goes while its folder still exists; the folder itself is removed when the next
    // init() replaces m_dir, or with the test object.
    void cleanup() { m_history.reset(); }

    void modelLoadsNewestFirstInLocalTime() {
        CallsModel model(m_history->path(), m_history.get());
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(column(model, CallsModel::NameColumn),
                 (QStringList{QStringLiteral("Alan Turing"), QStringLiteral("Grace Hopper"),
                              QStringLiteral("Ada Lovelace")}));
        // The record was built from a UTC time, so the expected text is converted first; without
        // toLocalTime() the two would agree only where the local offset is zero.
        QCOMPARE(model.index(0, CallsModel::TimeColumn).data().toString(),
                 m_now.addSecs(-100).toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        QCOMPARE(model.index(2, CallsModel::NumberColumn).data().toString(), QStringLiteral("+15550101"));
        QCOMPARE(model.index(2, CallsModel::DeviceColumn).data().toString(), QStringLiteral("Desk"));
        QCOMPARE(model.headerData(CallsModel::NameColumn, Qt::Horizontal).toString(), QStringLiteral("Name"));
    }

    void modelSearchLiveCallsAndRemoval() {
        CallsModel model(m_history->path(), m_history.get());
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // The stored name is "Grace Hopper", so finding it shows that the search ignores case.
        model.setSearch(QStringLiteral("gRaCe"));
        QCOMPARE(column(model, CallsModel::NameColumn), QStringList{QStringLiteral("Grace Hopper")});
        // "555" occurs inside +15550101 and 5550199 but not in 0049301234567, hence two rows:
        // numbers are searched as well as names, and not just from their start.
        model.setSearch(QStringLiteral("555"));
        QCOMPARE(model.rowCount(), 2);

        // A call arriving while a search is on shows when it matches, in its place by time.
        store({call(QStringLiteral("Katherine Johnson"), QStringLiteral("5550123"), m_now.addSecs(-150)),
               call(QStringLiteral("Hedy Lamarr"), QStringLiteral("0301111"), m_now)});
        // Katherine's 5550123 matches "555" and Hedy's 0301111 does not, so two new calls add one
        // row. At -150 s it belongs between Alan (-100 s) and Ada (-300 s).
        QTRY_COMPARE(model.rowCount(), 3);
        QCOMPARE(column(model, CallsModel::NameColumn),
                 (QStringList{QStringLiteral("Alan Turing"), QStringLiteral("Katherine Johnson"),
                              QStringLiteral("Ada Lovelace")}));
        model.setSearch(QString());
        QCOMPARE(model.rowCount(), 5);
        QCOMPARE(model.index(0, CallsModel::NameColumn).data().toString(), QStringLiteral("Hedy Lamarr"));

        QSignalSpy removed(m_history.get(), &CallHistory::callsRemoved);
        // Row 1 is Alan at -100 s, right below Hedy at 0 s. The history removes by id, not by row,
        // so the id is read from the model first.
        m_history->remove({model.index(1, 0).data(CallsModel::IdRole).toLongLong()});
        QTRY_COMPARE(removed.size(), 1);
        QTRY_COMPARE(model.rowCount(), 4);
        QVERIFY(!column(model, CallsModel::NameColumn).contains(QStringLiteral("Alan Turing")));
        m_history->removeAll();
        // The spy counts across both removals, so 2 here means one further signal for removeAll().
        QTRY_COMPARE(removed.size(), 2);
        QTRY_COMPARE(model.rowCount(), 0);
    }

    void modelReadsPagesAsTheViewScrolls() {
        QList<CallRecord> many;
        // Times run from -5000 s for i = 0 to -3801 s for i = 1199, all older than the three calls
        // from init(), so "Caller 0" must end up in the very last row.
        for (int i = 0; i < 1200; ++i)
            many.append(call(QStringLiteral("Caller %1").arg(i), QStringLiteral("1%1").arg(i),
                             m_now.addSecs(-5000 + i)));
        store(many);
        CallsModel model(m_history->path(), m_history.get());
        // The tester fetches every page itself: it checks the model once all is read.
        QCOMPARE(model.rowCount(), int(CallsModel::pageSize));
        // Calls arriving between pages are neither lost nor shown twice.
        store({call(QStringLiteral("Late"), QStringLiteral("999"), m_now.addSecs(10))});
        // The new call is the newest, so it lands above the page already loaded, which grows by
        // one row while the older calls are still unread.
        QTRY_COMPARE(model.rowCount(), int(CallsModel::pageSize) + 1);
        while (model.canFetchMore({}))
            model.fetchMore({});
        // 1200 callers, three calls from init() and the late one.
        QCOMPARE(model.rowCount(), 1204);
        // The row count alone could hide one call lost and another shown twice, since the two
        // cancel out; counting distinct ids cannot.
        QSet<qint64> ids;
        for (int row = 0; row < model.rowCount(); ++row)
            ids.insert(model.index(row, 0).data(CallsModel::IdRole).toLongLong());
        QCOMPARE(ids.size(), 1204);
        QCOMPARE(model.index(1203, CallsModel::NameColumn).data().toString(), QStringLiteral("Caller 0"));
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        store({call(QStringLiteral("Later still"), QStringLiteral("998"), m_now.addSecs(20))});
        QTRY_COMPARE(model.rowCount(), 1205);
    }

    void windowSearchCopyDeleteExport() {
        CallsWindow window(*m_history);
        QAbstractItemModelTester tester(window.model(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        window.show();
        QTest::keyClicks(window.searchField(), QStringLiteral("hop"));
        // Polled rather than compared once, so the check holds whether typing filters at once or
        // after a delay.
        QTRY_COMPARE(window.model()->rowCount(), 1);
        QTest::keyClick(window.searchField(), Qt::Key_Backspace);
        QTest::keyClick(window.searchField(), Qt::Key_Backspace);
        QTest::keyClick(window.searchField(), Qt::Key_Backspace);
        QTRY_COMPARE(window.model()->rowCount(), 3);

        window.table()->selectRow(0);
        // selectRow() replaces the selection, so the second row is added with Select. Rows 0 and 2
        // are Alan and Ada, and their numbers are expected in that order, one per line.
        window.table()->selectionModel()->select(window.model()->index(2, 0),
                                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
        window.copyNumbers();
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("5550199\n+15550101"));

        // The export holds what the search shows, as a spreadsheet reads it.
        store({call(QStringLiteral("Hopper, \"Amazing\" Grace"), QStringLiteral("=1+2"), m_now)});
        window.searchField()->setText(QStringLiteral("hopper"));
        QTRY_COMPARE(window.model()->rowCount(), 2);
        const QString path = m_dir->filePath(QStringLiteral("export.csv"));
        QVERIFY(window.exportTo(path, false));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray csv = file.readAll();
        // One line more than the two matching calls. The file is opened without the Text flag, so
        // the CR LF ends are counted as written.
        QCOMPARE(csv.count("\r\n"), 3);
        // The name holds a comma and quotes, so its field is quoted and the inner quotes doubled.
        // The apostrophe before =1+2 makes a spreadsheet take it as text instead of a formula.
        QVERIFY(csv.contains("\"Hopper, \"\"Amazing\"\" Grace\",'=1+2,"));
        QVERIFY(!window.exportTo(m_dir->filePath(QStringLiteral("no/such/folder/x.csv")), false));

        QSignalSpy removed(m_history.get(), &CallHistory::callsRemoved);
        // Row 0 is the call stored at m_now, the newer of the two matches, so "Grace Hopper" is
        // the one left.
        window.table()->selectRow(0);
        window.deleteSelected(false);
        QTRY_COMPARE(removed.size(), 1);
        QTRY_COMPARE(window.model()->rowCount(), 1);
        window.searchField()->clear();
        // Four calls were stored and one deleted; clearing the search brings back the two it had
        // hidden.
        QTRY_COMPARE(window.model()->rowCount(), 3);
        window.deleteAll(false);
        QTRY_COMPARE(removed.size(), 2);
        QTRY_COMPARE(window.model()->rowCount(), 0);
    }

    void menuEntryWithShortcutOpensTheWindow() {
        MainWindow main;
        CallsWindow window(*m_history);
        CallsWindow::addTo(main, window, *m_history);
        QAction *show = main.findChild<QAction *>(QStringLiteral("actionShowCalls"));
        QVERIFY(show);
        QCOMPARE(show->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_H));
        const QList<QAction *> menus = main.menuBar()->actions();
        QCOMPARE(menus.at(menus.size() - 2)->text(), QStringLiteral("&Calls")); // before Help
        show->trigger();
        QVERIFY(window.isVisible());
    }

    void commandLineRoundTrip_data() {
        QTest::addColumn<QStringList>("command");
        QTest::newRow("plain") << QStringList{QStringLiteral("/usr/local/bin/crm"),
                                              QStringLiteral("--number"), QStringLiteral("%number%")};
        QTest::newRow("blanks and quotes") << QStringList{
            QStringLiteral("/opt/my tools/lookup"), QStringLiteral("--caller=%name% (%number%)"),
            QStringLiteral("say \"hi\""), QStringLiteral("it's")};
        // The empty argument has to come back as an entry of its own: three entries, not two.
        QTest::newRow("empty argument")
            << QStringList{QStringLiteral("notify"), QString(), QStringLiteral("x")};
    }
    void commandLineRoundTrip() {
        QFETCH(QStringList, command);
        // The form of the quoting is left open; what counts is that command() exactly undoes
        // commandLine().
        const QString line = CallsPreferences::commandLine(command);
        QCOMPARE(CallsPreferences::command(line), command);
    }

private:
    void store(const QList<CallRecord> &calls) {
        // The spy exists before the first append, so a signal emitted during append() or flush()
        // is counted too; set up later, it could miss that signal and wait in vain.
        QSignalSpy stored(m_history.get(), &CallHistory::callsStored);
        for (const CallRecord &record : calls)
            m_history->append(record);
        m_history->flush();
        QTRY_VERIFY(!stored.isEmpty());
    }

    // Declared before m_history, so that it is destroyed after it and the database's folder
    // outlives its user.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<CallHistory> m_history;
    QDateTime m_now;
};

QTEST_MAIN(tst_CallsWindow)
#include "tst_callswindow.moc"
