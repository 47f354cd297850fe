#pragma once

#include <QColor>
#include <QFont>
#include <QFrame>
#include <QString>
#include <QStringList>

#include <optional>

class QTextEdit;
class QTextDocument;
class QToolButton;

// The scrolling, read-only, date-stamped and highlighted log. Entries may be logged from any
// thread; they are appended later, in call order, on the main thread.
// (Public surface that the rest of the system relies on; the class adds what it needs.)
class QVL_LoggingScrollView : public QFrame {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(QVL_LoggingScrollView)
public:
    explicit QVL_LoggingScrollView(QWidget *parent = nullptr);
    ~QVL_LoggingScrollView() override;

    void logEntry(const QVariant &object);
    void logEntry(const QString &text, bool withDateStamp);

    // The exact text one entry adds to the log (line end, stamp, unescaping), without a widget:
    // the headless monitor prints entries with it.
    [[nodiscard]] static QString entryText(const QString &text, bool withDateStamp, const QDateTime &now);

    [[nodiscard]] static QColor defaultHighlight1Color();
    [[nodiscard]] static QColor defaultHighlight1ErrorColor();
    [[nodiscard]] static QColor defaultHighlight2Color();
    [[nodiscard]] static QColor defaultHighlight2ErrorColor();
    [[nodiscard]] static QColor defaultErrorColor();

    void setHighlight1Key(const std::optional<QString> &key);
    void setHighlight2Key(const std::optional<QString> &key);
    [[nodiscard]] std::optional<QString> highlight1Key() const;
    [[nodiscard]] std::optional<QString> highlight2Key() const;
    void setHighlight1Color(const std::optional<QColor> &color);
    void setHighlight1ErrorColor(const std::optional<QColor> &color);
    void setHighlight2Color(const std::optional<QColor> &color);
    void setHighlight2ErrorColor(const std::optional<QColor> &color);
    void setHighlightErrorColor(const std::optional<QColor> &color);

    [[nodiscard]] QTextEdit *textView() const;
    [[nodiscard]] QTextDocument *document() const;
};
