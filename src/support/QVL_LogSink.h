#pragma once

#include <QString>

#include <optional>

// Where the controller's log entries go, as the headless core sees it: the window's log view
// implements it, so the controller and the capture layer need no widget to log.
class QVL_LogSink {
public:
    virtual ~QVL_LogSink() = default;
    // One entry, stamped when asked; callable from any thread, entries kept in call order.
    virtual void logEntry(const QString &text, bool withDateStamp) = 0;
    // The texts that mark entries about this machine's own address (see the log's highlighting).
    virtual void setHighlight1Key(const std::optional<QString> &key) = 0;
    virtual void setHighlight2Key(const std::optional<QString> &key) = 0;

protected:
    QVL_LogSink() = default;
    QVL_LogSink(const QVL_LogSink &) = default;
    QVL_LogSink &operator=(const QVL_LogSink &) = default;
};
