#include "AppController.h"
#include "CallDetection.h"
#include "CallNotification.h"
#include "CompanionChannel.h"
#include "DetectionSettings.h"
#include "OwnAddresses.h"
#include "PrivateSessionBus.h"
#include "QVL_LoggingScrollView.h"
#include "QVL_UserDefaults.h"
#include "RecentCallIDs.h"
#include "SessionBus.h"
#include "StandInNotificationServer.h"
#include "TestCompanion.h"

#include <QLineEdit>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>

#include <arpa/inet.h>

#include <thread>

using Call = TestCompanion::Call;

namespace {

// Packet texts built without a Call-ID of their own share this one, so a second such packet in one
// test counts as a retransmission once the first has been remembered.
const QString defaultCallID = QStringLiteral("Call-ID: a84b4c76e66710@pc33.example.com");

// A packet text as the capture controller hands it over: summary line, empty line, payload.
QString packetText(const QString &fromLine, const std::optional<QString> &callIDLine = defaultCallID,
                   const QString &requestLine = QStringLiteral("INVITE sip:100@192.168.1.10 SIP/2.0"),
                   const QString &transport = QStringLiteral("UDP/IP")) {
    // Several tests turn the To line into one with a tag by replacing its exact text. If it is
    // reworded here, those replacements match nothing and the packets silently stay plain new
    // calls.
    QStringList lines{requestLine,
                      QStringLiteral("Via: SIP/2.0/UDP 192.168.1.20:5060;branch=z9hG4bK776asdhds"),
                      QStringLiteral("Max-Forwards: 70"), QStringLiteral("To: <sip:100@192.168.1.10>")};
    // An empty From line must be left out altogether: appended, it would become an empty line and
    // end the header block before Call-ID and CSeq. A From line that holds a CRLF of its own adds
    // several headers.
    if (!fromLine.isEmpty())
        lines.append(fromLine);
    // std::nullopt leaves the header out, which the refusal tests need. Any other text is taken as
    // written, so "i :xyz@h" tests the compact form and the blank before the colon.
    if (callIDLine)
        lines.append(*callIDLine);
    // The empty string becomes the blank line between headers and body. The CSeq text is also
    // replaced word for word by a test that needs another method there.
    lines.append({QStringLiteral("CSeq: 314159 INVITE"), QStringLiteral("Content-Type: application/sdp"),
                  QString(), QStringLiteral("v=0"), QStringLiteral("o=- 1 1 IN IP4 192.168.1.20")});
    // The transport appears in the summary line alone; the Via header says UDP even when "TCP/IP"
    // is given. Tests of ignored TCP texts therefore show that the summary decides, not the Via.
    return transport +
           QStringLiteral(" packet (192.168.1.20:5060 (sip) \u2192 192.168.1.10:5060 (sip))\n\n") +
           lines.join(QStringLiteral("\r\n"));
}

QString invite(const QString &number, const QString &name, const QString &callID) {
    // Name and number go in unescaped, so a quote or backslash in the name must already be escaped
    // by the caller. Both are filled in by one arg() call, which keeps a "%2" inside a name from
    // being replaced as well.
    return packetText(
        QStringLiteral("From: \"%1\" <sip:%2@pbx.example.com>;tag=1928301774").arg(name, number),
        QStringLiteral("Call-ID: ") + callID);
}

// A whole INVITE from a header block (lines ending in CRLF), as the capture controller hands it over.
QString request(const QString &headers, const QString &source = QStringLiteral("192.168.1.20")) {
    // The source goes into the summary line alone, which is where the outgoing-call test needs it.
    // The header block must end in CRLF, or Content-Type would run on from its last line; the body
    // ends in CRLF too, so that a test can append further body lines.
    return QStringLiteral("UDP/IP packet (%1:5060 (sip) \u2192 192.168.1.10:5060 (sip))\n\n").arg(source) +
           QStringLiteral("INVITE sip:100@192.168.1.10 SIP/2.0\r\n"
                          "Via: SIP/2.0/UDP 192.168.1.20:5060;branch=z9hG4bK776asdhds\r\n"
                          "Max-Forwards: 70\r\n") +
           headers +
           QStringLiteral("Content-Type: application/sdp\r\n\r\nv=0\r\no=- 1 1 IN IP4 192.168.1.20\r\n");
}

// The four headers every INVITE needs, with the From line and anything else given.
QString headers(const QString &from, const QString &extra = QString(),
                const QString &callID = QStringLiteral("Call-ID: c1@pbx\r\n")) {
    // The From line gets its CRLF here, while the Call-ID and the extra headers must bring their
    // own. That lets a test pass several extra headers, or none, as one string.
    return QStringLiteral("To: <sip:100@192.168.1.10>\r\n") + from + QStringLiteral("\r\n") + callID +
           QStringLiteral("CSeq: 1 INVITE\r\n") + extra;
}

QString detectionLine(const QString &number, const QString &name) {
    // The quotes and the closing full stop are part of the match, so counting the line for number
    // "1" does not also count one for "11".
    return QStringLiteral("Detected incoming SIP call from \"%1\" (\"%2\").").arg(number, name);
}

} // namespace

// Qt Test runs each private slot as a test and takes its rows from the slot of the same name with
// _data added, so the two must be renamed together. initTestCase() runs once; init() and cleanup()
// run around every test and every data row, which is why rows can reuse Call-IDs.
class TestCallDetection final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void settingsCopiedOncePerChange();
    void droppedAnnouncementsAreSaid();

    void fromLine_data();
    void fromLine();
    void headerSyntax_data();
    void headerSyntax();
    void refusals_data();
    void refusals();
    void callerIdentity_data();
    void callerIdentity();
    void newCallsOnly_data();
    void newCallsOnly();
    void recentCallIDs_data();
    void recentCallIDs();
    void recentCallIDsAreBounded();
    void ownAddresses();
    void decodedText_data();
    void decodedText();

    void announcements_data();
    void announcements();
    void ownExtensionKeepsLastCallID();
    void severalOwnExtensions_data();
    void severalOwnExtensions();
    void outgoingCalls();
    void notAnnouncedIsSaid();
    void realMessages_data();
    void realMessages();
    void emptyUserPartIsOwnByDefault();
    void loggingOfSipDatagrams();
    void streamMessagesOnlyWhenWatched();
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
    void notificationsOfABurstArePaced();
    void highlightKeys();
    void hostileTextsEndQuickly();

private:
    // Everything the companion received after the calls of the test so far: a last call of our own
    // marks the end, since one sender's calls arrive in order.
    QList<Call> companionCallsSoFar();
    // The log's text once every entry logged so far has been appended.
    QString logSoFar();

    // Declared first and so destroyed last: the directory with the test's preferences is still
    // there while the members below are taken down.
    QTemporaryDir m_config;
    // The companion and the notification server are connected to this bus by its address. They are
    // declared after it and therefore go before it.
    std::unique_ptr<PrivateSessionBus> m_bus;
    // Outlives the single tests, so its recorded calls and its failing state have to be reset in
    // init(). One test replaces it to play a time without any companion.
    std::unique_ptr<TestCompanion> m_companion;
    // New for each test, so its list starts empty and tests can address notifications by index
    // from 0.
    std::unique_ptr<StandInNotificationServer> m_notifications;
    // The controller is given a plain pointer to this view, so the view must outlive it. Both the
    // order of declaration and cleanup() see to that.
    std::unique_ptr<QVL_LoggingScrollView> m_log;
    std::unique_ptr<AppController> m_controller;
    // Shared by companionCallsSoFar() and logSoFar() and not reset between tests. A mark that
    // arrives late from an earlier test can therefore not be taken for a newer one.
    int m_marks = 0;
};

// The order matters: the configuration directory is set and the bus is running before
// AppController::initialize() is called. A failed check here makes Qt Test skip all the tests,
// instead of letting each wait in vain for its marks.
void TestCallDetection::initTestCase() {
    QVERIFY(m_config.isValid());
    // Points the configuration directory at the temporary one before the application code starts,
    // so the test neither reads nor changes the preferences of the user who runs it.
    qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
    m_bus = std::make_unique<PrivateSessionBus>();
    QVERIFY2(m_bus->isRunning(), qPrintable(m_bus->error()));
    m_companion = std::make_unique<TestCompanion>(m_bus->address());
    QVERIFY(m_companion->isRegistered());
    AppController::initialize();
}

// Brings preferences, controller and companion back to a known start. A test that writes a
// preference missing from this list would pass it on to the tests after it, because the store
// itself is not replaced.
void TestCallDetection::init() {
    for (const char *key :
         {"extensionName", "stripPrefix", "addPrefix", "formatPhoneNumbers", "phoneFormats",
          "showNotification", "shouldLog", "deviceName", "preferAssertedIdentity", "ignoreOutgoingCalls"})
        QVL_UserDefaults::removeDefault(QString::fromLatin1(key));
    // Registered before the controller is made, so a notification server is there from the first
    // call on. The check catches a failed registration here rather than as a missing notification
    // later.
    m_notifications = std::make_unique<StandInNotificationServer>(m_bus->address());
    QVERIFY(m_notifications->isRegistered());
    m_log = std::make_unique<QVL_LoggingScrollView>();
    // A new controller has not seen any call yet. Many rows rely on this, for example those of
    // prefixOrderAndDetectionLine(), which all use the Call-ID p@h and would otherwise be dropped
    // as retransmissions after the first.
    m_controller = std::make_unique<AppController>();
    m_controller->setLogTextView(m_log.get());
    // The companion is carried over from the test before, which may have left it failing or
    // holding calls it never asked for.
    m_companion->setFailing(false);
    m_companion->clear();
}

// The controller goes first, because it holds a pointer to the log view and may still be sending
// to the notification server.
void TestCallDetection::cleanup() {
    m_controller.reset();
    m_log.reset();
    m_notifications.reset();
}

// The mark is sent through the controller's own bus link, so it queues up behind the announcements
// made so far. Reading also empties the companion's list, so each call returns what came since the
// one before. An empty result is therefore proof that nothing was announced, not merely that
// nothing has arrived yet.
QList<Call> TestCallDetection::companionCallsSoFar() {
    const QString mark = QStringLiteral("mark %1").arg(++m_marks);
    CompanionChannel::callDetected(m_controller->sessionBus(), mark, mark, mark);
    // Looking at the last entry is enough, since the test sends nothing more while it waits for
    // the mark. The list is fetched anew at each poll.
    const auto marked = [&] {
        const QList<Call> calls = m_companion->calls();
        return !calls.isEmpty() && calls.last().number == mark;
    };
    // qWaitFor() keeps the event loop running, so queued work goes on while the test waits. After
    // 10 seconds a made-up call is returned whose number states the problem, and it then appears
    // in the failure message of the comparison.
    if (!QTest::qWaitFor(marked, 10000))
        return {{QStringLiteral("the companion never received %1").arg(mark), {}, {}}};
    QList<Call> calls = m_companion->calls();
    // The last entry is the mark itself, as the wait has just established; what stays is what the
    // test caused.
    calls.removeLast();
    m_companion->clear();
    return calls;
}

