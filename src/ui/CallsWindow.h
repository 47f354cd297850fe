#pragma once

#include <QWidget>

class CallHistory;
class CallsModel;
class QLabel;
class QLineEdit;
class QMainWindow;
class QPushButton;
class QTableView;

// The calls window: the history as a table, newest first, with search as you type, copying a
// number, deleting calls (after asking) and exporting what is shown to CSV.
class CallsWindow final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CallsWindow)
public:
    explicit CallsWindow(CallHistory &history, QWidget *parent = nullptr);
    ~CallsWindow() override;

    // The "Calls" menu of `mainWindow` with its shortcut, and the history's problems in the
    // main window's status bar.
    static void addTo(QMainWindow &mainWindow, CallsWindow &window, CallHistory &history);

    [[nodiscard]] CallsModel *model() const { return m_model; }
    [[nodiscard]] QTableView *table() const { return m_table; }
    [[nodiscard]] QLineEdit *searchField() const { return m_search; }

    // The numbers of the selected calls, one a line, to the clipboard.
    void copyNumbers();
    // Ask, then delete; `ask` false skips the question (tests).
    void deleteSelected(bool ask = true);
    void deleteAll(bool ask = true);
    // Writes the calls the search shows to `path` as CSV; false with a message box on failure
    // when `tell`.
    bool exportTo(const QString &path, bool tell = true);
    void exportCalls();

private:
    void updateCount();
    void selectionChanged();

    CallHistory &m_history;
    CallsModel *m_model = nullptr;
    QLineEdit *m_search = nullptr;
    QTableView *m_table = nullptr;
    QLabel *m_count = nullptr;
    QPushButton *m_copyButton = nullptr;
    QPushButton *m_deleteButton = nullptr;
    QPushButton *m_deleteAllButton = nullptr;
    QPushButton *m_exportButton = nullptr;
};
