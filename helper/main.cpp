// qvlnetworkmonitor: the capture helper. It captures the frames of one interface (or reads them from a
// capture file) and writes them to standard output as capture records.
//
//   qvlnetworkmonitor IFACE       live capture; needs CAP_NET_RAW, which it holds only while opening
//   qvlnetworkmonitor --read FILE the same stream from a pcap or pcapng file, then it ends
//   qvlnetworkmonitor --setuid    run as root (through pkexec) to give this file its capability and
//                                 let the invoking user run it
//
// Exit status: 0 when the stream ended normally (end of file, reader gone), 1 on any failure, 2 on a
// command line it does not understand.
#include "capturerecord.h"
#include "capturestatistics.h"
#include "helperlocation.h"
#include "pcapng.h"

#include <acl/libacl.h>
#include <pcap/pcap.h>
#include <sys/acl.h>
#include <sys/capability.h>
#include <sys/prctl.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <grp.h>
#include <limits>
#include <memory>
#include <net/if.h>
#include <optional>
#include <poll.h>
#include <pwd.h>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

static_assert(capture_record::dlt::null == DLT_NULL && capture_record::dlt::en10mb == DLT_EN10MB &&
              capture_record::dlt::raw == DLT_RAW && capture_record::dlt::loop == DLT_LOOP &&
              capture_record::dlt::linuxSll == DLT_LINUX_SLL && capture_record::dlt::ipv4 == DLT_IPV4 &&
              capture_record::dlt::ipv6 == DLT_IPV6 && capture_record::dlt::linuxSll2 == DLT_LINUX_SLL2);

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

void complain(const char *format, ...) __attribute__((format(printf, 1, 2)));
void complain(const char *format, ...) {
    std::fputs("qvlnetworkmonitor: ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}

[[noreturn]] void usage() {
    std::fputs("usage: qvlnetworkmonitor INTERFACE\n"
               "       qvlnetworkmonitor --read FILE\n"
               "       qvlnetworkmonitor --setuid\n",
               stderr);
    std::exit(kExitUsage);
}

struct CapFree {
    void operator()(cap_t caps) const { cap_free(caps); }
};
using Caps = std::unique_ptr<std::remove_pointer_t<cap_t>, CapFree>;

struct PcapClose {
    void operator()(pcap_t *p) const { pcap_close(p); }
};
using Pcap = std::unique_ptr<pcap_t, PcapClose>;

// The descriptors 0-2 are where the stream and the messages go: an inherited closed one would be taken by
// the capture socket or the file, and records written into it.
bool ensureStandardDescriptors() {
    for (int fd : {0, 2}) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            const int null = open("/dev/null", O_RDWR);
            if (null != fd)
                return false;
        }
    }
    return fcntl(STDOUT_FILENO, F_GETFD) != -1;
}

// The controller may have started us with signals ignored or blocked; the stop signal must still end us,
// and a closed output must show up as a write error rather than kill us half-way.
void setUpSignals() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        sigaction(signal, &action, nullptr);
    action.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &action, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

bool setCapabilities(std::initializer_list<cap_value_t> wanted) {
    Caps caps(cap_init());
    if (!caps)
        return false;
    if (wanted.size() > 0) {
        std::vector<cap_value_t> values(wanted);
        if (cap_set_flag(caps.get(), CAP_PERMITTED, int(values.size()), values.data(), CAP_SET) != 0 ||
            cap_set_flag(caps.get(), CAP_EFFECTIVE, int(values.size()), values.data(), CAP_SET) != 0)
            return false;
    }
    return cap_set_proc(caps.get()) == 0;
}

// After this nothing can give the process a capability back: not the sets, not an exec of a
// privileged file.
bool dropAllPrivileges() {
    if (!setCapabilities({}))
        return false;
    Caps now(cap_get_proc());
    Caps none(cap_init());
    if (!now || !none || cap_compare(now.get(), none.get()) != 0)
        return false;
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) == 1;
}

// Writes the records of the stream, gathered into writes of about 64 KiB: the reader gets the same bytes
// with a fraction of the system calls. Live, the caller pushes out after every pass over the frames that
// have arrived, so no record waits for a later frame; and while the reader is busy (the pipe is full)
// the records wait here, in a backlog of bounded size, instead of holding up the capture: the kernel's
// ring keeps being emptied, and frames are only dropped once both are full.
class StreamWriter {
public:
    explicit StreamWriter(std::size_t batch, std::size_t backlogLimit = 0)
        : batch_(batch)
        , backlogLimit_(backlogLimit)
        , buffer_(batch + capture_record::kMaxRecordLength) {}

