#pragma once

#include <QColor>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFont>
#include <QFrame>
#include <QIcon>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTextCursor>
#include <QVariant>

#include "QVL_LogEntryText.h"
#include "QVL_LogFormatter.h"
#include "QVL_LogSink.h"
#include "QVL_LoggingScrollViewNSStringAdditions.h"

#include <deque>
#include <memory>
#include <optional>
#include <vector>

class QDataStream;
class QLineEdit;
class QScrollBar;
class QTextEdit;
class QTextDocument;
class QTimer;
class QToolButton;

// The scrolling, read-only, date-stamped and highlighted log. Entries may be logged from any
// thread; they are appended later, in call order, on the main thread.
//
// The log's text lives in a QTextDocument (document()) that a second QTextEdit may show too; its
// carriage returns are held in the stored form of QVL_LogFormatter, and text() and copying map
// them back. The log keeps at most maximumEntryCount() entries, dropping the oldest whole.
class QVL_LoggingScrollView final : public QFrame, public QVL_LogSink {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(QVL_LoggingScrollView)
public:
    explicit QVL_LoggingScrollView(QWidget *parent = nullptr);
    ~QVL_LoggingScrollView() override;

    // Restores a view from an archive written by encodeWithCoder(); nullptr when the archive does
    // not start with a readable view header. An archive without the log keys gives the defaults.
    [[nodiscard]] static QVL_LoggingScrollView *initWithCoder(QDataStream &coder, QWidget *parent = nullptr);
    // Writes the view header, then the archived fields as (key, value) pairs in a fixed order.
    void encodeWithCoder(QDataStream &coder) const;

    void logEntry(const QVariant &object);
    // The program's own text: its escapes are undone.
    void logEntry(const QString &text, bool withDateStamp) override;
    // An entry with outside values (see QVL_LogEntryText): they are shown as they came.
    void logEntry(const QVL_LogEntryText::Entry &entry) override;

    // The exact text one entry adds to the log (line end, stamp, unescaping); see QVL_LogEntryText.
    [[nodiscard]] static QString entryText(const QString &text, bool withDateStamp, const QDateTime &now);
    // The stamp that entryText() puts before a stamped entry.
    [[nodiscard]] static QString dateStamp(const QDateTime &now);

    // The colour the highlight rules give an entry of this text (stamp included), if any.
    [[nodiscard]] std::optional<QColor> highlightColorForEntry(const QString &entry) const;
    [[nodiscard]] QVL_LogFormatter::Rules highlightRules() const;

    // The registered highlight defaults; see QVL_LogEntryText.
    [[nodiscard]] static QColor defaultHighlight1Color();
    [[nodiscard]] static QColor defaultHighlight1ErrorColor();
    [[nodiscard]] static QColor defaultHighlight2Color();
    [[nodiscard]] static QColor defaultHighlight2ErrorColor();
    [[nodiscard]] static QColor defaultErrorColor();

    // Class-wide: append each entry on a detached thread of its own (order then not kept), and
    // serialise the appends of every log view with one lock. The application uses neither.
    static void setThreaded(bool threaded);
    [[nodiscard]] static bool isThreaded();
    static void setUseGlobalLock(bool useGlobalLock);
    [[nodiscard]] static bool useGlobalLock();

    // The two drawn button images, registered under "button_Log_Clear" and "button_Log_Save".
    [[nodiscard]] static QIcon QVL_LogClearImage();
    [[nodiscard]] static QIcon QVL_LogSaveImage();

    // Fields; every accessor may be called from any thread.
    [[nodiscard]] bool defaultLogEntryIncludesDateStamp() const;
    void setDefaultLogEntryIncludesDateStamp(bool value);
    [[nodiscard]] bool highlightBackground() const;
    void setHighlightBackground(bool value);
    [[nodiscard]] bool isMirror() const;
    void setIsMirror(bool value);
    [[nodiscard]] qint64 tag() const;
    void setTag(qint64 value);
    [[nodiscard]] QFont logFont() const;
    void setLogFont(const QFont &font);
    [[nodiscard]] QString identifier() const;
    void setIdentifier(const QString &identifier);