// Unlike companionCallsSoFar() this does not empty anything: each call returns the text from the
// start of the test, earlier marks included. Counts taken from it are totals for the whole test,
// not for the part since the last call.
QString TestCallDetection::logSoFar() {
    const QString mark = QStringLiteral("end of log %1").arg(++m_marks);
    m_controller->log(mark);
    if (!QTest::qWaitFor([&] { return m_log->document()->toPlainText().contains(mark); }, 10000))
        return QStringLiteral("the log never showed %1").arg(mark);
    QString text = m_log->document()->toPlainText();
    // The first match is the right one because the marks count upwards: "end of log 12" cannot
    // occur in an earlier "end of log 1". Anything logged after the mark is cut off with it.
    return text.left(text.indexOf(mark));
}

// The capture thread reads the preferences through one copy per change: the same copy while
// nothing changes, a new one after any write, from whichever thread it came.
void TestCallDetection::settingsCopiedOncePerChange() {
    // A cache of the test's own, so nothing the controller reads can refresh it in between.
    DetectionSettingsCache cache;
    // Holding the pointer keeps the first copy alive, so a later copy cannot be placed at the same
    // address. Only that makes the comparisons of addresses below meaningful.
    const std::shared_ptr<const DetectionSettings> first = cache.current();
    QCOMPARE(cache.current().get(), first.get());
    std::thread writer(
        [] { QVL_UserDefaults::writeDefault(QStringLiteral("7"), QStringLiteral("addPrefix")); });
    // Joining before the next read makes sure that the write has happened by then; otherwise an
    // unchanged copy would be a correct answer too.
    writer.join();
    const std::shared_ptr<const DetectionSettings> second = cache.current();
    QVERIFY(second.get() != first.get());
    QCOMPARE(second->addPrefix, QStringLiteral("7"));
    QCOMPARE(first->addPrefix, QString()); // a copy held on to is never changed under its reader
    QCOMPARE(cache.current().get(), second.get());
    // Removing a preference counts as a change like writing one: the next copy must have the empty
    // prefix again.
    QVL_UserDefaults::removeDefault(QStringLiteral("addPrefix"));
    QCOMPARE(cache.current()->addPrefix, QString());
}

// A bus that cannot take the announcements (its daemon stopped, a queue of one): the calls are still
// detected and logged, and the log says that announcements were dropped, once for a run of drops.
void TestCallDetection::droppedAnnouncementsAreSaid() {
    SessionBus &bus = m_controller->sessionBus();
    // Whatever setting up the controller has queued must be out before the limits shrink, or it
    // would take the one place in the queue and blur the count of drops.
    QVERIFY(bus.waitUntilSent(5000));
    // With one place in each stage, the first messages fill the link and the following ones have
    // nowhere to go. The two values of 600000 ms are ten minutes, far longer than all the waits of
    // this test together, so neither period runs out while it is going on.
    SessionBus::Limits stuck;
    stuck.queued = 1;
    stuck.unread = 1;
    stuck.batch = 1;
    stuck.watchMs = 50;
    stuck.silenceMs = 600000;
    stuck.dropReportMs = 600000;
    bus.setLimits(stuck);
    // Later counts are compared with this one, so drops from before the pause do not matter.
    const quint64 before = bus.droppedCount();
    // The daemon has to stop before the packets come, or it could take the announcements at once
    // and nothing would be dropped.
    m_bus->pause();
    // The two calls have different Call-IDs, so the second is a call of its own. Each leads to an
    // announcement for the companion and, as notifications are on by default, to a notification,
    // which is more than a link with these limits can take.
    m_controller->parsePacketString(invite("555", "Stuck", "d1@h"));
    m_controller->parsePacketString(invite("556", "Stuck too", "d2@h"));
    QTRY_VERIFY(bus.droppedCount() >= before + 2);
    // The number of dropped announcements depends on timing, so the pattern accepts any; what must
    // be exact is how often the line appears.
    static const QRegularExpression dropped(QStringLiteral(
        "Companion error: \\d+ announcements were dropped because the session bus did not take them"));
    QTRY_COMPARE_WITH_TIMEOUT(m_log->document()->toPlainText().count(dropped), 1, 10000);
    // Gives a second report time to show up while the bus is still paused. Without this wait the
    // count of 1 below would prove little.
    QTest::qWait(300);
    m_bus->resume();
    // The normal limits have to be back before companionCallsSoFar() runs: with a queue of one,
    // its mark could be dropped itself and the wait would end in a timeout.
    bus.setLimits(SessionBus::Limits{});
    QVERIFY(bus.waitUntilSent(10000));
    const QString log = logSoFar();
    QCOMPARE(log.count(dropped), 1);
    QCOMPARE(log.count(QStringLiteral("Detected incoming SIP call from")), 2);
    companionCallsSoFar(); // what was kept arrives once the daemon reads again
}

// Each row gives one header line and what should come out of it. Both results are optional, since
// a part that is absent and a part that is there but empty are told apart.
void TestCallDetection::fromLine_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<std::optional<QString>>("number");
    QTest::addColumn<std::optional<QString>>("name");

    using T = std::optional<QString>;
    // Stands for "not there". It differs from T(""), which stands for a name or user part that is
    // present and empty, as in "From: \"\" <sip:1234@pbx>".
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
    // A tel URI has no host, so the number runs to the first semicolon or the closing bracket.
    // Hyphens are kept as written: +1-555-0100 comes out unchanged.
    QTest::newRow("tel URI") << "From: <tel:+15551234>;tag=a1" << T("+15551234") << none;
    QTest::newRow("tel URI with parameters")
        << "From: \"Al\" <tel:+1-555-0100;phone-context=x>" << T("+1-555-0100") << T("Al");
    QTest::newRow("empty tel URI") << "From: <tel:>" << none << none;
    QTest::newRow("secure scheme") << "From: <sips:1234@pbx>" << T("1234") << none;
    QTest::newRow("capital scheme") << "FROM: <SIP:1234@PBX>" << T("1234") << none;
    QTest::newRow("mixed-case secure scheme") << "from: <SiPs:77@pbx>" << T("77") << none;
    QTest::newRow("other scheme") << "From: <mailto:alice@example.com>" << none << none;
    // The @ is there with nothing before it, so the number is empty rather than absent.
    // emptyUserPartIsOwnByDefault() depends on this difference.
    QTest::newRow("empty user part") << "From: <sip:@pbx>" << T("") << none;
    QTest::newRow("password is not part of the number") << "From: <sip:1234:secret@pbx>" << T("1234") << none;
    // Without angle brackets a semicolon ends the URI, and what follows are parameters of the
    // header. In the next row the @ of "tag=a@b" must therefore not turn "pbx;tag=a" into a user
    // part.
    QTest::newRow("without angle brackets") << "From: sip:1234@pbx;tag=x" << T("1234") << none;
    QTest::newRow("bare URI, header parameter with @") << "From: sip:pbx;tag=a@b" << none << none;
    // After the C++ escapes the header reads "Alice \"Al\" Smith" with the inner quotes still
    // escaped. The parser takes the backslashes away, and an escaped quote does not end the name.
    QTest::newRow("escaped quotes") << "From: \"Alice \\\"Al\\\" Smith\" <sip:1@h>" << T("1")
                                    << T("Alice \"Al\" Smith");
    QTest::newRow("escaped backslash") << "From: \"a\\\\b\" <sip:1@h>" << T("1") << T("a\\b");
    // The quoted name has to be stepped over as a whole before a bracket or a scheme is looked
    // for. A caller could otherwise place a number of his choosing in the name and have it read as
    // the real one.
    QTest::newRow("URI inside the quoted name")
        << "From: \"sip:999@evil\" <sip:1234@pbx>" << T("1234") << T("sip:999@evil");
    QTest::newRow("angle bracket inside the quoted name")
        << "From: \"<sip:9@x>\" <sip:5@pbx>" << T("5") << T("<sip:9@x>");
    // The quote never closes, so the URI after it still belongs to the name and no number is
    // taken. A missing closing bracket is treated more kindly two rows on: there the URI runs to
    // the end of the line.
    QTest::newRow("unbalanced quote") << "From: \"Alice <sip:1234@pbx>" << none << none;
    QTest::newRow("backslash at the end") << "From: \"Alice\\" << none << none;
    QTest::newRow("unclosed angle bracket") << "From: \"A\" <sip:1234@pbx" << T("1234") << T("A");
    QTest::newRow("at sign after the bracket") << "From: <sip:pbx>;x=a@b" << none << none;
    QTest::newRow("quote in the user part") << "From: <sip:12\"34@pbx>" << T("12\"34") << none;
    QTest::newRow("no value") << "From:" << none << none;
    QTest::newRow("spaces only") << "f:   " << none << none;
    // %2B becomes a plus and %20 a space, so the user part %2B4930%20123 is read as "+4930 123".
    QTest::newRow("percent-encoded user part") << "From: <sip:%2B4930%20123@pbx>" << T("+4930 123") << none;
    // An escape needs two hex digits after the percent sign. Here none follow, so the sign is an
    // ordinary character and stays.
    QTest::newRow("percent at the end of the user part") << "From: <sip:12%@pbx>" << T("12%") << none;
    // Decoded, %0A would put a line feed into the number, so the escape is left as its three
    // written characters.
    QTest::newRow("escaped control stays written") << "From: <sip:1%0A2@pbx>" << T("1%0A2") << none;
    // A quoted name is taken as written: the payload was decoded from UTF-8 once already, and
    // percent escapes belong to URIs.
    QTest::newRow("percent escapes in the name stay")
        << "From: \"J%C3%BCrgen\" <sip:j%C3%BCrgen@pbx>" << T("jürgen") << T("J%C3%BCrgen");
    // The two characters U+00C3 and U+00BC would be the UTF-8 bytes of an ü if they were decoded a
    // second time. They must come out as the two characters they are.
    QTest::newRow("name decoded once only")
        << QString("From: \"J\u00C3\u00BCrgen\" <sip:1@pbx>") << T("1") << T("J\u00C3\u00BCrgen");
    QTest::newRow("UTF-8 name") << QString("From: \"J\u00FCrgen M\u00FCller\" <sip:1@pbx>") << T("1")
                                << T("J\u00FCrgen M\u00FCller");
    QTest::newRow("Latin-1 byte stays") << QString("From: M\u00FCller <sip:1@pbx>") << T("1") << T("Müller");
    // %C3 announces a two-byte sequence, but 28 is no continuation byte. The first escape
    // therefore stays as written and %28 is decoded alone to an opening bracket, which gives
    // "%C3(".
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

