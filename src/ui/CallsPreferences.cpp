/*
 * Builds the form rows for how long calls are kept and what runs for each one, and turns a program
 * with its arguments into one editable line and back. Each row works both ways: a user's edit is
 * written to the preferences at once, and a change notice for the same key loads the stored value
 * back into the field. Both directions compare before they act, so an edit doesn't echo between
 * field and store. The command row stores an argument list but shows a line, so its edits go
 * through command() and its loads through commandLine().
 */
#include "CallsPreferences.h"

#include "QVL_Preferences.h"
#include "QVL_UserDefaults.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QWidget>

namespace CallsPreferences {

// Quotes just the arguments that need it: empty ones and those with a space, tab or double quote.
// For example say, an empty argument, a b and x"y become say "" "a b" "x"""y", which command()
// splits into the same four.
QString commandLine(const QStringList &command) {
    QStringList parts;
    for (const QString &argument : command) {
        if (!argument.isEmpty() && !argument.contains(QLatin1Char(' ')) &&
            !argument.contains(QLatin1Char('\t')) && !argument.contains(QLatin1Char('"'))) {
            parts.append(argument);
            continue;
        }
        QString quoted = argument;
        quoted.replace(QLatin1String("\""), QLatin1String("\"\"\""));
        parts.append(QLatin1Char('"') + quoted + QLatin1Char('"'));
    }
    return parts.join(QLatin1Char(' '));
}

// Walks the line once, toggling `quoted` at each double quote, so quotes may sit inside an
// argument: a"b c"d gives the single argument ab cd. A quote left open runs to the end of the
// line, which happens while the user is still typing.
QStringList command(const QString &commandLine) {
    // QProcess::splitCommand's rules, but "" stays an empty argument.
    QStringList result;
    QString argument;
    // Tells an empty argument from none at all: "" sets it while `argument` stays empty, whereas a
    // run of blanks leaves it false and adds nothing.
    bool started = false;
    bool quoted = false;
    for (qsizetype i = 0; i < commandLine.size(); ++i) {
        const QChar c = commandLine.at(i);
        if (c == QLatin1Char('"')) {
            // Three quotes mean a literal one only inside quotes; outside, the first of them opens
            // a quoted part.
            if (quoted && commandLine.mid(i, 3) == QLatin1String("\"\"\"")) {
                argument.append(c);
                // With the loop's own step this passes all three quotes.
                i += 2;
            } else {
                quoted = !quoted;
            }
            started = true;
        } else if (!quoted && c.isSpace()) {
            if (started)
                result.append(argument);
            argument.clear();
            started = false;
        } else {
            argument.append(c);
            started = true;
        }
    }
    // The last argument has no blank after it to end it.
    if (started)
        result.append(argument);
    return result;
}

namespace {

using QVL_Preferences::Key;

QString fieldName(Key key) {
    return QVL_Preferences::name(key) + QStringLiteral("Field");
}

// Makes a spin box tied to an integer preference in both directions, limited to `minimum` to
// `maximum`.
QSpinBox *boundSpinBox(QWidget *parent, Key key, int minimum, int maximum) {
    auto *box = new QSpinBox(parent);
    box->setObjectName(fieldName(key));
    box->setRange(minimum, maximum);
    const auto load = [box, key] { box->setValue(int(QVL_Preferences::readInteger(key))); };
    // Runs before valueChanged is connected, so filling the new box writes nothing, even when the
    // range clamps the stored value.
    load();
    // load() also triggers valueChanged; the comparison then finds the stored value equal and ends
    // the round there.
    QObject::connect(box, &QSpinBox::valueChanged, box, [key](int value) {
        if (QVL_Preferences::readInteger(key) != value)
            QVL_Preferences::writeInteger(key, value);
    });
    QObject::connect(QVL_UserDefaults::changeNotifier(), &QVL_UserDefaultsNotifier::defaultChanged, box,
                     [load, key](const QString &changed) {
                         if (changed == QVL_Preferences::name(key))
                             load();
                     });
    return box;
}

} // namespace

void addTo(QWidget &preferencesWindow) {
    auto *form = preferencesWindow.findChild<QFormLayout *>(QStringLiteral("preferencesForm"));
    if (!form)
        return;
    QWidget *parent = &preferencesWindow;

    QSpinBox *retention = boundSpinBox(parent, Key::historyRetentionDays, 0, 36500);
    retention->setSuffix(QObject::tr(" days"));
    // Shown in place of the number at the minimum, so 0 reads "for ever".
    retention->setSpecialValueText(QObject::tr("for ever"));
    retention->setToolTip(
        QObject::tr("Older calls are removed from the call history when the monitor starts"));
    form->addRow(QObject::tr("Keep calls for:"), retention);

    auto *commandField = new QLineEdit(parent);
    commandField->setObjectName(fieldName(Key::callActionCommand));
    commandField->setPlaceholderText(QObject::tr("/usr/local/bin/crm-lookup --number %number%"));
    commandField->setToolTip(
        QObject::tr("A program and its arguments, run without a shell for every call. %number%, %name%, "
                    "%device% and %callid% are replaced inside single arguments; the values are also in "
                    "TALVENNA_NUMBER, TALVENNA_NAME, TALVENNA_DEVICE and TALVENNA_CALLID."));
    const auto loadCommand = [commandField] {
        // Compares the parsed lists, not the texts: a space just typed after the program's name
        // leaves the list unchanged, so the line stays as typed.
        const QStringList stored = QVL_Preferences::callActionCommand();
        // Rewriting the line the user is typing would move the cursor.
        if (command(commandField->text()) != stored)
            commandField->setText(commandLine(stored));
    };
    loadCommand();
    // textEdited reports the user's edits only, so setText in loadCommand doesn't write back.
    QObject::connect(commandField, &QLineEdit::textEdited, commandField,
                     [](const QString &text) { QVL_Preferences::setCallActionCommand(command(text)); });
    form->addRow(QObject::tr("Run for each call:"), commandField);

    QSpinBox *timeout = boundSpinBox(parent, Key::callActionTimeout, 1, 3600);
    timeout->setSuffix(QObject::tr(" s"));
    timeout->setToolTip(QObject::tr("A program still running after this long is stopped"));
    form->addRow(QObject::tr("Stop it after:"), timeout);

    auto *urlField = new QLineEdit(parent);
    urlField->setObjectName(fieldName(Key::callActionURL));
    urlField->setPlaceholderText(QObject::tr("https://crm.example.com/search?phone=%number%"));
    urlField->setToolTip(
        QObject::tr("A web page opened for every call; %number%, %name%, %device% and %callid% "
                    "are replaced, percent-encoded"));
    const auto loadURL = [urlField] {
        const QString stored = QVL_Preferences::callActionURL();
        if (urlField->text() != stored)
            urlField->setText(stored);
    };
    loadURL();
    QObject::connect(urlField, &QLineEdit::textEdited, urlField,
                     [](const QString &text) { QVL_Preferences::writeText(Key::callActionURL, text); });
    form->addRow(QObject::tr("Open for each call:"), urlField);

    // One connection serves both text fields; the spin boxes listen for their own keys in
    // boundSpinBox.
    QObject::connect(QVL_UserDefaults::changeNotifier(), &QVL_UserDefaultsNotifier::defaultChanged, parent,
                     [loadCommand, loadURL](const QString &key) {
                         if (key == QVL_Preferences::name(Key::callActionCommand))
                             loadCommand();
                         else if (key == QVL_Preferences::name(Key::callActionURL))
                             loadURL();
                     });
}

} // namespace CallsPreferences
