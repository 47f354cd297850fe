// SIPp calls over IPv6 and over a VLAN, between two network namespaces made here, through the built
// program capturing on the called side's link: each call announced exactly once, in order.
//
// The VLAN is a pair of 802.1Q sub-interfaces where the kernel has them; where it has not (kernels
// built without 802.1Q), the test tagger (tests/common/vlan-tagger.cpp) tags and untags every frame
// on the veth itself. Either way the frames on the captured link carry the tag, which a tcpdump of
// the same link confirms.
#include "PcapFile.h"
#include "PrivateSessionBus.h"
#include "ProcessEnd.h"
#include "QVL_UserDefaults.h"
#include "TestCompanion.h"

#include "../decode/RecordFraming.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString monitorPath = QStringLiteral(TALVENNA_BINARY_DIR "/src/talvenna-sip-monitor");
const QString taggerPath = QStringLiteral(TALVENNA_BINARY_DIR "/tests/vlan-tagger");
const QString dataDir = QStringLiteral(TALVENNA_TEST_DATA_DIR);

using Call = TestCompanion::Call;

// True after a normal exit with status 0 within the timeout; a program that cannot be started,
// crashes or takes too long gives false. Its error output goes to the test's own, so a failed ip
// command explains itself there.
bool run(const QStringList &command, int timeout = 20000) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(command.first(), command.mid(1));
    return process.waitForFinished(timeout) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// Two namespaces joined by a veth pair, with IPv4 and IPv6 addresses, on VLAN 77 when asked;
// all of it removed with the object.
class Link final {
public:
    // Builds in the order the steps need: namespaces, veth pair, links up, tag, addresses. Each &&
    // chain stops at the first failure and leaves ok false. An early return still leaves a
    // constructed object, so the destructor runs and removes whatever had been made by then.
    explicit Link(bool tagged) {
        const QString tag = QString::number(::getpid());
        a = QStringLiteral("talvenna-i13-%1-a").arg(tag);
        b = QStringLiteral("talvenna-i13-%1-b").arg(tag);
        // Linux allows 15 characters in an interface name. A process id of 4194304 gives
        // "vi134194304a", 12 characters, which right(15) leaves whole; cutting from the front
        // would still keep the a or b that tells the ends apart.
        vethA = QStringLiteral("vi13%1a").arg(tag).right(15);
        vethB = QStringLiteral("vi13%1b").arg(tag).right(15);
        ok = run({"ip", "netns", "add", a}) && run({"ip", "netns", "add", b}) &&
             run({"ip", "link", "add", vethA, "netns", a, "type", "veth", "peer", "name", vethB, "netns",
                  b}) &&
             run({"ip", "-n", a, "link", "set", "lo", "up"}) &&
             run({"ip", "-n", b, "link", "set", "lo", "up"}) &&
             run({"ip", "-n", a, "link", "set", vethA, "up"}) &&
             run({"ip", "-n", b, "link", "set", vethB, "up"});
        if (!ok)
            return;
        // The interfaces that get the addresses: the sub-interfaces where the kernel tags, the
        // veth ends where there is no tag or the test tagger works on them.
        QString addressedA = vethA, addressedB = vethB;
        if (tagged) {
            const QString subA = QStringLiteral("vi13a.77"), subB = QStringLiteral("vi13b.77");
            if (run({"ip", "-n", a, "link", "add", "link", vethA, "name", subA, "type", "vlan", "id",
                     "77"}) &&
                run({"ip", "-n", b, "link", "add", "link", vethB, "name", subB, "type", "vlan", "id",
                     "77"}) &&
                run({"ip", "-n", a, "link", "set", subA, "up"}) &&
                run({"ip", "-n", b, "link", "set", subB, "up"})) {
                addressedA = subA;
                addressedB = subB;
                vlanBy = QStringLiteral("802.1Q sub-interfaces");
            } else if (startTagger(a, vethA) && startTagger(b, vethB)) {
                vlanBy = QStringLiteral("the test tagger");
            } else {
                ok = false;
                return;
            }
        }
        // nodad skips duplicate address detection, during which an IPv6 address is tentative and
        // programs cannot bind to it yet. The same addresses are written out again in
        // callsAnnouncedOnce(), so both places have to change together.
        ok = run({"ip", "-n", a, "addr", "add", "fd77::1/64", "dev", addressedA, "nodad"}) &&
             run({"ip", "-n", b, "addr", "add", "fd77::2/64", "dev", addressedB, "nodad"}) &&
             run({"ip", "-n", a, "addr", "add", "10.231.13.1/24", "dev", addressedA}) &&
             run({"ip", "-n", b, "addr", "add", "10.231.13.2/24", "dev", addressedB});
    }
    // The taggers end first because a namespace lives on while a process runs in it. Deleting the
    // namespaces takes the veth pair with them. The results are ignored: after a failed
    // constructor one or both may not exist.
    ~Link() {
        for (const auto &tagger : taggers) {
            tagger->terminate();
            tagger->waitForFinished(5000);
        }
        run({"ip", "netns", "del", a});
        run({"ip", "netns", "del", b});
    }
    Q_DISABLE_COPY_MOVE(Link)

