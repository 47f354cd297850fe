#include "AppController.h"
#include "CallDetection.h"
#include "CallNotification.h"
#include "CompanionChannel.h"
#include "PrivateSessionBus.h"
#include "QVL_LoggingScrollView.h"
#include "QVL_UserDefaults.h"
#include "StandInNotificationServer.h"
#include "TestCompanion.h"

#include <QLineEdit>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>

using Call = TestCompanion::Call;

namespace {

const QString defaultCallID = QStringLiteral("Call-ID: a84b4c76e66710@pc33.example.com");

// A packet text as the capture controller hands it over: summary line, empty line, payload.
QString packetText(const QString &fromLine, const std::optional<QString> &callIDLine = defaultCallID,
                   const QString &requestLine = QStringLiteral("INVITE sip:100@192.168.1.10 SIP/2.0"),
                   const QString &transport = QStringLiteral("UDP/IP")) {
    QStringList lines{requestLine,
                      QStringLiteral("Via: SIP/2.0/UDP 192.168.1.20:5060;branch=z9hG4bK776asdhds"),
                      QStringLiteral("Max-Forwards: 70"), QStringLiteral("To: <sip:100@192.168.1.10>")};
    if (!fromLine.isEmpty())
        lines.append(fromLine);
    if (callIDLine)
        lines.append(*callIDLine);
    lines.append({QStringLiteral("CSeq: 314159 INVITE"), QStringLiteral("Content-Type: application/sdp"),
                  QString(), QStringLiteral("v=0"), QStringLiteral("o=- 1 1 IN IP4 192.168.1.20")});
    return transport +
           QStringLiteral(" packet (192.168.1.20:5060 (sip) \u2192 192.168.1.10:5060 (sip))\n\n") +
           lines.join(QStringLiteral("\r\n"));
}

QString invite(const QString &number, const QString &name, const QString &callID) {
    return packetText(
        QStringLiteral("From: \"%1\" <sip:%2@pbx.example.com>;tag=1928301774").arg(name, number),
        QStringLiteral("Call-ID: ") + callID);
}

QString detectionLine(const QString &number, const QString &name) {
    return QStringLiteral("Detected incoming SIP call from \"%1\" (\"%2\").").arg(number, name);
}

} // namespace

class TestCallDetection final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void fromLine_data();
    void fromLine();
    void callIDLine_data();
    void callIDLine();
    void decodedText_data();
    void decodedText();

    void announcements_data();
    void announcements();
    void ownExtensionKeepsLastCallID();
    void emptyUserPartIsOwnByDefault();
    void loggingOfSipDatagrams();
    void prefixOrderAndDetectionLine_data();
    void prefixOrderAndDetectionLine();
    void quotesAndBackslashesReachCompanion();
    void deviceNameFromFieldOrPreference();
    void failingOrMissingCompanionChangesNothing();
    void hungCompanionDoesNotHoldPackets();
    void notificationShowsCleanText();
    void notificationCanBeSwitchedOff();
    void noNotificationServerIsSilent();
    void notificationCopiesTheNumber();
    void highlightKeys();
    void hostileTextsEndQuickly();

private:
    // Everything the companion received after the calls of the test so far: a last call of our own
    // marks the end, since one sender's calls arrive in order.
    QList<Call> companionCallsSoFar();
    // The log's text once every entry logged so far has been appended.
    QString logSoFar();

    QTemporaryDir m_config;
    std::unique_ptr<PrivateSessionBus> m_bus;
    std::unique_ptr<TestCompanion> m_companion;
    std::unique_ptr<StandInNotificationServer> m_notifications;
    std::unique_ptr<QVL_LoggingScrollView> m_log;
    std::unique_ptr<AppController> m_controller;
    int m_marks = 0;
};

void TestCallDetection::initTestCase() {
    QVERIFY(m_config.isValid());
    qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
    m_bus = std::make_unique<PrivateSessionBus>();
    QVERIFY2(m_bus->isRunning(), qPrintable(m_bus->error()));
    m_companion = std::make_unique<TestCompanion>(m_bus->address());
    QVERIFY(m_companion->isRegistered());
    AppController::initialize();
}

