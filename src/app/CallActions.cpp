/*
 * Runs the user's program and opens the user's page for each call handed in, without holding up
 * the thread that reports the call. enqueue() puts the call into a locked inbox and posts
 * takeWaiting() to the owner's thread, which opens pages at once and queues programs with the
 * settings of that moment. startNext() moves queued calls into free slots, and the end of each
 * program calls it again, so the queue drains without a polling timer. Only the inbox, its posted
 * flag and the dropped count are shared between threads, all under m_lock.
 */
#include "CallActions.h"

#include "QVL_ControlCharacters.h"
#include "QVL_Preferences.h"

#include <QFileInfo>
#include <QMetaObject>
#include <QMutexLocker>
#include <QProcess>
#include <QTimer>
#include <QUrl>

#include <algorithm>

namespace {

// The order is tied to the case numbers in valueOf(): a name added here needs its own case there,
// or it yields the call ID.
const QString placeholderNames[] = {QStringLiteral("number"), QStringLiteral("name"),
                                    QStringLiteral("device"), QStringLiteral("callid")};

QString valueOf(qsizetype which, const CallRecord &call) {
    switch (which) {
    case 0:
        return call.number;
    case 1:
        return call.name;
    case 2:
        return call.device;
    default:
        return call.callID;
    }
}

} // namespace

CallActions::CallActions(QObject *parent)
    : QObject(parent) {
    qRegisterMetaType<CallRecord>();
}

CallActions::~CallActions() {
    for (QProcess *process : std::as_const(m_running)) {
        // Disconnecting comes first: otherwise the end of a killed program would run the
        // finished() handler, which removes from m_running during this loop and starts the next
        // waiting call. Each wait lasts at most a second, so three running programs can delay
        // destruction by about three seconds.
        process->disconnect(this);
        process->kill();
        process->waitForFinished(1000);
        delete process;
    }
}