    [[nodiscard]] QStringList in(const QString &ns, const QStringList &command) const {
        return QStringList{"netns", "exec", ns} + command;
    }

    QString a, b, vethA, vethB;
    QString vlanBy;
    bool ok = false;

private:
    // Returns true once the tagger has written its "ready" line, so the addresses are set and the
    // calls sent with tagging in place. A tagger that fails is ended with its QProcess here; one
    // that is ready goes into taggers and runs until the destructor.
    bool startTagger(const QString &ns, const QString &interface) {
        auto tagger = std::make_unique<QProcess>();
        tagger->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        tagger->start(QStringLiteral("ip"), {"netns", "exec", ns, taggerPath, interface, "77"});
        if (!tagger->waitForReadyRead(5000) || !tagger->readLine().startsWith("ready"))
            return false;
        taggers.push_back(std::move(tagger));
        return true;
    }
    std::vector<std::unique_ptr<QProcess>> taggers;
};

// The ether types of the frames in a classic pcap file that hold "SIP/2.0".
QList<quint16> sipEtherTypes(const QString &path) {
    QList<quint16> types;
    // A file that cannot be read gives an empty list, which the caller's check on the number of
    // frames turns into a failure.
    if (const auto frames = RecordFraming::readPcap(path)) {
        for (const RecordFraming::PcapFrame &frame : *frames) {
            // An Ethernet header is 14 bytes, with the type in bytes 12 and 13, high byte first:
            // 0x86 and 0xDD give 0x86DD. The casts to quint8 keep a negative char from spreading
            // its sign over the high byte. For a tagged frame the result is the tag's own 0x8100,
            // since the inner type stands four bytes later.
            if (frame.bytes.size() >= 14 && frame.bytes.contains("SIP/2.0"))
                types.append(quint16((quint8(frame.bytes[12]) << 8) | quint8(frame.bytes[13])));
        }
    }
    return types;
}

} // namespace