    // Frames whose link header cannot be made into Ethernet are left out of the stream. False when the
    // output is gone or broken; errno tells which.
    bool writeFrame(capture_record::LinkType type, const pcap_pkthdr &header, const std::uint8_t *bytes) {
        const std::size_t length =
            capture_record::makeRecord(type, header.ts.tv_sec, header.ts.tv_usec, {bytes, header.caplen},
                                       header.len, std::span(buffer_).subspan(used_));
        // The buffer always has room for the longest record, so a frame without a record is one
        // that has no Ethernet form.
        if (length == 0)
            ++leftOut_;
        used_ += length;
        return used_ <= batch_ || spill();
    }

    // Frames left out so far because they have no Ethernet form.
    [[nodiscard]] std::uint64_t leftOut() const { return leftOut_; }

    bool writeStatistics(const capture_statistics::Counts &counts) {
        timeval now{};
        gettimeofday(&now, nullptr);
        used_ += capture_statistics::makeRecord(now.tv_sec, now.tv_usec, counts,
                                                std::span(buffer_).subspan(used_));
        return used_ <= batch_ || spill();
    }

    // Writes what the output takes now without waiting (live), keeping the rest in the backlog.
    bool pushOut() {
        while (!backlog_.empty()) {
            std::vector<std::uint8_t> &front = backlog_.front();
            const ssize_t n =
                ::write(STDOUT_FILENO, front.data() + frontOffset_, front.size() - frontOffset_);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno != EAGAIN)
                return false;
            if (n < 0) {
                // The records gathered since wait behind the backlog, in order.
                keep(0);
                return true;
            }
            frontOffset_ += std::size_t(n);
            backlogBytes_ -= std::size_t(n);
            if (frontOffset_ == front.size()) {
                backlog_.pop_front();
                frontOffset_ = 0;
            }
        }
        std::size_t written = 0;
        while (written < used_) {
            const ssize_t n = ::write(STDOUT_FILENO, buffer_.data() + written, used_ - written);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno != EAGAIN)
                return false;
            if (n < 0)
                break;
            written += std::size_t(n);
        }
        keep(written);
        return true;
    }

    // Writes everything, waiting for the output as long as it takes.
    bool flush() {
        for (;;) {
            if (!pushOut())
                return false;
            if (backlog_.empty())
                return true;
            pollfd out{STDOUT_FILENO, POLLOUT, 0};
            poll(&out, 1, -1);
        }
    }

    [[nodiscard]] bool backlogged() const { return !backlog_.empty(); }
    [[nodiscard]] bool backlogFull() const { return backlogBytes_ >= backlogLimit_; }

private:
    bool spill() { return backlogLimit_ > 0 ? pushOut() : flush(); }

    // Moves the gathered records from `from` on into the backlog; the buffer is free again.
    void keep(std::size_t from) {
        if (from < used_) {
            backlog_.emplace_back(buffer_.begin() + std::ptrdiff_t(from),
                                  buffer_.begin() + std::ptrdiff_t(used_));
            backlogBytes_ += used_ - from;
        }
        used_ = 0;
    }

    std::size_t batch_;
    std::size_t backlogLimit_;
    std::vector<std::uint8_t> buffer_;
    std::size_t used_ = 0;
    std::deque<std::vector<std::uint8_t>> backlog_;
    std::size_t frontOffset_ = 0;
    std::size_t backlogBytes_ = 0;
    std::uint64_t leftOut_ = 0;
};

// Ends a saved capture's stream: frames it left out are told in a final statistics record (a file has
// no drops, so there is nothing else to tell). Then everything is written.
bool finishFileStream(StreamWriter &writer) {
    if (writer.leftOut() > 0) {
        capture_statistics::Counts counts;
        counts.final = true;
        counts.leftOut = writer.leftOut();
        if (!writer.writeStatistics(counts))
            return false;
    }
    return writer.flush();
}