void TestCallDetection::init() {
    for (const char *key : {"extensionName", "stripPrefix", "addPrefix", "formatPhoneNumbers", "phoneFormats",
                            "showNotification", "shouldLog", "deviceName"})
        QVL_UserDefaults::removeDefault(QString::fromLatin1(key));
    m_notifications = std::make_unique<StandInNotificationServer>(m_bus->address());
    QVERIFY(m_notifications->isRegistered());
    m_log = std::make_unique<QVL_LoggingScrollView>();
    m_controller = std::make_unique<AppController>();
    m_controller->setLogTextView(m_log.get());
    m_companion->setFailing(false);
    m_companion->clear();
}

void TestCallDetection::cleanup() {
    m_controller.reset();
    m_log.reset();
    m_notifications.reset();
}

QList<Call> TestCallDetection::companionCallsSoFar() {
    const QString mark = QStringLiteral("mark %1").arg(++m_marks);
    CompanionChannel::callDetected(mark, mark, mark);
    const auto marked = [&] {
        const QList<Call> calls = m_companion->calls();
        return !calls.isEmpty() && calls.last().number == mark;
    };
    if (!QTest::qWaitFor(marked, 10000))
        return {{QStringLiteral("the companion never received %1").arg(mark), {}, {}}};
    QList<Call> calls = m_companion->calls();
    calls.removeLast();
    m_companion->clear();
    return calls;
}

QString TestCallDetection::logSoFar() {
    const QString mark = QStringLiteral("end of log %1").arg(++m_marks);
    m_controller->log(mark);
    if (!QTest::qWaitFor([&] { return m_log->document()->toPlainText().contains(mark); }, 10000))
        return QStringLiteral("the log never showed %1").arg(mark);
    QString text = m_log->document()->toPlainText();
    return text.left(text.indexOf(mark));
}

void TestCallDetection::fromLine_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<std::optional<QString>>("number");
    QTest::addColumn<std::optional<QString>>("name");

    using T = std::optional<QString>;
    const T none;
    QTest::newRow("quoted name") << "From: \"Alice\" <sip:1234@pbx>;tag=a1" << T("1234") << T("Alice");
    QTest::newRow("no display name") << "From: <sip:1234@pbx>;tag=a1" << T("1234") << none;
    QTest::newRow("compact, one token") << "f: Bob <sip:555@pbx>" << T("555") << T("Bob");
    QTest::newRow("compact, tokens") << "f: Bob Jones <sip:555@pbx>" << T("555") << T("Bob Jones");
    QTest::newRow("empty quoted name") << "From: \"\" <sip:1234@pbx>" << T("1234") << T("");
    QTest::newRow("dialled number without host") << "From: \"Alice\" <sip:1234>" << T("1234") << T("Alice");
    QTest::newRow("dialled number with parameters")
        << "From: <sip:+4930123;user=phone>" << T("+4930123") << none;
    QTest::newRow("star code without host") << "From: <sip:*21#>" << T("*21#") << none;
    QTest::newRow("host name only") << "From: <sip:pbx.example.com>;tag=1" << none << none;
    QTest::newRow("address only") << "From: <sip:192.168.0.14>" << none << none;
    QTest::newRow("plus alone") << "From: <sip:+>" << none << none;
    QTest::newRow("tel URI") << "From: <tel:+15551234>;tag=a1" << T("+15551234") << none;
    QTest::newRow("tel URI with parameters")
        << "From: \"Al\" <tel:+1-555-0100;phone-context=x>" << T("+1-555-0100") << T("Al");
    QTest::newRow("empty tel URI") << "From: <tel:>" << none << none;
    QTest::newRow("secure scheme") << "From: <sips:1234@pbx>" << T("1234") << none;
    QTest::newRow("capital scheme") << "FROM: <SIP:1234@PBX>" << T("1234") << none;
    QTest::newRow("mixed-case secure scheme") << "from: <SiPs:77@pbx>" << T("77") << none;
    QTest::newRow("other scheme") << "From: <mailto:alice@example.com>" << none << none;
    QTest::newRow("empty user part") << "From: <sip:@pbx>" << T("") << none;
    QTest::newRow("password is not part of the number") << "From: <sip:1234:secret@pbx>" << T("1234") << none;
    QTest::newRow("without angle brackets") << "From: sip:1234@pbx;tag=x" << T("1234") << none;
    QTest::newRow("bare URI, header parameter with @") << "From: sip:pbx;tag=a@b" << none << none;
    QTest::newRow("escaped quotes") << "From: \"Alice \\\"Al\\\" Smith\" <sip:1@h>" << T("1")
                                    << T("Alice \"Al\" Smith");
    QTest::newRow("escaped backslash") << "From: \"a\\\\b\" <sip:1@h>" << T("1") << T("a\\b");
    QTest::newRow("URI inside the quoted name")
        << "From: \"sip:999@evil\" <sip:1234@pbx>" << T("1234") << T("sip:999@evil");
    QTest::newRow("angle bracket inside the quoted name")
        << "From: \"<sip:9@x>\" <sip:5@pbx>" << T("5") << T("<sip:9@x>");
    QTest::newRow("unbalanced quote") << "From: \"Alice <sip:1234@pbx>" << none << none;
    QTest::newRow("backslash at the end") << "From: \"Alice\\" << none << none;
    QTest::newRow("unclosed angle bracket") << "From: \"A\" <sip:1234@pbx" << T("1234") << T("A");
    QTest::newRow("at sign after the bracket") << "From: <sip:pbx>;x=a@b" << none << none;
    QTest::newRow("quote in the user part") << "From: <sip:12\"34@pbx>" << T("12\"34") << none;
    QTest::newRow("no value") << "From:" << none << none;
    QTest::newRow("spaces only") << "f:   " << none << none;
    QTest::newRow("percent-encoded user part") << "From: <sip:%2B4930%20123@pbx>" << T("+4930 123") << none;
    QTest::newRow("percent at the end of the user part") << "From: <sip:12%@pbx>" << T("12%") << none;
    QTest::newRow("escaped control stays written") << "From: <sip:1%0A2@pbx>" << T("1%0A2") << none;
    QTest::newRow("percent-encoded UTF-8 name")
        << "From: \"J%C3%BCrgen\" <sip:j%C3%BCrgen@pbx>" << T("jürgen") << T("Jürgen");
    QTest::newRow("UTF-8 bytes one per character")
        << QString("From: \"J\u00C3\u00BCrgen\" <sip:1@pbx>") << T("1") << T("Jürgen");
    QTest::newRow("Latin-1 byte stays") << QString("From: M\u00FCller <sip:1@pbx>") << T("1") << T("Müller");
    QTest::newRow("invalid UTF-8 escape stays") << "From: <sip:%C3%28@pbx>" << T("%C3(") << none;
}

