/*
 * Shows the call history in a searchable table and lets the user copy, delete and export calls.
 * The table reads from a CallsModel on the same history; typing sets the model's search after a
 * short pause, and the model's signals refresh the count and the buttons. Deletions go to the
 * history itself, not to the model, and a failure comes back as a signal that opens a warning.
 * Copy and delete work on the selected rows, export on everything the search matches, including
 * pages not yet scrolled to. The history is held by reference, so it must outlive the window.
 */
#include "CallsWindow.h"

#include "CallExport.h"
#include "CallHistory.h"
#include "CallsModel.h"
#include "QVL_UserDefaults.h"

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QStatusBar>
#include <QTableView>
#include <QTimer>

// Builds the widgets, then connects them, and last sets the label and buttons by hand, because no
// signal has come yet for the state at the start.
CallsWindow::CallsWindow(CallHistory &history, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_history(history) {
    setObjectName(QStringLiteral("CallsWindow"));
    setWindowTitle(tr("Calls"));
    resize(720, 440);

    m_model = new CallsModel(history.path(), &history, this);

    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("callsSearchField"));
    m_search->setPlaceholderText(tr("Search name or number"));
    m_search->setClearButtonEnabled(true);

    m_table = new QTableView(this);
    m_table->setObjectName(QStringLiteral("callsTable"));
    // Must come before the selectionModel() connection below: setting a model gives the view a new
    // selection model.
    m_table->setModel(m_model);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setAlternatingRowColors(true);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->horizontalHeader()->setSectionResizeMode(CallsModel::TimeColumn, QHeaderView::ResizeToContents);
    m_table->setColumnWidth(CallsModel::NameColumn, 220);
    m_table->setColumnWidth(CallsModel::NumberColumn, 170);
    // The context menu is made from the table's own actions, the two added with addActions below.
    m_table->setContextMenuPolicy(Qt::ActionsContextMenu);

    m_count = new QLabel(this);
    m_copyButton = new QPushButton(tr("&Copy Number"), this);
    m_deleteButton = new QPushButton(tr("&Delete…"), this);
    m_deleteAllButton = new QPushButton(tr("Delete &All…"), this);
    m_exportButton = new QPushButton(tr("&Export CSV…"), this);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_count, 1);
    for (QPushButton *button : {m_copyButton, m_deleteButton, m_deleteAllButton, m_exportButton}) {
        // Keeps Enter from pressing one of these buttons if the window ever sits in a dialog.
        button->setAutoDefault(false);
        buttons->addWidget(button);
    }
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_search);
    layout->addWidget(m_table, 1);
    layout->addLayout(buttons);

    auto *copyAction = new QAction(tr("Copy Number"), m_table);
    copyAction->setShortcut(QKeySequence::Copy);
    // Limits the shortcut to the table having the focus, so Copy and Delete keep their usual
    // meaning in the search field.
    copyAction->setShortcutContext(Qt::WidgetShortcut);
    connect(copyAction, &QAction::triggered, this, &CallsWindow::copyNumbers);
    auto *deleteAction = new QAction(tr("Delete…"), m_table);
    deleteAction->setShortcut(QKeySequence::Delete);
    deleteAction->setShortcutContext(Qt::WidgetShortcut);
    // A lambda, here and for the delete buttons: connected directly, the signal's `checked` value,
    // false, would arrive as `ask` and skip the question.
    connect(deleteAction, &QAction::triggered, this, [this] { deleteSelected(); });
    m_table->addActions({copyAction, deleteAction});

    // Each keystroke narrows the table; a short pause lets fast typing read the file once.
    auto *searchDelay = new QTimer(this);
    searchDelay->setSingleShot(true);
    searchDelay->setInterval(120);
    // Each start() restarts a running timer, so the search is set 120 ms after the last change:
    // keys at 0, 50 and 100 ms give one search at 220 ms.
    connect(m_search, &QLineEdit::textChanged, searchDelay, qOverload<>(&QTimer::start));
    connect(searchDelay, &QTimer::timeout, this, [this] { m_model->setSearch(m_search->text().trimmed()); });

    connect(m_copyButton, &QPushButton::clicked, this, &CallsWindow::copyNumbers);
    connect(m_deleteButton, &QPushButton::clicked, this, [this] { deleteSelected(); });
    connect(m_deleteAllButton, &QPushButton::clicked, this, [this] { deleteAll(); });
    connect(m_exportButton, &QPushButton::clicked, this, &CallsWindow::exportCalls);
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CallsWindow::selectionChanged);
    // These two signals share one signature and fit in one list; modelReset has another and is
    // connected by itself.
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(m_model, signal, this, &CallsWindow::updateCount);
    connect(m_model, &QAbstractItemModel::modelReset, this, &CallsWindow::updateCount);
    connect(m_model, &CallsModel::readErrorChanged, this, &CallsWindow::updateCount);
    // remove() and removeAll() are called without looking at a result, so this signal is where a
    // failed deletion reaches the user.
    connect(&history, &CallHistory::removeFailed, this, [this](const QString &why) {
        QMessageBox::warning(this, tr("Calls Not Deleted"),
                             tr("The calls could not be deleted: %1").arg(why));
    });
    updateCount();
    selectionChanged();
}

CallsWindow::~CallsWindow() = default;