// Ends the process the way a closed output should: quietly and successfully when the reader went away.
[[noreturn]] void endOnWriteError() {
    if (errno == EPIPE)
        std::exit(EXIT_SUCCESS);
    complain("cannot write the capture stream: %s", std::strerror(errno));
    std::exit(kExitFailure);
}

std::optional<capture_record::LinkType> linkTypeOf(pcap_t *p) {
    const int dlt = pcap_datalink(p);
    const auto type = capture_record::linkTypeForDlt(dlt);
    if (!type) {
        const char *name = pcap_datalink_val_to_name(dlt);
        complain("link type %s (%d) is not supported", name ? name : "unknown", dlt);
    }
    return type;
}

bool validInterfaceName(std::string_view name) {
    return !name.empty() && name.size() <= 15 && name.find('/') == std::string_view::npos &&
           name.front() != '-';
}

// The capture's configuration. libpcap's immediate mode hands over every frame the moment it arrives,
// which keeps a call's announcement within a fraction of a millisecond of the wire; it uses a ring of
// fixed slots, each as long as the snap length. Sized for 65535-byte frames (what libpcap assumes when
// segmentation offload is on) a buffer of a few MiB holds only about a hundred frames, and the kernel
// drops the rest of any burst. So each slot holds the interface's largest frame (its MTU, a VLAN tag and
// the frame check sequence: jumbo frames stay whole), and the ring has room for many thousand of them.
// Frames longer than the MTU only come from receive offload gluing TCP segments together; they are cut,
// as they were before at 65535 bytes, and no SIP call rides in them (calls are UDP).
constexpr std::size_t kRingSlots = 16384;
constexpr int kMinimumBuffer = 32 << 20;
constexpr int kMaximumBuffer = 64 << 20;
// Statistics are read this often while frames arrive, and as often while none do.
constexpr int kStatisticsIntervalMs = 1000;
// Records that wait for a busy reader: with the ring, some 100,000 small frames.
constexpr std::size_t kBacklogLimit = 32 << 20;
// Frames taken from the ring in one pass, so the backlog overshoots its limit by little.
constexpr int kFramesPerPass = 4096;

std::size_t snapLengthFor(const char *interface) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return capture_record::kSnapLength;
    ifreq request{};
    std::strncpy(request.ifr_name, interface, IFNAMSIZ - 1);
    const int result = ioctl(fd, SIOCGIFMTU, &request);
    close(fd);
    if (result != 0 || request.ifr_mtu <= 0)
        return capture_record::kSnapLength; // "any", say: every interface's largest frame
    constexpr std::size_t ethernetAndTag = capture_record::kEthernetHeaderLength + 4;
    return std::clamp<std::size_t>(std::size_t(request.ifr_mtu) + ethernetAndTag + capture_record::kFcsLength,
                                   1500 + ethernetAndTag + capture_record::kFcsLength,
                                   capture_record::kSnapLength);
}

int bufferSizeFor(std::size_t snapLength) {
    constexpr std::size_t slotOverhead = 128; // the slot's own header, aligned
    return int(
        std::clamp<std::size_t>(kRingSlots * (snapLength + slotOverhead), kMinimumBuffer, kMaximumBuffer));
}

// libpcap's counters are 32 bits wide and wrap; these keep counting.
class Statistics {
public:
    // False when libpcap cannot tell (a device without statistics).
    bool update(pcap_t *p) {
        pcap_stat now{};
        if (pcap_stats(p, &now) != 0)
            return false;
        counts_.received += std::uint32_t(now.ps_recv - last_.ps_recv);
        counts_.droppedByKernel += std::uint32_t(now.ps_drop - last_.ps_drop);
        counts_.droppedByInterface += std::uint32_t(now.ps_ifdrop - last_.ps_ifdrop);
        last_ = now;
        return true;
    }
    [[nodiscard]] const capture_statistics::Counts &counts() const { return counts_; }

private:
    pcap_stat last_{};
    capture_statistics::Counts counts_;
};

volatile sig_atomic_t stopSignal = 0;

void onStopSignal(int number) {
    stopSignal = number;
}

// SIGTERM, SIGINT and SIGHUP still end the capture, but only after the final statistics are written:
// they are blocked except while waiting, so they cannot strike half-way through a record.
void catchStopSignals(sigset_t &waitMask) {
    sigset_t stops;
    sigemptyset(&stops);
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        sigaddset(&stops, signal);
        sigaction(signal, &action, nullptr);
    }
    sigprocmask(SIG_BLOCK, &stops, &waitMask);
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        sigdelset(&waitMask, signal);
}