// Every block holds all four needed headers, since headerSyntax() also expects that the request is
// not refused. The rows vary how the headers are written, not which ones are there.
void TestCallDetection::headerSyntax_data() {
    QTest::addColumn<QString>("headerBlock");
    QTest::addColumn<std::optional<QString>>("number");
    QTest::addColumn<std::optional<QString>>("name");
    QTest::addColumn<std::optional<QString>>("callID");

    using T = std::optional<QString>;
    const QString to = QStringLiteral("To: <sip:100@h>\r\n");
    const QString cseq = QStringLiteral("CSeq: 1 INVITE\r\n");
    QTest::newRow("plain") << to + "From: \"A\" <sip:1@h>;tag=x\r\nCall-ID: c@h\r\n" + cseq << T("1")
                           << T("A") << T("c@h");
    // RFC 4475's torture message writes its From this way.
    QTest::newRow("spaces before the colon")
        << to + "from   : \"J Rosenberg \\\\\\\"\" <sip:jdrosen@example.com>\r\nCall-ID : abc\r\n" + cseq
        << T("jdrosen") << T("J Rosenberg \\\"") << T("abc");
    QTest::newRow("tab before the colon, compact forms")
        << to + "f\t: <sip:555@h>\r\ni\t:xyz\r\n" + cseq << T("555") << T() << T("xyz");
    // Header names are compared without regard to case, but values are not changed: the Call-ID
    // stays a capital Q.
    QTest::newRow("header names in any case")
        << "tO: <sip:100@h>\r\nFROM: <sip:7@h>\r\nCALL-id: Q\r\ncSeQ: 1 INVITE\r\n"
        << T("7") << T() << T("Q");
    // A line that begins with a space or a tab continues the header before it. Name, URI and tag
    // are spread over three lines here and must be read as one From.
    QTest::newRow("folded From")
        << to + "From: \"Folded Name\"\r\n  <sip:4321@h>\r\n\t;tag=9\r\nCall-ID: c@h\r\n" + cseq << T("4321")
        << T("Folded Name") << T("c@h");
    QTest::newRow("folded Call-ID") << to + "From: <sip:1@h>\r\nCall-ID:\r\n  f81d4fae@h\r\n" + cseq << T("1")
                                    << T() << T("f81d4fae@h");
    QTest::newRow("Call-ID case is kept")
        << to + "From: <sip:1@h>\r\nCall-ID: ABC@Host\r\n" + cseq << T("1") << T() << T("ABC@Host");
    // Blanks and tabs around the value go. Left in place, they would make the same Call-ID look
    // like two, since RecentCallIDs compares exactly.
    QTest::newRow("tabs around the Call-ID")
        << to + "From: <sip:1@h>\r\nCall-ID:\t abc@h \t\r\n" + cseq << T("1") << T() << T("abc@h");
    // A CR without LF does not end a line here, so the From goes on behind it and the name keeps
    // the character. It is turned into a space later, by callerOf(), as the rows of
    // callerIdentity_data() show.
    QTest::newRow("CR inside a quoted name")
        << to + "From: \"Al\rice\" <sip:1234@h>;tag=1\r\nCall-ID: c@h\r\n" + cseq << T("1234") << T("Al\rice")
        << T("c@h");
    // The lines added by request() still end in CRLF, so this text mixes both kinds of line
    // ending.
    QTest::newRow("lines ending in LF alone")
        << "To: <sip:100@h>\nFrom: \"A\" <sip:1@h>\nCall-ID: lf@h\nCSeq: 1 INVITE\n"
        << T("1") << T("A") << T("lf@h");
    // The whole header name has to match. If its beginning were enough, From-Address would count
    // as a second From and the request would be refused.
    QTest::newRow("names that only begin alike")
        << to +
               "From: <sip:1@h>\r\nFrom-Address: <sip:666@h>\r\nX-From: <sip:667@h>\r\nCall-ID: c@h\r\n"
               "Call-Info: <http://h/x>\r\n" +
               cseq
        << T("1") << T() << T("c@h");
    // A line with a blank inside its header name is passed over. Were it read as a Call-ID, there
    // would be two of them, and "no" could be taken for the value.
    QTest::newRow("a space inside the name is no header")
        << to + "From: <sip:1@h>\r\nCall ID: no\r\nCall-ID: c@h\r\n" + cseq << T("1") << T() << T("c@h");
}

void TestCallDetection::headerSyntax() {
    QFETCH(QString, headerBlock);
    QFETCH(std::optional<QString>, number);
    QFETCH(std::optional<QString>, name);
    QFETCH(std::optional<QString>, callID);
    // Header lines in the body are not headers: they must change nothing.
    const QString text = request(headerBlock) + QStringLiteral("From: <sip:999@h>\r\nCall-ID: body@h\r\n");
    // The two extra lines follow the blank line that request() writes, so they are body. If they
    // were read as headers, the result would be a refusal for a second From or Call-ID.
    const CallDetection::Invite invite = CallDetection::readInvite(text);
    QCOMPARE(invite.refusal, std::optional<QString>());
    QCOMPARE(invite.from.number, number);
    QCOMPARE(invite.from.name, name);
    QCOMPARE(invite.callID, callID);
}

// Each row leaves out, doubles or alters one of the four needed headers. An empty optional means
// that the request is accepted. The refusal texts are compared word for word, and they also end up
// in the log, as notAnnouncedIsSaid() checks.
void TestCallDetection::refusals_data() {
    QTest::addColumn<QString>("headerBlock");
    QTest::addColumn<std::optional<QString>>("refusal");

    using T = std::optional<QString>;
    const QString from = QStringLiteral("From: <sip:1@h>\r\n");
    const QString to = QStringLiteral("To: <sip:100@h>\r\n");
    const QString id = QStringLiteral("Call-ID: c@h\r\n");
    const QString cseq = QStringLiteral("CSeq: 1 INVITE\r\n");
    QTest::newRow("well formed") << from + to + id + cseq << T();
    // The CSeq method is compared without regard to case, in keeping with the request line, whose
    // method may be in lower case too.
    QTest::newRow("CSeq method in lower case") << from + to + id + "CSeq: 7 invite\r\n" << T();
    QTest::newRow("no From") << to + id + cseq << T("no From header");
    QTest::newRow("no To") << from + id + cseq << T("no To header");
    QTest::newRow("no Call-ID") << from + to + cseq << T("no Call-ID header");
    // A Call-ID made of blanks alone is as good as none: without a value, retransmissions could
    // not be told from new calls.
    QTest::newRow("empty Call-ID") << from + to + "Call-ID:  \r\n" + cseq << T("no Call-ID header");
    QTest::newRow("no CSeq") << from + to + id << T("no CSeq header");
    // The compact name f stands for the same header as From, so this is a doubled header. With two
    // callers given there is no telling which one a phone would show, and neither is picked.
    QTest::newRow("From twice, compact and full")
        << from + "f: <sip:2@h>\r\n" + to + id + cseq << T("more than one From header");
    QTest::newRow("To twice") << from + to + "t: <sip:101@h>\r\n" + id + cseq << T("more than one To header");
    QTest::newRow("Call-ID twice") << from + to + id + "i: d@h\r\n" + cseq
                                   << T("more than one Call-ID header");
    QTest::newRow("CSeq twice") << from + to + id + cseq + cseq << T("more than one CSeq header");
    QTest::newRow("CSeq of another method") << from + to + id + "CSeq: 1 BYE\r\n"
                                            << T("its CSeq names another method");
    // A CSeq with a number but no method names nothing that could match INVITE, and gets the same
    // refusal as one that names BYE.
    QTest::newRow("CSeq without a method") << from + to + id + "CSeq: 1\r\n"
                                           << T("its CSeq names another method");
    // Other headers a phone would want (Via, Max-Forwards) are not ours to insist on.
    QTest::newRow("only the four") << from + to + id + cseq << T();
}

void TestCallDetection::refusals() {
    QFETCH(QString, headerBlock);
    QFETCH(std::optional<QString>, refusal);
    QCOMPARE(CallDetection::readInvite(request(headerBlock)).refusal, refusal);
}

// The extra headers must end in CRLF, while the From line must not, because headers() adds its
// line end. The name is a plain string here, since callerOf() puts "Unknown" or "Anonymous" where
// the headers give none to show.
void TestCallDetection::callerIdentity_data() {
    QTest::addColumn<QString>("extra");
    QTest::addColumn<QString>("fromLine");
    QTest::addColumn<bool>("preferAsserted");
    QTest::addColumn<std::optional<QString>>("number");
    QTest::addColumn<QString>("name");

    using T = std::optional<QString>;
    // The two identities differ in name and number, so each row shows plainly which of them was
    // used.
    const QString from = QStringLiteral("From: \"Alice\" <sip:1234@pbx>;tag=a");
    const QString pai = QStringLiteral("P-Asserted-Identity: \"Alice Smith\" <sip:+4930555@carrier>\r\n");
    QTest::newRow("From by default") << pai << from << false << T("1234") << "Alice";
    QTest::newRow("asserted when preferred") << pai << from << true << T("+4930555") << "Alice Smith";
    // The asserted number +4930555 differs from the 1234 of the From, so the name Alice is not
    // carried over to it. In the next row both numbers are the same, and there her name is kept.
    QTest::newRow("asserted tel URI") << "P-Asserted-Identity: <tel:+4930555>\r\n"
                                      << from << true << T("+4930555") << "Unknown";
    QTest::newRow("asserted without a name, same number keeps the From name")
        << "P-Asserted-Identity: <sip:1234@pbx>\r\n"
        << from << true << T("1234") << "Alice";
    // The mailto entry is skipped, and the comma inside the quotes does not separate entries, so
    // "Tel, Inc" stays whole. The second header with number 9 comes too late, as the first usable
    // entry wins.
    QTest::newRow("first sip, sips or tel entry") << "P-Asserted-Identity: <mailto:a@b>, \"Tel, Inc\" "
                                                     "<tel:+15550100>\r\nP-Asserted-Identity: <sip:9@h>\r\n"
                                                  << from << true << T("+15550100") << "Tel, Inc";
    // A host name yields no number, and so the asserted identity is passed over as a whole and the
    // From is used for both number and name.
    QTest::newRow("asserted identity without a number") << "P-Asserted-Identity: <sip:pbx.example.com>\r\n"
                                                        << from << true << T("1234") << "Alice";
    // An entry counts when its party is "calling" or when it names no party. The following rows
    // add that an entry for the called side is skipped in favour of the next one, and that
    // privacy=full brings back the From.
    QTest::newRow("Remote-Party-ID of the calling party")
        << "Remote-Party-ID: \"Bob\" <sip:2222@pbx>;party=calling;screen=yes\r\n"
        << from << true << T("2222") << "Bob";
    QTest::newRow("Remote-Party-ID without party") << "Remote-Party-ID: <sip:3333@pbx>;screen=no\r\n"
                                                   << from << true << T("3333") << "Unknown";
    QTest::newRow("Remote-Party-ID of the called party is skipped")
        << "Remote-Party-ID: <sip:100@pbx>;party=called, <sip:4444@pbx>;party=calling\r\n"
        << from << true << T("4444") << "Unknown";
    QTest::newRow("Remote-Party-ID that hides the number")
        << "Remote-Party-ID: <sip:5555@pbx>;party=calling;privacy=full\r\n"
        << from << true << T("1234") << "Alice";
    QTest::newRow("asserted before Remote-Party-ID")
        << "Remote-Party-ID: <sip:2222@pbx>;party=calling\r\n" + pai << from << true << T("+4930555")
        << "Alice Smith";
    QTest::newRow("Remote-Party-ID not preferred") << "Remote-Party-ID: <sip:2222@pbx>\r\n"
                                                   << from << false << T("1234") << "Alice";
    // A request for privacy outweighs the preference: the asserted number is not shown, the number
    // of the From stays, and the name becomes "Anonymous".
    QTest::newRow("Privacy id") << "Privacy: id\r\n" + pai << from << true << T("1234") << "Anonymous";
    // The value is a list split at semicolons, and "header" in it is enough. The name is hidden
    // here although the asserted identity is not preferred, so the rule does not depend on that
    // setting. "session" and "none" alone change nothing.
    QTest::newRow("Privacy header;session") << "Privacy: header;session\r\n"
                                            << from << false << T("1234") << "Anonymous";
    QTest::newRow("Privacy none") << "Privacy: none\r\n" << from << false << T("1234") << "Alice";
    QTest::newRow("Privacy session alone") << "Privacy: session\r\n" << from << false << T("1234") << "Alice";
    // A From that is anonymous itself keeps the asserted number from being shown, even without a
    // Privacy header.
    QTest::newRow("anonymous From, number only asserted")
        << pai << "From: \"Anonymous\" <sip:anonymous@anonymous.invalid>;tag=1" << true << T("anonymous")
        << "Anonymous";
    // The anonymous address is recognised in any case, while the number keeps the spelling of the
    // header, "Anonymous".
    QTest::newRow("anonymous From in capitals")
        << QString() << "From: <sip:Anonymous@Anonymous.INVALID>;tag=1" << false << T("Anonymous")
        << "Anonymous";
    // The override U+202E, the escape character, the bell and U+2066 are dropped, and U+0085, a
    // line break, becomes a space, which leaves "Eve[2J !". The control inside the number goes as
    // well and gives 666. The literal is split after \x01 because the 66 would otherwise be read
    // as more hex digits.
    QTest::newRow("control characters and overrides leave the name")
        << QString()
        << QString("From: \"\u202EEve\x1b[2J\x07\u0085!\u2066\" <sip:6\x01"
                   "66@h>")
        << false << T("666") << "Eve[2J !";
    QTest::newRow("CR inside the name")
        << QString() << "From: \"Al\rice\" <sip:1@h>" << false << T("1") << "Al ice";
    // Once the controls are gone nothing is left, and an empty name is treated like a missing one.
    QTest::newRow("name of controls only")
        << QString() << "From: \"\x1b\x07\" <sip:1@h>" << false << T("1") << "Unknown";
}

