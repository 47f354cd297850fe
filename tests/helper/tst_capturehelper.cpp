// The capture helper: its record framing (CRC, padding, link-type conversion) as a pure function, and the
// built program: capture files, its command line, the preparation run and, as root, a live capture in
// network namespaces of the test's own.
#include "../../helper/capturerecord.h"
#include "../../helper/capturestatistics.h"
#include "PcapFile.h"
#include "RootOnlyFolder.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <memory>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using capture_record::LinkType;

namespace {

// The macro has to expand to a string literal, because the path is joined to it at compile time.
// The tests run the program from the build tree, not an installed copy.
const QString kHelper = QStringLiteral(TALVENNA_BINARY_DIR "/src/qvlnetworkmonitor");
const QString kData = QStringLiteral(TALVENNA_TEST_DATA_DIR);

// The span borrows the array's storage and copies nothing, so the array must outlive its use. A
// temporary works within one full expression, as with frame.left() in fcsValid, but not when the
// span is kept.
std::span<const std::uint8_t> bytesOf(const QByteArray &a) {
    return {reinterpret_cast<const std::uint8_t *>(a.constData()), std::size_t(a.size())};
}

// Recomputes the CRC over everything but the last four bytes and compares it with those four read
// in little-endian order. A CRC of 0xF43402E0 therefore stands at the end of the frame as e0 02 34
// f4.
bool fcsValid(const QByteArray &frame) {
    // Without this check the pointer to the check sequence would lie before the start of the data.
    if (frame.size() < 4)
        return false;
    const std::uint32_t crc = capture_record::crc32(bytesOf(frame.left(frame.size() - 4)));
    const auto *fcs = reinterpret_cast<const std::uint8_t *>(frame.constData() + frame.size() - 4);
    return crc == (std::uint32_t(fcs[0]) | std::uint32_t(fcs[1]) << 8 | std::uint32_t(fcs[2]) << 16 |
                   std::uint32_t(fcs[3]) << 24);
}

// One frame record taken apart: the decoded header, and exactly capturedLength bytes of frame,
// without the zero bytes that pad the record.
struct Record {
    capture_record::Header header;
    QByteArray frame;
};

// Cuts a stream into records, checking every length against the bytes there are; whatever does not form
// a whole, well-formed record is reported in `error` (an incomplete tail only in `rest`).
struct Parsed {
    QList<Record> records;
    // The helper's statistics records, apart from the frames; `afterLastFrame` counts those that
    // follow the last frame record.
    QList<capture_statistics::Counts> statistics;
    // Set back to 0 by a frame and raised by a statistics record, so 1 at the end of a stream
    // means that exactly one statistics record closes it.
    qsizetype afterLastFrame = 0;
    // Bytes after the last whole record. Empty means the stream ended on a record boundary, or
    // that parsing stopped early with `error` set.
    QByteArray rest;
    QString error;
};

// Walks the stream record by record, `p` standing at the start of the current one. A header of 18
// bytes with 64 captured bytes makes 82, rounded up to 84, so two padding bytes are checked and
// the next record starts 84 bytes further on. On damage it returns what was read before, with
// `error` set.
Parsed parseStream(const QByteArray &stream) {
    Parsed parsed;
    qsizetype p = 0;
    // `p` moves on only after the bytes of a whole record were found to be there, so the
    // difference cannot become negative. The cast keeps the comparison signed.
    while (stream.size() - p >= qsizetype(capture_record::kHeaderLength)) {
        const auto *start = reinterpret_cast<const std::uint8_t *>(stream.constData() + p);
        const capture_record::Header h =
            capture_record::readHeader(std::span<const std::uint8_t, capture_record::kHeaderLength>(
                start, capture_record::kHeaderLength));
        // Checked first because the positions of the frame and the padding below are worked out
        // from this length.
        if (h.headerLength != capture_record::kHeaderLength) {
            parsed.error = QStringLiteral("header length %1 at %2").arg(h.headerLength).arg(p);
            return parsed;
        }
        const std::uint64_t aligned = capture_record::alignedLength(h.headerLength, h.capturedLength);
        // The upper bound comes before the test for missing bytes: a damaged, huge length would
        // otherwise pass for an incomplete tail and never show up as an error.
        if (aligned > capture_record::kMaxRecordLength) {
            parsed.error = QStringLiteral("record of %1 bytes at %2").arg(aligned).arg(p);
            return parsed;
        }
        // Not an error: the live tests parse whatever has arrived so far, which may end in the
        // middle of a record. The remaining bytes go to `rest`.
        if (std::uint64_t(stream.size() - p) < aligned)
            break;
        const QByteArray padding = stream.mid(p + h.headerLength + h.capturedLength,
                                              qsizetype(aligned) - h.headerLength - h.capturedLength);
        // The count of zero bytes must equal the number of padding bytes. A record that needs no
        // padding gives 0 == 0 and passes.
        if (padding.count('\0') != padding.size()) {
            parsed.error = QStringLiteral("padding not zero at %1").arg(p);
            return parsed;
        }
        // Statistics records travel in the same framing as frames, so the framing checks above
        // hold for both and the sorting happens here. The whole aligned record is passed, header
        // and padding included.
        if (const auto counts = capture_statistics::read(std::span(start, std::size_t(aligned)))) {
            parsed.statistics.append(*counts);
            ++parsed.afterLastFrame;
        } else {
            parsed.records.append({h, stream.mid(p + h.headerLength, h.capturedLength)});
            parsed.afterLastFrame = 0;
        }
        p += qsizetype(aligned);
    }
    parsed.rest = stream.mid(p);
    return parsed;
}

// The UDP payload of an Ethernet/IPv4/UDP frame, or nothing.
std::optional<QByteArray> udpPayload(const QByteArray &frame, quint16 port) {
    // The smallest frame that can match is 42 bytes: 14 of Ethernet, 20 of IPv4 and 8 of UDP.
    // Bytes 12 and 13 must hold the IPv4 EtherType 0x0800. The size test stands first so that the
    // reads after it stay inside the frame.
    if (frame.size() < 14 + 20 + 8 || quint8(frame[12]) != 0x08 || quint8(frame[13]) != 0x00)
        return std::nullopt;
    // The low four bits count words of four bytes: 0x45 gives 5 * 4 = 20 bytes of header.
    const qsizetype ihl = (quint8(frame[14]) & 0x0F) * 4;
    // The payload's end is taken from the IP total length, not from the frame size, since a short
    // frame carries padding and a check sequence behind it. For the payload "x" the total is 29,
    // which gives 29 - 20 - 8 = 1 byte, although the frame has 64.
    const qsizetype total = quint8(frame[16]) << 8 | quint8(frame[17]);
    // Protocol 17 is UDP. The length tests make sure that the UDP header and the payload lie
    // inside the frame before they are read below.
    if (quint8(frame[14 + 9]) != 17 || ihl < 20 || total < ihl + 8 || 14 + total > frame.size())
        return std::nullopt;
    const qsizetype udp = 14 + ihl;
    // Bytes 2 and 3 of the UDP header are the destination port, so a datagram sent from that port
    // to another one does not match.
    if ((quint8(frame[udp + 2]) << 8 | quint8(frame[udp + 3])) != port)
        return std::nullopt;
    return frame.mid(udp + 8, total - ihl - 8);
}

// The initial values describe a run that did not end properly. A test that expects a normal exit
// therefore fails by itself when runHelper gives up.
struct Result {
    int exitCode = -1;
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    QByteArray out;
    QByteArray err;
};

// Runs a program to its end and collects both output channels. QProcess goes on reading them while
// waitForFinished waits, so a program with much output does not block on a full pipe. Every test
// that needs no open pipe goes through here.
Result runHelper(const QStringList &arguments, const QString &program = kHelper,
                 const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment()) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    Result r;
    // False after 30 seconds, and also when the program could not be started. Both return the
    // untouched Result.
    if (!process.waitForFinished(30000)) {
        process.kill();
        // Waits for the killed process to be gone, since QProcess warns when it is destroyed while
        // its process still runs.
        process.waitForFinished();
        return r;
    }
    r.exitCode = process.exitCode();
    r.exitStatus = process.exitStatus();
    r.out = process.readAllStandardOutput();
    r.err = process.readAllStandardError();
    return r;
}