void TestCallDetection::fromLine() {
    QFETCH(QString, line);
    QFETCH(std::optional<QString>, number);
    QFETCH(std::optional<QString>, name);
    const CallDetection::FromFields fields = CallDetection::parseFromLine(line);
    QCOMPARE(fields.number, number);
    QCOMPARE(fields.name, name);
}

void TestCallDetection::callIDLine_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<std::optional<QString>>("callID");

    using T = std::optional<QString>;
    QTest::newRow("lowered") << "Call-ID: ABC@Host" << T("abc@host");
    QTest::newRow("lower-case name, spaces") << "call-id:   abc@host" << T("abc@host");
    QTest::newRow("compact") << "i: ABC@Host" << T("abc@host");
    QTest::newRow("compact, capital, no space") << "I:abc" << T("abc");
    QTest::newRow("tab is kept") << "Call-ID:\tabc" << T("\tabc");
    QTest::newRow("name repeated in the value") << "Call-ID: a call-id: b" << T("a ");
    QTest::newRow("empty value") << "Call-ID:" << T("");
    QTest::newRow("other header") << "Via: SIP/2.0/UDP h" << T();
    QTest::newRow("not at the start") << "X-Call-ID: abc" << T();
}

void TestCallDetection::callIDLine() {
    QFETCH(QString, line);
    QFETCH(std::optional<QString>, callID);
    QCOMPARE(CallDetection::parseCallIDLine(line), callID);
}

void TestCallDetection::decodedText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("decoded");

    QTest::newRow("plain") << "5551234"
                           << "5551234";
    QTest::newRow("escaped percent") << "50%25"
                                     << "50%";
    QTest::newRow("lone percent") << "%"
                                  << "%";
    QTest::newRow("half escape") << "%4"
                                 << "%4";
    QTest::newRow("not hex") << "%zz"
                             << "%zz";
    QTest::newRow("escaped DEL") << "%7F"
                                 << "%7F";
    QTest::newRow("UTF-8 for a C1 control stays") << "%C2%85"
                                                  << "%C2%85";
    QTest::newRow("overlong stays") << "%C0%AF"
                                    << "%C0%AF";
    QTest::newRow("surrogate stays") << "%ED%A0%80"
                                     << "%ED%A0%80";
    QTest::newRow("four bytes") << "%F0%9F%93%9E" << QString::fromUcs4(U"\U0001F4DE");
    QTest::newRow("truncated sequence") << "%E2%82"
                                        << "%E2%82";
    QTest::newRow("mixed raw and escaped") << QString("\u00C3%BC") << "ü";
    QTest::newRow("wide characters pass") << QString("\u2192%41") << QString("\u2192A");
}