// Adds to a main window it doesn't own: the menu belongs to the menu bar and the status label to
// the main window. The connections use `window` and `label` as context, so they end with those
// objects.
void CallsWindow::addTo(QMainWindow &mainWindow, CallsWindow &window, CallHistory &history) {
    QMenuBar *bar = mainWindow.menuBar();
    auto *menu = new QMenu(tr("&Calls"), bar);
    menu->setObjectName(QStringLiteral("menuCalls"));
    QAction *show = menu->addAction(tr("Show &Calls"));
    show->setObjectName(QStringLiteral("actionShowCalls"));
    show->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
    // Before Help, which stays last.
    const QList<QAction *> menus = bar->actions();
    // Inserting before a null action appends, which covers an empty menu bar.
    bar->insertMenu(menus.isEmpty() ? nullptr : menus.last(), menu);
    connect(show, &QAction::triggered, &window, [&window] {
        // show() alone would leave a window that is already open behind the others; the next two
        // calls bring it forward and give it the focus.
        window.show();
        window.raise();
        window.activateWindow();
    });

    // Beside the capture's own status line, which keeps the bar's message; shown only while the
    // history has a problem.
    auto *label = new QLabel(&mainWindow);
    label->setObjectName(QStringLiteral("historyStatus"));
    label->setWordWrap(false);
    mainWindow.statusBar()->addPermanentWidget(label);
    const auto showStatus = [label](const QString &status) {
        label->setText(status);
        label->setToolTip(status);
        label->setVisible(!status.isEmpty());
    };
    QObject::connect(&history, &CallHistory::statusChanged, label, showStatus);
    // statusChanged tells only of later changes, so a problem that already exists is shown here.
    showStatus(history.status());
}

// A read error takes precedence over the count. While more pages wait, rowCount() covers only the
// rows read so far, so the text says that more will follow.
void CallsWindow::updateCount() {
    QString text;
    if (!m_model->readError().isEmpty())
        text = tr("The history cannot be read: %1").arg(m_model->readError());
    else if (m_model->canFetchMore({}))
        text = tr("%1 calls shown, more as you scroll").arg(m_model->rowCount());
    else
        text = m_model->rowCount() == 1 ? tr("1 call") : tr("%1 calls").arg(m_model->rowCount());
    m_count->setText(text);
    m_deleteAllButton->setEnabled(m_model->rowCount() > 0);
    m_exportButton->setEnabled(m_model->rowCount() > 0);
}

void CallsWindow::selectionChanged() {
    const bool any = m_table->selectionModel()->hasSelection();
    m_copyButton->setEnabled(any);
    m_deleteButton->setEnabled(any);
}

// selectedRows() follows the selection, not the table, so the row numbers are sorted first: rows
// picked as 7, 2, 5 are copied as 2, 5, 7. With nothing selected the clipboard keeps its content.
void CallsWindow::copyNumbers() {
    QStringList numbers;
    const QModelIndexList rows = m_table->selectionModel()->selectedRows();
    QList<int> order;
    for (const QModelIndex &index : rows)
        order.append(index.row());
    std::sort(order.begin(), order.end());
    for (int row : order)
        numbers.append(m_model->call(row).number);
    if (!numbers.isEmpty())
        QApplication::clipboard()->setText(numbers.join(QLatin1Char('\n')));
}

void CallsWindow::deleteSelected(bool ask) {
    // Ids are collected before the question opens. The message box runs its own event loop, in
    // which live calls can still shift the rows, while an id keeps naming the same call.
    QList<qint64> ids;
    for (const QModelIndex &index : m_table->selectionModel()->selectedRows())
        ids.append(m_model->call(index.row()).id);
    if (ids.isEmpty())
        return;
    if (ask) {
        const QString question = ids.size() == 1
                                     ? tr("Delete the selected call from the history?")
                                     : tr("Delete the %1 selected calls from the history?").arg(ids.size());
        // Cancel is the default button, so Enter deletes nothing, and closing the box counts as
        // Cancel.
        if (QMessageBox::question(
                this, tr("Delete Calls"), question + QLatin1Char(' ') + tr("This cannot be undone."),
                QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel) != QMessageBox::Yes)
            return;
    }
    m_history.remove(ids);
}

// Works on the whole history whatever the search shows, which is why the question mentions the
// hidden calls.
void CallsWindow::deleteAll(bool ask) {
    if (ask && QMessageBox::question(
                   this, tr("Delete All Calls"),
                   tr("Delete every call from the history, including those the search hides? "
                      "This cannot be undone."),
                   QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel) != QMessageBox::Yes)
        return;
    m_history.removeAll();
}

// Reads all matching calls first and opens the file only if that worked. `why` collects the reason
// from either step, and an empty `why` means success.
bool CallsWindow::exportTo(const QString &path, bool tell) {
    const std::optional<QList<CallRecord>> calls = m_model->allShown();
    QString why;
    if (!calls) {
        why = m_model->readError();
    } else {
        // QSaveFile writes to a temporary file and replaces `path` only in commit(). If writing
        // fails, commit() is not reached and a file already at `path` keeps its content.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(CallExport::csv(*calls)) < 0 || !file.commit())
            why = file.errorString();
    }
    if (why.isEmpty())
        return true;
    if (tell)
        QMessageBox::warning(this, tr("Export Failed"),
                             tr("The calls could not be saved to %1: %2").arg(path, why));
    return false;
}

void CallsWindow::exportCalls() {
    // The last used directory, or the home directory when there is none.
    const QString start = QVL_UserDefaults::lastDirectory().value_or(QDir::homePath());
    const QString path = QFileDialog::getSaveFileName(
        this, tr("Export Calls"), QDir(start).filePath(QStringLiteral("calls.csv")), tr("CSV files (*.csv)"));
    // An empty path means the dialog was cancelled.
    if (!path.isEmpty())
        exportTo(path);
}
