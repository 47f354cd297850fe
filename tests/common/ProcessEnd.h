#pragma once

#include <QByteArray>
#include <QProcess>

// How a finished program ended, for a test's failure message: its status or the signal that ended
// it, then the end of what it said on standard error (the only account of an unexpected end).
inline QByteArray processEnd(QProcess &process) {
    const QByteArray how = process.exitStatus() == QProcess::NormalExit
                               ? "ended with status " + QByteArray::number(process.exitCode())
                               : "ended by a signal";
    return how + "; standard error: " + process.readAllStandardError().right(4000);
}

// True when it ended by itself with status 0.
inline bool endedCleanly(const QProcess &process) {
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}