void TestCallDetection::decodedText() {
    QFETCH(QString, text);
    QFETCH(QString, decoded);
    QCOMPARE(CallDetection::decodeHeaderText(text), decoded);
}

void TestCallDetection::announcements_data() {
    QTest::addColumn<QStringList>("packets");
    QTest::addColumn<QList<Call>>("expected");

    const QString dev = QStringLiteral("My SIP Device");
    const QString unknown = QStringLiteral("Unknown");
    const QString a = invite("1111", "A", "call-a@h");
    const QString b = invite("2222", "B", "call-b@h");

    QTest::newRow("table: quoted name") << QStringList{packetText("From: \"Alice\" <sip:1234@pbx>;tag=a1")}
                                        << QList<Call>{{"1234", "Alice", dev}};
    QTest::newRow("table: no display name")
        << QStringList{packetText("From: <sip:1234@pbx>;tag=a1")} << QList<Call>{{"1234", unknown, dev}};
    QTest::newRow("table: compact From")
        << QStringList{packetText("f: Bob <sip:555@pbx>")} << QList<Call>{{"555", "Bob", dev}};
    QTest::newRow("table: empty name")
        << QStringList{packetText("From: \"\" <sip:1234@pbx>")} << QList<Call>{{"1234", unknown, dev}};
    QTest::newRow("table: no host") << QStringList{packetText("From: \"Alice\" <sip:1234>")}
                                    << QList<Call>{{"1234", "Alice", dev}};
    QTest::newRow("table: tel URI") << QStringList{packetText("From: <tel:+15551234>;tag=a1")}
                                    << QList<Call>{{"+15551234", unknown, dev}};
    QTest::newRow("host without user: nothing")
        << QStringList{packetText("From: <sip:pbx.example.com>")} << QList<Call>{};
    QTest::newRow("TCP ignored") << QStringList{packetText("From: \"A\" <sip:1@h>", defaultCallID,
                                                           "INVITE sip:100@h SIP/2.0", "TCP/IP")}
                                 << QList<Call>{};
    QTest::newRow("response ignored")
        << QStringList{packetText("From: \"A\" <sip:1@h>", defaultCallID, "SIP/2.0 180 Ringing")}
        << QList<Call>{};
    QTest::newRow("no SIP/2 anywhere") << QStringList{"UDP/IP packet (a \u2192 b)\n\nINVITE "
                                                      "sip:100@h\r\nFrom: \"A\" <sip:1@h>\r\nCall-ID: n@h"}
                                       << QList<Call>{};
    QTest::newRow("INVITE not after an empty line")
        << QStringList{"UDP/IP packet (a \u2192 b)\nINVITE sip:100@h SIP/2.0\r\nFrom: <sip:1@h>"}
        << QList<Call>{};
    QTest::newRow("lower-case version and method")
        << QStringList{packetText("From: \"A\" <sip:1@h>", defaultCallID, "invite sip:100@h sip/2.0")}
        << QList<Call>{{"1", "A", dev}};
    QTest::newRow("three retransmissions, one call")
        << QStringList{a, a, a} << QList<Call>{{"1111", "A", dev}};
    QTest::newRow("A B A, three calls")
        << QStringList{a, b, a} << QList<Call>{{"1111", "A", dev}, {"2222", "B", dev}, {"1111", "A", dev}};
    QTest::newRow("Call-ID compared in lower case")
        << QStringList{packetText("From: <sip:7@h>", "Call-ID: ABC@Host"),
                       packetText("From: <sip:7@h>", "call-id:   abc@host")}
        << QList<Call>{{"7", unknown, dev}};
    QTest::newRow("compact Call-ID retransmitted")
        << QStringList{packetText("f: <sip:7@h>", "i: xyz@h"), packetText("f: <sip:7@h>", "i: xyz@h")}
        << QList<Call>{{"7", unknown, dev}};
    QTest::newRow("compact and full Call-ID are one call")
        << QStringList{packetText("From: <sip:7@h>", "Call-ID: xyz@h"),
                       packetText("f: <sip:7@h>", "i: XYZ@h")}
        << QList<Call>{{"7", unknown, dev}};
    QTest::newRow("no Call-ID: every one announced")
        << QStringList{packetText("From: <sip:7@h>", std::nullopt),
                       packetText("From: <sip:7@h>", std::nullopt)}
        << QList<Call>{{"7", unknown, dev}, {"7", unknown, dev}};
    QTest::newRow("after one without Call-ID the next is announced")
        << QStringList{a, packetText("From: <sip:7@h>", std::nullopt), a}
        << QList<Call>{{"1111", "A", dev}, {"7", unknown, dev}, {"1111", "A", dev}};
    QTest::newRow("no From still becomes the reference")
        << QStringList{packetText(QString(), "Call-ID: call-a@h"), a} << QList<Call>{};
    QTest::newRow("no From, then another call")
        << QStringList{packetText(QString(), "Call-ID: other@h"), a} << QList<Call>{{"1111", "A", dev}};
    QTest::newRow("last From line wins")
        << QStringList{packetText("From: \"First\" <sip:1@h>\r\nFrom: \"Second\" <sip:2@h>")}
        << QList<Call>{{"2", "Second", dev}};
    QTest::newRow("last From line wins even without a number")
        << QStringList{packetText("From: \"First\" <sip:1@h>\r\nf: <sip:host.example>")} << QList<Call>{};
}

