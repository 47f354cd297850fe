#pragma once

#include "CallRecord.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QThread>

#include <deque>
#include <memory>

class CallHistoryWriter;

// The call history: every announced call as a row of the SQLite table `calls`. Calls are handed
// over from any thread without waiting and written on a thread of its own, so a slow, locked,
// read-only, full or damaged database never holds up detection or announcement. Each problem is
// said once through message() and statusChanged(); calls that cannot be written yet are kept
// (up to maxUnwritten) and written when the database can take them again.
class CallHistory final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CallHistory)
public:
    // Rows are written in this shape; older files are brought up to it when opened.
    static constexpr int schemaVersion = 1;
    // Calls waiting to be written, at most; what arrives beyond it is counted and said.
    static constexpr qsizetype maxUnwritten = 10000;
    // Calls written in one transaction at most when they arrive in quick succession.
    static constexpr qsizetype gatherRows = 256;

    explicit CallHistory(const QString &path, QObject *parent = nullptr);
    // Writes what is still waiting (waiting for a lock at most the busy timeout), then stops.
    ~CallHistory() override;

    // $XDG_DATA_HOME/Talvenna/calls.sqlite, by default ~/.local/share/Talvenna/calls.sqlite.
    [[nodiscard]] static QString defaultPath();
    [[nodiscard]] QString path() const { return m_path; }

    // Opens the database on the writer's thread, brings its schema up to date and removes calls
    // older than `retentionDays` days (0 keeps every call).
    void start(int retentionDays);

    // From any thread; returns at once.
    void append(const CallRecord &record);
    void remove(const QList<qint64> &ids);
    void removeAll();

    // Waits until everything handed over so far has been tried (tests, quitting).
    void flush();

    // How long a write waits for another program's lock (ms), and how soon a write that failed
    // is tried again. Set before start().
    void setBusyTimeout(int milliseconds);
    void setRetryInterval(int milliseconds);

    // The current problem, in the words of statusChanged(); empty while the history is written.
    [[nodiscard]] QString status() const;

signals:
    // On the thread that owns this object.
    void callsStored(const QList<CallRecord> &records);
    // The ids removed; all of them when `all`.
    void callsRemoved(const QList<qint64> &ids, bool all);
    void removeFailed(const QString &why);
    // One sentence for the log, once per problem and once when writing works again.
    void message(const QString &text);
    void statusChanged(const QString &status);

private:
    friend class CallHistoryWriter;
    void postDrain();

    QString m_path;
    QThread m_thread;
    CallHistoryWriter *m_writer = nullptr; // lives on m_thread

    QMutex m_lock;
    std::deque<CallRecord> m_incoming;
    bool m_drainPosted = false;
    bool m_gathering = false; // the writer's gather timer runs and will take what arrives
    qint64 m_droppedIncoming = 0;

    mutable QMutex m_statusLock;
    QString m_status;
};
