/*
 * Checks how service and protocol names are read from files and how they show up in decoded
 * packets while the tables are loaded, incomplete, being dropped and gone. The line tests look
 * straight into the tables that fromFiles() returns; the others go through the process-wide set
 * behind QVL_SnifferPacket. For those, sipPacket() builds the same datagram to port 5060 each
 * time, so a change in its destination, protocol or IP protocol line comes from the tables alone.
 * loadNameTablesForTesting() replaces the shared set, and cleanup() drops it so that even
 * initialize() does not bring it back.
 */
#include "QVL_SnifferNameTables.h"
#include "QVL_SnifferPacket.h"
#include "QVL_SnifferTreeNode.h"
#include "RecordFraming.h"

#include <QFile>
#include <QtTest>

#include <atomic>
#include <thread>

using namespace RecordFraming;

namespace {

const char *const servicesFixture = TALVENNA_TEST_DATA_DIR "/services";
const char *const protocolsFixture = TALVENNA_TEST_DATA_DIR "/protocols";

// Only the destination port is meant to have a name: 49152 is the first of the dynamic ports,
// which have no registered services.
std::unique_ptr<QVL_SnifferPacket> sipPacket() {
    const QByteArray bytes =
        record(onWire(ethernet(0x0800, ipv4({}, udp(49152, 5060, "INVITE sip:1@h SIP/2.0\r\n")))));
    return QVL_SnifferPacket::packetWithBytes(bytes.constData(), bytes.size());
}

QString protocolLine(const QVL_SnifferPacket &packet) {
    QVL_SnifferTreeNode root;
    (void)packet.content(root);
    // Relies on the order of the groups: BPF at 0, Ethernet at 1, IP at 2. A missing group or line
    // gives an empty string, which matches none of the expected texts.
    const QVL_SnifferTreeNode *ip = root.childAtIndex(2);
    if (ip == nullptr)
        return QString();
    for (const auto &line : ip->children()) {
        if (line->name() == QLatin1String("Protocol"))
            return line->value();
    }
    return QString();
}

} // namespace

// The tables are one set per process that is loaded once and dropped for good, so the order of
// these tests matters: the system's own files first, cleanup last.
class TestSnifferNameTables final : public QObject {
    Q_OBJECT

private slots:
    void loadsTheSystemFilesOnFirstUse();
    void serviceLines_data();
    void serviceLines();
    void protocolLines_data();
    void protocolLines();
    // Leaves the shared set without service names, so a test that runs after it and needs them
    // must load the tables again.
    void missingFiles();
    void cleanupDuringDecoding();
    void afterCleanupNothingIsFound();
};

void TestSnifferNameTables::loadsTheSystemFilesOnFirstUse() {
    if (!QFile::exists(QStringLiteral("/etc/services")) || !QFile::exists(QStringLiteral("/etc/protocols")))
        QSKIP("the system's name files are missing (netbase is not installed)");
    // No explicit initialize(): the first packet loads the tables.
    auto packet = sipPacket();
    // The packet must exist before the static look-ups below, since making it is what loads the
    // tables here.
    QVERIFY(packet);
    QCOMPARE(packet->destination(), QStringLiteral("192.168.1.1:5060 (sip)"));
    QCOMPARE(packet->protocol(), QStringLiteral("SIP"));
    QCOMPARE(QVL_SnifferPacket::tcpServiceName(80), std::optional<QString>(u"http"_qs));
    QCOMPARE(QVL_SnifferPacket::protocolName(17), std::optional<QString>(u"udp"_qs));
    // The file's lower-case "udp" is shown in capitals, followed by the number in hex: 17 is 0x11.
    QCOMPARE(protocolLine(*packet), QStringLiteral("UDP (0x11)"));
}

// An empty name and no entry are different results here: is("") expects the port to be listed with
// an empty name, none expects it not to be listed.
void TestSnifferNameTables::serviceLines_data() {
    QTest::addColumn<QString>("table");
    QTest::addColumn<int>("port");
    QTest::addColumn<std::optional<QString>>("name");
    const auto is = [](const char *name) { return std::optional<QString>(QString::fromLatin1(name)); };
    const std::optional<QString> none;

    QTest::newRow("udp line with a comment") << "udp" << 5060 << is("sip");
    QTest::newRow("tcp line") << "tcp" << 5060 << is("sip");
    QTest::newRow("aliases after the port") << "tcp" << 80 << is("http");
    QTest::newRow("udp only") << "tcp" << 53 << none;
    // "tcp" counts anywhere in the line, even in a comment, and goes before "udp". The line thus
    // lands in the TCP table only, as the next row and the two for port 7005 confirm.
    QTest::newRow("tcp in a udp line's comment") << "tcp" << 7000 << is("echoed");
    QTest::newRow("... is not a udp entry") << "udp" << 7000 << none;
    QTest::newRow("TCP in upper case does not count") << "udp" << 7001 << is("shouted");
    QTest::newRow("upper-case line not in tcp") << "tcp" << 7001 << none;
    QTest::newRow("later line wins") << "tcp" << 7002 << is("second");
    QTest::newRow("leading blank: empty name") << "udp" << 7003 << is("");
    // A word that isn't a number is read as port 0, and the entry is still made.
    QTest::newRow("leading blank, first word not a number") << "udp" << 0 << is("");
    QTest::newRow("tcp and udp: tcp only") << "tcp" << 7005 << is("both");
    QTest::newRow("tcp and udp: not udp") << "udp" << 7005 << none;
    QTest::newRow("neither transport") << "tcp" << 7006 << none;
    QTest::newRow("comment line") << "tcp" << 9999 << none;
    // Reading stops after 255 characters and goes on with the rest as a new line, so one long line
    // can make two entries.
    QTest::newRow("long line, first 255 characters") << "udp" << 7010 << is("longname");
    QTest::newRow("long line, the rest as a line of its own") << "tcp" << 7011 << is("tail");
}

