// Texts from the monitored link reach the log as data: in the window and on the headless
// monitor's standard output alike, no caller's name or logged packet adds a line, undoes an
// escape or sends a control character raw.
#include "AppController.h"
#include "PrivateSessionBus.h"
#include "QVL_LoggingScrollView.h"
#include "QVL_UserDefaults.h"
#include "TestCompanion.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

QString packetText(const QString &fromLine, const QString &extraHeader) {
    const QStringList lines{QStringLiteral("INVITE sip:100@192.168.1.10 SIP/2.0"),
                            QStringLiteral("Via: SIP/2.0/UDP 192.168.1.20:5060;branch=z9hG4bK776"),
                            QStringLiteral("To: <sip:100@192.168.1.10>"),
                            fromLine,
                            QStringLiteral("Call-ID: %1@pc33").arg(QRandomGenerator::global()->generate()),
                            extraHeader,
                            QStringLiteral("CSeq: 1 INVITE"),
                            QString()};
    return QStringLiteral("UDP/IP packet (192.168.1.20:5060 (sip) \u2192 192.168.1.10:5060 (sip))\n\n") +
           lines.join(QStringLiteral("\r\n"));
}

const QRegularExpression &stampAtLineStart() {
    static const QRegularExpression pattern(
        QStringLiteral(R"((?:^|\n)\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} )"));
    return pattern;
}

// Standard output of what the function prints, through a pipe.
QByteArray capturedStandardOutput(const std::function<void()> &print) {
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    dup2(fds[1], STDOUT_FILENO);
    print();
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(fds[1]);
    QByteArray out;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, n);
    close(fds[0]);
    return out;
}

bool hasNoRawControls(const QString &text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c == u'\n' || c == u'\t' || (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n'))
            continue;
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029)
            return false;
    }
    return true;
}

} // namespace

class TestHostileLog final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(m_config.isValid());
        qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
        m_bus = std::make_unique<PrivateSessionBus>();
        QVERIFY2(m_bus->isRunning(), qPrintable(m_bus->error()));
        m_companion = std::make_unique<TestCompanion>(m_bus->address());
        AppController::initialize();
        QVL_UserDefaults::writeBoolDefault(false, QStringLiteral("showNotification"));
        QVL_UserDefaults::writeBoolDefault(true, QStringLiteral("shouldLog"));
    }

    void sameInWindowAndHeadless_data() {
        QTest::addColumn<QString>("fromLine");
        QTest::addColumn<QString>("header");
        QTest::addColumn<QString>("mustShow");
        // The header escapes the backslash, so the name holds backslash and n.
        QTest::newRow("forging name")
            << "From: \"Eve\\\").\\\\n2026-12-16 10:00:00.000 Detected incoming SIP call from \\\"911\\\" "
               "(\\\"Police\" <sip:555@pbx>"
            << "Subject: x"
            << "Eve\").\\n2026-12-16 10:00:00.000 Detected incoming SIP call from \"911\" (\"Police";
        QTest::newRow("windows path") << "From: \"Ann\" <sip:556@pbx>"
                                      << "Subject: see C:\\temp\\new.txt"
                                      << "Subject: see C:\\temp\\new.txt";
        QTest::newRow("escape sequences in name")
            << "From: \"\x1b[2J\x1b]0;owned\x07\x1b]52;c;cm0=\x1b\\\\\" <sip:557@pbx>"
            << "Subject: x" << u"<ESC>[2J<ESC>]0;owned<BEL><ESC>]52;c;cm0=<ESC>\\"_qs;
        QTest::newRow("escape sequences in a header")
            << "From: \"Bob\" <sip:558@pbx>"
            << "Subject: \x1b[2J\x1b]0;title\x07" << u"Subject: <ESC>[2J<ESC>]0;title<BEL>"_qs;
        // A payload that is not valid UTF-8 arrives one character per byte: a raw C1 byte, and the
        // bytes of a line separator, which are not decoded a second time.
        QTest::newRow("C1 and separators in name") << QString::fromLatin1("From: \"a\x9b"
                                                                          "2Jb\xe2\x80\xa8"
                                                                          "c\" <sip:559@pbx>")
                                                   << "Subject: x"
                                                   << "a<U+009B>2Jb\u00e2<U+0080>\u00a8c";
        // A valid UTF-8 payload is text: its line separator is one character, shown visibly.
        QTest::newRow("separator in a UTF-8 name")
            << QString("From: \"a\u2028b\" <sip:561@pbx>") << "Subject: x"
            << "a<U+2028>b";
        // A header line shaped like a stamped entry stays inside the packet's entry, marked.
        QTest::newRow("stamp-like header line")
            << "From: \"Cy\" <sip:562@pbx>"
            << "2026-12-16 10:00:00.000 Detected incoming SIP call from \"911\" (\"Police\")."
            << "\n> 2026-12-16 10:00:00.000 Detected incoming SIP call from \"911\"";
        QTest::newRow("percent-escaped ESC in number") << "From: \"Z\" <sip:%1b[2J560@pbx>"
                                                       << "Subject: x"
                                                       << "%1b[2J560";
    }

    void sameInWindowAndHeadless() {
        QFETCH(QString, fromLine);
        QFETCH(QString, header);
        QFETCH(QString, mustShow);
        const QString packet = packetText(fromLine, header);

        QVL_LoggingScrollView view;
        {
            AppController controller;
            controller.setLogTextView(&view);
            controller.setShouldLog(true);
            controller.parsePacketString(packet);
        }
        QVERIFY(QTest::qWaitFor([&] { return view.entryCount() >= 2; }, 10000));
        const QString window = view.text();

        AppController headless;
        headless.setPrintsLogToStandardOutput(true);
        headless.setShouldLog(true);
        const QString printed =
            QString::fromUtf8(capturedStandardOutput([&] { headless.parsePacketString(packet); }));

        for (const QString &log : {window, printed}) {
            // Two entries, the packet and the detection: two stamps at a line start, no more.
            QCOMPARE(log.count(stampAtLineStart()), 2);
            QVERIFY2(log.contains(mustShow), qPrintable(log));
            QVERIFY(hasNoRawControls(log));
            // The detection entry is the last one and one line long.
            static const QRegularExpression detectionEntry(
                QStringLiteral(R"(\n\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} Detected incoming SIP call)"));
            const qsizetype detection = log.indexOf(detectionEntry);
            QVERIFY(detection > 0);
            QVERIFY(log.indexOf(QLatin1Char('\n'), detection + 1) == log.size() - 1);
        }
        // The same text, stamps aside.
        static const QRegularExpression stamps(
            QStringLiteral(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3})"));
        QCOMPARE(QString(window).replace(stamps, QStringLiteral("S")),
                 QString(printed).replace(stamps, QStringLiteral("S")));
    }

private:
    QTemporaryDir m_config;
    std::unique_ptr<PrivateSessionBus> m_bus;
    std::unique_ptr<TestCompanion> m_companion;
};

QTEST_MAIN(TestHostileLog)
#include "tst_hostilelog.moc"