// Ends the process by the signal that asked for it, as an uncaught signal would have.
[[noreturn]] void endBySignal(int number) {
    signal(number, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, number);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(number);
    std::_Exit(kExitFailure);
}

std::int64_t monotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int capture(const char *interface) {
    // Only the one capability, and only while the interface is opened. Without it (run by hand, helper
    // not prepared) libpcap says why it cannot open the interface.
    if (!setCapabilities({CAP_NET_RAW}))
        setCapabilities({});

    char error[PCAP_ERRBUF_SIZE] = "";
    Pcap p(pcap_create(interface, error));
    if (!p) {
        complain("%s", error);
        return kExitFailure;
    }
    const std::size_t snapLength = snapLengthFor(interface);
    pcap_set_snaplen(p.get(), int(snapLength));
    pcap_set_promisc(p.get(), 1);
    pcap_set_immediate_mode(p.get(), 1);
    pcap_set_buffer_size(p.get(), bufferSizeFor(snapLength));
    const int status = pcap_activate(p.get());
    if (status < 0) {
        complain("%s: %s", interface, pcap_geterr(p.get()));
        return kExitFailure;
    }
    if (status > 0)
        complain("%s: %s", interface, pcap_statustostr(status));

    if (!dropAllPrivileges()) {
        complain("cannot give up privileges: %s", std::strerror(errno));
        return kExitFailure;
    }

    const auto type = linkTypeOf(p.get());
    if (!type)
        return kExitFailure;
    const int captureFd = pcap_get_selectable_fd(p.get());
    if (captureFd < 0 || pcap_setnonblock(p.get(), 1, error) != 0) {
        complain("%s: cannot wait for frames", interface);
        return kExitFailure;
    }

    struct Context {
        capture_record::LinkType type;
        StreamWriter writer;
    } context{*type, StreamWriter(64 * 1024, kBacklogLimit)};
    const auto handler = [](u_char *user, const pcap_pkthdr *header, const u_char *bytes) {
        auto *c = reinterpret_cast<Context *>(user);
        if (!c->writer.writeFrame(c->type, *header, bytes))
            endOnWriteError();
    };

    // Drops are said as soon as they are seen, and once more, with everything received, at the end.
    Statistics statistics;
    capture_statistics::Counts reported;
    std::int64_t nextStatistics = monotonicMs() + kStatisticsIntervalMs;
    const auto reportStatistics = [&](bool final) {
        if (!statistics.update(p.get()))
            return;
        capture_statistics::Counts counts = statistics.counts();
        counts.final = final;
        counts.leftOut = context.writer.leftOut();
        if (!final && counts.dropped() == reported.dropped() && counts.leftOut == reported.leftOut)
            return;
        if (!context.writer.writeStatistics(counts))
            endOnWriteError();
        reported = counts;
    };

    sigset_t waitMask;
    catchStopSignals(waitMask);
    const int outputFlags = fcntl(STDOUT_FILENO, F_GETFL);
    if (outputFlags < 0 || fcntl(STDOUT_FILENO, F_SETFL, outputFlags | O_NONBLOCK) != 0) {
        complain("cannot write the capture stream: %s", std::strerror(errno));
        return kExitFailure;
    }
    // Watching the output as well ends us as soon as the reader closes it, even when no frame comes.
    pollfd fds[2] = {{captureFd, POLLIN, 0}, {STDOUT_FILENO, 0, 0}};
    for (;;) {
        fds[0].events = context.writer.backlogFull() ? 0 : POLLIN;
        fds[1].events = context.writer.backlogged() ? POLLOUT : 0;
        const std::int64_t wait = std::max<std::int64_t>(0, nextStatistics - monotonicMs());
        const timespec timeout{time_t(wait / 1000), long(wait % 1000) * 1000000};
        const int ready = stopSignal ? -1 : ppoll(fds, 2, &timeout, &waitMask);
        if (stopSignal) {
            reportStatistics(true);
            if (!context.writer.flush())
                endOnWriteError();
            endBySignal(stopSignal);
        }
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            complain("poll: %s", std::strerror(errno));
            return kExitFailure;
        }
        if (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL))
            return EXIT_SUCCESS;
        if (fds[0].revents & (POLLERR | POLLNVAL)) {
            complain("%s: the capture device failed", interface);
            reportStatistics(true);
            context.writer.flush();
            return kExitFailure;
        }
        if (ready > 0 && (fds[0].revents & POLLIN)) {
            const int n =
                pcap_dispatch(p.get(), kFramesPerPass, handler, reinterpret_cast<u_char *>(&context));
            if (n == PCAP_ERROR) {
                complain("%s: %s", interface, pcap_geterr(p.get()));
                reportStatistics(true);
                context.writer.flush();
                return kExitFailure;
            }
        }
        if (monotonicMs() >= nextStatistics) {
            reportStatistics(false);
            nextStatistics = monotonicMs() + kStatisticsIntervalMs;
        }
        if (!context.writer.pushOut())
            endOnWriteError();
    }
}