void TestCallDetection::callerIdentity() {
    QFETCH(QString, extra);
    QFETCH(QString, fromLine);
    QFETCH(bool, preferAsserted);
    QFETCH(std::optional<QString>, number);
    QFETCH(QString, name);
    const CallDetection::Invite invite = CallDetection::readInvite(request(headers(fromLine, extra)));
    QCOMPARE(invite.refusal, std::optional<QString>());
    const CallDetection::Caller caller = CallDetection::callerOf(invite, preferAsserted);
    QCOMPARE(caller.number, number);
    QCOMPARE(caller.name, name);
}

// A tag in the To header marks a request inside a dialog that exists already, such as a re-INVITE,
// while a new call has none. The rows check that the tag is found where it belongs and not
// mistaken elsewhere.
void TestCallDetection::newCallsOnly_data() {
    QTest::addColumn<QString>("toLine");
    QTest::addColumn<bool>("inDialog");

    QTest::newRow("no tag") << "To: <sip:100@h>" << false;
    QTest::newRow("tag") << "To: \"Desk\" <sip:100@h>;tag=8321234356" << true;
    // The compact header name, capitals and blanks around the semicolon and the equals sign must
    // not hide the tag; a missed one would announce a call under way as a new one.
    QTest::newRow("tag in capitals, spaced") << "t: <sip:100@h> ; TAG = x" << true;
    QTest::newRow("bare URI with tag") << "To: sip:100@h;tag=1" << true;
    // Inside the brackets the parameter belongs to the URI, not to the header. The last two rows
    // guard the same border: text within a quoted name is no parameter, and "tagx" is another one.
    QTest::newRow("tag inside the URI is a URI parameter") << "To: <sip:100@h;tag=1>" << false;
    QTest::newRow("quoted name holding ;tag=") << "To: \"a;tag=b\" <sip:100@h>" << false;
    QTest::newRow("other parameter") << "To: <sip:100@h>;tagx=1" << false;
}

void TestCallDetection::newCallsOnly() {
    QFETCH(QString, toLine);
    QFETCH(bool, inDialog);
    const QString text =
        request(toLine + QStringLiteral("\r\nFrom: <sip:1@h>\r\nCall-ID: c@h\r\nCSeq: 2 INVITE\r\n"));
    QCOMPARE(CallDetection::readInvite(text).toHasTag, inDialog);
}

// The three lists run side by side: the Call-ID at each place arrives at the second given and
// should, or should not, be known already. They must have the same length.
void TestCallDetection::recentCallIDs_data() {
    QTest::addColumn<QStringList>("callIDs");
    QTest::addColumn<QList<int>>("seconds");
    QTest::addColumn<QList<bool>>("seen");

    // A sender may repeat an unanswered INVITE for 32 seconds, the usual length of Timer B. The
    // last sighting at 31 seconds must still count as the same call.
    QTest::newRow("retransmissions over Timer B")
        << QStringList{"a", "a", "a", "a"} << QList<int>{0, 1, 15, 31}
        << QList<bool>{false, true, true, true};
    QTest::newRow("interleaved") << QStringList{"a", "b", "a", "b"} << QList<int>{0, 0, 1, 1}
                                 << QList<bool>{false, false, true, true};
    // Case and even a trailing blank make a different Call-ID here. Trimming is the work of the
    // header parser and has been done before a value gets this far.
    QTest::newRow("exact comparison") << QStringList{"abc@h", "ABC@h", "abc@H", "abc@h "}
                                      << QList<int>{0, 0, 0, 0} << QList<bool>{false, false, false, false};
    // The sighting after 60 seconds is still known. The third comes 65 seconds after the second,
    // and by then the Call-ID is forgotten, so the call would be announced again.
    QTest::newRow("forgotten a while after the last sighting")
        << QStringList{"a", "a", "a"} << QList<int>{0, 60, 125} << QList<bool>{false, true, false};
}

void TestCallDetection::recentCallIDs() {
    QFETCH(QStringList, callIDs);
    QFETCH(QList<int>, seconds);
    QFETCH(QList<bool>, seen);
    RecentCallIDs memory;
    // The time is handed in, so two minutes pass without any waiting. Only differences matter,
    // which is why the clock can start at its zero point.
    const RecentCallIDs::Clock::time_point start{};
    for (qsizetype i = 0; i < callIDs.size(); ++i)
        QCOMPARE(memory.seen(callIDs.at(i), start + std::chrono::seconds(seconds.at(i))), seen.at(i));
}

void TestCallDetection::recentCallIDsAreBounded() {
    RecentCallIDs memory;
    const RecentCallIDs::Clock::time_point now{};
    // Long Call-IDs are kept as digests: still one call each, still told apart.
    const QString longA = QString(100000, QLatin1Char('a'));
    // Differs from longA in nothing but the last of its 100000 characters. A digest made from the
    // beginning of the text, or from its length, would take the two for one call.
    const QString longB = QString(99999, QLatin1Char('a')) + QLatin1Char('b');
    QVERIFY(!memory.seen(longA, now));
    QVERIFY(!memory.seen(longB, now));
    QVERIFY(memory.seen(longA, now));
    // All these Call-IDs arrive at the same instant, so none can be dropped for its age. Storing a
    // full capacity of new ones has to push out the two long ones, hence the at least 2 early
    // evictions below.
    for (std::size_t i = 0; i < RecentCallIDs::capacity; ++i)
        QVERIFY(!memory.seen(QStringLiteral("flood-%1").arg(i), now));
    QCOMPARE(memory.size(), RecentCallIDs::capacity);
    QVERIFY(memory.evictedEarly() >= 2);
    // The oldest went first; the newest are still known.
    QVERIFY(!memory.seen(longB, now));
    // The check before this one has stored longB again and so pushed out one more of the oldest.
    // The newest of the flood must still be there.
    QVERIFY(memory.seen(QStringLiteral("flood-%1").arg(RecentCallIDs::capacity - 1), now));
}

void TestCallDetection::ownAddresses() {
    // Counts how often the list of addresses is fetched, which shows when OwnAddresses answers
    // from its stored copy.
    int listings = 0;
    const auto ipv4 = [](quint32 hostOrder) {
        QVL_InterfaceAddress entry;
        entry.name = QStringLiteral("eth0");
        entry.family = AF_INET;
        entry.ipv4 = htonl(hostOrder);
        return entry;
    };
    QVL_InterfaceAddress ipv6;
    ipv6.name = QStringLiteral("eth0");
    ipv6.family = AF_INET6;
    ipv6.ipv6 = {0xfd, 0x77, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};
    std::vector<QVL_InterfaceAddress> addresses{ipv4(0xC0A80105), ipv6}; // 192.168.1.5, fd77::1
    // Captures the list by reference, so assigning to it further down changes what the next
    // listing returns, as a new lease would.
    OwnAddresses own([&]() -> std::optional<std::vector<QVL_InterfaceAddress>> {
        ++listings;
        return addresses;
    });
    const OwnAddresses::Clock::time_point start{};
    QVERIFY(own.contains(QStringLiteral("192.168.1.5"), start));
    QVERIFY(!own.contains(QStringLiteral("192.168.1.50"), start));
    // IPv6 as packet texts write it.
    QVERIFY(own.contains(QStringLiteral("fd77::1"), start));
    // Addresses are compared as text in the shortened form. The same address written out in full
    // is not recognised, so callers must pass it as the packet texts have it.
    QVERIFY(!own.contains(QStringLiteral("fd77:0:0:0:0:0:0:1"), start));
    addresses = {ipv4(0x0A000001)}; // 10.0.0.1, after a new lease
    // One second later the stored list still answers: the old address is found although the source
    // has already changed, and the count of listings stays at 1.
    QVERIFY(own.contains(QStringLiteral("192.168.1.5"), start + std::chrono::seconds(1)));
    QCOMPARE(listings, 1);
    // After three seconds the list is fetched again. All three questions at this moment share that
    // one fetch, so the count goes from 1 to 2, and the old addresses are gone.
    QVERIFY(own.contains(QStringLiteral("10.0.0.1"), start + std::chrono::seconds(3)));
    QVERIFY(!own.contains(QStringLiteral("192.168.1.5"), start + std::chrono::seconds(3)));
    QVERIFY(!own.contains(QStringLiteral("fd77::1"), start + std::chrono::seconds(3)));
    QCOMPARE(listings, 2);

    // The system's own list holds the loopback address.
    OwnAddresses system;
    // Made without a listing function, the object asks the system, so this line needs a loopback
    // interface with 127.0.0.1.
    QVERIFY(system.contains(QStringLiteral("127.0.0.1"), OwnAddresses::Clock::now()));
}

