#include "CallsPreferences.h"

#include "QVL_UserDefaults.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QWidget>

namespace CallsPreferences {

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

QStringList command(const QString &commandLine) {
    // QProcess::splitCommand's rules, but "" stays an empty argument.
    QStringList result;
    QString argument;
    bool started = false;
    bool quoted = false;
    for (qsizetype i = 0; i < commandLine.size(); ++i) {
        const QChar c = commandLine.at(i);
        if (c == QLatin1Char('"')) {
            if (quoted && commandLine.mid(i, 3) == QLatin1String("\"\"\"")) {
                argument.append(c);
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
    if (started)
        result.append(argument);
    return result;
}

namespace {

QSpinBox *boundSpinBox(QWidget *parent, const QString &key, int minimum, int maximum) {
    auto *box = new QSpinBox(parent);
    box->setRange(minimum, maximum);
    const auto load = [box, key] { box->setValue(int(QVL_UserDefaults::readIntegerDefault(key))); };
    load();
    QObject::connect(box, &QSpinBox::valueChanged, box, [key](int value) {
        if (QVL_UserDefaults::readIntegerDefault(key) != value)
            QVL_UserDefaults::writeIntegerDefault(value, key);
    });
    QObject::connect(QVL_UserDefaults::changeNotifier(), &QVL_UserDefaultsNotifier::defaultChanged, box,
                     [load, key](const QString &changed) {
                         if (changed == key)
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

    QSpinBox *retention = boundSpinBox(parent, QStringLiteral("historyRetentionDays"), 0, 36500);
    retention->setObjectName(QStringLiteral("historyRetentionDaysField"));
    retention->setSuffix(QObject::tr(" days"));
    retention->setSpecialValueText(QObject::tr("for ever"));
    retention->setToolTip(
        QObject::tr("Older calls are removed from the call history when the monitor starts"));
    form->addRow(QObject::tr("Keep calls for:"), retention);

    auto *commandField = new QLineEdit(parent);
    commandField->setObjectName(QStringLiteral("callActionCommandField"));
    commandField->setPlaceholderText(QObject::tr("/usr/local/bin/crm-lookup --number %number%"));
    commandField->setToolTip(
        QObject::tr("A program and its arguments, run without a shell for every call. %number%, %name%, "
                    "%device% and %callid% are replaced inside single arguments; the values are also in "
                    "TALVENNA_NUMBER, TALVENNA_NAME, TALVENNA_DEVICE and TALVENNA_CALLID."));
    const auto loadCommand = [commandField] {
        const QStringList stored =
            QVL_UserDefaults::readDefault(QStringLiteral("callActionCommand")).toStringList();
        // Rewriting the line the user is typing would move the cursor.
        if (command(commandField->text()) != stored)
            commandField->setText(commandLine(stored));
    };
    loadCommand();
    QObject::connect(commandField, &QLineEdit::textEdited, commandField, [](const QString &text) {
        QVL_UserDefaults::writeDefault(command(text), QStringLiteral("callActionCommand"));
    });
    form->addRow(QObject::tr("Run for each call:"), commandField);

    QSpinBox *timeout = boundSpinBox(parent, QStringLiteral("callActionTimeout"), 1, 3600);
    timeout->setObjectName(QStringLiteral("callActionTimeoutField"));
    timeout->setSuffix(QObject::tr(" s"));
    timeout->setToolTip(QObject::tr("A program still running after this long is stopped"));
    form->addRow(QObject::tr("Stop it after:"), timeout);

    auto *urlField = new QLineEdit(parent);
    urlField->setObjectName(QStringLiteral("callActionURLField"));
    urlField->setPlaceholderText(QObject::tr("https://crm.example.com/search?phone=%number%"));
    urlField->setToolTip(
        QObject::tr("A web page opened for every call; %number%, %name%, %device% and %callid% "
                    "are replaced, percent-encoded"));
    const auto loadURL = [urlField] {
        const QString stored = QVL_UserDefaults::readDefault(QStringLiteral("callActionURL")).toString();
        if (urlField->text() != stored)
            urlField->setText(stored);
    };
    loadURL();
    QObject::connect(urlField, &QLineEdit::textEdited, urlField, [](const QString &text) {
        QVL_UserDefaults::writeDefault(text, QStringLiteral("callActionURL"));
    });
    form->addRow(QObject::tr("Open for each call:"), urlField);

    QObject::connect(QVL_UserDefaults::changeNotifier(), &QVL_UserDefaultsNotifier::defaultChanged, parent,
                     [loadCommand, loadURL](const QString &key) {
                         if (key == QLatin1String("callActionCommand"))
                             loadCommand();
                         else if (key == QLatin1String("callActionURL"))
                             loadURL();
                     });
}

} // namespace CallsPreferences