void TestCallDetection::announcements() {
    QFETCH(QStringList, packets);
    QFETCH(QList<Call>, expected);
    for (const QString &packet : std::as_const(packets))
        m_controller->parsePacketString(packet);
    QCOMPARE(companionCallsSoFar(), expected);

    // One detection line per announcement, and only then.
    const QString log = logSoFar();
    QCOMPARE(log.count(QStringLiteral("Detected incoming SIP call from")), expected.size());
}

void TestCallDetection::ownExtensionKeepsLastCallID() {
    QVL_UserDefaults::writeDefault(QStringLiteral("100"), QStringLiteral("extensionName"));
    // The own call is dropped without becoming the reference: another number with its Call-ID is
    // announced, unless the INVITE before the own one had that Call-ID as well.
    m_controller->parsePacketString(invite("100", "Me", "shared@h"));
    m_controller->parsePacketString(invite("2222", "B", "shared@h"));
    m_controller->parsePacketString(invite("100", "Me", "shared@h"));
    m_controller->parsePacketString(invite("2222", "B", "shared@h"));
    QCOMPARE(companionCallsSoFar(), (QList<Call>{{"2222", "B", "My SIP Device"}}));
    const QString log = logSoFar();
    QVERIFY(!log.contains(QStringLiteral("\"100\"")));
    QCOMPARE(log.count(detectionLine("2222", "B")), 1);
}

void TestCallDetection::emptyUserPartIsOwnByDefault() {
    m_controller->parsePacketString(packetText(QStringLiteral("From: <sip:@pbx>")));
    QCOMPARE(companionCallsSoFar(), QList<Call>{});
    QVL_UserDefaults::writeDefault(QStringLiteral("100"), QStringLiteral("extensionName"));
    m_controller->parsePacketString(packetText(QStringLiteral("From: <sip:@pbx>")));
    QCOMPARE(companionCallsSoFar(), (QList<Call>{{"", "Unknown", "My SIP Device"}}));
}

void TestCallDetection::loggingOfSipDatagrams() {
    const QString ringing = packetText(QStringLiteral("From: \"A\" <sip:1@h>"), defaultCallID,
                                       QStringLiteral("SIP/2.0 180 Ringing"));
    const QString tcpInvite =
        packetText(QStringLiteral("From: \"T\" <sip:9@h>"), defaultCallID,
                   QStringLiteral("INVITE sip:100@h SIP/2.0"), QStringLiteral("TCP/IP"));
    m_controller->parsePacketString(ringing);
    QVERIFY(!logSoFar().contains(QStringLiteral("180 Ringing")));

    m_controller->setShouldLog(true);
    m_controller->parsePacketString(ringing);
    m_controller->parsePacketString(tcpInvite);
    m_controller->parsePacketString(QStringLiteral("UDP/IP packet (a \u2192 b)\n\nDNS query"));
    const QString log = logSoFar();
    QVERIFY(log.contains(QStringLiteral("SIP/2.0 180 Ringing")));
    QVERIFY(!log.contains(QStringLiteral("sip:9@h")));
    QVERIFY(!log.contains(QStringLiteral("DNS query")));
    QCOMPARE(companionCallsSoFar(), QList<Call>{});
}