// A stream whose first bytes were read to tell its format, and are handed out again first.
struct Peeked {
    std::FILE *file;
    char bytes[4];
    std::size_t length;
    std::size_t at;

    static ssize_t read(void *cookie, char *buffer, std::size_t size) {
        auto *self = static_cast<Peeked *>(cookie);
        if (self->at < self->length) {
            const std::size_t n = std::min(size, self->length - self->at);
            std::memcpy(buffer, self->bytes + self->at, n);
            self->at += n;
            return ssize_t(n);
        }
        // One read, taking what there is: a pipe written a little at a time must not wait here until
        // the whole buffer is full.
        for (;;) {
            const ssize_t n = ::read(fileno(self->file), buffer, size);
            if (n >= 0 || errno != EINTR)
                return n;
        }
    }
    static int close(void *cookie) {
        auto *self = static_cast<Peeked *>(cookie);
        const int result = std::fclose(self->file);
        delete self;
        return result;
    }
};

// A pcapng file, read here rather than by libpcap, which refuses a file whose interfaces differ in
// link type. Every interface of a supported link type is read; the others are named at the end.
int readPcapng(std::FILE *file, const char *path) {
    pcapng::Reader reader(file);
    StreamWriter writer(64 * 1024);
    pcapng::Reader::Status status;
    for (;;) {
        pcapng::Packet packet;
        status = reader.next(packet);
        if (status != pcapng::Reader::Status::packet)
            break;
        const std::optional<capture_record::LinkType> type =
            capture_record::linkTypeForDlt(reader.interfaces()[packet.interface].linkType);
        if (!type)
            continue;
        pcap_pkthdr header{};
        header.ts.tv_sec = time_t(packet.seconds);
        header.ts.tv_usec = suseconds_t(packet.microseconds);
        header.caplen = packet.capturedLength;
        header.len = packet.originalLength;
        if (!writer.writeFrame(*type, header, packet.bytes))
            endOnWriteError();
    }
    if (!finishFileStream(writer))
        endOnWriteError();
    std::fclose(file);
    bool anyRead = false;
    for (const pcapng::Interface &interface : reader.interfaces())
        anyRead = anyRead || capture_record::linkTypeForDlt(interface.linkType).has_value();
    for (const pcapng::Interface &interface : reader.interfaces()) {
        if (capture_record::linkTypeForDlt(interface.linkType))
            continue;
        const char *name = pcap_datalink_val_to_name(interface.linkType);
        complain("interface %zu%s of %s has link type %s (%d), which is not supported: its %llu frames were "
                 "skipped",
                 interface.indexInSection,
                 interface.section > 1 ? (" of section " + std::to_string(interface.section)).c_str() : "",
                 path, name ? name : "unknown", interface.linkType,
                 static_cast<unsigned long long>(interface.packets));
    }
    if (status == pcapng::Reader::Status::error) {
        complain("%s: %s", path, reader.error().c_str());
        return kExitFailure;
    }
    // A file with nothing this helper can read fails as libpcap's refusal of its link type did.
    if (!anyRead && !reader.interfaces().empty())
        return kExitFailure;
    return EXIT_SUCCESS;
}

