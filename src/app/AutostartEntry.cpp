/*
 * Turns starting at login on and off by writing or deleting one desktop entry, and reads the state
 * back from that same file, so no second copy of the setting can disagree with it. path() gives
 * both directions the same location. When switching on, setEnabled() first checks the program's
 * path, then contents() builds the text, with quotedExecArgument() making the path fit for the
 * Exec line.
 */
#include "AutostartEntry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>

namespace {

const QString kFileName = QStringLiteral("org.talvenna.SIPMonitor.desktop");

// Only the lower-case word counts, with blanks around it ignored: " true " holds, while "True",
// "1" and an empty value do not.
bool isTrue(const QByteArray &value) {
    return value.trimmed() == "true";
}

} // namespace

QString AutostartEntry::path() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/") + kFileName;
}

bool AutostartEntry::isEnabled() {
    QFile file(path());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Only the main group counts; the desktop's settings switch an entry off with Hidden or with
    // X-GNOME-Autostart-enabled rather than by removing it.
    bool inMain = false;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine(4096).trimmed();
        if (line.startsWith('[')) {
            inMain = line == "[Desktop Entry]";
            continue;
        }
        if (!inMain)
            continue;
        const qsizetype equals = line.indexOf('=');
        if (equals < 0)
            continue;
        const QByteArray key = line.left(equals).trimmed();
        const QByteArray value = line.mid(equals + 1);
        if (key == "Hidden" && isTrue(value))
            return false;
        // Hidden switches the entry off only when it is true, this key whenever it is anything
        // else, so an empty value here also means off. A missing key leaves the entry on.
        if (key == "X-GNOME-Autostart-enabled" && !isTrue(value))
            return false;
    }
    return true;
}

QString AutostartEntry::quotedExecArgument(const QString &argument) {
    // Inside double quotes the Exec format reserves ", `, $ and \, each escaped by a backslash; the
    // desktop file format then needs every backslash doubled, and % is doubled for the field codes.
    QString quoted;
    // For example a$b is written with two backslashes before the $. Reading the file's string
    // leaves one, and splitting the Exec line removes that one too. A backslash in the path
    // becomes four for the same two steps.
    for (const QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$'))
            quoted += QStringLiteral("\\\\") + c;
        else if (c == QLatin1Char('\\'))
            quoted += QStringLiteral("\\\\\\\\");
        else if (c == QLatin1Char('%'))
            quoted += QStringLiteral("%%");
        else if (c == QLatin1Char('\n'))
            quoted += QStringLiteral("\\n");
        else if (c == QLatin1Char('\t'))
            quoted += QStringLiteral("\\t");
        else if (c == QLatin1Char('\r'))
            quoted += QStringLiteral("\\r");
        else
            quoted += c;
    }
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QByteArray AutostartEntry::contents(const QString &program) {
    QByteArray text = "[Desktop Entry]\n"
                      "Type=Application\n"
                      "Name=Talvenna SIP Monitor\n"
                      "Comment=Announce incoming VoIP calls with the caller's number and name\n"
                      "Icon=org.talvenna.SIPMonitor\n"
                      "Terminal=false\n"
                      "X-GNOME-Autostart-enabled=true\n";
    // At login the monitor goes straight to the tray; without one its window opens.
    text += "Exec=" + quotedExecArgument(program).toUtf8() + " --in-tray\n";
    return text;
}

bool AutostartEntry::setEnabled(bool enabled, QString *error, const QString &program) {
    const QString file = path();
    if (!enabled) {
        // An entry that is already absent counts as success, so switching off twice returns true
        // both times.
        if (!QFileInfo::exists(file) || QFile::remove(file))
            return true;
        if (error)
            *error = QCoreApplication::translate("ui", "Could not remove %1.").arg(file);
        return false;
    }
    const QString target = program.isEmpty() ? QCoreApplication::applicationFilePath() : program;
    // quotedExecArgument() has escapes for newline, tab and carriage return but for no other
    // control character, so a path holding one, such as 0x1B, is refused before anything on disk
    // changes.
    if (std::any_of(target.cbegin(), target.cend(), [](QChar c) {
            return c.unicode() < 0x20 && c != QLatin1Char('\n') && c != QLatin1Char('\t') &&
                   c != QLatin1Char('\r');
        })) {
        if (error)
            *error =
                QCoreApplication::translate("ui", "The program's path cannot be written into %1.").arg(file);
        return false;
    }
    QSaveFile out(file);
    // The folder must exist before open(), since QSaveFile puts its temporary file beside the
    // target. The text takes the real name only in commit(), so a failed write leaves an earlier
    // entry as it was.
    if (!QDir().mkpath(QFileInfo(file).absolutePath()) || !out.open(QIODevice::WriteOnly) ||
        out.write(contents(target)) < 0 || !out.commit()) {
        if (error)
            *error = QCoreApplication::translate("ui", "Could not write %1: %2").arg(file, out.errorString());
        return false;
    }
    return true;
}
