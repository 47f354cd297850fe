#pragma once

#include "CallRecord.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>

class QProcess;

// What the user asked to happen for every announced call: a program run with arguments (never
// through a shell), and a web page opened. The call's values go into single arguments and the
// environment, so a caller's name can never become a second argument or a command of its own.
// Programs run on the thread that owns this object, a few at a time, each stopped after a
// time-out; how each ended is said through message().
class CallActions final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CallActions)
public:
    static constexpr int maxRunning = 3;
    // Calls waiting for a free slot, at most; more are counted and said.
    static constexpr qsizetype maxWaiting = 16;

    struct Settings {
        QStringList command; // program, then its arguments; empty: no program
        int timeoutSeconds = 10;
        QString url; // empty: no page
    };

    explicit CallActions(QObject *parent = nullptr);
    // Stops what still runs.
    ~CallActions() override;

    // From any thread; returns at once.
    void enqueue(const CallRecord &call);

    // The placeholders %number%, %name%, %device% and %callid% replaced in one pass, each value
    // percent-encoded when `percentEncode`. What a value holds is never read as a placeholder.
    [[nodiscard]] static QString fill(const QString &text, const CallRecord &call,
                                      bool percentEncode = false);
    // The program's arguments: each template argument filled, one argument each.
    [[nodiscard]] static QStringList arguments(const QStringList &command, const CallRecord &call);
    // TALVENNA_NUMBER, TALVENNA_NAME, TALVENNA_DEVICE, TALVENNA_CALLID, TALVENNA_HEADER_NUMBER,
    // TALVENNA_TIME (UTC ISO 8601) and TALVENNA_ORIGIN added to `base`.
    [[nodiscard]] static QProcessEnvironment environment(const CallRecord &call,
                                                         const QProcessEnvironment &base);
    // The page for a call; empty when the template does not make an absolute URL.
    [[nodiscard]] static QString url(const QString &templateText, const CallRecord &call);
    // Text from a call or a program fit for one log line: control characters shown as U+FFFD,
    // at most `limit` characters.
    [[nodiscard]] static QString printable(const QString &text, qsizetype limit = 200);

    // Where the settings come from: the preferences unless set (tests).
    void setSettingsSource(std::function<Settings()> source) { m_settingsSource = std::move(source); }
    // How a page is opened: xdg-open, detached, unless set (tests).
    void setUrlOpener(std::function<bool(const QString &)> opener) { m_urlOpener = std::move(opener); }

    [[nodiscard]] int running() const { return int(m_running.size()); }
    [[nodiscard]] static Settings settingsFromPreferences();

signals:
    void message(const QString &text);
    // After each program has ended or been stopped (tests).
    void actionFinished();

private:
    void takeWaiting();
    void startNext();
    void start(const CallRecord &call, const Settings &settings);

    std::function<Settings()> m_settingsSource;
    std::function<bool(const QString &)> m_urlOpener;

    QMutex m_lock;
    std::deque<CallRecord> m_incoming;
    bool m_takePosted = false;

    // Owner's thread only.
    std::deque<std::pair<CallRecord, Settings>> m_waiting;
    QList<QProcess *> m_running;
    qint64 m_dropped = 0;
};