void TestCallDetection::prefixOrderAndDetectionLine_data() {
    QTest::addColumn<QString>("strip");
    QTest::addColumn<QString>("add");
    QTest::addColumn<bool>("format");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("announced");

    QTest::newRow("strip") << "9"
                           << "" << false << "95551234"
                           << "5551234";
    QTest::newRow("strip ignores case") << "x"
                                        << "" << false << "X5551234"
                                        << "5551234";
    QTest::newRow("strip absent prefix") << "0"
                                         << "" << false << "5551234"
                                         << "5551234";
    QTest::newRow("strip, add, format") << "9"
                                        << "1" << true << "95551234567"
                                        << "1 (555) 123-4567";
    QTest::newRow("add before format") << ""
                                       << "1" << true << "5551234567"
                                       << "1 (555) 123-4567";
    QTest::newRow("formatting off") << ""
                                    << "" << false << "5551234567"
                                    << "5551234567";
    QTest::newRow("no format fits") << ""
                                    << "" << true << "12345"
                                    << "12345";
}

void TestCallDetection::prefixOrderAndDetectionLine() {
    QFETCH(QString, strip);
    QFETCH(QString, add);
    QFETCH(bool, format);
    QFETCH(QString, number);
    QFETCH(QString, announced);
    QVL_UserDefaults::writeDefault(strip, QStringLiteral("stripPrefix"));
    QVL_UserDefaults::writeDefault(add, QStringLiteral("addPrefix"));
    QVL_UserDefaults::writeBoolDefault(format, QStringLiteral("formatPhoneNumbers"));
    QVL_UserDefaults::writeDefault(QStringList{"(###) ###-####", "1 (###) ###-####"},
                                   QStringLiteral("phoneFormats"));

    m_controller->parsePacketString(invite(number, QStringLiteral("Alice"), QStringLiteral("p@h")));
    QCOMPARE(companionCallsSoFar(), (QList<Call>{{announced, "Alice", "My SIP Device"}}));
    // The log names the number as it stood in the header.
    QCOMPARE(logSoFar().count(detectionLine(number, QStringLiteral("Alice"))), 1);
}

void TestCallDetection::quotesAndBackslashesReachCompanion() {
    QLineEdit field(QStringLiteral("Desk \"2\" \\ left"));
    m_controller->setDeviceNameTextField(&field);
    m_controller->parsePacketString(packetText(
        QStringLiteral("From: \"Al \\\"x\\\" \\\\ y\" <sip:12\"3\\4@pbx>"), QStringLiteral("Call-ID: q@h")));
    // Characters a capture can carry: every byte value from 0x01 to 0xFF is one character.
    QString odd;
    for (int c = 1; c <= 0xFF; ++c) {
        if (c != '"' && c != '\\' && c != '\r' && c != '\n' && c != 0x0B && c != 0x0C && c != 0x85)
            odd.append(QChar(char16_t(c)));
    }
    m_controller->parsePacketString(packetText(QStringLiteral("From: \"%1\" <sip:1@pbx>").arg(odd)));
    QString oddName = CallDetection::decodeHeaderText(odd);
    QCOMPARE(companionCallsSoFar(), (QList<Call>{{"12\"3\\4", "Al \"x\" \\ y", "Desk \"2\" \\ left"},
                                                 {"1", oddName, "Desk \"2\" \\ left"}}));
}

void TestCallDetection::deviceNameFromFieldOrPreference() {
    QVL_UserDefaults::writeDefault(QStringLiteral("Stored phone"), QStringLiteral("deviceName"));
    m_controller->parsePacketString(invite("1", "A", "d1@h"));
    {
        QLineEdit field(QStringLiteral("Typed phone"));
        m_controller->setDeviceNameTextField(&field);
        m_controller->parsePacketString(invite("2", "B", "d2@h"));
        field.setText(QStringLiteral("Retyped phone"));
        m_controller->parsePacketString(invite("3", "C", "d3@h"));
    }
    QCOMPARE(
        companionCallsSoFar(),
        (QList<Call>{{"1", "A", "Stored phone"}, {"2", "B", "Typed phone"}, {"3", "C", "Retyped phone"}}));
}

