#pragma once

#include <QObject>
#include <QPointer>

#include <QSplitter>
class QVL_LoggingScrollView;

// Splits a log into two panes that show one text: the mirror on top stays wherever the user
// scrolls it, the log itself below keeps following its end. One controller for the application;
// at most one split at a time. Main thread only.
class QVL_SplitViewController final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(QVL_SplitViewController)
public:
    [[nodiscard]] static QVL_SplitViewController *sharedSplitViewController();

    // Removes the split if one is showing, else splits the given log.
    void toggleSplitView(QVL_LoggingScrollView *view);
    [[nodiscard]] bool isSplit() const;
    void addSplitView();
    void removeSplitView();
    // Empties a split log (entries put in before the mark; later ones stay) and scrolls both panes
    // to the top; false, doing nothing, when no split is showing.
    bool clear(qint64 mark);

    [[nodiscard]] QSplitter *splitView() const { return qobject_cast<QSplitter *>(m_splitView.data()); }
    [[nodiscard]] QVL_LoggingScrollView *loggingScrollView() const { return m_loggingScrollView; }
    [[nodiscard]] QVL_LoggingScrollView *mirrorLoggingScrollView() const { return m_mirrorLoggingScrollView; }
    void setLoggingScrollView(QVL_LoggingScrollView *view) { m_loggingScrollView = view; }

    // Each pane keeps at least this height while the divider is dragged, as far as the split
    // view's height allows: in a short window both get half.
    static constexpr int kMinimumPaneHeight = 80;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QVL_SplitViewController() = default;
    void updateMinimumHeights();

    // Held as a widget: a window that closes while split destroys the split view, and the
    // controller must not take the dying widget for a splitter.
    QPointer<QWidget> m_splitView;
    QPointer<QVL_LoggingScrollView> m_loggingScrollView;
    QPointer<QVL_LoggingScrollView> m_mirrorLoggingScrollView;
};
