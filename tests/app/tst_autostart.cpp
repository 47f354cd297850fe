// "Start at login": the XDG autostart entry is written so that a desktop runs exactly this program,
// whatever its path holds, and is read back as the desktop's own settings leave it.
#include "AutostartEntry.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The Exec line read back as a desktop does: first the string escapes of the file format, then the
// quoting of one argument.
QString execArgument(const QByteArray &contents) {
    // Stays empty when no line matches, and the quote check further down then returns its message
    // instead of a path. If several lines match, the last one counts. The cuts are 5 characters
    // for "Exec=" and 10 for " --in-tray", so Exec="/usr/bin/x" --in-tray leaves "/usr/bin/x" with
    // its quotes.
    QString exec;
    for (const QByteArray &line : contents.split('\n'))
        if (line.startsWith("Exec=") && line.endsWith(" --in-tray"))
            exec = QString::fromUtf8(line.mid(5).chopped(10));
    QString unescaped;
    // First pass, for the file format's escapes. Both characters of a pair are consumed together,
    // so an escaped backslash cannot start another escape; a lone backslash at the very end is
    // kept.
    for (qsizetype i = 0; i < exec.size(); ++i) {
        if (exec.at(i) == QLatin1Char('\\') && i + 1 < exec.size()) {
            const QChar next = exec.at(++i);
            unescaped += next == QLatin1Char('n')   ? QStringLiteral("\n")
                         : next == QLatin1Char('t') ? QStringLiteral("\t")
                         : next == QLatin1Char('r') ? QStringLiteral("\r")
                         : next == QLatin1Char('s') ? QStringLiteral(" ")
                                                    : QString(next);
        } else {
            unescaped += exec.at(i);
        }
    }
    if (unescaped.size() < 2 || !unescaped.startsWith(QLatin1Char('"')) ||
        !unescaped.endsWith(QLatin1Char('"')))
        return QStringLiteral("<not one quoted argument: %1>").arg(unescaped);
    QString argument;
    // Second pass, inside the outer quotes. The bound i + 2 keeps the look-ahead off the closing
    // quote. A program path with one backslash, as in d\e, stands in the file with four: the first
    // pass leaves two and this one leaves one. A doubled percent sign becomes a single one.
    for (qsizetype i = 1; i + 1 < unescaped.size(); ++i) {
        const QChar c = unescaped.at(i);
        if (c == QLatin1Char('\\') && i + 2 < unescaped.size())
            argument += unescaped.at(++i);
        else if (c == QLatin1Char('%') && i + 2 < unescaped.size() && unescaped.at(i + 1) == QLatin1Char('%'))
            argument += unescaped.at(++i);
        else if (c == QLatin1Char('"'))
            return QStringLiteral("<unescaped quote in %1>").arg(unescaped);
        else
            argument += c;
    }
    return argument;
}

// A file that cannot be opened reads as empty, so the comparison in the test fails.
QByteArray readAll(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &contents) {
    QFile file(path);
    // On failure QVERIFY records it and returns from this helper only; the calling test function
    // carries on.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(contents);
}

} // namespace

class tst_Autostart final : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_config;