void TestCallDetection::failingOrMissingCompanionChangesNothing() {
    m_companion->setFailing(true);
    m_controller->parsePacketString(invite("1", "A", "f1@h"));
    m_controller->parsePacketString(invite("2", "B", "f2@h"));
    QCOMPARE(companionCallsSoFar().size(), 2);
    m_companion->setFailing(false);

    // Without anyone owning the name the call goes nowhere, and detection goes on as before.
    m_companion.reset();
    m_controller->parsePacketString(invite("3", "C", "f3@h"));
    m_controller->parsePacketString(invite("3", "C", "f3@h"));
    m_controller->parsePacketString(invite("4", "D", "f4@h"));
    m_companion = std::make_unique<TestCompanion>(m_bus->address());
    QVERIFY(m_companion->isRegistered());
    m_controller->parsePacketString(invite("5", "E", "f5@h"));
    QCOMPARE(companionCallsSoFar(), (QList<Call>{{"5", "E", "My SIP Device"}}));

    const QString log = logSoFar();
    for (const auto &[number, name] : {std::pair{"1", "A"}, {"2", "B"}, {"3", "C"}, {"4", "D"}, {"5", "E"}})
        QCOMPARE(log.count(detectionLine(number, name)), 1);
}

void TestCallDetection::hungCompanionDoesNotHoldPackets() {
    // If an announcement waited for the companion, the second packet would never be handled
    // while the companion hangs, and this test would never get past it.
    m_companion->hang();
    m_controller->parsePacketString(invite("1", "A", "h1@h"));
    m_controller->parsePacketString(invite("2", "B", "h2@h"));
    m_controller->parsePacketString(invite("3", "C", "h3@h"));
    const QString log = logSoFar();
    QCOMPARE(log.count(QStringLiteral("Detected incoming SIP call from")), 3);
    m_companion->release();
    QCOMPARE(
        companionCallsSoFar(),
        (QList<Call>{{"1", "A", "My SIP Device"}, {"2", "B", "My SIP Device"}, {"3", "C", "My SIP Device"}}));
}

void TestCallDetection::notificationShowsCleanText() {
    QVL_UserDefaults::writeBoolDefault(true, QStringLiteral("formatPhoneNumbers"));
    QVL_UserDefaults::writeDefault(QStringList{"(###) ###-####"}, QStringLiteral("phoneFormats"));
    m_controller->parsePacketString(invite("5551234567", "Alice", "n1@h"));
    // Markup, a bell, an escape sequence and a right-to-left override in the name.
    m_controller->parsePacketString(
        packetText(QString("From: \"<b>Eve</b> & \u202Egnp.exe\x07\x1b[2J\" <sip:666@h>"),
                   QStringLiteral("Call-ID: n2@h")));
    QTRY_COMPARE(m_notifications->notifications().size(), 2);
    const auto &first = m_notifications->notifications().at(0);
    QCOMPARE(first.summary, QStringLiteral("Incoming call"));
    QCOMPARE(first.body, QStringLiteral("Alice\n(555) 123-4567"));
    QCOMPARE(first.appName, QStringLiteral("tst_calldetection"));
    QCOMPARE(m_notifications->notifications().at(1).body,
             QStringLiteral("&lt;b&gt;Eve&lt;/b&gt; &amp; gnp.exe[2J\n666"));
    // The companion still gets the name as it was sent.
    QCOMPARE(companionCallsSoFar().at(1).name, QString("<b>Eve</b> & \u202Egnp.exe\x07\x1b[2J"));
}

void TestCallDetection::notificationCanBeSwitchedOff() {
    QVL_UserDefaults::writeBoolDefault(false, QStringLiteral("showNotification"));
    m_controller->parsePacketString(invite("1", "Quiet", "s1@h"));
    QVL_UserDefaults::writeBoolDefault(true, QStringLiteral("showNotification"));
    m_controller->parsePacketString(invite("2", "Loud", "s2@h"));
    QTRY_COMPARE(m_notifications->notifications().size(), 1);
    QCOMPARE(m_notifications->notifications().at(0).body, QStringLiteral("Loud\n2"));
    QCOMPARE(companionCallsSoFar().size(), 2);
}

void TestCallDetection::noNotificationServerIsSilent() {
    m_notifications.reset();
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    m_controller->parsePacketString(invite("1", "A", "x1@h"));
    QCOMPARE(companionCallsSoFar(), (QList<Call>{{"1", "A", "My SIP Device"}}));
    QCOMPARE(logSoFar().count(QStringLiteral("Detected incoming SIP call from")), 1);
    QVERIFY(!logSoFar().contains(QStringLiteral("rror")));
}