class tst_TaggedCalls final : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<PrivateSessionBus> m_bus;
    std::unique_ptr<TestCompanion> m_companion;

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        QVERIFY2(QFile::exists(monitorPath), qPrintable(monitorPath));
        qputenv("XDG_CONFIG_HOME", m_dir.filePath(QStringLiteral("config")).toUtf8());
        // The monitors inherit this environment, so the headless ones have to manage without a
        // display.
        qunsetenv("DISPLAY");
        qunsetenv("QT_QPA_PLATFORM");
        qunsetenv("WAYLAND_DISPLAY");
        m_bus = std::make_unique<PrivateSessionBus>();
        QVERIFY2(m_bus->isRunning(), qPrintable(m_bus->error()));
        m_companion = std::make_unique<TestCompanion>(m_bus->address());
        QVERIFY(m_companion->isRegistered());
    }

    // A saved capture with frames that hold SIP but that this program cannot read (an MPLS frame,
    // an IPv6 packet of an experimental protocol): with "Log every SIP packet" on, each is logged
    // once with its reason, and the end of the reading counts them; the INVITE beside them is
    // announced as usual.
    void unreadFramesAreSaid() {
        using namespace RecordFraming;
        // %1 is filled in per frame, so the three INVITEs have different Call-IDs and cannot be
        // taken for repeats of one call.
        const QByteArray invite = "INVITE sip:100@10.0.0.1 SIP/2.0\r\nFrom: \"Ada\" <sip:4930111@h>;tag=a\r\n"
                                  "To: <sip:100@10.0.0.1>\r\nCall-ID: unread-%1@h\r\nCSeq: 1 INVITE\r\n\r\n";
        IPv6 experimental;
        experimental.nextHeader = 253;
        IPv4 ip;
        ip.protocol = 17;
        const QList<QByteArray> frames = {
            ethernet(0x8847, QByteArray::fromHex("0001e140") + QByteArray(invite).replace("%1", "mpls")),
            ethernet(0x86DD, ipv6(experimental, QByteArray(invite).replace("%1", "v6"))),
            ethernet(0x0800, ipv4(ip, udp(5060, 5060, QByteArray(invite).replace("%1", "ok")))),
        };
        const QByteArray file = pcapFile(1, frames);
        QFile capture(m_dir.filePath(QStringLiteral("unread.pcap")));
        QVERIFY(capture.open(QIODevice::WriteOnly | QIODevice::Truncate));
        capture.write(file);
        capture.close();

        for (const bool logging : {true, false}) {
            m_companion->clear();
            QVL_UserDefaults::writeBoolDefault(logging, QStringLiteral("shouldLog"));
            // Written out before the monitor starts, as that is another process and reads the
            // settings for itself.
            QVL_UserDefaults::synchronizeDefaults();
            QProcess monitor;
            monitor.start(monitorPath, {"--headless", "--read", capture.fileName()});
            QVERIFY(monitor.waitForFinished(60000));
            QCOMPARE(monitor.exitCode(), 0);
            const QString log = QString::fromUtf8(monitor.readAllStandardOutput());
            // With logging on, two frames are reported, one for each of the two reasons checked
            // below. With it off none is, while the count at the end and the announcement stay the
            // same.
            QCOMPARE(log.count(QStringLiteral("Not read: a frame holding \"SIP/2\"")), logging ? 2 : 0);
            QCOMPARE(
                log.count(QStringLiteral("(a link layer or network protocol this program does not read)")),
                logging ? 1 : 0);
            QCOMPARE(log.count(QStringLiteral(
                         "(an IP protocol or IPv6 extension header this program does not read)")),
                     logging ? 1 : 0);
            // The headless monitor says at the end what it could not read.
            const QString said = QString::fromUtf8(monitor.readAllStandardError());
            QVERIFY2(said.contains(QStringLiteral("2 frames held \"SIP/2\" but could not be read")),
                     qPrintable(said));
            // The announcement comes over the bus and may arrive after the monitor has ended, so
            // it is awaited.
            QTRY_COMPARE(m_companion->calls().size(), 1);
            QCOMPARE(m_companion->calls().front().number, QStringLiteral("4930111"));
        }
    }

    void callsAnnouncedOnce_data() {
        QTest::addColumn<bool>("tagged");
        QTest::addColumn<bool>("ipv6");
        QTest::newRow("IPv6") << false << true;
        QTest::newRow("IPv6 on VLAN 77") << true << true;
        QTest::newRow("IPv4 on VLAN 77") << true << false;
    }

    // Capture has to be running before the first counted call. So tcpdump and the monitor start
    // first, probes go out until one is announced, and the companion is then cleared. Five SIPp
    // calls and one fragmented INVITE follow. The monitor is ended before its log is read, and
    // tcpdump before its file is.
    void callsAnnouncedOnce() {
        QFETCH(bool, tagged);
        QFETCH(bool, ipv6);
        if (::geteuid() != 0)
            QSKIP("creating network namespaces needs root");
        for (const char *tool : {"sipp", "ip", "tcpdump"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QString::fromLatin1(tool))));
        }
        // Declared before the processes, so they are ended before the namespaces are removed.
        Link link(tagged);
        if (!link.ok)
            QSKIP(tagged ? "network namespaces with a VLAN (802.1Q sub-interfaces, or the test tagger's "
                           "eBPF) cannot be made here"
                         : "network namespaces cannot be created here");
        if (tagged)
            qInfo("VLAN 77 made by %s", qPrintable(link.vlanBy));
        const QString addressA = ipv6 ? QStringLiteral("fd77::1") : QStringLiteral("10.231.13.1");
        const QString addressB = ipv6 ? QStringLiteral("fd77::2") : QStringLiteral("10.231.13.2");
        // An IPv6 address takes brackets in a SIP URI and before a port, as in [fd77::1]:5060; -i
        // and /dev/udp get addressA without them.
        const QString uri = ipv6 ? QStringLiteral("[%1]").arg(addressA) : addressA;

        m_companion->clear();
        QVL_UserDefaults::writeBoolDefault(true, QStringLiteral("shouldLog"));
        QVL_UserDefaults::writeBoolDefault(false, QStringLiteral("showNotification"));
        QVL_UserDefaults::writeDefault(QStringLiteral("Test Desk"), QStringLiteral("deviceName"));
        QVL_UserDefaults::synchronizeDefaults();

        constexpr int calls = 5;
        QStringList numbers;
        QFile injection(m_dir.filePath(QStringLiteral("calls.csv")));
        QVERIFY(injection.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Tells SIPp to take the lines in order, one for each call, which makes the order of the
        // callers predictable.
        injection.write("SEQUENTIAL\n");
        for (int n = 0; n < calls; ++n) {
            // Pads to three digits: the callers are 49301013000 to 49301013004.
            numbers.append(QStringLiteral("49301013%1").arg(n, 3, 10, QLatin1Char('0')));
            injection.write(QStringLiteral("%1;Caller %2\n").arg(numbers.last()).arg(n).toUtf8());
        }
        injection.close();

        const QString dump = m_dir.filePath(QStringLiteral("link.pcap"));
        // The directory is shared by all rows; a file left from the row before could otherwise be
        // read as this one's.
        QFile::remove(dump);
        QProcess tcpdump;
        tcpdump.setProcessChannelMode(QProcess::MergedChannels);
        // -s 0 keeps whole frames, so the SIP text can be found in them, and -U writes each one
        // out as it comes.
        tcpdump.start(QStringLiteral("ip"),
                      link.in(link.a, {"tcpdump", "-i", link.vethA, "-U", "-s", "0", "-w", dump}));
        QVERIFY(tcpdump.waitForStarted());

        QProcess monitor;
        monitor.start(QStringLiteral("ip"),
                      link.in(link.a, {monitorPath, "--headless", "--interface", link.vethA}));
        QVERIFY(monitor.waitForStarted());
        // A failed QVERIFY returns from the function at once; the guard ends both processes on
        // that way out too, and passes over one that has already ended.
        const auto stop = qScopeGuard([&] {
            for (QProcess *process : {&monitor, &tcpdump}) {
                if (process->state() != QProcess::NotRunning) {
                    process->terminate();
                    if (!process->waitForFinished(10000))
                        process->kill();
                }
            }
        });

        // Probe INVITEs from B until one is announced: then the helper captures.
        bool ready = false;
        // waitForStarted() says nothing about capturing; an announced probe does. Each attempt has
        // its own Call-ID, so a later probe is not a repeat of one that went unseen. Nothing needs
        // to listen on port 5099, as the frame crosses the captured link either way.
        for (int attempt = 0; attempt < 100 && !ready; ++attempt) {
            const QString probe =
                QStringLiteral("INVITE sip:100@%1 SIP/2.0\r\nFrom: <sip:999000@b>;tag=p\r\n"
                               "To: <sip:100@%1>\r\nCall-ID: probe-%2\r\nCSeq: 1 INVITE\r\n\r\n")
                    .arg(uri)
                    .arg(attempt);
            QProcess send;
            // bash sends what is written to /dev/udp/address/port as UDP, and cat passes its input
            // on in one write, which makes one datagram. Closing the write channel below gives cat
            // its end of input.
            send.start(
                QStringLiteral("ip"),
                link.in(link.b, {"bash", "-c", QStringLiteral("cat > /dev/udp/%1/5099").arg(addressA)}));
            send.write(probe.toUtf8());
            send.closeWriteChannel();
            send.waitForFinished(5000);
            QTest::qWait(100);
            ready = !m_companion->calls().isEmpty();
        }
        QVERIFY2(ready, monitor.readAllStandardError().constData());
        m_companion->clear();

        QProcess uas;
        uas.setProcessChannelMode(QProcess::MergedChannels);
        uas.start(QStringLiteral("ip"),
                  link.in(link.a, {"sipp", "-sn", "uas", "-i", addressA, "-p", "5060", "-m",
                                   QString::number(calls), "-nostdin", "-timeout", "60s"}));
        QVERIFY(uas.waitForStarted());
        // Started does not yet mean listening; this gives SIPp time to open port 5060.
        QTest::qWait(500);
        QProcess uac;
        uac.setProcessChannelMode(QProcess::MergedChannels);
        // -m ends SIPp after five calls, -r 10 starts ten a second, and -timeout_error turns
        // reaching the 50 seconds into a failure, which the exit code below shows. Port 5062 turns
        // up again in the logged packet texts.
        uac.start(QStringLiteral("ip"), link.in(link.b, {"sipp",
                                                         "-sf",
                                                         dataDir + QStringLiteral("/uac-numbers.xml"),
                                                         "-inf",
                                                         injection.fileName(),
                                                         "-i",
                                                         addressB,
                                                         "-p",
                                                         "5062",
                                                         "-s",
                                                         "100",
                                                         "-m",
                                                         QString::number(calls),
                                                         "-r",
                                                         "10",
                                                         "-nostdin",
                                                         "-timeout",
                                                         "50s",
                                                         "-timeout_error",
                                                         uri + QStringLiteral(":5060")}));
        QVERIFY(uac.waitForFinished(60000));
        QVERIFY2(uac.exitCode() == 0, uac.readAll().constData());
        uas.waitForFinished(10000);

        QTRY_COMPARE_WITH_TIMEOUT(m_companion->calls().size(), calls, 20000);

        // An INVITE too long for the link leaves in fragments; its From and Call-ID lines stand
        // after the first one. Put together again, it is announced like any other.
        QString longInvite =
            QStringLiteral("INVITE sip:100@%1 SIP/2.0\r\nVia: SIP/2.0/UDP b;branch=z9hG4bK-long\r\n"
                           "Max-Forwards: 70\r\nTo: <sip:100@%1>\r\nSubject: ")
                .arg(uri);
        // A veth usually carries packets of up to 1500 bytes. The text before the filler takes
        // some 130 bytes, so the From line starts beyond byte 2500, in the second fragment.
        longInvite += QString(2400, QLatin1Char('s'));
        longInvite +=
            QStringLiteral("\r\nFrom: \"Long Body\" <sip:4930101399@b>;tag=l\r\nCall-ID: long-1@b\r\n"
                           "CSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n");
        QProcess send;
        send.start(QStringLiteral("ip"),
                   link.in(link.b, {"bash", "-c", QStringLiteral("cat > /dev/udp/%1/5099").arg(addressA)}));
        send.write(longInvite.toUtf8());
        send.closeWriteChannel();
        QVERIFY(send.waitForFinished(5000));
        numbers.append(QStringLiteral("4930101399"));
        QTRY_COMPARE_WITH_TIMEOUT(m_companion->calls().size(), calls + 1, 20000);
        QTest::qWait(300); // nothing more arrives
        QStringList announced;
        for (const Call &call : m_companion->calls())
            announced.append(call.number);
        // Compares order as well as content, so a repeated, missing or swapped call fails here.
        // The number of the long INVITE comes last.
        QCOMPARE(announced, numbers);

        monitor.terminate();
        QVERIFY(monitor.waitForFinished(10000));
        QVERIFY2(endedCleanly(monitor), processEnd(monitor).constData());
        const QString log = QString::fromUtf8(monitor.readAllStandardOutput());
        for (int n = 0; n < calls; ++n)
            QCOMPARE(log.count(QStringLiteral("Detected incoming SIP call from \"%1\" (\"Caller %2\").")
                                   .arg(numbers[n])
                                   .arg(n)),
                     1);
        // The logged packet texts name the transport and the caller's address as this program writes them.
        const QString textStart = ipv6 ? QStringLiteral("UDP/IPv6 packet ([%1]:5062").arg(addressB)
                                       : QStringLiteral("UDP/IP packet (%1:5062").arg(addressB);
        QVERIFY2(log.contains(textStart), qPrintable(log.left(2000)));
        QVERIFY(!log.contains(QStringLiteral("Not read:")));

        tcpdump.terminate();
        QVERIFY(tcpdump.waitForFinished(10000));
        const QList<quint16> types = sipEtherTypes(dump);
        // Five calls ask for at least 25 frames, so that the comparison below cannot pass on an
        // empty file.
        QVERIFY(types.size() >= calls * 5);
        // The first piece of the long INVITE holds "SIP/2.0" too.
        const quint16 expected = tagged ? 0x8100 : (ipv6 ? 0x86DD : 0x0800);
        QCOMPARE(types.count(expected), types.size());
    }
};

QTEST_GUILESS_MAIN(tst_TaggedCalls)
#include "tst_taggedcalls.moc"