// An escape is decoded when it gives a valid character that is not a control; in the other rows
// the written form has to come back unchanged. That way nothing is lost and no control character
// slips in through an escape.
void TestCallDetection::decodedText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("decoded");

    QTest::newRow("plain") << "5551234"
                           << "5551234";
    // The result is not decoded once more: %25 becomes a percent sign and stays one.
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
    // The bytes are valid UTF-8, but they give U+0085, a control character, so the escapes stay
    // just as %7F does above.
    QTest::newRow("UTF-8 for a C1 control stays") << "%C2%85"
                                                  << "%C2%85";
    // C0 AF is a slash written in more bytes than it needs, which UTF-8 forbids. Decoding it would
    // give one character two spellings.
    QTest::newRow("overlong stays") << "%C0%AF"
                                    << "%C0%AF";
    // ED A0 80 would be U+D800, half of a surrogate pair and no character of its own.
    QTest::newRow("surrogate stays") << "%ED%A0%80"
                                     << "%ED%A0%80";
    // U+1F4DE lies beyond 16 bits and takes two units in a QString, so the expected text is built
    // from its code point.
    QTest::newRow("four bytes") << "%F0%9F%93%9E" << QString::fromUcs4(U"\U0001F4DE");
    // E2 begins a sequence of three bytes and the third is missing, so both escapes stay.
    QTest::newRow("truncated sequence") << "%E2%82"
                                        << "%E2%82";
    // Characters written as themselves are no bytes: only escapes are decoded.
    QTest::newRow("raw character and an escape") << QString("\u00C3%BC") << QString("\u00C3%BC");
    QTest::newRow("escaped UTF-8") << "%C3%BC" << QString("\u00FC");
    // The arrow has a code far above one byte. It must pass through untouched while the escape
    // right after it is decoded to an A.
    QTest::newRow("wide characters pass") << QString("\u2192%41") << QString("\u2192A");
}

void TestCallDetection::decodedText() {
    QFETCH(QString, text);
    QFETCH(QString, decoded);
    QCOMPARE(CallDetection::decodePercentEscapes(text), decoded);
}

// The packets of a row go in order to a controller that has seen nothing before. The expected list
// is complete and in order, so an empty one says that the companion must hear nothing.
void TestCallDetection::announcements_data() {
    QTest::addColumn<QStringList>("packets");
    QTest::addColumn<QList<Call>>("expected");

    // The device name that is announced when there is neither a text field nor a stored
    // preference.
    const QString dev = QStringLiteral("My SIP Device");
    const QString unknown = QStringLiteral("Unknown");
    // Sent unchanged several times, this is a retransmission, because its Call-ID stays the same.
    // It also serves as the probe that shows whether a refused packet in between has disturbed the
    // memory.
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
    // The request line lacks the SIP version and no other line holds it, so the text is not taken
    // for SIP even though it begins with INVITE.
    QTest::newRow("no SIP/2 anywhere") << QStringList{"UDP/IP packet (a \u2192 b)\n\nINVITE "
                                                      "sip:100@h\r\nFrom: \"A\" <sip:1@h>\r\nCall-ID: n@h"}
                                       << QList<Call>{};
    // The request has to start right after the empty line that ends the summary. Here only a
    // single line feed stands between them.
    QTest::newRow("INVITE not after an empty line")
        << QStringList{"UDP/IP packet (a \u2192 b)\nINVITE sip:100@h SIP/2.0\r\nFrom: <sip:1@h>"}
        << QList<Call>{};
    QTest::newRow("lower-case version and method")
        << QStringList{packetText("From: \"A\" <sip:1@h>", defaultCallID, "invite sip:100@h sip/2.0")}
        << QList<Call>{{"1", "A", dev}};
    QTest::newRow("three retransmissions, one call")
        << QStringList{a, a, a} << QList<Call>{{"1111", "A", dev}};
    QTest::newRow("A B A B, two calls")
        << QStringList{a, b, a, b} << QList<Call>{{"1111", "A", dev}, {"2222", "B", dev}};
    // The two values differ in case alone and are therefore two calls, while the header name in
    // lower case and the extra blanks before the value make no difference.
    QTest::newRow("Call-IDs differing in case are two calls")
        << QStringList{packetText("From: <sip:7@h>", "Call-ID: ABC@Host"),
                       packetText("From: <sip:8@h>", "call-id:   abc@host")}
        << QList<Call>{{"7", unknown, dev}, {"8", unknown, dev}};
    QTest::newRow("compact Call-ID retransmitted")
        << QStringList{packetText("f: <sip:7@h>", "i: xyz@h"), packetText("f: <sip:7@h>", "i: xyz@h")}
        << QList<Call>{{"7", unknown, dev}};
    // Both spellings of the header give the value xyz@h once the blanks are gone, so the second
    // packet is a retransmission of the first.
    QTest::newRow("compact and full Call-ID are one call")
        << QStringList{packetText("From: <sip:7@h>", "Call-ID: xyz@h"),
                       packetText("f: <sip:7@h>", "i :xyz@h")}
        << QList<Call>{{"7", unknown, dev}};
    QTest::newRow("no Call-ID: refused") << QStringList{packetText("From: <sip:7@h>", std::nullopt),
                                                        packetText("From: <sip:7@h>", std::nullopt)}
                                         << QList<Call>{};
    QTest::newRow("one without Call-ID between retransmissions")
        << QStringList{a, packetText("From: <sip:7@h>", std::nullopt), a} << QList<Call>{{"1111", "A", dev}};
    // The refused packet carries the Call-ID of the next one. Had it been remembered, the proper
    // INVITE would pass for a retransmission and the call would be lost.
    QTest::newRow("no From: refused, remembers nothing")
        << QStringList{packetText(QString(), "Call-ID: call-a@h"), a} << QList<Call>{{"1111", "A", dev}};
    QTest::newRow("two From lines: refused")
        << QStringList{packetText("From: \"First\" <sip:1@h>\r\nFrom: \"Second\" <sip:2@h>")}
        << QList<Call>{};
    // The refused packet uses the Call-ID of b, which must still be announced afterwards, and the
    // final a must still be known. That leaves exactly two calls.
    QTest::newRow("refused one leaves the memory alone")
        << QStringList{a, packetText("From: <sip:3@h>\r\nf: <sip:4@h>", "Call-ID: call-b@h"), b, a}
        << QList<Call>{{"1111", "A", dev}, {"2222", "B", dev}};
    // Alters the finished text, so the replaced part must match the CSeq line of packetText() to
    // the letter; otherwise this packet would be announced.
    QTest::newRow("CSeq of another method")
        << QStringList{packetText("From: <sip:5@h>").replace("CSeq: 314159 INVITE", "CSeq: 314159 BYE")}
        << QList<Call>{};
    QTest::newRow("spaces before the colons")
        << QStringList{packetText("From   : \"Spaced\" <sip:31@h>", "Call-ID : sp@h")}
        << QList<Call>{{"31", "Spaced", dev}};
    QTest::newRow("folded From") << QStringList{packetText("From:\r\n \"Folded\"\r\n\t<sip:32@h>;tag=1")}
                                 << QList<Call>{{"32", "Folded", dev}};
    QTest::newRow("re-INVITE not announced")
        << QStringList{packetText("From: \"A\" <sip:1111@h>;tag=1")
                           .replace("To: <sip:100@192.168.1.10>", "To: <sip:100@192.168.1.10>;tag=77")}
        << QList<Call>{};
    // Works on a copy, since replace() changes its string in place and a is used again. The tagged
    // request in between neither announces a call nor makes the controller forget the first one.
    QTest::newRow("re-INVITE of a ringing call")
        << QStringList{a,
                       QString(a).replace("To: <sip:100@192.168.1.10>", "To: <sip:100@192.168.1.10>;tag=77"),
                       a}
        << QList<Call>{{"1111", "A", dev}};
    QTest::newRow("UTF-8 name") << QStringList{invite("1", QString("J\u00FCrgen M\u00FCller"), "u@h")}
                                << QList<Call>{{"1", QString("J\u00FCrgen M\u00FCller"), dev}};
    // The escape character, the bell and the override go, while the printable rest stays and gives
    // "]0;ownedEve". The literal is split after \x07 because the E that follows is a hex digit and
    // would be read as part of the escape.
    QTest::newRow("escape sequence in the name") << QStringList{invite("1",
                                                                       QString("\x1b]0;owned\x07"
                                                                               "Eve\u202E"),
                                                                       "e@h")}
                                                 << QList<Call>{{"1", "]0;ownedEve", dev}};
    QTest::newRow("CR inside the quoted name")
        << QStringList{invite("1", QString("Al\rice"), "cr@h")} << QList<Call>{{"1", "Al ice", dev}};
}

void TestCallDetection::announcements() {
    QFETCH(QStringList, packets);
    QFETCH(QList<Call>, expected);
    for (const QString &packet : std::as_const(packets))
        m_controller->parsePacketString(packet);
    // The comparison also covers what must not be sent: the mark arrives after any announcement,
    // so a surplus call would be in the list by now.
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
    // The first packet was an own call and left shared@h unremembered, so this one is announced.
    // The last packet repeats it and is dropped as a retransmission, although another own call
    // came in between. Of the four packets one reaches the companion.
    m_controller->parsePacketString(invite("2222", "B", "shared@h"));
    m_controller->parsePacketString(invite("100", "Me", "shared@h"));
    m_controller->parsePacketString(invite("2222", "B", "shared@h"));
    QCOMPARE(companionCallsSoFar(), (QList<Call>{{"2222", "B", "My SIP Device"}}));
    const QString log = logSoFar();
    // The quotes narrow the search to a line that names 100 as the caller; the bare digits could
    // also turn up in other text.
    QVERIFY(!log.contains(QStringLiteral("\"100\"")));
    QCOMPARE(log.count(detectionLine("2222", "B")), 1);
}

// The preference is a list separated by commas, with blanks around the entries ignored. Each row
// sends calls from 100, 101 and 102 and names those that should remain.
void TestCallDetection::severalOwnExtensions_data() {
    QTest::addColumn<QString>("extensions");
    QTest::addColumn<QStringList>("announced");

    QTest::newRow("one") << "101" << QStringList{"100", "102"};
    QTest::newRow("two") << "100,101" << QStringList{"102"};
    QTest::newRow("blanks around commas") << " 100 , 102 " << QStringList{"101"};
    // An empty list makes none of the three numbers an own one. It does match an empty number,
    // which emptyUserPartIsOwnByDefault() covers.
    QTest::newRow("none") << "" << QStringList{"100", "101", "102"};
}

void TestCallDetection::severalOwnExtensions() {
    QFETCH(QString, extensions);
    QFETCH(QStringList, announced);
    // Written after the controller was made: the new value has to be in force for the next packet
    // without a restart.
    QVL_UserDefaults::writeDefault(extensions, QStringLiteral("extensionName"));
    // Every caller gets a Call-ID of its own, so that a call missing from the result can only have
    // been dropped for its extension.
    for (const char *number : {"100", "101", "102"})
        m_controller->parsePacketString(invite(number, "X", QStringLiteral("own-%1@h").arg(number)));
    QList<Call> expected;
    for (const QString &number : announced)
        expected.append({number, "X", "My SIP Device"});
    QCOMPARE(companionCallsSoFar(), expected);
    // Own calls are not even logged.
    const QString log = logSoFar();
    QCOMPARE(log.count(QStringLiteral("Detected incoming SIP call from")), announced.size());
    QCOMPARE(log.count(QStringLiteral("Not announced")), 0);
}

