// Actions on a call: the program gets each of the call's values as one unchanged argument and in
// its environment, however hostile; a few run at once; a slow one is stopped; how each ended is
// logged; the page address carries the values percent-encoded.
#include "CallActions.h"

#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include <unistd.h>

namespace {

// The test program itself, started as the action: it writes what it was given, then behaves
// as the environment asks.
int recordArguments(int argc, char *argv[]) {
    // Each value ends in a NUL, which cannot occur inside an argument, so blanks and line breaks
    // in a value stay unambiguous. The arguments "a" and "b c" are recorded as a, NUL, b c, NUL,
    // then the marker.
    QByteArray out;
    // Starts at 2, past the program's own name and the --record-arguments switch.
    for (int i = 2; i < argc; ++i)
        out.append(argv[i]).append('\0');
    out.append("--env--").append('\0');
    // This order is the one the expected list in hostileValuesStayOneArgument() uses. A variable
    // that is not set is recorded as an empty value.
    for (const char *name : {"TALVENNA_NUMBER", "TALVENNA_NAME", "TALVENNA_DEVICE", "TALVENNA_CALLID"})
        out.append(qgetenv(name)).append('\0');
    const QByteArray path = qgetenv("TEST_OUT");
    if (FILE *file = std::fopen(path.constData(), "wb")) {
        std::fwrite(out.constData(), 1, size_t(out.size()), file);
        std::fclose(file);
    }
    // Comes after the record is closed, as does the sleep below, so an action stopped in its sleep
    // has already written what it was given.
    if (const QByteArray say = qgetenv("TEST_STDERR"); !say.isEmpty())
        std::fputs(say.constData(), stderr);
    if (const int seconds = qEnvironmentVariableIntValue("TEST_SLEEP"); seconds > 0)
        ::sleep(unsigned(seconds));
    // Gives 0 when TEST_EXIT is not set, so an action succeeds unless a test asks otherwise.
    return qEnvironmentVariableIntValue("TEST_EXIT");
}

// The device holds a semicolon and a blank, so even the default record has a value that a shell
// would split.
CallRecord call(const QString &name, const QString &number = QStringLiteral("+15550101")) {
    CallRecord record;
    record.time = QDateTime::currentDateTimeUtc();
    record.number = number;
    record.headerNumber = number;
    record.name = name;
    record.device = QStringLiteral("Desk; phone");
    record.callID = QStringLiteral("a84b4c76e66710@pc33.example");
    return record;
}

// This test program run again as the action, recording its arguments, stopped after
// `timeoutSeconds`.
CallActions::Settings recordingAction(int timeoutSeconds) {
    // No placeholders are passed, so callers of this helper look at status, timing and messages.
    // The empty last value is the page address template, which means no page is opened.
    return CallActions::Settings{
        {QCoreApplication::applicationFilePath(), QStringLiteral("--record-arguments")}, timeoutSeconds, {}};
}

QStringList readRecorded(const QString &path) {
    QFile file(path);
    // The marker text makes a missing record show up as a readable mismatch instead of an empty
    // list.
    if (!file.open(QIODevice::ReadOnly))
        return {QStringLiteral("(the action wrote nothing)")};
    QByteArray bytes = file.readAll();
    // Drops only the last terminator, which split() would turn into an extra empty entry. An empty
    // last value survives: "a", NUL, NUL becomes "a", NUL and splits into "a" and an empty string.
    bytes.chop(1);
    QStringList result;
    for (const QByteArray &part : bytes.split('\0'))
        result.append(QString::fromUtf8(part));
    return result;
}

} // namespace

