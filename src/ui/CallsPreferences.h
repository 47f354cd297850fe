#pragma once

#include <QString>
#include <QStringList>

class QWidget;

// The preferences of the call history and of what runs for each call, added to the preferences
// window's form: how long calls are kept, the program to run, its time-out and the page to open.
namespace CallsPreferences {

// Adds the rows to the form named "preferencesForm" inside `preferencesWindow`.
void addTo(QWidget &preferencesWindow);

// A program and its arguments as one line to edit, and back (QProcess's quoting: double quotes
// around an argument with blanks, three double quotes for one literal double quote).
[[nodiscard]] QString commandLine(const QStringList &command);
[[nodiscard]] QStringList command(const QString &commandLine);

} // namespace CallsPreferences