void TestCallDetection::outgoingCalls() {
    // 127.0.0.1 is always one of this computer's addresses.
    const QString outgoing = request(headers(QStringLiteral("From: \"Me\" <sip:200@pbx>;tag=o"), QString(),
                                             QStringLiteral("Call-ID: out-1@me\r\n")),
                                     QStringLiteral("127.0.0.1"));
    m_controller->parsePacketString(outgoing);
    // The retransmission must not be reported again, which is why the log line below is expected
    // once for two packets.
    m_controller->parsePacketString(outgoing);
    QCOMPARE(companionCallsSoFar(), QList<Call>{});
    QCOMPARE(logSoFar().count(QStringLiteral("Not announced: SIP INVITE sent by this computer (127.0.0.1)")),
             1);
    // Over IPv6 the address stands in brackets before its port; ::1 is always one of ours too.
    m_controller->parsePacketString(
        request(headers(QStringLiteral("From: \"Me\" <sip:200@pbx>;tag=o"), QString(),
                        QStringLiteral("Call-ID: out-6@me\r\n")),
                QStringLiteral("[::1]"))
            .replace(QStringLiteral("UDP/IP packet"), QStringLiteral("UDP/IPv6 packet")));
    QCOMPARE(companionCallsSoFar(), QList<Call>{});
    QCOMPARE(logSoFar().count(QStringLiteral("Not announced: SIP INVITE sent by this computer (::1)")), 1);

    // A monitor on the PBX itself announces what it sends.
    QVL_UserDefaults::writeBoolDefault(false, QStringLiteral("ignoreOutgoingCalls"));
    // Takes a new Call-ID, so the result cannot depend on whether the earlier outgoing call was
    // remembered. The copy is needed because outgoing is const and replace() changes its string in
    // place.
    m_controller->parsePacketString(
        QString(outgoing).replace(QStringLiteral("out-1@me"), QStringLiteral("out-2@me")));
    QCOMPARE(companionCallsSoFar(), (QList<Call>{{"200", "Me", "My SIP Device"}}));
    QVL_UserDefaults::removeDefault(QStringLiteral("ignoreOutgoingCalls"));
}

void TestCallDetection::notAnnouncedIsSaid() {
    // A request that any phone refuses, and one inside a call under way: one line each, no call.
    m_controller->parsePacketString(packetText(QStringLiteral("From: <sip:1@h>"), std::nullopt));
    // The tag stands after the closing bracket and so belongs to the header. It marks the request
    // as part of an existing call; the caller is still read, since the log line names him.
    m_controller->parsePacketString(packetText(QStringLiteral("From: \"B\" <sip:2@h>"))
                                        .replace("To: <sip:100@192.168.1.10>", "To: <sip:100@h>;tag=1"));
    QCOMPARE(companionCallsSoFar(), QList<Call>{});
    const QString log = logSoFar();
    QVERIFY2(log.contains(QStringLiteral(
                 "Not announced: a SIP INVITE that a phone would refuse (no Call-ID header).")),
             qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral(
                 "Not announced: SIP INVITE from \"2\" (\"B\") within a call already under way.")),
             qPrintable(log));
}

// The rows hold only the message itself; realMessages() puts the summary line in front. The
// numbers are given as they should be before a prefix is added, because the test adds it where it
// belongs.
void TestCallDetection::realMessages_data() {
    QTest::addColumn<QString>("payload");
    QTest::addColumn<bool>("preferAsserted");
    QTest::addColumn<QList<Call>>("expected");

    const QString dev = QStringLiteral("My SIP Device");
    // RFC 3261 section 24.2, Alice's INVITE to Bob.
    const QString rfc3261 =
        QStringLiteral("INVITE sip:bob@biloxi.example.com SIP/2.0\r\n"
                       "Via: SIP/2.0/TCP client.atlanta.example.com:5060;branch=z9hG4bK74bf9\r\n"
                       "Max-Forwards: 70\r\n"
                       "From: Alice <sip:alice@atlanta.example.com>;tag=9fxced76sl\r\n"
                       "To: Bob <sip:bob@biloxi.example.com>\r\n"
                       "Call-ID: 3848276298220188511@atlanta.example.com\r\n"
                       "CSeq: 1 INVITE\r\n"
                       "Contact: <sip:alice@client.atlanta.example.com;transport=tcp>\r\n"
                       "Content-Type: application/sdp\r\n"
                       "Content-Length: 151\r\n"
                       "\r\n"
                       "v=0\r\n"
                       "o=alice 2890844526 2890844526 IN IP4 client.atlanta.example.com\r\n");
    // The Via header says TCP, but the message is handed over under a UDP summary and is examined.
    // The user name alice is announced as the number and gets no prefix.
    QTest::newRow("RFC 3261 24.2") << rfc3261 << false << QList<Call>{{"alice", "Alice", dev}};
    // After RFC 4475 3.1.1.1: odd spacing, case, folding and compact forms throughout.
    const QString tortuous =
        QStringLiteral("INVITE sip:vivekg@chair-dnrc.example.com;unknownparam SIP/2.0\r\n"
                       "TO :\r\n"
                       " sip:vivekg@chair-dnrc.example.com ;   tag    = 1918181833n\r\n"
                       "from   : \"J Rosenberg \\\\\\\"\"       <sip:jdrosen@example.com>\r\n"
                       "  ;\r\n"
                       "  tag = 98asjd8\r\n"
                       "MaX-fOrWaRdS: 0068\r\n"
                       "Call-ID: wsinv.ndaksdj@192.0.2.1\r\n"
                       "Content-Length   : 150\r\n"
                       "cseq: 0009\r\n"
                       "  INVITE\r\n"
                       "Via  : SIP  /   2.0\r\n"
                       " /UDP\r\n"
                       "    192.0.2.2;branch=390skdjuw\r\n"
                       "s :\r\n"
                       "NewFangledHeader:   newfangled value\r\n"
                       " continued newfangled value\r\n"
                       "UnknownHeaderWithUnusualValue: ;;,,;;,;\r\n"
                       "Content-Type: application/sdp\r\n"
                       "Route:\r\n"
                       " <sip:services.example.com;lr;unknownwith=value;unknown-no-value>\r\n"
                       "v:  SIP  / 2.0  / TCP     spindle.example.com   ;\r\n"
                       "  branch  =   z9hG4bK9ikj8  ,\r\n"
                       " SIP  /    2.0   / UDP  192.168.255.111   ; branch=\r\n"
                       " z9hG4bK30239\r\n"
                       "m:\"Quoted string \\\"\\\"\" <sip:jdrosen@example.com> ; newparam =\r\n"
                       "      newvalue ;\r\n"
                       "  secondparam ; q = 0.33\r\n"
                       "\r\n"
                       "v=0\r\n");
    // Its To carries a tag, so it belongs to a call under way; without the tag it is a new call.
    QTest::newRow("RFC 4475 wsinv") << tortuous << false << QList<Call>{};
    // The removed text has to match the odd spacing of the message exactly. With the tag gone the
    // same request is a new call, and its caller shows that folding, blanks before colons and
    // escaped quotes are all read correctly.
    QTest::newRow("RFC 4475 wsinv, new call")
        << QString(tortuous).replace(QStringLiteral(";   tag    = 1918181833n"), QString()) << false
        << QList<Call>{{"jdrosen", "J Rosenberg \\\"", dev}};
    // RFC 3325 section 10 shape: a carrier asserts the caller behind the From it was given.
    const QString asserted = QStringLiteral(
        "INVITE sip:+4930100@pbx.example.net;user=phone SIP/2.0\r\n"
        "Via: SIP/2.0/UDP 203.0.113.7:5060;branch=z9hG4bK-524287-1\r\n"
        "Max-Forwards: 69\r\n"
        "From: \"Front Desk\" <sip:0301234567@carrier.example>;tag=55\r\n"
        "To: <sip:+4930100@pbx.example.net;user=phone>\r\n"
        "Call-ID: 1-2291@203.0.113.7\r\n"
        "CSeq: 1 INVITE\r\n"
        "P-Asserted-Identity: \"Acme Front Desk\" <sip:+49301234567@carrier.example;user=phone>\r\n"
        "P-Asserted-Identity: <tel:+49301234567>\r\n"
        "Content-Length: 0\r\n\r\n");
    // The same message is used for both settings: the From gives 0301234567, the first asserted
    // entry +49301234567. The second asserted entry holds the same number without a name and must
    // not replace the first.
    QTest::newRow("RFC 3325 asserted, From preferred")
        << asserted << false << QList<Call>{{"0301234567", "Front Desk", dev}};
    QTest::newRow("RFC 3325 asserted, asserted preferred")
        << asserted << true << QList<Call>{{"+49301234567", "Acme Front Desk", dev}};
    // Both the From and the Privacy header ask for the caller to be withheld. The asserted number
    // must not be announced, although the preference is set to use it.
    QTest::newRow("RFC 3325 withheld")
        << QString(asserted)
               .replace(QStringLiteral("\"Front Desk\" <sip:0301234567@carrier.example>"),
                        QStringLiteral("\"Anonymous\" <sip:anonymous@anonymous.invalid>"))
               .replace(QStringLiteral("CSeq: 1 INVITE\r\n"),
                        QStringLiteral("CSeq: 1 INVITE\r\nPrivacy: id\r\n"))
        << true << QList<Call>{{"anonymous", "Anonymous", dev}};
}

void TestCallDetection::realMessages() {
    QFETCH(QString, payload);
    QFETCH(bool, preferAsserted);
    QFETCH(QList<Call>, expected);
    QVL_UserDefaults::writeBoolDefault(preferAsserted, QStringLiteral("preferAssertedIdentity"));
    // A prefix is set so that the rows also show which numbers count as dialled.
    QVL_UserDefaults::writeDefault(QStringLiteral("+"), QStringLiteral("addPrefix"));
    const QString text =
        QStringLiteral("UDP/IP packet (198.51.100.9:5060 (sip) \u2192 192.168.1.10:5060 (sip))\n\n") +
        payload;
    m_controller->parsePacketString(text);
    // Every message is sent twice, so the expected lists also require that its Call-ID was read
    // well enough to recognise the repetition.
    m_controller->parsePacketString(text);
    // Numbers that look dialled get the prefix; user names and "anonymous" do not.
    for (Call &call : expected) {
        // The test asks the same function that the rows on prefixes exercise. So 0301234567
        // becomes +0301234567, +49301234567 gets a second plus because the prefix is added
        // blindly, and alice and anonymous stay as they are.
        if (CallDetection::looksDialled(call.number))
            call.number.prepend(QLatin1Char('+'));
    }
    QCOMPARE(companionCallsSoFar(), expected);
    QVL_UserDefaults::removeDefault(QStringLiteral("preferAssertedIdentity"));
}

// With no extension set, the preference is empty and an empty number equals it, so the call counts
// as an own one. Once the extension is 100 the same packet is announced with an empty number. It
// has the same Call-ID both times, which works because own calls are not remembered.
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
    // With logging off the text of a SIP packet must not appear. logSoFar() waits for its mark, so
    // the packet's entry would be there by now if one had been made.
    QVERIFY(!logSoFar().contains(QStringLiteral("180 Ringing")));

    m_controller->setShouldLog(true);
    m_controller->parsePacketString(ringing);
    m_controller->parsePacketString(tcpInvite);
    // Neither this text nor the TCP one may be logged: the switch covers SIP read from UDP, not
    // all the traffic that is handed over.
    m_controller->parsePacketString(QStringLiteral("UDP/IP packet (a \u2192 b)\n\nDNS query"));
    const QString log = logSoFar();
    QVERIFY(log.contains(QStringLiteral("SIP/2.0 180 Ringing")));
    // The caller sip:9@h occurs in the TCP text alone, so its absence shows that this packet was
    // left out.
    QVERIFY(!log.contains(QStringLiteral("sip:9@h")));
    QVERIFY(!log.contains(QStringLiteral("DNS query")));
    QCOMPARE(companionCallsSoFar(), QList<Call>{});
}

