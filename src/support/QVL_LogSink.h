#pragma once

#include "QVL_LogEntryText.h"

#include <QString>

#include <optional>

// Where the controller's log entries go, as the headless core sees it: the window's log view
// implements it, so the controller and the capture layer need no widget to log.
class QVL_LogSink {
public:
    virtual ~QVL_LogSink() = default;
    // One entry of the program's own text, stamped when asked; callable from any thread, entries
    // kept in call order.
    virtual void logEntry(const QString &text, bool withDateStamp) = 0;
    // One entry that carries outside values (a caller's name, a packet): they are shown as they
    // came, never unescaped, their control characters made visible. Same thread rules and order.
    virtual void logEntry(const QVL_LogEntryText::Entry &entry) = 0;
    // The texts that mark entries about this machine's own address (see the log's highlighting).
    virtual void setHighlight1Key(const std::optional<QString> &key) = 0;
    virtual void setHighlight2Key(const std::optional<QString> &key) = 0;

protected:
    QVL_LogSink() = default;
    QVL_LogSink(const QVL_LogSink &) = default;
    QVL_LogSink &operator=(const QVL_LogSink &) = default;
};