int readFile(const char *path) {
    // Reading a file needs no privilege, even from a prepared helper.
    if (!dropAllPrivileges()) {
        complain("cannot give up privileges: %s", std::strerror(errno));
        return kExitFailure;
    }
    // Opened once and peeked at, since a pipe cannot be opened again or rewound: a pcapng file goes
    // to the reader here, anything else to libpcap, each with the peeked bytes given back first.
    std::FILE *const raw = std::fopen(path, "rb");
    if (!raw) {
        complain("%s: %s", path, std::strerror(errno));
        return kExitFailure;
    }
    // Unbuffered underneath, with one large buffer on top: each read of the file is one system call
    // of up to 256 KiB straight into the buffer libpcap reads from, not a chain of small ones.
    std::setvbuf(raw, nullptr, _IONBF, 0);
    auto *peeked = new Peeked{raw, {}, 0, 0};
    peeked->length = std::fread(peeked->bytes, 1, sizeof peeked->bytes, raw);
    const bool pcapngFile =
        peeked->length == sizeof peeked->bytes && std::memcmp(peeked->bytes, "\x0A\x0D\x0D\x0A", 4) == 0;
    std::FILE *const file = fopencookie(peeked, "rb", {Peeked::read, nullptr, nullptr, Peeked::close});
    if (!file) {
        Peeked::close(peeked);
        complain("%s: %s", path, std::strerror(errno));
        return kExitFailure;
    }
    // The C library sizes a buffer it allocates itself by its own rule, so the buffer is given; one
    // file is read per process, and the buffer outlives the stream.
    static char fileBuffer[256 * 1024];
    std::setvbuf(file, fileBuffer, _IOFBF, sizeof fileBuffer);
    // A file comes in bulk: a pipe of 1 MiB (where the system allows it) lets the reader take it in
    // large pieces instead of waking for every 64 KiB. Nothing else changes if the output is no pipe.
    ::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 1 << 20);
    if (pcapngFile)
        return readPcapng(file, path);
    char error[PCAP_ERRBUF_SIZE] = "";
    Pcap p(pcap_fopen_offline_with_tstamp_precision(file, PCAP_TSTAMP_PRECISION_MICRO, error));
    if (!p) {
        std::fclose(file);
        complain("%s: %s", path, error);
        return kExitFailure;
    }
    const auto type = linkTypeOf(p.get());
    if (!type)
        return kExitFailure;
    StreamWriter writer(64 * 1024);
    for (;;) {
        pcap_pkthdr *header = nullptr;
        const u_char *bytes = nullptr;
        const int status = pcap_next_ex(p.get(), &header, &bytes);
        if (status != 1) {
            if (!finishFileStream(writer))
                endOnWriteError();
            if (status == PCAP_ERROR_BREAK)
                return EXIT_SUCCESS;
            complain("%s: %s", path, pcap_geterr(p.get()));
            return kExitFailure;
        }
        if (!writer.writeFrame(*type, *header, bytes))
            endOnWriteError();
    }
}

// What the preparation run changes on the helper's file, as it was before: put back when any step
// fails, so a half-done preparation never looks done and the next capture asks again.
constexpr const char *kAclAttribute = "system.posix_acl_access";
constexpr const char *kCapabilityAttribute = "security.capability";
// The group of the users an administrator allows to capture (the Debian package makes it).
constexpr const char *kCaptureGroup = "talvenna-capture";

struct FileState {
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0;
    std::optional<std::vector<char>> acl;
    std::optional<std::vector<char>> capability;
};

bool unsupportedOrAbsent(int error) {
    return error == ENODATA || error == ENOTSUP || error == EOPNOTSUPP;
}

// An extended attribute's bytes; none when the file has none (or its file system keeps none).
bool readAttribute(int fd, const char *name, std::optional<std::vector<char>> &value) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t size = fgetxattr(fd, name, nullptr, 0);
        if (size < 0) {
            if (!unsupportedOrAbsent(errno))
                return false;
            value.reset();
            return true;
        }
        std::vector<char> bytes(std::size_t(size) + 1);
        const ssize_t got = fgetxattr(fd, name, bytes.data(), bytes.size());
        if (got >= 0) {
            bytes.resize(std::size_t(got));
            value = std::move(bytes);
            return true;
        }
        if (errno != ERANGE) // grown meanwhile: ask again
            return false;
    }
    return false;
}

bool writeAttribute(int fd, const char *name, const std::optional<std::vector<char>> &value) {
    if (value)
        return fsetxattr(fd, name, value->data(), value->size(), 0) == 0;
    return fremovexattr(fd, name) == 0 || unsupportedOrAbsent(errno);
}