// A whole SIP message read from a TCP stream is examined as a datagram is, and only while SIP
// over TCP is watched; the text of a raw TCP segment never is, so a message that was also handed
// over as its segment's text is announced once.
void TestCallDetection::streamMessagesOnlyWhenWatched() {
    const QString message = packetText(QStringLiteral("From: \"T\" <sip:9@h>"), defaultCallID,
                                       QStringLiteral("INVITE sip:100@h SIP/2.0"), QStringLiteral("TCP/IP"));
    m_controller->setShouldLog(true);
    QVERIFY(!m_controller->watchesSipOverTcp());
    m_controller->parseStreamMessageString(message);
    // While TCP is not watched the message is neither logged nor announced, even though logging is
    // switched on. Its Call-ID must not be remembered either, because the same message is
    // announced further down.
    QVERIFY(!logSoFar().contains(QStringLiteral("sip:9@h")));
    QCOMPARE(companionCallsSoFar(), QList<Call>{});

    m_controller->setWatchesSipOverTcp(true);
    m_controller->parsePacketString(message); // the segment's own text
    m_controller->parseStreamMessageString(message);
    // The same message once more with "TCP" at its start changed to "UDP". It has the same
    // Call-ID, so one call is expected from all three texts.
    m_controller->parseStreamMessageString(QString(message).replace(0, 3, QStringLiteral("UDP")));
    QCOMPARE(companionCallsSoFar(),
             (QList<Call>{{QStringLiteral("9"), QStringLiteral("T"), QStringLiteral("My SIP Device")}}));
    const QString log = logSoFar();
    // Two texts with this beginning were handed over, and only the one that came as a stream
    // message may be logged.
    QCOMPARE(log.count(QStringLiteral("TCP/IP packet (")), 1);
    QCOMPARE(log.count(QStringLiteral("Detected incoming SIP call from \"9\" (\"T\").")), 1);
}

// The rows fix the order in which a number is changed: first the prefix is stripped, then the new
// one is added, and last the formats are tried. A number that does not look dialled skips all
// three.
void TestCallDetection::prefixOrderAndDetectionLine_data() {
    QTest::addColumn<QString>("strip");
    QTest::addColumn<QString>("add");
    QTest::addColumn<bool>("format");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("announced");

    QTest::newRow("strip") << "9"
                           << "" << false << "95551234"
                           << "5551234";
    // Case no longer matters: a prefix with letters only ever fits numbers that are not dialled.
    QTest::newRow("letters keep their prefix") << "+A"
                                               << "" << false << "+a5551234"
                                               << "+a5551234";
    // 5551234 does not begin with 0, so nothing is taken off; stripping must not shorten a number
    // that lacks the prefix.
    QTest::newRow("strip absent prefix") << "0"
                                         << "" << false << "5551234"
                                         << "5551234";
    // 95551234567 loses the 9 and becomes 5551234567, gets the 1 and becomes 15551234567, and
    // those eleven digits fit the format "1 (###) ###-####".
    QTest::newRow("strip, add, format") << "9"
                                        << "1" << true << "95551234567"
                                        << "1 (555) 123-4567";
    // The ten digits alone would fit the shorter format. With the 1 added first there are eleven
    // and the longer format applies; formatting before adding would give a different result.
    QTest::newRow("add before format") << ""
                                       << "1" << true << "5551234567"
                                       << "1 (555) 123-4567";
    QTest::newRow("formatting off") << ""
                                    << "" << false << "5551234567"
                                    << "5551234567";
    // Five digits fit neither of the two formats, and the number is then announced without any.
    QTest::newRow("no format fits") << ""
                                    << "" << true << "12345"
                                    << "12345";
    // Only numbers that look dialled get prefixes and formats.
    QTest::newRow("user name keeps its form") << "a"
                                              << "+" << true << "alice"
                                              << "alice";
    QTest::newRow("withheld keeps its form") << ""
                                             << "+" << true << "anonymous"
                                             << "anonymous";
    // Star and hash count as dialled characters, so the code gets the prefix like any number.
    QTest::newRow("star code") << ""
                               << "0" << false << "*21#"
                               << "0*21#";
    // The plus is stripped and 00 is put in its place, which turns +4930123 into 004930123. A
    // leading plus does not keep a number from counting as dialled.
    QTest::newRow("plus and digits") << "+"
                                     << "00" << false << "+4930123"
                                     << "004930123";
    // One letter at the end is enough for the number not to look dialled, so the 9 stays and no
    // plus is added.
    QTest::newRow("digits and a letter") << "9"
                                         << "+" << false << "95551234x"
                                         << "95551234x";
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
    // Each # stands for one digit and the other characters are copied. The formats are written for
    // every row, because init() removes them in between.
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
    // Leaves out seven of the 255 characters: the quote and the backslash would need escaping
    // inside a quoted name, and the other five can act as line breaks. They have rows of their own
    // elsewhere.
    for (int c = 1; c <= 0xFF; ++c) {
        if (c != '"' && c != '\\' && c != '\r' && c != '\n' && c != 0x0B && c != 0x0C && c != 0x85)
            odd.append(QChar(char16_t(c)));
    }
    // Takes the default Call-ID, which differs from q@h above, so this is a second call. The
    // percent sign in the text does no harm, as arg() does not look for markers in what it has
    // inserted.
    m_controller->parsePacketString(packetText(QStringLiteral("From: \"%1\" <sip:1@pbx>").arg(odd)));
    // The expected name comes from the function that does the cleaning. This test is about the way
    // to the companion; what is removed is spelled out in the rows of callerIdentity_data().
    const QString oddName = CallDetection::cleanText(odd);
    QCOMPARE(companionCallsSoFar(), (QList<Call>{{"12\"3\\4", "Al \"x\" \\ y", "Desk \"2\" \\ left"},
                                                 {"1", oddName, "Desk \"2\" \\ left"}}));
}

void TestCallDetection::deviceNameFromFieldOrPreference() {
    QVL_UserDefaults::writeDefault(QStringLiteral("Stored phone"), QStringLiteral("deviceName"));
    m_controller->parsePacketString(invite("1", "A", "d1@h"));
    {
        // Once a field is set, its text takes the place of the stored preference. It is read anew
        // for each call, so the changed text applies to the third call without a further
        // setDeviceNameTextField().
        QLineEdit field(QStringLiteral("Typed phone"));
        m_controller->setDeviceNameTextField(&field);
        m_controller->parsePacketString(invite("2", "B", "d2@h"));
        field.setText(QStringLiteral("Retyped phone"));
        m_controller->parsePacketString(invite("3", "C", "d3@h"));
    }
    // The field is gone by now, and the calls must still carry the names it had when their packets
    // came.
    QCOMPARE(
        companionCallsSoFar(),
        (QList<Call>{{"1", "A", "Stored phone"}, {"2", "B", "Typed phone"}, {"3", "C", "Retyped phone"}}));
}

void TestCallDetection::failingOrMissingCompanionChangesNothing() {
    m_companion->setFailing(true);
    m_controller->parsePacketString(invite("1", "A", "f1@h"));
    m_controller->parsePacketString(invite("2", "B", "f2@h"));
    // A failing companion still records what it is sent, the mark included, so the two calls can
    // be counted. The failure lies in its answers.
    QCOMPARE(companionCallsSoFar().size(), 2);
    m_companion->setFailing(false);

    // Without anyone owning the name the call goes nowhere, and detection goes on as before.
    m_companion.reset();
    m_controller->parsePacketString(invite("3", "C", "f3@h"));
    m_controller->parsePacketString(invite("3", "C", "f3@h"));
    m_controller->parsePacketString(invite("4", "D", "f4@h"));
    // A companion has to be back before companionCallsSoFar() is used, as that reads m_companion
    // and needs someone to record its mark.
    m_companion = std::make_unique<TestCompanion>(m_bus->address());
    QVERIFY(m_companion->isRegistered());
    m_controller->parsePacketString(invite("5", "E", "f5@h"));
    // The calls made while no companion was there are not delivered afterwards; the new one hears
    // of the fifth alone.
    QCOMPARE(companionCallsSoFar(), (QList<Call>{{"5", "E", "My SIP Device"}}));

    // All five callers must be in the log, whatever became of their announcements, and the third
    // just once although its packet came twice.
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
    // The log is read while the companion still hangs. companionCallsSoFar() could not be used at
    // this point, since its mark would wait behind the other calls for the companion.
    const QString log = logSoFar();
    QCOMPARE(log.count(QStringLiteral("Detected incoming SIP call from")), 3);
    m_companion->release();
    // After the release all three calls must arrive, in the order of their packets: the hang
    // delays them but loses none.
    QCOMPARE(
        companionCallsSoFar(),
        (QList<Call>{{"1", "A", "My SIP Device"}, {"2", "B", "My SIP Device"}, {"3", "C", "My SIP Device"}}));
}

void TestCallDetection::notificationShowsCleanText() {
    QVL_UserDefaults::writeBoolDefault(true, QStringLiteral("formatPhoneNumbers"));
    QVL_UserDefaults::writeDefault(QStringList{"(###) ###-####"}, QStringLiteral("phoneFormats"));
    QLineEdit field(QString("Desk\x1b[31m \u202Eleft"));
    m_controller->setDeviceNameTextField(&field);
    m_controller->parsePacketString(invite("5551234567", "Alice", "n1@h"));
    // Markup, a bell, an escape sequence and a right-to-left override in the name.
    m_controller->parsePacketString(
        packetText(QString("From: \"<b>Eve</b> & \u202Egnp.exe\x07\x1b[2J\" <sip:666@h>"),
                   QStringLiteral("Call-ID: n2@h")));
    // Notifications arrive through the event loop, so the check is repeated until both are there.
    QTRY_COMPARE(m_notifications->notifications().size(), 2);
    const auto &first = m_notifications->notifications().at(0);
    QCOMPARE(first.summary, QStringLiteral("Incoming call"));
    QCOMPARE(first.body, QStringLiteral("Alice\n(555) 123-4567"));
    QCOMPARE(first.appName, QStringLiteral("tst_calldetection"));
    // Angle brackets and the ampersand are escaped, because a notification server may read markup
    // in the body. The bell, the escape character and the override are gone. The number 666 does
    // not fit the ten-digit format and stays plain.
    QCOMPARE(m_notifications->notifications().at(1).body,
             QStringLiteral("&lt;b&gt;Eve&lt;/b&gt; &amp; gnp.exe[2J\n666"));
    // The companion gets the name without the controls and the override, markup and all.
    QCOMPARE(companionCallsSoFar(), (QList<Call>{{"(555) 123-4567", "Alice", "Desk[31m left"},
                                                 {"666", "<b>Eve</b> & gnp.exe[2J", "Desk[31m left"}}));
}