class tst_CallActions : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void init() {
        // The child inherits this process's environment, so a sleep or exit status left by the
        // test before would change the next action.
        for (const char *name : {"TEST_STDERR", "TEST_SLEEP", "TEST_EXIT"})
            qunsetenv(name);
        // A new name for each test and data row keeps a record left by an earlier action from
        // being taken for this one's.
        m_out = m_dir.filePath(QStringLiteral("out-%1").arg(++m_serial));
        qputenv("TEST_OUT", QFile::encodeName(m_out));
    }

    void hostileValuesStayOneArgument_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("quotes") << QStringLiteral("O'Brien \"the boss\"");
        QTest::newRow("semicolon") << QStringLiteral("Alice; rm -rf ~");
        // If a shell ever ran this value, touch would create the file whose absence the test
        // checks.
        QTest::newRow("command substitution") << QStringLiteral("$(touch %1) `id`").arg(pwnedPath());
        QTest::newRow("newlines") << QStringLiteral("Line one\nLine two\r\n");
        QTest::newRow("leading dash") << QStringLiteral("-rf --help");
        QTest::newRow("pipes and redirects") << QStringLiteral("* | tee > /tmp/x & echo");
        // Text that looks like a placeholder must come through as it is, so inserted values may
        // not be searched for placeholders again.
        QTest::newRow("a placeholder as a value") << QStringLiteral("%number% %NAME%");
        // An empty value still has to arrive as an argument of its own; leaving it out would shift
        // the others.
        QTest::newRow("empty") << QString();
        QTest::newRow("spaces only") << QStringLiteral("   ");
        QTest::newRow("not ASCII") << QStringLiteral("Zoë 李小龍 \u202Eevil");
    }
    void hostileValuesStayOneArgument() {
        QFETCH(QString, name);
        CallActions actions;
        QSignalSpy finished(&actions, &CallActions::actionFinished);
        QSignalSpy messages(&actions, &CallActions::message);
        // The last argument joins two placeholders with fixed text, and %Name% in mixed case must
        // be replaced like %name%.
        actions.setSettingsSource([] {
            return CallActions::Settings{
                {QCoreApplication::applicationFilePath(), QStringLiteral("--record-arguments"),
                 QStringLiteral("%name%"), QStringLiteral("--caller=%name%"), QStringLiteral("%number%"),
                 QStringLiteral("%device%"), QStringLiteral("%callid%"), QStringLiteral("<%Name%|%number%>")},
                10,
                {}};
        });
        const CallRecord hostile = call(name, QStringLiteral("5550101; echo $HOME"));
        actions.enqueue(hostile);
        // Waits longer than the action's own 10 s limit, so an action stopped for its time still
        // reports within the wait.
        QVERIFY(finished.wait(20000));
        // The arguments in template order, then the marker, then the environment in the order
        // recordArguments() writes it.
        const QStringList expected{name,
                                   QStringLiteral("--caller=") + name,
                                   hostile.number,
                                   hostile.device,
                                   hostile.callID,
                                   QStringLiteral("<") + name + QStringLiteral("|") + hostile.number +
                                       QStringLiteral(">"),
                                   QStringLiteral("--env--"),
                                   hostile.number,
                                   name,
                                   hostile.device,
                                   hostile.callID};
        QCOMPARE(readRecorded(m_out), expected);
        QVERIFY(!QFile::exists(pwnedPath()));
        // A successful action is logged too, with exactly one message.
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages.first().first().toString().endsWith(QLatin1String("ended with status 0.")),
                 qPrintable(messages.first().first().toString()));
    }

    void exitStatusAndFirstErrorLineAreLogged() {
        qputenv("TEST_EXIT", "3");
        // Only the first line may reach the log, and its escape character must arrive as U+FFFD.
        // The harmless rest of the sequence, [31m, stays, which gives the text expected below.
        qputenv("TEST_STDERR", "crm: no such customer \x1b[31m\nsecond line\n");
        CallActions actions;
        QSignalSpy finished(&actions, &CallActions::actionFinished);
        QSignalSpy messages(&actions, &CallActions::message);
        actions.setSettingsSource([] { return recordingAction(10); });
        // A number from the network that looks like the sentence's own placeholders stays as it came.
        actions.enqueue(call(QStringLiteral("Ada"), QStringLiteral("%3%1")));
        QVERIFY(finished.wait(20000));
        QCOMPARE(messages.size(), 1);
        const QString text = messages.first().first().toString();
        QVERIFY2(text.startsWith(QStringLiteral("Call action for %3%1: ")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("ended with status 3: crm: no such customer \uFFFD[31m.")),
                 qPrintable(text));
        QVERIFY(!text.contains(QLatin1String("second line")));
    }

    void slowActionIsStoppedAfterTimeout() {
        qputenv("TEST_SLEEP", "30");
        CallActions actions;
        QSignalSpy finished(&actions, &CallActions::actionFinished);
        QSignalSpy messages(&actions, &CallActions::message);
        actions.setSettingsSource([] { return recordingAction(1); });
        QElapsedTimer clock;
        clock.start();
        actions.enqueue(call(QStringLiteral("Ada")));
        QVERIFY(finished.wait(20000));
        // The action would sleep for 30 s, so an end before 15 s shows it was stopped. The gap
        // above the 1 s limit leaves room for a slow machine.
        QVERIFY(clock.elapsed() < 15000);
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages.first().first().toString().contains(
                     QLatin1String("took longer than 1 s and was stopped")),
                 qPrintable(messages.first().first().toString()));
    }

    void aFewRunAtOnceTheRestWaitOrAreCounted() {
        // Each action lasts about a second, long enough to overlap and to be seen by the 10 ms
        // sampling below.
        qputenv("TEST_SLEEP", "1");
        CallActions actions;
        QSignalSpy finished(&actions, &CallActions::actionFinished);
        QSignalSpy messages(&actions, &CallActions::message);
        actions.setSettingsSource([] { return recordingAction(10); });
        // The highest number seen running at once. The timer fires on this thread's event loop, so
        // it samples only while the test waits further down.
        int most = 0;
        QTimer watch;
        connect(&watch, &QTimer::timeout, this, [&] { most = std::max(most, actions.running()); });
        watch.start(10);
        // From another thread, as the capture thread hands calls over.
        const int calls = int(CallActions::maxWaiting) + 4;
        std::thread capture([&] {
            for (int i = 0; i < calls; ++i)
                actions.enqueue(call(QStringLiteral("Caller %1").arg(i)));
        });
        // Blocks this thread until all calls are handed over, so its event loop handles nothing
        // meanwhile. The exact count of four rests on this, as a queue emptied during the burst
        // would take in more calls.
        capture.join();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), int(CallActions::maxWaiting), 30000);
        QCOMPARE(most, CallActions::maxRunning);
        QStringList texts;
        for (const auto &arguments : messages)
            texts.append(arguments.first().toString());
        // The calls left out are summed up in one message, not reported one by one.
        QCOMPARE(texts.filter(QLatin1String("were not run")).size(), 1);
        QVERIFY2(texts.filter(QLatin1String("were not run"))
                     .first()
                     .startsWith(QLatin1String("Call action: 4 calls")),
                 qPrintable(texts.join(QLatin1Char('\n'))));
    }

    // With no action set, a burst of calls (a saved capture read at full speed) leaves nothing to
    // say: no action was skipped.
    void burstWithoutActionsSaysNothing() {
        CallActions actions;
        QSignalSpy messages(&actions, &CallActions::message);
        actions.setSettingsSource([] { return CallActions::Settings{{}, 10, {}}; });
        std::thread capture([&] {
            // Ten times the waiting limit, so calls would surely be left out if they were counted
            // with no action set.
            for (int i = 0; i < 10 * int(CallActions::maxWaiting); ++i)
                actions.enqueue(call(QStringLiteral("Caller %1").arg(i)));
        });
        capture.join();
        // A signal that must not come cannot be waited for, so the event loop gets 100 ms in which
        // a wrong message could appear.
        QTest::qWait(100);
        QCOMPARE(messages.size(), 0);
        QCOMPARE(actions.running(), 0);
    }

    void missingProgramIsSaid() {
        CallActions actions;
        QSignalSpy finished(&actions, &CallActions::actionFinished);
        QSignalSpy messages(&actions, &CallActions::message);
        actions.setSettingsSource([] {
            return CallActions::Settings{{QStringLiteral("/nonexistent/crm-lookup")}, 10, {}};
        });
        actions.enqueue(call(QStringLiteral("Ada")));
        // actionFinished must come even when the program never started; otherwise this wait would
        // run out.
        QVERIFY(finished.wait(20000));
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages.first().first().toString().contains(
                     QLatin1String("cannot start /nonexistent/crm-lookup")),
                 qPrintable(messages.first().first().toString()));
    }

    void pageAddressIsPercentEncoded_data() {
        QTest::addColumn<QString>("templateText");
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << QStringLiteral("https://crm.example/find?phone=%number%")
                               << QStringLiteral("5550101") << QStringLiteral("Ada")
                               << QStringLiteral("https://crm.example/find?phone=5550101");
        // Only the inserted values are encoded: + becomes %2B, the blank %20, / %2F and # %23,
        // while the template's own ?, = and & keep their meaning. The & and = inside the name
        // therefore cannot add a parameter.
        QTest::newRow("plus, space, hash, slash, ampersand")
            << QStringLiteral("https://crm.example/find?phone=%number%&who=%name%")
            << QStringLiteral("+1 555/0101#9") << QStringLiteral("A&B=C \"D\"")
            << QStringLiteral("https://crm.example/find?phone=%2B1%20555%2F0101%239&who=A%26B%3DC%20%22D%22");
        // With its slashes encoded, the number stays one path segment and cannot climb to another
        // page; the question mark cannot start a query.
        QTest::newRow("in the path") << QStringLiteral("https://crm.example/numbers/%number%/open")
                                     << QStringLiteral("../../admin?x=1") << QString()
                                     << QStringLiteral(
                                            "https://crm.example/numbers/..%2F..%2Fadmin%3Fx%3D1/open");
        // The letter ë is encoded as its two UTF-8 bytes, C3 and AB.
        QTest::newRow("not ASCII") << QStringLiteral("https://crm.example/?n=%name%") << QString()
                                   << QStringLiteral("Zoë")
                                   << QStringLiteral("https://crm.example/?n=Zo%C3%AB");
        // The number supplies the whole address here. The result "-x" has no scheme, so nothing
        // may be opened.
        QTest::newRow("no scheme: nothing")
            << QStringLiteral("%number%") << QStringLiteral("-x") << QString() << QString();
    }
    void pageAddressIsPercentEncoded() {
        QFETCH(QString, templateText);
        QFETCH(QString, number);
        QFETCH(QString, name);
        QFETCH(QString, expected);
        // The address is checked on its own first, then again below by way of a queued call.
        QCOMPARE(CallActions::url(templateText, call(name, number)), expected);
        if (expected.isEmpty())
            return;
        CallActions actions;
        QStringList opened;
        // Takes the place of the real opener, so the test records the address and no browser
        // starts. Returning true reports the page as opened.
        actions.setUrlOpener([&](const QString &url) {
            opened.append(url);
            return true;
        });
        // The empty command leaves the page as the only thing this call can set off.
        actions.setSettingsSource([&] { return CallActions::Settings{{}, 10, templateText}; });
        actions.enqueue(call(name, number));
        QTRY_COMPARE(opened, QStringList{expected});
    }

private:
    // Shared by the command substitution row and the check after it, so that both mean the same
    // file.
    static QString pwnedPath() { return QDir::tempPath() + QStringLiteral("/talvenna-18-pwned"); }

    QTemporaryDir m_dir;
    QString m_out;
    // Raised by init() before each test and row; it makes the output names unique within the
    // folder.
    int m_serial = 0;
};

int main(int argc, char *argv[]) {
    // Tested before anything else, because in the child these arguments are the action's and must
    // not reach QTest, which would parse them as its own options.
    if (argc > 1 && qstrcmp(argv[1], "--record-arguments") == 0)
        return recordArguments(argc, argv);
    // Must exist before the tests run: recordingAction() asks it for the program's path, and the
    // signal waits and timers need its event loop support.
    QCoreApplication app(argc, argv);
    tst_CallActions test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_callactions.moc"