QString CallActions::fill(const QString &text, const CallRecord &call, bool percentEncode) {
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        bool replaced = false;
        if (text.at(i) == QLatin1Char('%')) {
            for (qsizetype which = 0; which < qsizetype(std::size(placeholderNames)); ++which) {
                const QString &name = placeholderNames[which];
                const qsizetype end = i + 1 + name.size();
                // With "%number%" at i = 0, end is 7, the closing percent sign, and scanning
                // resumes at 8. The bounds test comes first so that at() and sliced() stay inside
                // the text. A percent sign that opens no known name, as in "100%", is copied
                // unchanged.
                if (end < text.size() && text.at(end) == QLatin1Char('%') &&
                    QStringView(text).sliced(i + 1, name.size()).compare(name, Qt::CaseInsensitive) == 0) {
                    const QString value = valueOf(which, call);
                    // Encoding the value alone leaves the template's own separators working while
                    // those in the value lose their meaning: "+49 30" becomes "%2B49%2030".
                    result.append(percentEncode ? QString::fromLatin1(QUrl::toPercentEncoding(value))
                                                : value);
                    i = end + 1;
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) {
            result.append(text.at(i));
            ++i;
        }
    }
    return result;
}

QStringList CallActions::arguments(const QStringList &command, const CallRecord &call) {
    QStringList result;
    // Element 0 is the program and is never filled, so a call's values cannot choose what is run.
    for (qsizetype i = 1; i < command.size(); ++i)
        result.append(fill(command.at(i), call));
    return result;
}

QProcessEnvironment CallActions::environment(const CallRecord &call, const QProcessEnvironment &base) {
    // The values go into a copy, and insert() replaces a variable of the same name already in
    // base.
    QProcessEnvironment environment = base;
    environment.insert(QStringLiteral("TALVENNA_NUMBER"), call.number);
    environment.insert(QStringLiteral("TALVENNA_NAME"), call.name);
    environment.insert(QStringLiteral("TALVENNA_DEVICE"), call.device);
    environment.insert(QStringLiteral("TALVENNA_CALLID"), call.callID);
    environment.insert(QStringLiteral("TALVENNA_HEADER_NUMBER"), call.headerNumber);
    environment.insert(QStringLiteral("TALVENNA_TIME"), CallRecord::isoTime(call.time));
    environment.insert(QStringLiteral("TALVENNA_ORIGIN"), call.origin);
    return environment;
}

QString CallActions::url(const QString &templateText, const CallRecord &call) {
    const QString filled = fill(templateText.trimmed(), call, true);
    const QUrl url(filled, QUrl::StrictMode);
    // An absolute URL names its scheme first, so what is handed on can never look like an option.
    if (!url.isValid() || url.isRelative() || url.scheme().isEmpty())
        return QString();
    return url.toString(QUrl::FullyEncoded);
}

QString CallActions::printable(const QString &text, qsizetype limit) {
    // The cut comes before the cleaning, so a very long text costs no more than limit characters
    // of work. The ellipsis is added on top of the limit.
    QString result = QVL_ControlCharacters::cleaned(text.left(limit), QVL_ControlCharacters::messageRules());
    if (text.size() > limit)
        result.append(QChar(0x2026));
    return result;
}

CallActions::Settings CallActions::settingsFromPreferences() {
    Settings settings;
    settings.command = QVL_Preferences::callActionCommand();
    // The range is one second to one day: 0 becomes 1, and 86400 s is 86,400,000 ms, which still
    // fits the int that start() computes for its timer.
    settings.timeoutSeconds = int(std::clamp<qint64>(QVL_Preferences::callActionTimeout(), 1, 24 * 3600));
    settings.url = QVL_Preferences::callActionURL();
    return settings;
}

void CallActions::enqueue(const CallRecord &call) {
    QMutexLocker locker(&m_lock);
    if (qsizetype(m_incoming.size()) >= maxWaiting) {
        ++m_dropped; // read on the owner's thread only after this lock, in takeWaiting()
    } else {
        m_incoming.push_back(call);
    }
    // One posted call serves a whole burst: five calls arriving before the owner's event loop
    // turns lead to a single takeWaiting(). It is posted for a dropped call too, so that the loss
    // gets reported.
    if (!m_takePosted) {
        m_takePosted = true;
        QMetaObject::invokeMethod(this, &CallActions::takeWaiting, Qt::QueuedConnection);
    }
}

void CallActions::takeWaiting() {
    std::deque<CallRecord> calls;
    qint64 dropped = 0;
    {
        QMutexLocker locker(&m_lock);
        // The flag is cleared under the same lock that empties the inbox, so a call arriving later
        // posts a new turn and cannot be left behind.
        m_takePosted = false;
        calls.swap(m_incoming);
        dropped = m_dropped;
        m_dropped = 0;
    }
    // Read once per batch, so all its calls are treated alike.
    const Settings settings = m_settingsSource ? m_settingsSource() : settingsFromPreferences();
    for (const CallRecord &call : calls) {
        if (!settings.url.trimmed().isEmpty()) {
            const QString page = url(settings.url, call);
            if (page.isEmpty()) {
                emit message(
                    QStringLiteral("Call action: the page address \"%1\" is not a full URL; nothing was "
                                   "opened.")
                        .arg(printable(settings.url)));
            } else {
                // True means only that xdg-open was started; whether the page then loads is not
                // known here.
                const bool opened = m_urlOpener ? m_urlOpener(page)
                                                : QProcess::startDetached(QStringLiteral("xdg-open"), {page});
                if (!opened)
                    emit message(QStringLiteral("Call action: cannot open %1 (xdg-open did not start).")
                                     .arg(printable(page)));
            }
        }
        if (settings.command.isEmpty() || settings.command.first().trimmed().isEmpty())
            continue;
        if (qsizetype(m_waiting.size()) >= maxWaiting) {
            ++dropped;
            continue;
        }
        // The settings travel with the call, so a change of preferences while it waits does not
        // alter what is run for it.
        m_waiting.emplace_back(call, settings);
    }
    // Without an action there was nothing to run for the calls that did not fit.
    const bool hasAction = !settings.url.trimmed().isEmpty() ||
                           (!settings.command.isEmpty() && !settings.command.first().trimmed().isEmpty());
    if (dropped > 0 && hasAction) {
        emit message(QStringLiteral("Call action: %1 calls arrived while earlier actions were still running; "
                                    "they were announced, but their actions were not run.")
                         .arg(dropped));
    }
    startNext();
}

void CallActions::startNext() {
    // The call leaves the queue before start(), so if a failure to start leads back here through
    // done(), the same call is not taken twice.
    while (m_running.size() < maxRunning && !m_waiting.empty()) {
        auto [call, settings] = std::move(m_waiting.front());
        m_waiting.pop_front();
        start(call, settings);
    }
}

void CallActions::start(const CallRecord &call, const Settings &settings) {
    const QString program = settings.command.first();
    const QString shown = printable(QFileInfo(program).fileName());
    const QString number = printable(call.number, 64);

    auto *process = new QProcess(this);
    process->setProgram(program);
    process->setArguments(arguments(settings.command, call));
    process->setProcessEnvironment(environment(call, QProcessEnvironment::systemEnvironment()));
    // A program that reads its input meets the end of file at once instead of waiting for it, and
    // its standard output is discarded.
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    m_running.append(process);

    auto *timer = new QTimer(process);
    timer->setSingleShot(true);
    // A killed program also reports CrashExit, so this flag lets finished() tell a time-out from a
    // crash. It is shared because the handlers outlive this function.
    auto timedOut = std::make_shared<bool>(false);
    connect(timer, &QTimer::timeout, process, [process, timedOut] {
        *timedOut = true;
        process->kill();
    });

    // Only the first line of what it says on its error output is kept, and only so much of it.
    auto errorText = std::make_shared<QByteArray>();
    connect(process, &QProcess::readyReadStandardError, process, [process, errorText] {
        // The output is read even when the limit is reached, so it does not pile up in the process
        // object. With 4000 bytes held, a further 500 add only 96.
        const QByteArray more = process->readAllStandardError();
        if (errorText->size() < 4096)
            errorText->append(more.left(4096 - errorText->size()));
    });

    // Runs once per process, since a program that failed to start emits no finished(). The slot is
    // freed before startNext() looks for one, and deletion is deferred because this runs inside a
    // signal of the process itself.
    const auto done = [this, process] {
        m_running.removeOne(process);
        process->deleteLater();
        emit actionFinished();
        startNext();
    };
    connect(process, &QProcess::errorOccurred, this, [=, this](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return; // the end of a running program is told by finished()
        emit message(QStringLiteral("Call action for %1: cannot start %2: %3.")
                         .arg(number, printable(program), printable(process->errorString())));
        done();
    });
    connect(process, &QProcess::finished, this, [=, this](int exitCode, QProcess::ExitStatus status) {
        timer->stop();
        errorText->append(process->readAllStandardError().left(4096));
        QString firstLine =
            QString::fromUtf8(
                errorText->left(errorText->indexOf('\n') < 0 ? errorText->size() : errorText->indexOf('\n')))
                .trimmed();
        QString text;
        if (*timedOut) {
            // One pass: the caller's number and name came from the network and may hold "%3".
            text = QStringLiteral("Call action for %1: %2 took longer than %3 s and was stopped")
                       .arg(number, shown, QString::number(settings.timeoutSeconds));
        } else if (status == QProcess::CrashExit) {
            text = QStringLiteral("Call action for %1: %2 ended abnormally").arg(number, shown);
        } else {
            text = QStringLiteral("Call action for %1: %2 ended with status %3")
                       .arg(number, shown, QString::number(exitCode));
        }
        if (!firstLine.isEmpty())
            text += QStringLiteral(": ") + printable(firstLine);
        emit message(text + QLatin1Char('.'));
        done();
    });
    // Settings from setSettingsSource() are not clamped, so zero or less is raised to one second
    // here. The timer is a child of the process and goes with it if the start fails.
    timer->start(std::max(1, settings.timeoutSeconds) * 1000);
    process->start();
}