// A little-endian pcapng file: one interface per entry of `linkTypes`, and one enhanced packet block
// per frame on the interface `frames[i].first`, time stamps in nanoseconds a second apart.
QByteArray pcapngFile(const QList<quint16> &linkTypes, const QList<QPair<quint32, QByteArray>> &frames) {
    QByteArray file;
    // Writes as many bytes as the argument's type has, in the byte order of the machine. The casts
    // to quint32 at the calls therefore set the size of the fields, and the file is little-endian
    // on a little-endian host.
    const auto put = [&file](auto value) {
        file.append(reinterpret_cast<const char *>(&value), sizeof value);
    };
    // Wraps a body as a pcapng block: type, total length, body padded to four bytes, and the total
    // length again. The 12 added to the body is the type and the two lengths.
    const auto block = [&](quint32 type, const QByteArray &body) {
        // The outer modulo turns a padding of 4 into 0: a body of 54 bytes gets (4 - 2) % 4 = 2
        // bytes, one of 56 gets (4 - 0) % 4 = 0.
        const QByteArray padded = body + QByteArray((4 - body.size() % 4) % 4, '\0');
        put(type);
        put(quint32(12 + padded.size()));
        file.append(padded);
        put(quint32(12 + padded.size()));
    };
    QByteArray section;
    // The section header's body: the byte-order magic as a little-endian writer stores it, version
    // 1.0, and a section length of all ones, which means that the length is not given.
    section.append("\x4D\x3C\x2B\x1A", 4);
    section.append("\x01\x00\x00\x00", 4);
    section.append(QByteArray(8, '\xFF'));
    block(0x0A0D0D0A, section);
    for (const quint16 linkType : linkTypes) {
        QByteArray body;
        body.append(reinterpret_cast<const char *>(&linkType), 2);
        body.append(QByteArray(2, '\0'));
        body.append("\x00\x00\x04\x00", 4);                 // snap length 262144
        body.append("\x09\x00\x01\x00\x09\x00\x00\x00", 8); // if_tsresol: 10^-9
        body.append(QByteArray(4, '\0'));                   // end of options
        // Block type 1 describes an interface. Interfaces have no number of their own in the file:
        // their order gives it, so the first entry of linkTypes is interface 0.
        block(1, body);
    }
    // The 123 nanoseconds at the end do not fit the microseconds of the helper's records. The test
    // that reads this file expects 250000 microseconds, the rest being cut off.
    quint64 stamp = 1700000000ull * 1000000000ull + 250000123ull;
    for (const auto &[interface, frame] : frames) {
        QByteArray body;
        // An enhanced packet block holds the time stamp as two 32-bit halves with the high half
        // first, in a little-endian file too. Captured and original length are equal, so the
        // frames count as complete.
        const quint32 values[] = {interface, quint32(stamp >> 32), quint32(stamp), quint32(frame.size()),
                                  quint32(frame.size())};
        body.append(reinterpret_cast<const char *>(values), sizeof values);
        body.append(frame);
        block(6, body);
        // The step of a whole second lets a test tell by the time stamp which frame of the file a
        // record came from, even after others were skipped.
        stamp += 1000000000ull;
    }
    return file;
}

// Gives an IPv4 packet without any link header, sent from port 50000 to port 5099. The callers put
// in front of it the link header they need.
QByteArray ipv4Udp(const QByteArray &payload) {
    // fromHex passes over the spaces. Both length fields are filled in below; the two checksums
    // stay zero.
    QByteArray ip = QByteArray::fromHex("4500 0000 0001 0000 4011 0000 0a000001 0a000002 "
                                        "c350 13eb 0000 0000");
    const int total = 28 + int(payload.size());
    // Bytes 2 and 3 are the IP total length, bytes 24 and 25 the UDP length, both high byte first.
    // For 200 bytes of payload they become 228 (00 e4) and 208 (00 d0).
    ip[2] = char(total >> 8);
    ip[3] = char(total);
    ip[24] = char((8 + payload.size()) >> 8);
    ip[25] = char(8 + payload.size());
    return ip + payload;
}

// A short write counts as a failure. The file is flushed and closed when `f` goes out of scope, so
// its content is there before the caller starts the helper on it.
bool writeFile(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Looks up one line of the kernel's status file for a process and gives its value without the tab
// in front. The result is empty when the process is gone or has no such line, which then fails a
// comparison with the expected value.
QString statusField(qint64 pid, const QString &name) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(name.toLatin1() + ':'))
            return QString::fromLatin1(line.mid(name.size() + 1)).trimmed();
    return {};
}