    void setHighlight1Key(const std::optional<QString> &key) override;
    void setHighlight2Key(const std::optional<QString> &key) override;
    [[nodiscard]] std::optional<QString> highlight1Key() const;
    [[nodiscard]] std::optional<QString> highlight2Key() const;
    void setHighlight1Color(const std::optional<QColor> &color);
    void setHighlight1ErrorColor(const std::optional<QColor> &color);
    void setHighlight2Color(const std::optional<QColor> &color);
    void setHighlight2ErrorColor(const std::optional<QColor> &color);
    void setHighlightErrorColor(const std::optional<QColor> &color);
    [[nodiscard]] std::optional<QColor> highlight1Color() const;
    [[nodiscard]] std::optional<QColor> highlight1ErrorColor() const;
    [[nodiscard]] std::optional<QColor> highlight2Color() const;
    [[nodiscard]] std::optional<QColor> highlight2ErrorColor() const;
    [[nodiscard]] std::optional<QColor> highlightErrorColor() const;
    void setHighlight1ErrorKeys(const QStringList &keys);
    void setHighlight2ErrorKeys(const QStringList &keys);
    void setHighlightErrorKeys(const QStringList &keys);
    [[nodiscard]] QStringList highlight1ErrorKeys() const;
    [[nodiscard]] QStringList highlight2ErrorKeys() const;
    [[nodiscard]] QStringList highlightErrorKeys() const;
    // Detected calls stand out in bold and, when set, in this colour.
    void setDetectionColor(const std::optional<QColor> &color);
    [[nodiscard]] std::optional<QColor> detectionColor() const;

    // The most entries the log keeps (at least 1); older ones are dropped whole, first in first
    // out, and so are entries still waiting beyond it. kDefaultMaximumEntryCount unless set.
    static constexpr int kDefaultMaximumEntryCount = 100000;
    void setMaximumEntryCount(int count);
    [[nodiscard]] int maximumEntryCount() const;
    // Entries in the log now, and entries dropped by the limit since the log was made.
    [[nodiscard]] qsizetype entryCount() const;
    [[nodiscard]] qint64 droppedEntryCount() const;
    // Entries that reached the main thread, whether they went into the store or were dropped on
    // the way.
    [[nodiscard]] qint64 receivedEntryCount() const;

    // Parts; main thread only.
    [[nodiscard]] QTextEdit *textView() const;
    [[nodiscard]] QTextDocument *document() const;
    [[nodiscard]] QToolButton *splitButton() const { return m_splitButton; }
    [[nodiscard]] QToolButton *clearButton() const { return m_clearButton; }
    [[nodiscard]] QToolButton *saveButton() const { return m_saveButton; }
    // The scroller beside the text, in the column under the three buttons.
    [[nodiscard]] QScrollBar *verticalScroller() const { return m_scroller; }
    // The find bar above the text; hidden until Ctrl+F.
    [[nodiscard]] QWidget *findBar() const { return m_findBar; }
    [[nodiscard]] QLineEdit *findField() const { return m_findField; }

    // The whole log as plain text, carriage returns included.
    [[nodiscard]] QString text() const;
    // Entries that came in during a burst reach the text store together once a frame; this adds
    // the waiting ones now. Call it before reading, saving or clearing the whole text.
    void appendPendingEntries();

    void scrollToEnd();
    void scrollToBeginning();
    // Whether the view shows the end of the log (a scroll to it that waits for the frame counts).
    [[nodiscard]] bool isAtEnd() const;

