// qvlnetworkmonitor: the capture helper. It captures the frames of one interface (or reads them from a
// capture file) and writes them to standard output as capture records, one write per record.
//
//   qvlnetworkmonitor IFACE       live capture; needs CAP_NET_RAW, which it holds only while opening
//   qvlnetworkmonitor --read FILE the same stream from a pcap or pcapng file, then it ends
//   qvlnetworkmonitor --setuid    run once as root (through pkexec) to give this file its capability
//
// Exit status: 0 when the stream ended normally (end of file, reader gone), 1 on any failure, 2 on a
// command line it does not understand.
#include "capturerecord.h"

#include <pcap/pcap.h>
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
#include <fcntl.h>
#include <grp.h>
#include <limits>
#include <memory>
#include <optional>
#include <poll.h>
#include <pwd.h>
#include <string>
#include <string_view>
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

// Writes the records of the stream. Live, every record goes out with a write of its own the moment its
// frame arrives. From a file, whole records are gathered into writes of about 64 KiB: the reader gets
// the same bytes with a fraction of the system calls.
class StreamWriter {
public:
    explicit StreamWriter(std::size_t batch)
        : batch_(batch)
        , buffer_(batch + capture_record::kMaxRecordLength) {}

    // Frames whose link header cannot be made into Ethernet are left out of the stream. False when the
    // output is gone or broken; errno tells which.
    bool writeFrame(capture_record::LinkType type, const pcap_pkthdr &header, const std::uint8_t *bytes) {
        used_ += capture_record::makeRecord(type, header.ts.tv_sec, header.ts.tv_usec, {bytes, header.caplen},
                                            header.len, std::span(buffer_).subspan(used_));
        return used_ <= batch_ || flush();
    }

    bool flush() {
        const std::uint8_t *bytes = buffer_.data();
        std::size_t length = used_;
        used_ = 0;
        while (length > 0) {
            const ssize_t n = ::write(STDOUT_FILENO, bytes, length);
            if (n > 0) {
                bytes += n;
                length -= std::size_t(n);
            } else if (n < 0 && errno == EAGAIN) {
                pollfd out{STDOUT_FILENO, POLLOUT, 0};
                poll(&out, 1, -1);
            } else if (n < 0 && errno != EINTR) {
                return false;
            }
        }
        return true;
    }

private:
    std::size_t batch_;
    std::vector<std::uint8_t> buffer_;
    std::size_t used_ = 0;
};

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
    pcap_set_snaplen(p.get(), int(capture_record::kSnapLength));
    pcap_set_promisc(p.get(), 1);
    pcap_set_immediate_mode(p.get(), 1);
    // Room for a burst while the reader is busy announcing a call.
    pcap_set_buffer_size(p.get(), 8 << 20);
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
    } context{*type, StreamWriter(0)};
    const auto handler = [](u_char *user, const pcap_pkthdr *header, const u_char *bytes) {
        auto *c = reinterpret_cast<Context *>(user);
        if (!c->writer.writeFrame(c->type, *header, bytes))
            endOnWriteError();
    };

    // Watching the output as well ends us as soon as the reader closes it, even when no frame comes.
    pollfd fds[2] = {{captureFd, POLLIN, 0}, {STDOUT_FILENO, 0, 0}};
    for (;;) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            complain("poll: %s", std::strerror(errno));
            return kExitFailure;
        }
        if (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL))
            return EXIT_SUCCESS;
        if (fds[0].revents & (POLLERR | POLLNVAL)) {
            complain("%s: the capture device failed", interface);
            return kExitFailure;
        }
        const int n = pcap_dispatch(p.get(), -1, handler, reinterpret_cast<u_char *>(&context));
        if (n == PCAP_ERROR) {
            complain("%s: %s", interface, pcap_geterr(p.get()));
            return kExitFailure;
        }
    }
}

int readFile(const char *path) {
    // Reading a file needs no privilege, even from a prepared helper.
    if (!dropAllPrivileges()) {
        complain("cannot give up privileges: %s", std::strerror(errno));
        return kExitFailure;
    }
    char error[PCAP_ERRBUF_SIZE] = "";
    Pcap p(pcap_open_offline_with_tstamp_precision(path, PCAP_TSTAMP_PRECISION_MICRO, error));
    if (!p) {
        complain("%s", error);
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
            if (!writer.flush())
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

// The preparation run. It works on the very file the kernel started (never on a path that a link or a
// rename could point elsewhere): root-owned, usable by the invoking user's group only, and the one
// capability capture needs, permitted but not effective; the capture run raises it itself.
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
    const gid_t group = found->pw_gid;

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
    // Changing the owner clears any file capability, so the capability comes last.
    if (fchown(fd, 0, group) != 0 || fchmod(fd, 0750) != 0) {
        complain("cannot set owner and mode of %s: %s", path, std::strerror(errno));
        return kExitFailure;
    }
    Caps caps(cap_from_text("cap_net_raw=p"));
    if (!caps || cap_set_fd(fd, caps.get()) != 0) {
        complain("cannot give %s its capability: %s", path, std::strerror(errno));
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