bool saveState(int fd, const struct stat &st, FileState &state) {
    state.owner = st.st_uid;
    state.group = st.st_gid;
    state.mode = st.st_mode & 07777;
    return readAttribute(fd, kAclAttribute, state.acl) &&
           readAttribute(fd, kCapabilityAttribute, state.capability);
}

// Owner first: changing it clears the capability and the set-id bits that are then put back.
bool restoreState(int fd, const FileState &state) {
    bool ok = fchown(fd, state.owner, state.group) == 0;
    ok = fchmod(fd, state.mode) == 0 && ok;
    ok = writeAttribute(fd, kAclAttribute, state.acl) && ok;
    ok = writeAttribute(fd, kCapabilityAttribute, state.capability) && ok;
    return ok;
}

struct AclFree {
    void operator()(acl_t acl) const { acl_free(acl); }
};
using Acl = std::unique_ptr<std::remove_pointer_t<acl_t>, AclFree>;

bool setReadExecute(acl_entry_t entry) {
    acl_permset_t permissions = nullptr;
    return acl_get_permset(entry, &permissions) == 0 && acl_clear_perms(permissions) == 0 &&
           acl_add_perm(permissions, ACL_READ) == 0 && acl_add_perm(permissions, ACL_EXECUTE) == 0 &&
           acl_set_permset(entry, permissions) == 0;
}

// Adds (or sets) the entry that lets `user` read and run the file, keeping the users an
// administrator allowed before, and caps every entry but the owner's at read and run: no one
// named in the list may write to the file.
bool allowUser(int fd, uid_t user) {
    Acl acl(acl_get_fd(fd));
    if (!acl)
        return false;
    acl_entry_t entry = nullptr;
    acl_entry_t userEntry = nullptr;
    acl_entry_t maskEntry = nullptr;
    for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl.get(), which, &entry) == 1; which = ACL_NEXT_ENTRY) {
        acl_tag_t tag = ACL_UNDEFINED_TAG;
        if (acl_get_tag_type(entry, &tag) != 0)
            return false;
        if (tag == ACL_MASK)
            maskEntry = entry;
        if (tag == ACL_USER) {
            auto *qualifier = static_cast<uid_t *>(acl_get_qualifier(entry));
            if (!qualifier)
                return false;
            if (*qualifier == user)
                userEntry = entry;
            acl_free(qualifier);
        }
    }
    acl_t raw = acl.release();
    if (!userEntry) {
        const bool created = acl_create_entry(&raw, &userEntry) == 0 &&
                             acl_set_tag_type(userEntry, ACL_USER) == 0 &&
                             acl_set_qualifier(userEntry, &user) == 0;
        if (!created) {
            acl_free(raw);
            return false;
        }
    }
    acl.reset(raw);
    if (!maskEntry) {
        raw = acl.release();
        const bool created =
            acl_create_entry(&raw, &maskEntry) == 0 && acl_set_tag_type(maskEntry, ACL_MASK) == 0;
        acl.reset(raw);
        if (!created)
            return false;
    }
    return setReadExecute(userEntry) && setReadExecute(maskEntry) && acl_valid(acl.get()) == 0 &&
           acl_set_fd(fd, acl.get()) == 0;
}

bool hasCaptureCapabilityOnly(int fd) {
    Caps now(cap_get_fd(fd));
    Caps wanted(cap_from_text("cap_net_raw=p"));
    return now && wanted && cap_compare(now.get(), wanted.get()) == 0;
}

std::optional<gid_t> captureGroup() {
    group entry{};
    group *found = nullptr;
    std::vector<char> text(16384);
    if (getgrnam_r(kCaptureGroup, &entry, text.data(), text.size(), &found) != 0 || !found)
        return std::nullopt;
    return found->gr_gid;
}

