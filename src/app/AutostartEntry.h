#pragma once

#include <QString>

// "Start at login": the XDG autostart entry $XDG_CONFIG_HOME/autostart/org.talvenna.SIPMonitor.desktop.
// The file itself is the setting, so turning it off in the desktop's own settings shows here too.
class AutostartEntry final {
public:
    AutostartEntry() = delete;

    [[nodiscard]] static QString path();
    // True when the entry exists and is not hidden or switched off.
    [[nodiscard]] static bool isEnabled();
    // Writes the entry to start `program` (by default this program), or removes it. False, with a
    // sentence for the user in *error, when the file cannot be written or removed.
    static bool setEnabled(bool enabled, QString *error = nullptr, const QString &program = QString());
    // The entry's text for a program at the given absolute path.
    [[nodiscard]] static QByteArray contents(const QString &program);
    // A path as one argument of an Exec line: quoted, with the characters the format reserves escaped.
    [[nodiscard]] static QString quotedExecArgument(const QString &argument);
};