// Gives the standard output, or "<failed>" for a program that does not start, takes over 20
// seconds, crashes or exits with another code than 0. A marker is needed because a successful
// command often prints nothing: an empty string means success.
QString run(const QString &program, const QStringList &arguments) {
    QProcess p;
    p.start(program, arguments);
    if (!p.waitForFinished(20000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QStringLiteral("<failed>");
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

// A helper whose output is a pipe the test holds itself, so that the test can also close it.
class HelperRun final {
public:
    HelperRun() = default;
    Q_DISABLE_COPY_MOVE(HelperRun)
    ~HelperRun() {
        // A failed check leaves a test function early, so the helper may still be running here. It
        // is ended before its pipe is closed.
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished();
        }
        closeOutput();
    }

    bool start(const QString &program, const QStringList &arguments) {
        int fds[2];
        // O_CLOEXEC keeps both pipe ends from surviving the exec in the child. If the helper
        // inherited the read end, the pipe would still have a reader after closeOutput() and the
        // helper could not notice that the test had gone.
        if (pipe2(fds, O_CLOEXEC) != 0)
            return false;
        readFd_ = fds[0];
        const int writeFd = fds[1];
        // Keeps QProcess from making a pipe of its own for standard output. The modifier runs in
        // the child after QProcess has set up the channels and before the exec, so its dup2 has
        // the last word; the duplicate does not carry the close-on-exec flag.
        process_.setStandardOutputFile(QProcess::nullDevice());
        process_.setChildProcessModifier([writeFd] { dup2(writeFd, STDOUT_FILENO); });
        // The child has its copy of the write end once start() returns, and the test then closes
        // its own. Were that one left open, read() would never report the end of the output and
        // readFor() could not return false.
        process_.start(program, arguments);
        ::close(writeFd);
        return process_.waitForStarted();
    }

    // Reads what arrives within `ms` milliseconds; false once the output has ended.
    bool readFor(int ms) {
        // Collects the output in `received_` until the time is up. A true result says nothing
        // about whether anything came, just that the output is still open.
        QElapsedTimer timer;
        timer.start();
        char buffer[65536];
        while (timer.elapsed() < ms) {
            pollfd in{readFd_, POLLIN, 0};
            if (poll(&in, 1, int(ms - timer.elapsed())) <= 0)
                continue;
            const ssize_t n = ::read(readFd_, buffer, sizeof buffer);
            // A read of 0 bytes means that no process holds the write end any more. What came
            // before it has already been added to `received_`.
            if (n == 0)
                return false;
            if (n > 0)
                received_.append(buffer, n);
        }
        return true;
    }

    // May be called more than once: the descriptor is set to -1, so the destructor does not close
    // a number that may by then belong to another file.
    void closeOutput() {
        if (readFd_ >= 0)
            ::close(readFd_);
        readFd_ = -1;
    }

    [[nodiscard]] QProcess &process() { return process_; }
    // Everything read since the start, not just the latest piece. The tests parse it again from
    // the beginning after each readFor().
    [[nodiscard]] const QByteArray &received() const { return received_; }

private:
    QProcess process_;
    int readFd_ = -1;
    QByteArray received_;
};

// Two network namespaces joined by a veth pair; removed with the object.
class NamespacePair final {
public:
    // Sets up the two namespaces and stops at the first command that fails, leaving ok() false.
    // The tests check ok() and skip themselves, since not every machine allows this.
    NamespacePair() {
        // The process id keeps test runs that overlap apart. It also keeps the interface names
        // short: Linux allows 15 characters, and "tvh", a seven-digit id and a letter make 11.
        const QString id = QString::number(getpid());
        a_ = QStringLiteral("talvenna-h%1-a").arg(id);
        b_ = QStringLiteral("talvenna-h%1-b").arg(id);
        vethA_ = QStringLiteral("tvh%1a").arg(id);
        vethB_ = QStringLiteral("tvh%1b").arg(id);
        // The order matters: the namespaces must exist before the veth pair can be created with
        // one end in each, and an interface must exist before it gets an address and is brought
        // up.
        const QList<QStringList> steps = {
            {"netns", "add", a_},
            {"netns", "add", b_},
            {"link", "add", vethA_, "netns", a_, "type", "veth", "peer", "name", vethB_, "netns", b_},
            {"-n", a_, "addr", "add", "10.201.0.1/24", "dev", vethA_},
            {"-n", b_, "addr", "add", "10.201.0.2/24", "dev", vethB_},
            {"-n", a_, "link", "set", vethA_, "up"},
            {"-n", b_, "link", "set", vethB_, "up"},
        };
        for (const QStringList &step : steps)
            if (run(QStringLiteral("ip"), step) == QStringLiteral("<failed>"))
                return;
        ok_ = true;
    }
    Q_DISABLE_COPY_MOVE(NamespacePair)
    ~NamespacePair() {
        // Deleting a namespace takes its veth end along, and with it the peer. Deleting one that
        // was never made just fails, so this also cleans up after a constructor that stopped
        // halfway. The tests declare the HelperRun after this object, so the helper is ended
        // first.
        run(QStringLiteral("ip"), {"netns", "del", a_});
        run(QStringLiteral("ip"), {"netns", "del", b_});
    }

    [[nodiscard]] bool ok() const { return ok_; }
    [[nodiscard]] const QString &a() const { return a_; }
    [[nodiscard]] const QString &b() const { return b_; }
    [[nodiscard]] const QString &vethA() const { return vethA_; }
    [[nodiscard]] const QString &vethB() const { return vethB_; }

private:
    QString a_, b_, vethA_, vethB_;
    bool ok_ = false;
};

// What a preparation run may change about a file: owner, group, permission bits and file
// capabilities. Comparing two of these as a whole shows whether a run left the file as it was.
struct FileState {
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0;
    QString caps;
    bool operator==(const FileState &) const = default;
};

FileState fileState(const QString &path) {
    struct stat st {};
    FileState s;
    // lstat does not follow a symbolic link, so the state is that of the very path given. When the
    // file cannot be examined, the default values are returned.
    if (lstat(QFile::encodeName(path).constData(), &st) != 0)
        return s;
    s.uid = st.st_uid;
    s.gid = st.st_gid;
    // Drops the file type and keeps the permissions together with the set-user-id, set-group-id
    // and sticky bits.
    s.mode = st.st_mode & 07777;
    // Searched in the system folders by name because an ordinary user's PATH often lacks them.
    // Without getcap `caps` stays empty, and a comparison then covers owner and mode alone.
    if (!QStandardPaths::findExecutable(QStringLiteral("getcap"), {"/usr/sbin", "/sbin"}).isEmpty())
        s.caps =
            run(QStandardPaths::findExecutable(QStringLiteral("getcap"), {"/usr/sbin", "/sbin"}), {path});
    return s;
}

// A copy of the helper in a folder that every user may enter.
bool copyHelper(const QTemporaryDir &dir, QString *copy) {
    *copy = dir.filePath(QStringLiteral("qvlnetworkmonitor"));
    // QTemporaryDir makes its folder accessible to its owner alone. The folder is opened for
    // entering and reading because one test starts the copy as another user.
    return QFile::copy(kHelper, *copy) &&
           QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                 QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                                 QFile::ExeOther);
}

// Null when the system has no such user, so callers check it. The entry lies in storage of the C
// library that a later password lookup may overwrite.
const passwd *nobody() {
    return getpwnam("nobody");
}

} // namespace

// Lets LinkType be used as a column type in the test data and be fetched by QFETCH.
Q_DECLARE_METATYPE(LinkType)

class TestCaptureHelper final : public QObject {
    Q_OBJECT

public:
    TestCaptureHelper() = default;
    Q_DISABLE_COPY_MOVE(TestCaptureHelper)

private slots:
    // Runs before the other tests. If it fails, Qt Test runs none of them, so a helper that was
    // not built gives one clear message.
    void initTestCase() { QVERIFY2(QFileInfo(kHelper).isExecutable(), qPrintable(kHelper)); }

