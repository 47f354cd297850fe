#pragma once

#include <QColor>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFont>
#include <QFrame>
#include <QIcon>
#include <QString>
#include <QStringList>
#include <QTextCursor>
#include <QVariant>

#include "QVL_LogSink.h"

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

// The log view's own string operations, kept apart from the general string helpers.
namespace QVL_LoggingScrollViewNSStringAdditions {

// True when the text is empty.
[[nodiscard]] bool QVL_LSV_isBlankString(const QString &string);
// Replaces, for each search text in turn, every occurrence by the replacement at the same index,
// literally, over the result of the replacements before it. Pairs without a replacement and empty
// search texts are skipped.
[[nodiscard]] QString QVL_LSV_snrBatch(const QString &string, const QStringList &search,
                                       const QStringList &replace);
// Whether other occurs in string; an empty other never occurs.
[[nodiscard]] bool QVL_LSV_containsString(const QString &string, const QString &other, bool consideringCase);

} // namespace QVL_LoggingScrollViewNSStringAdditions

// The scrolling, read-only, date-stamped and highlighted log. Entries may be logged from any
// thread; they are appended later, in call order, on the main thread.
//
// The log's text lives in a QTextDocument (document()) that a second QTextEdit may show too.
// QTextCursor would turn a carriage return into a paragraph break and lose it: a CR before a LF
// is held as an invisible U+200B, a lone CR as U+2028 (a line break inside the paragraph); text()
// maps both back.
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
    void logEntry(const QString &text, bool withDateStamp) override;

    // The exact text one entry adds to the log (line end, stamp, unescaping); see QVL_LogEntryText.
    [[nodiscard]] static QString entryText(const QString &text, bool withDateStamp, const QDateTime &now);
    // The stamp that entryText() puts before a stamped entry.
    [[nodiscard]] static QString dateStamp(const QDateTime &now);

    // The colour the highlight rules give an entry of this text (stamp included), if any.
    [[nodiscard]] std::optional<QColor> highlightColorForEntry(const QString &entry) const;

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
    void showFindBar();
    void hideFindBar();
    // Lays out the find bar, the text, the scroller and the buttons stacked at the scroller's top.
    void tile();

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Fields;
    struct Built;

    void commonInit();
    void makeSplitButton();
    void makeClearButton();
    void makeSaveButton();
    void makeTextView();
    void makeScroller();
    void makeFindBar();
    void findNext(bool backwards);

    // The append of one entry, on the main thread.
    void logEntryThreaded(const QString &text, bool withDateStamp);
    [[nodiscard]] static Built buildEntry(const Fields &fields, const QString &text, bool withDateStamp);
    void appendBuilt(const Built &built, bool followEnd);
    [[nodiscard]] bool isAtEnd() const;
    static constexpr QChar crBeforeLineFeed{0x200B};
    static void storedForm(QString &text);
    void insertBuilt(const Built &built);
    void releaseDrawing(bool now);

    std::shared_ptr<Fields> m_fields;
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
    std::vector<Built> m_pending;
    QTimer *m_frameTimer = nullptr;
    bool m_drawingHeld = false;
    // The log follows its end, but the scroll waits for the held frame to be drawn.
    bool m_followPending = false;
    bool m_scrollingItself = false;
};
