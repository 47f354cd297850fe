#pragma once

#include "CallRecord.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// Reads the call history without writing it, on the thread that made it: for the calls window
// and the command line. A missing file is an empty history.
class CallHistoryReader final {
    Q_DISABLE_COPY_MOVE(CallHistoryReader)
public:
    explicit CallHistoryReader(const QString &path);
    ~CallHistoryReader();

    struct Filter {
        QString search;  // part of the name or of either number, ignoring case; empty: every call
        QDateTime since; // invalid: from the first call
        // Only calls after this one in the order newest first: the next page after `before`.
        std::optional<CallRecord> before;
    };
    // Whether `call` passes the filter's search and since (not `before`), as the query would.
    [[nodiscard]] static bool matches(const Filter &filter, const CallRecord &call);

    // Newest first. None when the file cannot be read, with the reason in lastError().
    [[nodiscard]] std::optional<QList<CallRecord>> calls(const Filter &filter, qsizetype limit = -1,
                                                         qsizetype offset = 0);
    [[nodiscard]] QString lastError() const { return m_lastError; }

private:
    bool open();

    QString m_path;
    QString m_connection;
    QString m_lastError;
};