    void crc32_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<quint32>("crc");
        QTest::newRow("empty") << QByteArray() << 0x00000000u;
        QTest::newRow("check value") << QByteArray("123456789") << 0xCBF43926u;
        QTest::newRow("sentence") << QByteArray("The quick brown fox jumps over the lazy dog") << 0x414FA339u;
        // A padded 60-byte frame whose frame check sequence e0 02 34 f4 tshark reports as correct.
        QTest::newRow("frame") << QByteArray::fromHex("00000000000000000000000008004500001d15d7"
                                                      "40004011105d0a4d00010a4d0002811b13eb0009"
                                                      "de38780000000000000000000000000000000000")
                               << 0xF43402E0u;
    }

    void crc32() {
        QFETCH(QByteArray, bytes);
        QFETCH(quint32, crc);
        QCOMPARE(capture_record::crc32(bytesOf(bytes)), crc);
        // Computed in two pieces, the same value.
        const qsizetype half = bytes.size() / 2;
        // The second argument carries the result of the first half into the second, so a CRC can
        // be built up in pieces. The nine bytes of the check value are split into 4 and 5; for the
        // empty input both halves are empty.
        QCOMPARE(
            capture_record::crc32(bytesOf(bytes.mid(half)), capture_record::crc32(bytesOf(bytes.left(half)))),
            crc);
    }

    // The rows follow one rule. A frame captured whole is padded to 60 bytes and gets 4 bytes of
    // check sequence: 42 becomes 64, and 61 becomes 65. A cut frame keeps its bytes as they are,
    // without check sequence, and its wire length is the original plus 4: 200 becomes 204.
    void ethernetFraming_data() {
        QTest::addColumn<int>("captured");
        QTest::addColumn<int>("original");
        QTest::addColumn<int>("expectedCaptured");
        QTest::addColumn<int>("expectedWire");
        QTest::addColumn<bool>("hasFcs");
        QTest::newRow("empty") << 0 << 0 << 64 << 64 << true;
        QTest::newRow("ARP, 42 bytes") << 42 << 42 << 64 << 64 << true;
        QTest::newRow("59 bytes") << 59 << 59 << 64 << 64 << true;
        QTest::newRow("60 bytes, no padding") << 60 << 60 << 64 << 64 << true;
        QTest::newRow("61 bytes, record padded to 4") << 61 << 61 << 65 << 65 << true;
        QTest::newRow("full size") << 1514 << 1514 << 1518 << 1518 << true;
        QTest::newRow("cut by the capture: no FCS") << 100 << 200 << 100 << 204 << false;
        QTest::newRow("cut below the minimum") << 30 << 200 << 30 << 204 << false;
        // An original length smaller than what was captured cannot be right. The 80 captured bytes
        // then count as the whole frame, giving 84 for both lengths.
        QTest::newRow("damaged length below captured") << 80 << 10 << 84 << 84 << true;
        // The captured part ends at 65535 bytes, so the frame is treated as cut: no check
        // sequence, while the wire length still tells the full 70004.
        QTest::newRow("longer than a record carries") << 70000 << 70000 << 65535 << 70004 << false;
    }

    void ethernetFraming() {
        QFETCH(int, captured);
        QFETCH(int, original);
        QFETCH(int, expectedCaptured);
        QFETCH(int, expectedWire);
        QFETCH(bool, hasFcs);
        QByteArray frame(captured, Qt::Uninitialized);
        // The top bit is set in each byte, so no byte of the frame is zero and frame content
        // cannot be mistaken for padding. The factor 7 makes neighbouring bytes differ.
        for (int i = 0; i < captured; ++i)
            frame[i] = char(0x80 | (i * 7));
        // The buffer starts dirty: padding must be written, not assumed.
        std::vector<std::uint8_t> out(capture_record::kMaxRecordLength, 0xAA);
        const std::size_t length =
            capture_record::makeRecord(LinkType::ethernet, 1700000123, 999999, bytesOf(frame), original, out);
        // The returned length covers header, frame and record padding. For 61 bytes that is 18 +
        // 65 = 83, rounded up to 84.
        QCOMPARE(length, std::size_t(capture_record::alignedLength(18, expectedCaptured)));
        QCOMPARE(length % 4, 0u);
        const Parsed parsed =
            parseStream(QByteArray(reinterpret_cast<const char *>(out.data()), qsizetype(length)));
        QVERIFY2(parsed.error.isEmpty(), qPrintable(parsed.error));
        QCOMPARE(parsed.records.size(), 1);
        QVERIFY(parsed.rest.isEmpty());
        const Record &r = parsed.records.front();
        QCOMPARE(r.header.seconds, 1700000123);
        QCOMPARE(r.header.microseconds, 999999);
        QCOMPARE(r.header.capturedLength, quint32(expectedCaptured));
        QCOMPARE(r.header.wireLength, quint32(expectedWire));
        QCOMPARE(r.header.headerLength, quint16(18));
        // The captured bytes must come back unchanged as far as the record holds them. For a
        // padded frame `captured` is the smaller number, for the frame of 70000 bytes it is the
        // 65535 that fit.
        const int kept = std::min(captured, expectedCaptured);
        QCOMPARE(r.frame.left(kept), frame.left(kept));
        if (hasFcs) {
            QVERIFY(fcsValid(r.frame));
            // The padding lies between the captured bytes and the check sequence. For the 42-byte
            // frame these are 64 - 4 - 42 = 18 zero bytes; for 60 bytes and more there are none.
            const QByteArray padding = r.frame.mid(captured, expectedCaptured - 4 - captured);
            QCOMPARE(padding.count('\0'), padding.size());
        }
    }

    // Each row gives a captured frame as link header plus body, and the 14 bytes of Ethernet
    // header that must take the link header's place. MAC addresses the link type does not know are
    // expected as zeros.
    void linkConversion_data() {
        QTest::addColumn<LinkType>("type");
        QTest::addColumn<QByteArray>("linkHeader");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("ethernet"); // empty: the frame is left out
        const QByteArray ip4 = ipv4Udp("INVITE sip:201@10.0.0.2 SIP/2.0\r\n");
        const QByteArray ip6 = QByteArray::fromHex("6000000000083a40") + QByteArray(40, '\1');
        const QByteArray zeroMacs(12, '\0');
        const QByteArray ip4Type = zeroMacs + QByteArray::fromHex("0800");
        const QByteArray ip6Type = zeroMacs + QByteArray::fromHex("86dd");
        // Raw IP names no protocol, so the version in the packet's first four bits decides the
        // EtherType: 4 gives 0800, 6 gives 86dd. Another version, or no byte to look at, leaves
        // the frame out.
        QTest::newRow("raw IPv4") << LinkType::rawIp << QByteArray() << ip4 << ip4Type;
        QTest::newRow("raw IPv6") << LinkType::rawIp << QByteArray() << ip6 << ip6Type;
        QTest::newRow("raw, version 5")
            << LinkType::rawIp << QByteArray() << QByteArray::fromHex("5000") << QByteArray();
        QTest::newRow("raw, nothing captured")
            << LinkType::rawIp << QByteArray() << QByteArray() << QByteArray();
        QTest::newRow("IPv4 link type trusts the link") << LinkType::ipv4 << QByteArray() << ip6 << ip4Type;
        QTest::newRow("IPv6 link type") << LinkType::ipv6 << QByteArray() << ip6 << ip6Type;
        // The address family stands in the byte order of the machine that captured, so it must be
        // recognised either way round: 02000000 and 00000002 both mean IPv4. IPv6 has different
        // numbers on different systems.
        QTest::newRow("null, AF_INET little-endian")
            << LinkType::null << QByteArray::fromHex("02000000") << ip4 << ip4Type;
        QTest::newRow("loop, AF_INET big-endian")
            << LinkType::null << QByteArray::fromHex("00000002") << ip4 << ip4Type;
        QTest::newRow("null, AF_INET6 Darwin")
            << LinkType::null << QByteArray::fromHex("1e000000") << ip6 << ip6Type;
        QTest::newRow("null, AF_INET6 Linux")
            << LinkType::null << QByteArray::fromHex("0000000a") << ip6 << ip6Type;
        QTest::newRow("null, unknown family")
            << LinkType::null << QByteArray::fromHex("07000000") << ip4 << QByteArray();
        QTest::newRow("null, cut family")
            << LinkType::null << QByteArray::fromHex("020000") << QByteArray() << QByteArray();
        // The 16-byte cooked header holds packet type, device type, address length, sender's
        // address in a field of 8 bytes, and protocol. It has no destination address, so that
        // becomes zero, or ff:ff:ff:ff:ff:ff when the packet type says broadcast, as in the next
        // row.
        QTest::newRow("cooked, to us, sender's MAC")
            << LinkType::linuxSll << QByteArray::fromHex("0000 0001 0006 020000000001 0000 0800") << ip4
            << QByteArray::fromHex("000000000000 020000000001 0800");
        QTest::newRow("cooked, broadcast ARP")
            << LinkType::linuxSll << QByteArray::fromHex("0001 0001 0006 020000000002 0000 0806")
            << QByteArray(28, '\3') << QByteArray::fromHex("ffffffffffff 020000000002 0806");
        QTest::newRow("cooked, tun: no address")
            << LinkType::linuxSll << QByteArray::fromHex("0004 fffe 0000 0000000000000000 0800") << ip4
            << ip4Type;
        // Such a frame has no EtherType. The place is taken by the length of the body, as in IEEE
        // 802.3: 50 bytes give 0032.
        QTest::newRow("cooked, 802.2 LLC: length field")
            << LinkType::linuxSll << QByteArray::fromHex("0000 0001 0006 020000000003 0000 0004")
            << QByteArray(50, '\x42') << QByteArray::fromHex("000000000000 020000000003 0032");
        QTest::newRow("cooked, netlink")
            << LinkType::linuxSll << QByteArray::fromHex("0004 0338 0000 0000000000000000 0010")
            << QByteArray(20, '\0') << QByteArray();
        QTest::newRow("cooked, no Ethernet form")
            << LinkType::linuxSll << QByteArray::fromHex("0000 0001 0006 020000000001 0000 0003") << ip4
            << QByteArray();
        QTest::newRow("cooked, cut header")
            << LinkType::linuxSll << QByteArray::fromHex("0000 0001 0006 0200000000") << QByteArray()
            << QByteArray();
        // Version 2 holds the same facts in another order and in 20 bytes: the protocol comes
        // first and the packet type is a single byte just before the address length.
        QTest::newRow("cooked v2, outgoing, sender's MAC")
            << LinkType::linuxSll2 << QByteArray::fromHex("86dd 0000 00000002 0001 04 06 020000000004 0000")
            << ip6 << QByteArray::fromHex("000000000000 020000000004 86dd");
        QTest::newRow("cooked v2, broadcast")
            << LinkType::linuxSll2 << QByteArray::fromHex("0800 0000 00000002 0001 01 06 020000000005 0000")
            << ip4 << QByteArray::fromHex("ffffffffffff 020000000005 0800");
        QTest::newRow("cooked v2, cut header")
            << LinkType::linuxSll2 << QByteArray::fromHex("0800 0000 00000002 0001 01 06 0200000000")
            << QByteArray() << QByteArray();
    }

    void linkConversion() {
        QFETCH(LinkType, type);
        QFETCH(QByteArray, linkHeader);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, ethernet);
        const QByteArray captured = linkHeader + body;
        std::vector<std::uint8_t> out(capture_record::kMaxRecordLength);
        const std::size_t length =
            capture_record::makeRecord(type, 5, 6, bytesOf(captured), std::uint64_t(captured.size()), out);
        // A length of 0 is how makeRecord says that the frame has no Ethernet form. There is no
        // record to look at then.
        if (ethernet.isEmpty()) {
            QCOMPARE(length, 0u);
            return;
        }
        const Parsed parsed =
            parseStream(QByteArray(reinterpret_cast<const char *>(out.data()), qsizetype(length)));
        QVERIFY2(parsed.error.isEmpty(), qPrintable(parsed.error));
        QCOMPARE(parsed.records.size(), 1);
        const Record &r = parsed.records.front();
        // The link header does not count, being replaced by 14 bytes of Ethernet. The ARP body of
        // 28 bytes gives 42, padded to 60, plus 4 for the check sequence: 64.
        const qsizetype onWire = std::max<qsizetype>(14 + body.size(), 60) + 4;
        QCOMPARE(r.header.wireLength, quint32(onWire));
        QCOMPARE(r.header.capturedLength, quint32(onWire));
        QCOMPARE(r.frame.left(14), ethernet);
        QCOMPARE(r.frame.mid(14, body.size()), body);
        QVERIFY(fcsValid(r.frame));
    }

    // Captures of the same datagrams (a 1-byte, a SIP and a 1200-byte payload to port 5099) on the
    // loopback (Ethernet), the "any" device (cooked v1 and v2; each datagram also seen on the tun device)
    // and a tun device (raw IP), made by data/make-fixtures.
    // The statistics record reads back as written, and nothing else reads as one: not a frame, not a
    // record whose magic, length or wire length differs, not a record cut short.
    void statisticsRecord() {
        // The first count does not fit into 32 bits, so a field stored too narrow would not read
        // back equal.
        const capture_statistics::Counts counts{5'000'000'000ULL, 1234, 7, true, 42};
        std::vector<std::uint8_t> out(capture_statistics::kRecordLength);
        QCOMPARE(capture_statistics::makeRecord(1700000000, 5, counts, out),
                 capture_statistics::kRecordLength);
        QCOMPARE(out.size() % 4, std::size_t(0));
        QCOMPARE(capture_statistics::read(out), std::optional(counts));
        const Parsed parsed =
            parseStream(QByteArray(reinterpret_cast<const char *>(out.data()), qsizetype(out.size())));
        QVERIFY2(parsed.error.isEmpty(), qPrintable(parsed.error));
        // Goes through the same parser as the helper's real output, to show that the record keeps
        // to the common framing and is sorted to the statistics, not to the frames.
        QVERIFY(parsed.records.isEmpty());
        QCOMPARE(parsed.statistics.size(), 1);

        // Four bytes are taken off, so that the length stays a multiple of 4 and the refusal does
        // not come from the alignment.
        QVERIFY(!capture_statistics::read(std::span(out).first(out.size() - 4)));
        // Works on a copy, so that each check below starts from the intact record and differs from
        // it in one byte.
        auto changed = [&](std::size_t at, std::uint8_t value) {
            std::vector<std::uint8_t> copy = out;
            copy[at] = value;
            return capture_statistics::read(copy);
        };
        QVERIFY(!changed(12, 64));                                 // a wire length: a frame
        QVERIFY(!changed(8, 44));                                  // another captured length
        QVERIFY(!changed(capture_record::kHeaderLength + 2, 'X')); // another magic
        // With one byte too few nothing is reported as written: the result is 0, not a shortened
        // record.
        std::vector<std::uint8_t> tooSmall(capture_statistics::kRecordLength - 1);
        QCOMPARE(capture_statistics::makeRecord(0, 0, counts, tooSmall), std::size_t(0));

        // An ordinary frame of the same size is no statistics record.
        std::vector<std::uint8_t> frame(capture_record::kMaxRecordLength);
        const QByteArray bytes(40, 'Q');
        const std::size_t length =
            capture_record::makeRecord(LinkType::ethernet, 1, 2, bytesOf(bytes), 40, frame);
        QVERIFY(length > 0);
        QVERIFY(!capture_statistics::read(std::span(frame).first(length)));
    }

    // `copies` says how many times each datagram stands in the capture, one directly after the
    // other.
    void readFile_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("copies");
        QTest::newRow("Ethernet, pcap") << "udp-lo.pcap" << 1;
        QTest::newRow("Ethernet, pcapng") << "udp-lo.pcapng" << 1;
        QTest::newRow("Linux cooked v1") << "udp-any-sll.pcap" << 2;
        QTest::newRow("Linux cooked v2") << "udp-any-sll2.pcap" << 2;
        QTest::newRow("raw IP") << "udp-tun-raw.pcap" << 1;
        QTest::newRow("Ethernet, cooked and raw IP interfaces in one pcapng") << "udp-mixed.pcapng" << 4;
    }

    void readFile() {
        QFETCH(QString, file);
        QFETCH(int, copies);
        const Result r = runHelper({"--read", kData + '/' + file});
        QCOMPARE(r.exitStatus, QProcess::NormalExit);
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.err.isEmpty(), r.err.constData());
        const Parsed parsed = parseStream(r.out);
        QVERIFY2(parsed.error.isEmpty(), qPrintable(parsed.error));
        QVERIFY(parsed.rest.isEmpty());
        const QList<QByteArray> sent = {"x", "INVITE sip:201@10.77.0.2 SIP/2.0\r\n\r\n",
                                        QByteArray(1200, 'p')};
        QList<QByteArray> expected;
        // With two copies the expected order is x, x, INVITE, INVITE and then the two long ones.
        // Comparing the lists at the end checks number, order and content at once.
        for (const QByteArray &payload : sent)
            for (int i = 0; i < copies; ++i)
                expected.append(payload);
        QList<QByteArray> seen;
        qint64 previous = 0;
        for (const Record &record : parsed.records) {
            QVERIFY(fcsValid(record.frame));
            QCOMPARE(record.header.wireLength, record.header.capturedLength);
            // Holds for the one-byte payload too: 14 + 20 + 8 + 1 = 43 bytes are padded to 60 and
            // get 4 bytes of check sequence.
            QVERIFY(record.header.capturedLength >= 64);
            // Widened before the multiplication, because present-day seconds times a million do
            // not fit into 32 bits.
            const qint64 stamp = qint64(record.header.seconds) * 1000000 + record.header.microseconds;
            QVERIFY(record.header.microseconds >= 0 && record.header.microseconds < 1000000);
            // Equal stamps are allowed, going backwards is not.
            QVERIFY(stamp >= previous);
            previous = stamp;
            const auto payload = udpPayload(record.frame, 5099);
            QVERIFY(payload);
            seen.append(*payload);
        }
        QCOMPARE(seen, expected);
    }

    void pcapAndPcapngGiveTheSameStream() {
        const Result pcap = runHelper({"--read", kData + "/udp-lo.pcap"});
        const Result pcapng = runHelper({"--read", kData + "/udp-lo.pcapng"});
        QCOMPARE(pcap.exitCode, 0);
        QVERIFY(!pcap.out.isEmpty());
        // Compared byte by byte: the container format must leave no trace in the stream, neither
        // in the time stamps nor in the order of the frames.
        QCOMPARE(pcapng.out, pcap.out);
    }

    // A pcapng file with an interface of a link type the helper does not know: the others are read,
    // the one skipped is named, and the time stamps keep their own resolution.
    void readPcapngSkipsUnknownInterfaces() {
        QTemporaryDir dir;
        const QByteArray datagram = ipv4Udp("OPTIONS sip:talvenna SIP/2.0\r\n");
        // Interfaces 0 and 2 are Ethernet and raw IP; interface 1 has the unknown link type. Its
        // frames are the second and the fourth, so one skipped frame stands between two good ones
        // and one at the end.
        QVERIFY(writeFile(
            dir.filePath("mixed.pcapng"),
            pcapngFile({1, 105, 101}, {{0, QByteArray(12, '\1') + QByteArray::fromHex("0800") + datagram},
                                       {1, QByteArray(40, '\2')},
                                       {2, datagram},
                                       {1, QByteArray(40, '\3')}})));
        const Result r = runHelper({"--read", dir.filePath("mixed.pcapng")});
        QCOMPARE(r.exitCode, 0);
        const Parsed parsed = parseStream(r.out);
        QVERIFY2(parsed.error.isEmpty(), qPrintable(parsed.error));
        QCOMPARE(parsed.records.size(), 2);
        QCOMPARE(parsed.records[0].header.seconds, 1700000000);
        QCOMPARE(parsed.records[0].header.microseconds, 250000);
        // The third frame of the file, two seconds after the first: the skipped frame between them
        // still took its second.
        QCOMPARE(parsed.records[1].header.seconds, 1700000002);
        for (const Record &record : parsed.records)
            QCOMPARE(udpPayload(record.frame, 5099).value_or("<none>"),
                     QByteArray("OPTIONS sip:talvenna SIP/2.0\r\n"));
        QVERIFY2(r.err.contains("interface 1 of ") &&
                     r.err.contains("IEEE802_11 (105), which is not supported: "
                                    "its 2 frames were skipped"),
                 r.err.constData());
        // One message for the interface, not one for each skipped frame.
        QCOMPARE(r.err.count('\n'), 1);

        // Nothing readable at all: a failure, as for a classic file of such a link type.
        QVERIFY(writeFile(dir.filePath("wifi.pcapng"), pcapngFile({105}, {{0, QByteArray(40, '\2')}})));
        QCOMPARE(runHelper({"--read", dir.filePath("wifi.pcapng")}).exitCode, 1);
        // A packet of an interface never described, and a block cut short, are damage.
        QVERIFY(writeFile(dir.filePath("bad.pcapng"), pcapngFile({1}, {{3, datagram}})));
        QCOMPARE(runHelper({"--read", dir.filePath("bad.pcapng")}).exitCode, 1);
        QByteArray cut = pcapngFile({1}, {{0, QByteArray(14, '\0') + datagram}});
        // Takes off the closing block length of 4 bytes and the last 5 bytes of the frame, so the
        // block announces more than the file holds.
        cut.chop(9);
        QVERIFY(writeFile(dir.filePath("cut.pcapng"), cut));
        const Result damaged = runHelper({"--read", dir.filePath("cut.pcapng")});
        QCOMPARE(damaged.exitCode, 1);
        QVERIFY(damaged.err.startsWith("qvlnetworkmonitor: "));
    }

    // BSD loopback captures cannot be made here; the file is written by the test. A frame of an
    // unknown address family is left out, and counted in a final statistics record.
    void readNullLinkType() {
        QTemporaryDir dir;
        const QByteArray datagram = ipv4Udp("REGISTER sip:talvenna SIP/2.0\r\n");
        // Three frames: IPv4, an unknown family, and an IPv6 family with just four bytes of
        // packet. The last shows that the family decides about the EtherType, not the completeness
        // of the packet.
        QVERIFY(writeFile(dir.filePath("null.pcap"),
                          pcapFile(0, {QByteArray::fromHex("02000000") + datagram,
                                       QByteArray::fromHex("07000000") + datagram,
                                       QByteArray::fromHex("1e000000") + QByteArray::fromHex("60000000")})));
        const Result r = runHelper({"--read", dir.filePath("null.pcap")});
        QCOMPARE(r.exitCode, 0);
        const Parsed parsed = parseStream(r.out);
        QVERIFY2(parsed.error.isEmpty(), qPrintable(parsed.error));
        QCOMPARE(parsed.records.size(), 2);
        QCOMPARE(parsed.records[0].header.seconds, 1700000000);
        QCOMPARE(parsed.records[0].header.microseconds, 250000);
        QCOMPARE(udpPayload(parsed.records[0].frame, 5099).value_or("<none>"),
                 QByteArray("REGISTER sip:talvenna SIP/2.0\r\n"));
        // Bytes 12 and 13 are the EtherType. This second record is the file's third frame, since
        // the one before it was left out.
        QCOMPARE(parsed.records[1].frame.mid(12, 2), QByteArray::fromHex("86dd"));
        QCOMPARE(parsed.statistics.size(), 1);
        QCOMPARE(parsed.statistics[0].leftOut, 1u);
        QVERIFY(parsed.statistics[0].final);
        // Reading a file leaves the count of received frames at 0; the frame left out is reported
        // in its own count.
        QCOMPARE(parsed.statistics[0].received, 0u);
    }

    void readErrors_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content"); // written to the file unless the name is absolute
        QTest::addColumn<int>("records");        // whole records written before the error
        // QByteArray() is null and means that no file is written, whereas QByteArray("") in the
        // row "empty" is empty but not null and gives a file of 0 bytes. readErrors tells them
        // apart with isNull().
        QTest::newRow("missing") << "missing.pcap" << QByteArray() << 0;
        QTest::newRow("folder") << "/" << QByteArray() << 0;
        QTest::newRow("empty") << "empty.pcap" << QByteArray("") << 0;
        QTest::newRow("text") << "text.pcap" << QByteArray("INVITE sip:201@example SIP/2.0\r\n") << 0;
        QTest::newRow("802.11 link type") << "wifi.pcap" << pcapFile(105, {QByteArray(40, '\1')}) << 0;
        // If this fixture cannot be opened, the content is empty and the row fails for lack of its
        // two records, instead of passing unnoticed.
        QFile cut(kData + "/udp-lo-cut.pcap");
        QTest::newRow("cut in its last frame")
            << "cut.pcap" << (cut.open(QIODevice::ReadOnly) ? cut.readAll() : "") << 2;
    }

    void readErrors() {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(int, records);
        QTemporaryDir dir;
        QString path = name;
        if (!QDir::isAbsolutePath(name)) {
            path = dir.filePath(name);
            if (!content.isNull())
                QVERIFY(writeFile(path, content));
        }
        const Result r = runHelper({"--read", path});
        QCOMPARE(r.exitStatus, QProcess::NormalExit);
        QCOMPARE(r.exitCode, 1);
        QVERIFY(r.err.startsWith("qvlnetworkmonitor: "));
        const Parsed parsed = parseStream(r.out);
        QVERIFY2(parsed.error.isEmpty(), qPrintable(parsed.error));
        // Frames read before the damage are still delivered, and the check after this one makes
        // sure that no part of a record follows them.
        QCOMPARE(parsed.records.size(), records);
        QVERIFY(parsed.rest.isEmpty());
    }

    // The reader going away ends the helper quietly, not by SIGPIPE and not by blocking.
    void endsWhenOutputCloses() {
        QTemporaryDir dir;
        // A frame has 14 + 28 + 200 bytes, plus 4 of check sequence and 18 of header: 264 a
        // record, so about a megabyte in all. That is far more than a pipe holds by default.
        QList<QByteArray> frames(4000, QByteArray(14, '\0') + ipv4Udp(QByteArray(200, 'r')));
        QVERIFY(writeFile(dir.filePath("many.pcap"), pcapFile(1, frames)));
        HelperRun helper;
        QVERIFY(helper.start(kHelper, {"--read", dir.filePath("many.pcap")}));
        // Unread, the pipe fills and the helper waits for us.
        QVERIFY(!helper.process().waitForFinished(300));
        helper.closeOutput();
        // The test holds the one read end, so the helper's next write fails once it is closed. A
        // normal exit shows that no signal ended it, and code 0 that a reader going away does not
        // count as an error.
        QVERIFY(helper.process().waitForFinished(10000));
        QCOMPARE(helper.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(helper.process().exitCode(), 0);
    }

    // Exit code 2 stands for a wrong command line, found before anything is opened; code 1 for a
    // valid one whose work then failed.
    void commandLine_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        QTest::newRow("nothing") << QStringList() << 2 << "usage:";
        QTest::newRow("empty name") << QStringList{""} << 2 << "invalid interface name";
        // One more than Linux allows for an interface name, which is 15 characters. The last row
        // has exactly 15 and gets past the check.
        QTest::newRow("16 characters") << QStringList{"abcdefghijklmnop"} << 2 << "invalid interface name";
        QTest::newRow("slash") << QStringList{"eth/0"} << 2 << "invalid interface name";
        QTest::newRow("leading dash") << QStringList{"-i"} << 2 << "invalid interface name";
        QTest::newRow("unknown option") << QStringList{"--help"} << 2 << "invalid interface name";
        QTest::newRow("two interfaces") << QStringList{"lo", "eth0"} << 2 << "usage:";
        QTest::newRow("read without file") << QStringList{"--read"} << 2 << "usage:";
        QTest::newRow("read, two files") << QStringList{"--read", "a", "b"} << 2 << "usage:";
        // Passes the name check, then fails to open (no such device, or no permission).
        QTest::newRow("15 characters, no such interface")
            << QStringList{"talvennanosuch0"} << 1 << "talvennanosuch0";
    }

    void commandLine() {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        const Result r = runHelper(arguments);
        QCOMPARE(r.exitStatus, QProcess::NormalExit);
        QCOMPARE(r.exitCode, exitCode);
        QVERIFY2(r.err.contains(message.toUtf8()), r.err.constData());
        // Standard output belongs to the record stream, so messages must go to standard error
        // alone.
        QVERIFY(r.out.isEmpty());
    }

    void setuidRefuses_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("pkexecUid"); // null: not set
        QTest::addColumn<bool>("asNobody");     // run by an unprivileged user (needs root to arrange)
        QTest::addColumn<QString>("message");
        // The fallback keeps the rows well-formed on a system without that user.
        const QString uid = nobody() ? QString::number(nobody()->pw_uid) : QStringLiteral("65534");
        QTest::newRow("further argument")
            << QStringList{"--setuid", "x"} << uid << false << "no further argument";
        QTest::newRow("option after it")
            << QStringList{"--setuid", "--read"} << uid << false << "no further argument";
        QTest::newRow("not root") << QStringList{"--setuid"} << uid << true << "must be run as root";
        QTest::newRow("no PKEXEC_UID") << QStringList{"--setuid"} << QString() << false << "PKEXEC_UID";
        QTest::newRow("PKEXEC_UID not a number")
            << QStringList{"--setuid"} << "65534x" << false << "PKEXEC_UID";
        QTest::newRow("PKEXEC_UID signed") << QStringList{"--setuid"} << "-1" << false << "PKEXEC_UID";
        QTest::newRow("PKEXEC_UID empty") << QStringList{"--setuid"} << "" << false << "PKEXEC_UID";
        // A number that fits an unsigned 32-bit user id, so it passes as a number and is refused
        // for having no account.
        QTest::newRow("PKEXEC_UID of no user")
            << QStringList{"--setuid"} << "3999999999" << false << "no user";
    }

    void setuidRefuses() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, pkexecUid);
        QFETCH(bool, asNobody);
        QFETCH(QString, message);
        const bool root = geteuid() == 0;
        // A further argument is refused before the helper looks at who runs it, so those rows work
        // for any user. The checks of PKEXEC_UID come after the one for root and can be reached by
        // root alone.
        if (!root && !asNobody && arguments.size() == 1)
            QSKIP("refused for not being root before this check can be reached");
        QTemporaryDir dir;
        QString copy;
        // The copy is what a preparation run would change, so the program in the build tree stays
        // as it is whatever happens here.
        QVERIFY(copyHelper(dir, &copy));
        const FileState before = fileState(copy);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Removed first, so that the row without the variable has none even if the tests
        // themselves inherited one.
        environment.remove("PKEXEC_UID");
        if (!pkexecUid.isNull())
            environment.insert("PKEXEC_UID", pkexecUid);
        QString program = copy;
        QStringList programArguments = arguments;
        // setpriv gives up user, group and supplementary groups and then runs the copy, so the
        // helper starts without any of root's rights.
        if (asNobody && root) { // otherwise the test itself is the unprivileged user
            QVERIFY(nobody());
            program = QStringLiteral("setpriv");
            programArguments = QStringList{"--reuid",        QString::number(nobody()->pw_uid),
                                           "--regid",        QString::number(nobody()->pw_gid),
                                           "--clear-groups", copy} +
                               arguments;
        }
        const Result r = runHelper(programArguments, program, environment);
        QCOMPARE(r.exitStatus, QProcess::NormalExit);
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(message.toUtf8()), r.err.constData());
        // A refusal must come before the first change: owner, group, mode and capabilities are as
        // they were.
        QVERIFY(fileState(copy) == before);
    }

    // The preparation run on a copy, started through a symbolic link: the file itself is prepared (root's,
    // the capture group's where there is one, else root's group), and the set-user-id bit it had is gone.
    // Who may then run it is tested user by user in tst_helperprivileges.
    void setuidPreparesItsOwnFile() {
        if (geteuid() != 0)
            QSKIP("the preparation run needs root");
        if (QStandardPaths::findExecutable(QStringLiteral("getcap"), {"/usr/sbin", "/sbin"}).isEmpty())
            QSKIP("getcap is not installed");
        const passwd *user = nobody();
        QVERIFY(user);
        RootOnlyFolder folder;
        if (!folder.isValid())
            QSKIP(qPrintable(folder.error()));
        QTemporaryDir linkDir;
        const QString copy = folder.filePath(QStringLiteral("qvlnetworkmonitor"));
        QVERIFY(QFile::copy(kHelper, copy));
        // The set-user-id bit is set on purpose, so that the mode 0750 expected below proves that
        // the run cleared it.
        QVERIFY(chmod(QFile::encodeName(copy).constData(), 04755) == 0);
        const QString link = linkDir.filePath("helper-link");
        QVERIFY(QFile::link(copy, link));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("PKEXEC_UID", QString::number(user->pw_uid));
        const Result r = runHelper({"--setuid"}, link, environment);
        QVERIFY2(r.exitCode == 0 && r.exitStatus == QProcess::NormalExit, r.err.constData());
        // Looks at the copy itself and not at the link through which the run was started.
        const FileState state = fileState(copy);
        // Null when the system has no such group; the file is then expected to belong to group 0.
        const group *captureGroup = getgrnam("talvenna-capture");
        QCOMPARE(state.uid, uid_t(0));
        QCOMPARE(state.gid, captureGroup ? captureGroup->gr_gid : gid_t(0));
        QCOMPARE(state.mode, mode_t(0750));
        // The capability is in the permitted set but not in the effective one, so the program has
        // to raise it itself before it can use it.
        QCOMPARE(state.caps.trimmed(), copy + " cap_net_raw=p");
        // The link must still be a link, not have been replaced by a prepared file.
        QVERIFY(QFileInfo(link).isSymLink());
    }

    // As root: the helper on one end of a veth pair sees the UDP datagrams sent from the other end, holds no
    // capability and cannot gain one while it reads, and ends when told to.
    void liveCapture_data() {
        QTest::addColumn<bool>("preparedCopyAsNobody");
        QTest::addColumn<bool>("stopByClosingOutput");
        QTest::newRow("root, SIGTERM") << false << false;
        QTest::newRow("root, output closed") << false << true;
        QTest::newRow("prepared copy run by an unprivileged user") << true << true;
    }

    void liveCapture() {
        QFETCH(bool, preparedCopyAsNobody);
        QFETCH(bool, stopByClosingOutput);
        if (geteuid() != 0)
            QSKIP("live capture in network namespaces needs root");
        if (QStandardPaths::findExecutable(QStringLiteral("ip")).isEmpty() &&
            QStandardPaths::findExecutable(QStringLiteral("ip"), {"/usr/sbin", "/sbin"}).isEmpty())
            QSKIP("ip (iproute2) is not installed");
        NamespacePair net;
        if (!net.ok())
            QSKIP("cannot create network namespaces here");

        // The command is built up in pieces: enter namespace a, change the user if the row asks
        // for it, then start the helper with the interface as its last argument.
        QStringList command = {"netns", "exec", net.a()};
        RootOnlyFolder folder; // the preparation run works only where nobody but root can write
        if (preparedCopyAsNobody) {
            const passwd *user = nobody();
            QVERIFY(user);
            if (!folder.isValid())
                QSKIP(qPrintable(folder.error()));
            const QString copy = folder.filePath(QStringLiteral("qvlnetworkmonitor"));
            QVERIFY(QFile::copy(kHelper, copy));
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert("PKEXEC_UID", QString::number(user->pw_uid));
            const Result prepared = runHelper({"--setuid"}, copy, environment);
            QVERIFY2(prepared.exitCode == 0, prepared.err.constData());
            // After the change of user the capture right can come from the prepared file alone.
            // The group and user ids are those of the user the copy was prepared for.
            command << "setpriv"
                    << "--reuid" << QString::number(user->pw_uid) << "--regid"
                    << QString::number(user->pw_gid) << "--clear-groups" << copy;
        } else {
            command << kHelper;
        }
        command << net.vethA();

        HelperRun helper;
        QVERIFY(helper.start(QStringLiteral("ip"), command));
        // `ip netns exec` and setpriv replace themselves with the program they run, so this id is
        // the helper's own and can be used below to look at its status.
        const qint64 pid = helper.process().processId();

        QTemporaryDir payloads;
        QList<QByteArray> sent;
        QList<QByteArray> seen;
        // The capture may not be open yet when the first datagrams are sent, so they may be
        // missing. Sending goes on until five were seen, at most 100 times.
        for (int i = 0; i < 100 && seen.size() < 5; ++i) {
            const QByteArray payload = "INVITE talvenna-live-" + QByteArray::number(i);
            const QString file = payloads.filePath(QString::number(i));
            // The payload goes through a file so that the shell does not have to quote it. The
            // shell command below gets "_" as $0 and the file as $1.
            QVERIFY(writeFile(file, payload));
            // cat sends the file with one write: one datagram.
            QCOMPARE(run("ip", {"netns", "exec", net.b(), "bash", "-c",
                                "cat \"$1\" > /dev/udp/10.201.0.1/5099", "_", file}),
                     QString());
            sent.append(payload);
            QVERIFY2(helper.readFor(100), "the helper ended by itself");
            const Parsed parsed = parseStream(helper.received());
            QVERIFY2(parsed.error.isEmpty(), qPrintable(parsed.error));
            // The whole output is parsed anew in every round, so the list is rebuilt rather than
            // extended.
            seen.clear();
            for (const Record &record : parsed.records) {
                QVERIFY(fcsValid(record.frame));
                if (const auto payload = udpPayload(record.frame, 5099))
                    seen.append(*payload);
            }
        }
        // Checked before the next comparison, which needs a first element. If the first datagram
        // seen was number 2, everything sent from number 2 on must be there, without gaps.
        QVERIFY2(seen.size() >= 5, qPrintable(QString::number(seen.size())));
        // Once it sees anything it sees everything, in order.
        QCOMPARE(seen, sent.mid(sent.indexOf(seen.front())));

        // Read while the helper still captures, which is why this stands before it is stopped. The
        // open capture must go on working with all three capability sets empty and with no way to
        // gain new privileges by running another program.
        QCOMPARE(statusField(pid, "CapEff"), QStringLiteral("0000000000000000"));
        QCOMPARE(statusField(pid, "CapPrm"), QStringLiteral("0000000000000000"));
        QCOMPARE(statusField(pid, "CapAmb"), QStringLiteral("0000000000000000"));
        QCOMPARE(statusField(pid, "NoNewPrivs"), QStringLiteral("1"));
        // The kernel counts the requests for promiscuous mode on a device; the helper's is the
        // single one here.
        QVERIFY(run("ip", {"-n", net.a(), "-d", "link", "show", net.vethA()}).contains("promiscuity 1"));

        if (stopByClosingOutput) {
            helper.closeOutput();
            // The test sends no more datagrams, so the helper has to end within the time without
            // one of them to write.
            QVERIFY(helper.process().waitForFinished(10000));
            QCOMPARE(helper.process().exitStatus(), QProcess::NormalExit);
            QCOMPARE(helper.process().exitCode(), 0);
        } else {
            helper.process().terminate();
            QVERIFY(helper.process().waitForFinished(10000));
            QCOMPARE(helper.process().exitStatus(), QProcess::CrashExit); // ended by the signal
            // False means that the end of the output was reached, so everything the helper wrote
            // before it ended is now in received().
            QVERIFY(!helper.readFor(1000));
            // Its last word is the final count: everything it received, nothing dropped.
            const Parsed parsed = parseStream(helper.received());
            QVERIFY2(parsed.error.isEmpty(), qPrintable(parsed.error));
            QVERIFY(parsed.rest.isEmpty());
            QCOMPARE(parsed.afterLastFrame, 1);
            const capture_statistics::Counts last = parsed.statistics.back();
            QVERIFY(last.final);
            // Frames the kernel received but the helper did not write may make the count larger
            // than the number of records, not smaller.
            QVERIFY2(last.received >= quint64(parsed.records.size()),
                     qPrintable(QString::number(last.received)));
            QCOMPARE(last.dropped(), quint64(0));
        }
    }

    // As root: frames the kernel had to drop while the helper was stopped are counted and said at once
    // when it runs again, and every frame is either in the stream or among the dropped.
    void liveDropsAreCounted() {
        if (geteuid() != 0)
            QSKIP("live capture in network namespaces needs root");
        if (QStandardPaths::findExecutable(QStringLiteral("ping")).isEmpty())
            QSKIP("ping is not installed");
        NamespacePair net;
        if (!net.ok())
            QSKIP("cannot create network namespaces here");
        HelperRun helper;
        QVERIFY(helper.start(QStringLiteral("ip"), {"netns", "exec", net.a(), kHelper, net.vethA()}));
        const pid_t pid = pid_t(helper.process().processId());
        // Until the first frame arrives the capture may not be open yet.
        for (int i = 0; i < 50 && parseStream(helper.received()).records.isEmpty(); ++i) {
            // The result is ignored: it does not matter whether the ping is answered, just that
            // frames cross the veth pair.
            run("ip", {"netns", "exec", net.b(), "ping", "-c", "1", "-W", "1", "10.201.0.1"});
            QVERIFY(helper.readFor(100));
        }
        QVERIFY(!parseStream(helper.received()).records.isEmpty());

        // A stopped process no longer empties the kernel's capture buffer, while the kernel goes
        // on filling it. The signal must hit the helper itself, which works because `ip netns
        // exec` has replaced itself with it.
        QCOMPARE(::kill(pid, SIGSTOP), 0);
        // Requests and replies of 1000 bytes: far more than the ring holds.
        run("ip", {"netns", "exec", net.b(), "ping", "-f", "-q", "-c", "25000", "-s", "1000", "10.201.0.1"});
        QCOMPARE(::kill(pid, SIGCONT), 0);
        // Long enough for the helper to write out what was buffered and to report the drops while
        // it is still running.
        QVERIFY(helper.readFor(2500));
        const Parsed running = parseStream(helper.received());
        QVERIFY2(!running.statistics.isEmpty(), "no statistics while running");
        // The first statistics record already tells of the drops and is not marked final, so the
        // loss is not held back until the end.
        QVERIFY(!running.statistics.front().final);
        QVERIFY(running.statistics.front().droppedByKernel > 0);

        helper.process().terminate();
        QVERIFY(helper.process().waitForFinished(10000));
        QVERIFY(!helper.readFor(1000));
        const Parsed parsed = parseStream(helper.received());
        QVERIFY2(parsed.error.isEmpty(), qPrintable(parsed.error));
        const capture_statistics::Counts last = parsed.statistics.back();
        QVERIFY(last.final);
        // The counts are totals since the start, so the final one cannot be below an earlier one.
        QVERIFY(last.droppedByKernel >= running.statistics.front().droppedByKernel);
        const quint64 accounted = quint64(parsed.records.size()) + last.droppedByKernel;
        // Up to 15 frames may be counted as received without having been written or dropped, such
        // as those that were still waiting when the helper ended. The first condition also keeps
        // the unsigned subtraction from wrapping around.
        QVERIFY2(accounted <= last.received && last.received - accounted < 16,
                 qPrintable(QStringLiteral("%1 frames + %2 dropped, %3 received")
                                .arg(parsed.records.size())
                                .arg(last.droppedByKernel)
                                .arg(last.received)));
    }
};

// Needs no display, as the tests use no graphical classes. The include after it brings in the
// meta-object code, which a class with Q_OBJECT in a .cpp file requires.
QTEST_GUILESS_MAIN(TestCaptureHelper)
#include "tst_capturehelper.moc"