void TestSnifferNameTables::serviceLines() {
    QFETCH(QString, table);
    QFETCH(int, port);
    QFETCH(std::optional<QString>, name);
    const auto tables = QVL_SnifferNameTables::fromFiles(servicesFixture, protocolsFixture);
    const QHash<int, QString> &services = table == u"tcp"_qs ? tables->tcpServices : tables->udpServices;
    // contains() is asked first because value() gives an empty string for a missing port, the same
    // as for an entry with an empty name.
    QCOMPARE(services.contains(port) ? std::optional<QString>(services.value(port)) : std::nullopt, name);
}

void TestSnifferNameTables::protocolLines_data() {
    QTest::addColumn<int>("number");
    QTest::addColumn<std::optional<QString>>("name");
    QTest::newRow("udp") << 17 << std::optional<QString>(u"udp"_qs);
    QTest::newRow("ip") << 0 << std::optional<QString>(u"ip"_qs);
    QTest::newRow("later line wins") << 250 << std::optional<QString>(u"newer"_qs);
    QTest::newRow("unlisted") << 47 << std::optional<QString>();
}

void TestSnifferNameTables::protocolLines() {
    QFETCH(int, number);
    QFETCH(std::optional<QString>, name);
    const auto tables = QVL_SnifferNameTables::fromFiles(servicesFixture, protocolsFixture);
    QCOMPARE(tables->protocols.contains(number) ? std::optional<QString>(tables->protocols.value(number))
                                                : std::nullopt,
             name);
    // The size shows that no unexpected line became an entry; a number listed twice, such as 250,
    // counts once.
    QCOMPARE(tables->protocols.size(), 5);
}

void TestSnifferNameTables::missingFiles() {
    const auto tables =
        QVL_SnifferNameTables::fromFiles(TALVENNA_TEST_DATA_DIR "/no-such-file", protocolsFixture);
    // One missing file leaves its own tables empty and does not keep the other file from being
    // read.
    QVERIFY(tables->tcpServices.isEmpty());
    QVERIFY(tables->udpServices.isEmpty());
    QCOMPARE(tables->protocols.value(17), QStringLiteral("udp"));

    // A packet still decodes: port texts without names, protocol "Unknown".
    QVL_SnifferPacket::loadNameTablesForTesting(TALVENNA_TEST_DATA_DIR "/no-such-file", protocolsFixture);
    auto packet = sipPacket();
    QVERIFY(packet);
    QCOMPARE(packet->destination(), QStringLiteral("192.168.1.1:5060"));
    // protocol() takes its name from the service tables, so it is lost with them, while the IP
    // protocol line still finds "udp" in the protocols file.
    QCOMPARE(packet->protocol(), QStringLiteral("Unknown"));
    QCOMPARE(protocolLine(*packet), QStringLiteral("UDP (0x11)"));
}

// The capture controller drops the tables while its capture thread may still be decoding the
// last records. Under the address sanitizer a look-up into freed tables would fail this test.
void TestSnifferNameTables::cleanupDuringDecoding() {
    QVL_SnifferPacket::loadNameTablesForTesting(servicesFixture, protocolsFixture);
    // Atomic because the capture thread writes these while the main thread reads them.
    std::atomic<int> decoded{0};
    std::atomic<bool> sawName{false};
    std::atomic<bool> sawNoName{false};
    std::thread capture([&] {
        // Decodes until it has seen the tables go, plus a few more records after that.
        for (int after = 0; after < 50; after += sawNoName.load() ? 1 : 0) {
            auto packet = sipPacket();
            const QString destination = packet->destination();
            // The look-up must give either the full name or none; any other text sets neither
            // flag.
            if (destination.endsWith(u" (sip)"_qs))
                sawName = true;
            else if (destination == u"192.168.1.1:5060"_qs)
                sawNoName = true;
            (void)packet->protocol();
            (void)protocolLine(*packet);
            decoded.fetch_add(1);
        }
    });
    // Waits for 200 decoded records so that names have been seen, and the thread is still at work,
    // when cleanup() is called.
    while (decoded.load() < 200)
        std::this_thread::yield();
    QVL_SnifferPacket::cleanup();
    // Must come before the end of the test, as the thread uses the local variables by reference.
    // The thread only finishes once it has met records without a name.
    capture.join();
    QVERIFY(sawName.load());
    QVERIFY(sawNoName.load());
}

void TestSnifferNameTables::afterCleanupNothingIsFound() {
    QVL_SnifferPacket::cleanup(); // a second cleanup does nothing more
    auto packet = sipPacket();
    QVERIFY(packet);
    QCOMPARE(packet->destination(), QStringLiteral("192.168.1.1:5060"));
    QCOMPARE(packet->protocol(), QStringLiteral("Unknown"));
    // Without a protocols table the name is shown as "(null)", while the number still comes from
    // the packet.
    QCOMPARE(protocolLine(*packet), QStringLiteral("(null) (0x11)"));
    // Port 80 had a name in the first test, so its absence here is due to cleanup().
    QVERIFY(!QVL_SnifferPacket::tcpServiceName(80));
    QVERIFY(!QVL_SnifferPacket::protocolName(6));
    // No reload behind cleanup's back.
    QVL_SnifferPacket::initialize();
    QVERIFY(!QVL_SnifferPacket::udpServiceName(5060));
}

QTEST_GUILESS_MAIN(TestSnifferNameTables)
#include "tst_sniffernametables.moc"