private slots:
    void initTestCase() {
        QVERIFY(m_config.isValid());
        // Must come before the first use of AutostartEntry, so that entries go to the temporary
        // folder and not to the user's own settings. The comparison that follows proves the
        // redirection took hold.
        qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
        QCOMPARE(AutostartEntry::path(),
                 m_config.path() + QStringLiteral("/autostart/org.talvenna.SIPMonitor.desktop"));
    }

    // Runs after every test function and data row. Both removals are needed: failureIsSaid()
    // leaves a plain file under the folder's name, which removeRecursively() does not delete.
    void cleanup() {
        const QString folder = m_config.path() + QStringLiteral("/autostart");
        QDir(folder).removeRecursively();
        QFile::remove(folder);
    }

    void writtenEntryRunsThisProgram_data() {
        QTest::addColumn<QString>("program");
        QTest::newRow("plain") << QStringLiteral("/usr/bin/talvenna-sip-monitor");
        QTest::newRow("blank") << QStringLiteral("/home/ana/My Programs/talvenna-sip-monitor");
        QTest::newRow("shell characters")
            << QStringLiteral("/opt/a\"b`c$(reboot)d\\e;f&g|h'i/talvenna-sip-monitor");
        // Each percent sign has to be doubled in the entry, so the %% in this path is written as
        // four.
        QTest::newRow("field codes") << QStringLiteral("/opt/100%/%f %u %%/talvenna-sip-monitor");
        // Written raw, this line break would give the entry a second Exec line that runs another
        // program.
        QTest::newRow("line break and tab")
            << QStringLiteral("/opt/a\nExec=/bin/false\tb/talvenna-sip-monitor");
        QTest::newRow("non-ASCII") << QStringLiteral("/home/jürgen/программы/talvenna-sip-monitor");
    }

    void writtenEntryRunsThisProgram() {
        QFETCH(QString, program);
        QString error;
        QVERIFY2(AutostartEntry::setEnabled(true, &error, program), qPrintable(error));
        QVERIFY(AutostartEntry::isEnabled());
        const QByteArray contents = readAll(AutostartEntry::path());
        QCOMPARE(execArgument(contents), program);
        // The leading line break in the pattern counts whole Exec lines, not the text "Exec="
        // within an escaped path, as in the line break row.
        QCOMPARE(contents.count("\nExec="), 1);

        const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
        // A missing validator fails the test instead of skipping it.
        QVERIFY2(!validator.isEmpty(), "desktop-file-validate (desktop-file-utils) is missing");
        QProcess validate;
        validate.start(validator, {AutostartEntry::path()});
        QVERIFY(validate.waitForFinished(20000));
        const QByteArray said = validate.readAllStandardOutput() + validate.readAllStandardError();
        // Warnings pass; a nonzero exit status or the word "error" on either stream fails.
        QVERIFY2(validate.exitCode() == 0 && !said.contains("error"), said.constData());

        QVERIFY(AutostartEntry::setEnabled(false, &error));
        QVERIFY(!QFile::exists(AutostartEntry::path()));
        QVERIFY(!AutostartEntry::isEnabled());
    }

    // Control characters other than line breaks and tabs cannot be written into the entry.
    void unwritablePathRefused() {
        QString error;
        // The literal is split because b is a hexadecimal digit: unsplit, \x01b would be read as a
        // single escape.
        QVERIFY(!AutostartEntry::setEnabled(true, &error,
                                            QStringLiteral("/opt/a\x01"
                                                           "b/program")));
        QVERIFY(!error.isEmpty());
        // A refusal must leave no partly written entry behind.
        QVERIFY(!QFile::exists(AutostartEntry::path()));
    }

    // What the desktop's settings leave behind when the user switches the entry off there.
    void switchedOffByTheDesktop_data() {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<bool>("enabled");
        const QByteArray head = "[Desktop Entry]\nType=Application\nName=Talvenna SIP Monitor\nExec=x\n";
        QTest::newRow("as written") << head << true;
        QTest::newRow("Hidden") << head + "Hidden=true\n" << false;
        QTest::newRow("Hidden false") << head + "Hidden=false\n" << true;
        QTest::newRow("GNOME switch off") << head + "X-GNOME-Autostart-enabled=false\n" << false;
        // Hidden counts only in the main group, so a reader that ignores group headings would fail
        // this row.
        QTest::newRow("another group's Hidden") << head + "[Desktop Action x]\nName=X\nExec=y\nHidden=true\n"
                                                << true;
    }

    void switchedOffByTheDesktop() {
        QFETCH(QByteArray, contents);
        QFETCH(bool, enabled);
        // writeFile() does not create folders, and cleanup() has removed this one after the test
        // before.
        QVERIFY(QDir().mkpath(m_config.path() + QStringLiteral("/autostart")));
        writeFile(AutostartEntry::path(), contents);
        QCOMPARE(AutostartEntry::isEnabled(), enabled);
    }

    // A file where the autostart folder should be: the entry cannot be written, and the user is told.
    void failureIsSaid() {
        // Relies on cleanup() having removed the folder, since a directory cannot be opened for
        // writing.
        writeFile(m_config.path() + QStringLiteral("/autostart"), "not a folder");
        QString error;
        QVERIFY(!AutostartEntry::setEnabled(true, &error, QStringLiteral("/usr/bin/talvenna-sip-monitor")));
        // The message has to name the entry's path, so the user can tell which file is meant.
        QVERIFY2(error.contains(AutostartEntry::path()), qPrintable(error));
        QVERIFY(!AutostartEntry::isEnabled());
    }
};

// No windows are needed, so this runs on a QCoreApplication without a display.
QTEST_GUILESS_MAIN(tst_Autostart)
#include "tst_autostart.moc"