void TestCallDetection::notificationCanBeSwitchedOff() {
    QVL_UserDefaults::writeBoolDefault(false, QStringLiteral("showNotification"));
    m_controller->parsePacketString(invite("1", "Quiet", "s1@h"));
    QVL_UserDefaults::writeBoolDefault(true, QStringLiteral("showNotification"));
    m_controller->parsePacketString(invite("2", "Loud", "s2@h"));
    // The first notification to appear must be the one for the second call. Had the first call
    // caused one, it would have been sent earlier and would stand at index 0.
    QTRY_COMPARE(m_notifications->notifications().size(), 1);
    QCOMPARE(m_notifications->notifications().at(0).body, QStringLiteral("Loud\n2"));
    // Switching notifications off affects them alone: the companion is told of both calls.
    QCOMPARE(companionCallsSoFar().size(), 2);
}

void TestCallDetection::noNotificationServerIsSilent() {
    m_notifications.reset();
    // Turns any warning printed during this test into a failure, so a missing server must be
    // handled without a message there as well as in the log.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    m_controller->parsePacketString(invite("1", "A", "x1@h"));
    QCOMPARE(companionCallsSoFar(), (QList<Call>{{"1", "A", "My SIP Device"}}));
    QCOMPARE(logSoFar().count(QStringLiteral("Detected incoming SIP call from")), 1);
    // Leaves out the first letter to match both "Error" and "error".
    QVERIFY(!logSoFar().contains(QStringLiteral("rror")));
}

// The notification names the desktop entry, carries its icon, and its action puts the announced
// number of that very call on the clipboard.
void TestCallDetection::notificationCopiesTheNumber() {
    m_controller->callNotification()->setOffersCopyNumber(true);
    QSignalSpy copies(m_controller->callNotification(), &CallNotification::copyNumberRequested);
    // The prefix makes the announced number differ from the one in the header, so the copies
    // checked below show which of the two is used.
    QVL_UserDefaults::writeDefault(QStringLiteral("+"), QStringLiteral("addPrefix"));
    m_controller->parsePacketString(invite("5550101", "Ada", "c1@h"));
    m_controller->parsePacketString(invite("5550199", "Alan", "c2@h"));
    QTRY_COMPARE(m_notifications->notifications().size(), 2);
    const auto &first = m_notifications->notifications().at(0);
    QCOMPARE(first.appIcon, QStringLiteral("org.talvenna.SIPMonitor"));
    QCOMPARE(first.hints.value(QStringLiteral("desktop-entry")).toString(),
             QStringLiteral("org.talvenna.SIPMonitor"));
    // The list holds pairs: the key that comes back when the action is chosen, followed by the
    // label that is shown.
    QCOMPARE(first.actions, (QStringList{QStringLiteral("copy-number"), QStringLiteral("Copy Number")}));

    // An action of a notification that is not ours, and an action we do not offer: nothing.
    m_notifications->invokeAction(first.id + 100, QStringLiteral("copy-number"));
    m_notifications->invokeAction(first.id, QStringLiteral("default"));
    m_notifications->invokeAction(first.id, QStringLiteral("copy-number"));
    m_notifications->invokeAction(m_notifications->notifications().at(1).id, QStringLiteral("copy-number"));
    // The two calls that should do nothing were made first. If either had led to a copy, the
    // numbers at index 0 and 1 would not be those of the two callers in order.
    QTRY_COMPARE(copies.size(), 2);
    QCOMPARE(copies.at(0).at(0).toString(), QStringLiteral("+5550101"));
    QCOMPARE(copies.at(1).at(0).toString(), QStringLiteral("+5550199"));

    // Chosen before the server's reply has reached the monitor (the action's signal overtakes the
    // reply, which comes through the bus link): the number is still copied, once.
    m_notifications->invokeOnArrival(QStringLiteral("copy-number"));
    m_controller->parsePacketString(invite("5550177", "Barbara", "c4@h"));
    QTRY_COMPARE(copies.size(), 3);
    QCOMPARE(copies.at(2).at(0).toString(), QStringLiteral("+5550177"));
    m_notifications->invokeOnArrival(QString());
    // Allows time for the server's reply to arrive and for a second copy to be made on account of
    // it; the count must still be 3 afterwards.
    QTest::qWait(200);
    QCOMPARE(copies.size(), 3);

    // Without the offer (the headless monitor): no action on the notification.
    m_controller->callNotification()->setOffersCopyNumber(false);
    m_controller->parsePacketString(invite("5550123", "Grace", "c3@h"));
    // This is the fourth notification of the test, so it stands at index 3.
    QTRY_COMPARE(m_notifications->notifications().size(), 4);
    QVERIFY(m_notifications->notifications().at(3).actions.isEmpty());
}

// A burst of calls: the first bubbles at once, the rest held and shown as one bubble that counts
// them and names the latest (its action copies that number); every call still reaches the
// companion, and after a quiet moment a call has a bubble of its own again.
void TestCallDetection::notificationsOfABurstArePaced() {
    CallNotification *notification = m_controller->callNotification();
    // The first value lets three notifications through at once. Set before any call comes, so that
    // the whole burst falls under it.
    notification->setPace({3, 300});
    notification->setOffersCopyNumber(true);
    QSignalSpy copies(notification, &CallNotification::copyNumberRequested);
    // Caller name, number and Call-ID all come from n, so every call is a new one and can be
    // recognised in the notifications.
    const auto call = [this](int n) {
        m_controller->parsePacketString(
            invite(QString::number(n), QStringLiteral("Caller %1").arg(n), QStringLiteral("b%1@h").arg(n)));
    };
    // Joins title and text with a bar, so that one comparison covers both.
    const auto bodies = [this] {
        QStringList list;
        for (const auto &shown : m_notifications->notifications())
            list.append(shown.summary + QLatin1Char('|') + shown.body);
        return list;
    };
    for (int n = 1; n <= 10; ++n)
        call(n);
    // All ten calls reach the companion before the held notifications are looked at: pacing
    // applies to what is shown, not to what is announced.
    QCOMPARE(companionCallsSoFar().size(), 10);
    // Three calls are shown singly, and the other seven share a fourth notification.
    QTRY_COMPARE(m_notifications->notifications().size(), 4);
    QCOMPARE(
        bodies(),
        (QStringList{"Incoming call|Caller 1\n1", "Incoming call|Caller 2\n2", "Incoming call|Caller 3\n3",
                     "Incoming calls|7 calls in quick succession; the latest:\nCaller 10\n10"}));
    // The shared notification is not counted as shown; its seven calls are counted as summarised
    // instead, so 3 and 7 add up to the ten calls.
    QCOMPARE(notification->shownCount(), 3u);
    QCOMPARE(notification->summarisedCount(), 7u);
    // The shared notification stands for seven calls, and its action copies the number of the
    // latest, 10, which is also the one it names.
    m_notifications->invokeAction(m_notifications->notifications().at(3).id, QStringLiteral("copy-number"));
    QTRY_COMPARE(copies.size(), 1);
    QCOMPARE(copies.at(0).at(0).toString(), QStringLiteral("10"));

    // Quiet for a while: the next call is shown at once, on its own.
    QTest::qWait(1000);
    call(11);
    QTRY_COMPARE(m_notifications->notifications().size(), 5);
    QCOMPARE(bodies().last(), QStringLiteral("Incoming call|Caller 11\n11"));

    // A single call held back is shown as itself when its turn comes, not as a count of one.
    notification->setPace({1, 300});
    // Just one call may pass at once now. Call 12 is shown directly and call 13 is held, and as it
    // is alone when its turn comes it gets the ordinary text.
    call(12);
    call(13);
    QTRY_COMPARE(m_notifications->notifications().size(), 7);
    QCOMPARE(bodies().mid(5), (QStringList{"Incoming call|Caller 12\n12", "Incoming call|Caller 13\n13"}));
    // Thirteen calls were made in all, and each is counted in one of the two figures. The sum is
    // checked, so it does not matter in which of them a single held call ends up.
    QCOMPARE(notification->shownCount() + notification->summarisedCount(), 13u);
}

void TestCallDetection::highlightKeys() {
    m_controller->updateLoggingHighlightWithMyAddress(QStringLiteral("10.0.1.5"));
    // The first key finds entries sent from this address, which follows the opening bracket of the
    // summary line. The second finds those sent to it, where it follows the arrow.
    QCOMPARE(m_log->highlight1Key(), std::optional<QString>(QStringLiteral("(10.0.1.5")));
    QCOMPARE(m_log->highlight2Key(), std::optional<QString>(QStringLiteral("\u2192 10.0.1.5")));
    // An IPv6 address stands in brackets in the logged texts, before its port; the bracket also keeps
    // fd77::1 from matching fd77::10.
    m_controller->updateLoggingHighlightWithMyAddress(QStringLiteral("fd77::1"));
    QCOMPARE(m_log->highlight1Key(), std::optional<QString>(QStringLiteral("([fd77::1]")));
    QCOMPARE(m_log->highlight2Key(), std::optional<QString>(QStringLiteral("\u2192 [fd77::1]")));
    const QString from =
        QStringLiteral("UDP/IPv6 packet ([fd77::1]:5060 (sip) \u2192 [fd77::2]:5062)\n\nSIP/2.0 180 Ringing");
    const QString to =
        QStringLiteral("UDP/IPv6 packet ([fd77::2]:5062 \u2192 [fd77::1]:5060 (sip))\n\nINVITE");
    const QString other =
        QStringLiteral("UDP/IPv6 packet ([fd77::10]:5060 (sip) \u2192 [fd77::2]:5062)\n\nBYE");
    // The first entry matches by its source and the second by its destination. The third holds
    // [fd77::10], which neither key fits, because each ends with the closing bracket right after
    // the 1.
    QVERIFY(m_log->highlightColorForEntry(from).has_value());
    QVERIFY(m_log->highlightColorForEntry(to).has_value());
    QVERIFY(!m_log->highlightColorForEntry(other).has_value());
}

void TestCallDetection::hostileTextsEndQuickly() {
    // Texts of the kinds a network can send; each must end, and nothing may be announced with a
    // number the text does not hold.
    const QString head = QStringLiteral("UDP/IP packet (a \u2192 b)\n\nINVITE sip:1@h SIP/2.0\r\n");
    // Each text repeats one character or one header thousands of times. A scan that started over
    // at every repetition would take time growing with the square of the length and be plainly
    // noticed.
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
        // If the companion did not receive the mark, the made-up call returned instead has a
        // number that does not occur in the text, so that case fails here too. Reading after each
        // text also shows which one was at fault.
        for (const Call &call : companionCallsSoFar())
            QVERIFY(text.contains(call.number));
    }

    // The counterpart to the texts above: a valid INVITE with all four headers and a number of
    // 100000 digits. It has to be announced, and with the number uncut.
    const QString big = QString(100000, QLatin1Char('7'));
    m_controller->parsePacketString(
        head + QStringLiteral("From: \"") + QString(50000, QLatin1Char('a')) + QStringLiteral("\" <sip:") +
        big + QStringLiteral("@h>\r\nTo: <sip:1@h>\r\nCall-ID: big@h\r\nCSeq: 1 INVITE\r\n"));
    const QList<Call> calls = companionCallsSoFar();
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls.at(0).number, big);
}

// Supplies main() with the application object that the log view and the text fields need as
// widgets. The moc output is included below because the class with Q_OBJECT is declared in a
// source file, not in a header.
QTEST_MAIN(TestCallDetection)
#include "tst_calldetection.moc"