// The preparation run. It works on the very file the kernel started (never on a path that a link or a
// rename could point elsewhere), and only where nobody but root could have put that file: root's file,
// with no second name, in folders only root can change. It leaves the file root's, runnable by the
// capture group (when there is one) and by each user an administrator allowed, now the invoking user
// too, through an access list entry that takes effect at once, without a new login; and with the one
// capability capture needs, permitted but not effective: the capture run raises it itself. Any step
// that fails puts back what the others changed.
int prepare() {
    if (getuid() != 0 || geteuid() != 0) {
        complain("--setuid must be run as root (through pkexec)");
        return kExitFailure;
    }
    const char *invoker = std::getenv("PKEXEC_UID");
    char *end = nullptr;
    errno = 0;
    const bool digits = invoker && *invoker >= '0' && *invoker <= '9';
    const unsigned long uid = digits ? std::strtoul(invoker, &end, 10) : 0;
    if (!digits || *end != '\0' || errno != 0 || uid >= std::numeric_limits<uid_t>::max()) {
        complain("--setuid needs PKEXEC_UID, the user it prepares the helper for");
        return kExitFailure;
    }
    passwd entry{};
    passwd *found = nullptr;
    std::vector<char> text(16384);
    if (getpwuid_r(uid_t(uid), &entry, text.data(), text.size(), &found) != 0 || !found) {
        complain("no user with id %lu", uid);
        return kExitFailure;
    }
    const uid_t user = found->pw_uid;

    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) {
        complain("cannot find this program's file: %s", std::strerror(errno));
        return kExitFailure;
    }
    path[length] = '\0';
    const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat opened {
    }, running{};
    if (fd < 0 || fstat(fd, &opened) != 0 || stat("/proc/self/exe", &running) != 0) {
        complain("cannot open %s: %s", path, std::strerror(errno));
        return kExitFailure;
    }
    if (!S_ISREG(opened.st_mode) || opened.st_dev != running.st_dev || opened.st_ino != running.st_ino) {
        complain("%s is no longer this program", path);
        return kExitFailure;
    }
    if (const std::optional<std::string> folder = helper_location::folderOthersCanWrite(path)) {
        complain("will not give %s the right to capture: users other than root can write to the folder "
                 "%s, so the helper's contents could be anyone's. Install it where only root can write "
                 "(such as /usr/libexec or /usr/local/libexec)",
                 path, folder->c_str());
        return kExitFailure;
    }
    if (opened.st_uid != 0) {
        complain("will not give %s the right to capture: it belongs to user %lu, not to root, so its "
                 "contents could be that user's. Install it as root",
                 path, static_cast<unsigned long>(opened.st_uid));
        return kExitFailure;
    }
    if (opened.st_nlink != 1) {
        complain("will not give %s the right to capture: it has other names (hard links) elsewhere", path);
        return kExitFailure;
    }

    FileState before;
    if (!saveState(fd, opened, before)) {
        complain("cannot read the access list and capability of %s: %s", path, std::strerror(errno));
        return kExitFailure;
    }
    const gid_t group = captureGroup().value_or(0);
    const char *failed = nullptr;
    // Changing the owner clears any file capability, so the capability comes last.
    if (fchown(fd, 0, group) != 0 || fchmod(fd, 0750) != 0)
        failed = "set its owner and mode";
    else if (user != 0 && !allowUser(fd, user))
        failed = "let this user run it (does its file system keep access lists?)";
    else if (Caps caps(cap_from_text("cap_net_raw=p")); !caps || cap_set_fd(fd, caps.get()) != 0)
        failed = "give it its capability (does its file system keep extended attributes?)";
    else if (!hasCaptureCapabilityOnly(fd))
        failed = "keep its capability";
    if (failed) {
        const int error = errno;
        const bool restored = restoreState(fd, before);
        complain("cannot prepare %s: cannot %s: %s; %s", path, failed, std::strerror(error),
                 restored ? "it was left as it was" : "and it could not be put back as it was");
        close(fd);
        return kExitFailure;
    }
    close(fd);
    return EXIT_SUCCESS;
}

} // namespace

int main(int argc, char **argv) {
    if (!ensureStandardDescriptors())
        return kExitFailure;
    setUpSignals();
    if (argc < 2)
        usage();
    const std::string_view first = argv[1];
    if (first == "--setuid") {
        if (argc != 2) {
            complain("--setuid takes no further argument");
            return kExitFailure;
        }
        return prepare();
    }
    if (first == "--read") {
        if (argc != 3)
            usage();
        return readFile(argv[2]);
    }
    if (argc != 2)
        usage();
    if (!validInterfaceName(first)) {
        complain("invalid interface name");
        return kExitUsage;
    }
    return capture(argv[1]);
}