    // Empties the log's text store (and so every pane that shows it).
    void clearText();
    // Entries ever put into the text store; a mark for clearEntriesBefore().
    [[nodiscard]] qint64 appendedEntryCount() const;
    // Appends the entries waiting for their frame, then removes every entry put in before the
    // mark; later ones stay.
    void clearEntriesBefore(qint64 mark);
    // The pane that shows this log's text as well (the split's mirror): held back from drawing
    // while this log holds a frame's entries. Set by the split controller.
    void setMirror(QVL_LoggingScrollView *mirror);
    void showFindBar();
    void hideFindBar();
    // Lays out the find bar, the text, the scroller and the buttons stacked at the scroller's top.
    void tile();

    // The split button's action: splits the log, or removes the split (of whichever log).
    void split();
    // The clear button's action and the Delete command: clears after the prompt where asked for;
    // Alt held inverts the asking for that one click.
    void clear();
    void clear(bool alternate);
    // The save button's action and the Save command: the save dialog, TXT or RTF.
    void save();
    // The end of the save dialog: writes the log, reporting a failure to the user.
    void saveCompleted(const QString &path, int formatIndex);
    // Writes the whole log to the path as plain text in UTF-8 (format 0) or RTF (1), atomically;
    // false with the reason when it could not.
    bool saveLog(const QString &path, int formatIndex, QString *error = nullptr);
    // The preference under which the clear prompt's choice is kept for a log of this identifier,
    // and whether this log asks before clearing.
    [[nodiscard]] static QString clearPromptKey(const QString &identifier);
    [[nodiscard]] bool promptsToClear() const;

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Fields;
    struct Built;
    struct Inbox;

    void commonInit();
    void makeSplitButton();
    void makeClearButton();
    void makeSaveButton();
    void makeTextView();
    void makeScroller();
    void makeFindBar();
    void findNext(bool backwards);

    // The appends of the entries waiting in the inbox, on the main thread.
    void takeInbox();
    // The entry that says how many entries were dropped unseen since it was last said.
    [[nodiscard]] Built unseenDropsNote();
    // Appends that entry after every entry received so far, when there is something to say.
    void sayUnseenDrops();
    void logEntryThreaded(const QVL_LogEntryText::Entry &entry);
    [[nodiscard]] static Built buildEntry(const Fields &fields, const QVL_LogEntryText::Entry &entry);
    void appendBuilt(Built built, bool followEnd);
    void insertBuilt(const Built &built);
    void releaseDrawing(bool now);
    void dropOldEntries();
    void removeOldestEntries(qsizetype count);
    void startWorker();
    void holdMirrorDrawing(bool hold);
    // The log whose text this view shows: the source for a mirror, else this.
    [[nodiscard]] QVL_LoggingScrollView *textOwner();

    std::shared_ptr<Fields> m_fields;
    std::shared_ptr<Inbox> m_inbox;
    // Lines (paragraphs) of each entry in the text store, oldest first.
    std::deque<int> m_entryLines;
    QToolButton *m_splitButton = nullptr;
    QToolButton *m_clearButton = nullptr;
    QToolButton *m_saveButton = nullptr;
    QTextEdit *m_textView = nullptr;
    QScrollBar *m_scroller = nullptr;
    QWidget *m_findBar = nullptr;
    QLineEdit *m_findField = nullptr;
    QTextCursor m_endCursor;
    // Drawing is held back until a frame after the last paint of the text; entries that arrive
    // meanwhile wait in m_pending.
    QElapsedTimer m_lastDrawn;
    QElapsedTimer m_undrawnSince;
    std::deque<Built> m_pending;
    QTimer *m_frameTimer = nullptr;
    bool m_drawingHeld = false;
    // The log follows its end, but the scroll waits for the held frame to be drawn.
    bool m_followPending = false;
    bool m_scrollingItself = false;
    qint64 m_dropped = 0;
    // Entries dropped on their way to the text store (never shown) and not yet said in the log.
    qint64 m_unsaidDrops = 0;
    qint64 m_removedEntries = 0;
    qint64 m_received = 0;
    QPointer<QVL_LoggingScrollView> m_mirror;
    QPointer<QVL_LoggingScrollView> m_source;
};