// The notification names the desktop entry, carries its icon, and its action puts the announced
// number of that very call on the clipboard.
void TestCallDetection::notificationCopiesTheNumber() {
    m_controller->callNotification()->setOffersCopyNumber(true);
    QSignalSpy copies(m_controller->callNotification(), &CallNotification::copyNumberRequested);
    QVL_UserDefaults::writeDefault(QStringLiteral("+"), QStringLiteral("addPrefix"));
    m_controller->parsePacketString(invite("5550101", "Ada", "c1@h"));
    m_controller->parsePacketString(invite("5550199", "Alan", "c2@h"));
    QTRY_COMPARE(m_notifications->notifications().size(), 2);
    const auto &first = m_notifications->notifications().at(0);
    QCOMPARE(first.appIcon, QStringLiteral("org.talvenna.SIPMonitor"));
    QCOMPARE(first.hints.value(QStringLiteral("desktop-entry")).toString(),
             QStringLiteral("org.talvenna.SIPMonitor"));
    QCOMPARE(first.actions, (QStringList{QStringLiteral("copy-number"), QStringLiteral("Copy Number")}));

    // An action of a notification that is not ours, and an action we do not offer: nothing.
    m_notifications->invokeAction(first.id + 100, QStringLiteral("copy-number"));
    m_notifications->invokeAction(first.id, QStringLiteral("default"));
    m_notifications->invokeAction(first.id, QStringLiteral("copy-number"));
    m_notifications->invokeAction(m_notifications->notifications().at(1).id, QStringLiteral("copy-number"));
    QTRY_COMPARE(copies.size(), 2);
    QCOMPARE(copies.at(0).at(0).toString(), QStringLiteral("+5550101"));
    QCOMPARE(copies.at(1).at(0).toString(), QStringLiteral("+5550199"));

    // Without the offer (the headless monitor): no action on the notification.
    m_controller->callNotification()->setOffersCopyNumber(false);
    m_controller->parsePacketString(invite("5550123", "Grace", "c3@h"));
    QTRY_COMPARE(m_notifications->notifications().size(), 3);
    QVERIFY(m_notifications->notifications().at(2).actions.isEmpty());
}

void TestCallDetection::highlightKeys() {
    m_controller->updateLoggingHighlightWithMyAddress(QStringLiteral("10.0.1.5"));
    QCOMPARE(m_log->highlight1Key(), std::optional<QString>(QStringLiteral("(10.0.1.5")));
    QCOMPARE(m_log->highlight2Key(), std::optional<QString>(QStringLiteral("\u2192 10.0.1.5")));
}

void TestCallDetection::hostileTextsEndQuickly() {
    // Texts of the kinds a network can send; each must end, and nothing may be announced with a
    // number the text does not hold.
    const QString head = QStringLiteral("UDP/IP packet (a \u2192 b)\n\nINVITE sip:1@h SIP/2.0\r\n");
    const QStringList hostile{
        head + QStringLiteral("From: \"") + QString(100000, QLatin1Char('\\')) + QStringLiteral("\r\n"),
        head + QStringLiteral("From: ") + QString(100000, QLatin1Char('<')) + QStringLiteral("\r\n"),
        head + QStringLiteral("From: <sip:") + QString(100000, QLatin1Char('%')) + QStringLiteral("@h>\r\n"),
        head + QStringLiteral("From: ") + QString(100000, QLatin1Char(' ')) + QStringLiteral("x\r\n"),
        head + QStringLiteral("From: \"") + QString(100000, QLatin1Char('"')) + QStringLiteral("\r\n"),
        head + QStringLiteral("Call-ID: ") + QStringLiteral("call-id:").repeated(12000) +
            QStringLiteral("\r\n"),
        head + QStringLiteral("f:\r\n").repeated(20000),
        head + QString(100000, QChar(0x2028)),
    };
    for (const QString &text : hostile) {
        m_controller->parsePacketString(text);
        for (const Call &call : companionCallsSoFar())
            QVERIFY(text.contains(call.number));
    }

    const QString big = QString(100000, QLatin1Char('7'));
    m_controller->parsePacketString(head + QStringLiteral("From: \"") + QString(50000, QLatin1Char('a')) +
                                    QStringLiteral("\" <sip:") + big + QStringLiteral("@h>\r\n"));
    const QList<Call> calls = companionCallsSoFar();
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls.at(0).number, big);
}

QTEST_MAIN(TestCallDetection)
#include "tst_calldetection.moc"
