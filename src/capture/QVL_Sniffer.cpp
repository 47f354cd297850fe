#include "QVL_Sniffer.h"

#include "QVL_CaptureStreamReader.h"
#include "QVL_Localization.h"
#include "QVL_NSStringAdditions.h"
#include "QVL_NetworkManagerNames.h"
#include "QVL_PacketTableFeed.h"
#include "QVL_PacketTables.h"
#include "QVL_Preferences.h"
#include "QVL_SipScreen.h"
#include "QVL_SnifferDelegate.h"
#include "QVL_SnifferPacket.h"
#include "QVL_TcpSipReassembler.h"
#include "QVL_UserDefaults.h"
#include "capturestatistics.h"
#include "helperlocation.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/capability.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// One capture: its thread, and its helper for as long as the helper has not been reaped. The
// thread holds the only other reference, so a run outlives neither the controller nor its thread.
struct QVL_Sniffer::Run {
    Run(qint32 placeholder, QByteArray path, QList<QByteArray> arguments, bool forwardErrors,
        std::shared_ptr<QVL_PacketTableFeed> tableFeed)
        : placeholder(placeholder)
        , path(std::move(path))
        , arguments(std::move(arguments))
        , forwardErrors(forwardErrors)
        , tableFeed(std::move(tableFeed)) {}

    // Signals the helper unless it has been reaped already, so a process id the system has
    // handed to someone else since is never signalled.
    void signal(int number) {
        std::lock_guard guard(lock);
        if (child > 0)
            ::kill(child, number);
    }

    const qint32 placeholder; // what helperPID holds until the helper's id is known
    const QByteArray path;
    const QList<QByteArray> arguments; // argv[1] onwards
    const bool forwardErrors;
    // Where packets go for the packet tables; none when no window shows them.
    const std::shared_ptr<QVL_PacketTableFeed> tableFeed;
    std::mutex lock;
    pid_t child = 0; // under lock: set after fork, cleared after the helper is reaped
    std::thread thread;
    std::atomic<bool> finished{false};
    std::atomic<bool> stopRequested{false};
    QString target;
    bool readsFile = false;
};

// The TCP streams followed for SIP during one capture, on its thread only.
struct QVL_Sniffer::StreamWatch {
    QVL_TcpSipReassembler streams;
    QVL_TcpSipReassembler::Output output;
    bool on = false;
    qint64 messages = 0;
    qint64 losses = 0;
    // Losses said in the log are at most one a second; the rest wait, counted, for the next.
    std::optional<std::chrono::steady_clock::time_point> lastSaid;
    qint64 unsaid = 0;
    QString firstUnsaid;
};

namespace {

QString errorText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Reads all of a small pipe's content, retrying interrupted reads.
qsizetype readFully(int fd, void *into, qsizetype size) {
    qsizetype got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, static_cast<char *>(into) + got, std::size_t(size - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += n;
    }
    return got;
}

} // namespace

QVL_Sniffer::QVL_Sniffer(QObject *parent)
    : QObject(parent) {
    setHelperPID(0);
}

QVL_Sniffer::~QVL_Sniffer() {
    abandonAuthorization();
    // Packets still in the pipe are no one's business any more.
    m_delegate = nullptr;
    if (m_helperPID.load() != 0)
        m_helperPID.store(0);
    for (const std::shared_ptr<Run> &run : m_runs)
        run->signal(SIGKILL);
    for (const std::shared_ptr<Run> &run : m_runs) {
        if (run->thread.joinable())
            run->thread.join();
    }
    QVL_SnifferPacket::cleanup();
}

void QVL_Sniffer::setHelperPID(qint32 pid) {
    m_helperPID.store(pid);
    if (QThread::currentThread() == thread())
        updateControls();
    else
        QMetaObject::invokeMethod(this, &QVL_Sniffer::updateControls, Qt::QueuedConnection);
}

void QVL_Sniffer::updateControls() {
    const bool idle = m_helperPID.load() == 0;
    if (QVL_SnifferDelegate *delegate = m_delegate.load())
        delegate->toggleControls(idle);
    emit sniffingChanged(!idle);
}

QString QVL_Sniffer::selectedNetworkInterface() const {
    if (m_interfaceOverride)
        return *m_interfaceOverride;
    if (!m_hasNetworkInterfacePopUp) {
        const QString stored = QVL_Preferences::networkInterface();
        // Every interface has an entry in the address list, with or without an address.
        const std::optional<std::vector<QVL_InterfaceAddress>> addresses =
            m_addressListSource ? m_addressListSource() : QVL_NetworkInterfaces::systemAddressList();
        const bool exists = addresses && std::any_of(addresses->begin(), addresses->end(),
                                                     [&stored](const QVL_InterfaceAddress &entry) {
                                                         return entry.name == stored;
                                                     });
        if (exists)
            return stored;
        if (const std::optional<QString> route = defaultRouteInterface())
            return *route;
        return stored.isEmpty() ? QStringLiteral("en0") : stored;
    }
    const int index = m_selectedNetworkInterfaceIndex;
    if (index < 0 || index >= m_networkInterfacesArray.size())
        return QStringLiteral("en0");
    return m_networkInterfacesArray.at(index);
}

std::optional<QString> QVL_Sniffer::defaultRouteInterface() const {
    return m_defaultRouteSource ? m_defaultRouteSource() : QVL_NetworkInterfaces::defaultRouteInterface();
}

QList<QVariantMap> QVL_Sniffer::networkInterfaces(bool skipLoopback) const {
    const std::vector<QVL_ServiceRecord> services =
        m_nameSource ? m_nameSource->serviceRecords()
                     : QVL_NetworkManagerNames(QDBusConnection::systemBus()).serviceRecords();
    return QVL_NetworkInterfaces::networkInterfaces(
        skipLoopback,
        m_addressListSource ? m_addressListSource() : QVL_NetworkInterfaces::systemAddressList(), services);
}

QString QVL_Sniffer::addressOfInterface(const QString &interface) const {
    // Addresses only: the names would cost a round trip to NetworkManager.
    const QList<QVariantMap> records = QVL_NetworkInterfaces::networkInterfaces(
        false, m_addressListSource ? m_addressListSource() : QVL_NetworkInterfaces::systemAddressList(), {});
    QString found;
    for (const QVariantMap &record : records) {
        if (record.value(QStringLiteral("interface")).toString() != interface)
            continue;
        const QString address = record.value(QStringLiteral("address")).toString();
        if (!address.contains(QLatin1Char(':')))
            return address; // the first IPv4 address
        if (found.isEmpty())
            found = address;
    }
    return found;
}

void QVL_Sniffer::loadNetworkInterfacePopUpButton() {
    m_networkInterfaceTitles.clear();
    m_networkInterfacesArray.clear();
    const QList<QVariantMap> records = networkInterfaces(true);
    const auto listed = [&records](const QString &name) {
        return std::any_of(records.begin(), records.end(), [&name](const QVariantMap &record) {
            return record.value(QStringLiteral("interface")).toString() == name;
        });
    };
    // The command line's interface; else the stored one; else, while the stored one does not exist
    // here (the registered "en1" never does on Linux), the interface of the default route. The
    // stored value is left alone until the user chooses.
    QString wanted = QVL_Preferences::networkInterface();
    if (m_interfaceOverride)
        wanted = *m_interfaceOverride;
    else if (!listed(wanted))
        wanted = defaultRouteInterface().value_or(wanted);

    int selection = -1;
    QString selectedAddress;
    bool selectedIsIpv4 = false;
    for (int i = 0; i < records.size(); ++i) {
        const QVariantMap &record = records.at(i);
        const QString interface = record.value(QStringLiteral("interface")).toString();
        const QString address = record.value(QStringLiteral("address")).toString();
        // Of an interface's records the last IPv4 one is selected, else its last one: IPv4 stays
        // what the log highlights where the interface has both.
        const bool ipv4 = !address.contains(QLatin1Char(':'));
        if (!m_captureFile && interface == wanted && (ipv4 || !selectedIsIpv4)) {
            selection = i;
            selectedAddress = address;
            selectedIsIpv4 = ipv4;
        }
        m_networkInterfacesArray.append(interface);
        m_networkInterfaceTitles.append(QStringLiteral("%1 (%2)").arg(
            record.value(QStringLiteral("userDefinedName")).toString(), address));
    }
    // The pop-up shows what is captured, even when that is no interface with an address.
    if (m_captureFile) {
        m_networkInterfacesArray.append(*m_captureFile);
        m_networkInterfaceTitles.append(
            QStringLiteral("%1 (%2)").arg(QFileInfo(*m_captureFile).fileName(), tr("saved capture")));
        selection = int(m_networkInterfacesArray.size()) - 1;
    } else if (selection < 0 && m_interfaceOverride) {
        m_networkInterfacesArray.append(*m_interfaceOverride);
        m_networkInterfaceTitles.append(
            QStringLiteral("%1 (%2)").arg(*m_interfaceOverride, tr("no address")));
        selection = int(m_networkInterfacesArray.size()) - 1;
    }
    if (selection < 0 && !records.isEmpty()) {
        selection = 0;
        selectedAddress = records.front().value(QStringLiteral("address")).toString();
    }
    m_selectedNetworkInterfaceIndex = selection;
    // The log highlights this computer's traffic on the interface shown.
    if (!selectedAddress.isEmpty()) {
        if (QVL_SnifferDelegate *delegate = m_delegate.load())
            delegate->updateLoggingHighlightWithMyAddress(selectedAddress);
    }
    emit networkInterfacePopUpChanged();
}

void QVL_Sniffer::menuWillOpen() {
    loadNetworkInterfacePopUpButton();
}

void QVL_Sniffer::networkInterfaceChosen(int index) {
    if (index >= m_networkInterfaceTitles.size())
        return;
    m_selectedNetworkInterfaceIndex = index;
    if (index < 0 || index >= m_networkInterfacesArray.size())
        return;
    const QString chosen = m_networkInterfacesArray.at(index);
    if (m_captureFile && chosen == *m_captureFile)
        return; // the saved capture again: nothing changes
    // The user's choice replaces what the command line named, whose own item then goes.
    const bool commandLineShown = m_captureFile || m_interfaceOverride;
    m_captureFile.reset();
    m_interfaceOverride.reset();
    QVL_SnifferDelegate *delegate = m_delegate.load();
    if (delegate) {
        const QString &title = m_networkInterfaceTitles.at(index);
        const qsizetype open = title.lastIndexOf(QLatin1String(" ("));
        const QString address = open < 0 ? title : title.mid(open + 2);
        delegate->updateLoggingHighlightWithMyAddress(
            QVL_NSStringAdditions::desuffix(address, QStringLiteral(")")));
    }
    QVL_Preferences::setNetworkInterface(chosen);
    if (commandLineShown)
        loadNetworkInterfacePopUpButton();
}

void QVL_Sniffer::awakeFromNib() {
    const QVL_SnifferDelegate *delegate = m_delegate.load();
    m_shouldUpdateInterface = m_hasPacketTables && !(delegate && delegate->handlesSnifferInterface());
    if (m_shouldUpdateInterface && !m_packetTables) {
        m_packetTables = std::make_unique<QVL_PacketTables>();
        m_packetTables->setLimit(QVL_Preferences::packetTableLimit());
    }
    // The preferences window edits the same choice as the pop-up: each shows the other's change.
    connect(QVL_UserDefaults::changeNotifier(), &QVL_UserDefaultsNotifier::defaultChanged, this,
            [this](const QString &key) {
                if (m_packetTables &&
                    QVL_Preferences::keyNamed(key) == QVL_Preferences::Key::packetTableLimit)
                    m_packetTables->setLimit(QVL_Preferences::packetTableLimit());
                if (QVL_Preferences::keyNamed(key) != QVL_Preferences::Key::networkInterface)
                    return;
                const QString stored = QVL_Preferences::networkInterface();
                const bool shown = m_selectedNetworkInterfaceIndex >= 0 &&
                                   m_selectedNetworkInterfaceIndex < m_networkInterfacesArray.size() &&
                                   m_networkInterfacesArray.at(m_selectedNetworkInterfaceIndex) == stored;
                if (shown && !m_captureFile && !m_interfaceOverride)
                    return;
                m_captureFile.reset();
                m_interfaceOverride.reset();
                if (!isSniffing() && !isAuthorizing())
                    loadNetworkInterfacePopUpButton();
            });
    // A choice made while capturing shows once the capture has stopped.
    connect(this, &QVL_Sniffer::sniffingChanged, this, [this](bool sniffing) {
        if (!sniffing && !isAuthorizing())
            loadNetworkInterfacePopUpButton();
    });
    loadNetworkInterfacePopUpButton();
}

std::optional<QString> QVL_Sniffer::helperPath() const {
    const auto usable = [](const QString &path) {
        const QFileInfo info(path);
        return info.isFile() ? std::optional(info.absoluteFilePath()) : std::nullopt;
    };
    if (m_helperPath)
        return usable(*m_helperPath);
    const QString name = QStringLiteral("qvlnetworkmonitor");
    // Beside the program in the build tree; in the libexec folder of the prefix it is installed in.
    const QString programDir = QCoreApplication::applicationDirPath();
    if (auto beside = usable(programDir + QLatin1Char('/') + name))
        return beside;
    return usable(programDir + QStringLiteral("/" TALVENNA_HELPER_RELATIVE_DIR "/") + name);
}

bool QVL_Sniffer::isHelperPrepared(const QString &path) {
    const QByteArray file = QFile::encodeName(path);
    // The real user's right to run it: a helper that only its owner's group may run is of no use
    // to anyone else, however it is owned.
    if (::access(file.constData(), X_OK) != 0)
        return false;
    // The super-user captures with any helper: its capture run takes the capability from the
    // bounding set.
    if (::geteuid() == 0 && CAP_IS_SUPPORTED(CAP_NET_RAW) && cap_get_bound(CAP_NET_RAW) == 1)
        return true;
    const cap_t caps = ::cap_get_file(file.constData());
    if (!caps)
        return false;
    cap_flag_value_t permitted = CAP_CLEAR;
    const bool ok = ::cap_get_flag(caps, CAP_NET_RAW, CAP_PERMITTED, &permitted) == 0;
    ::cap_free(caps);
    return ok && permitted == CAP_SET;
}

void QVL_Sniffer::capture() {
    if (isAuthorizing())
        return;
    if (isSniffing()) {
        stopRun(SIGTERM);
        setHelperPID(0);
        return;
    }
    if (m_captureFile)
        readCaptureFile(*m_captureFile);
    else
        captureInterface(selectedNetworkInterface());
}

bool QVL_Sniffer::captureInterface(const QString &interface) {
    if (isSniffing() || isAuthorizing())
        return false;
    const std::optional<QString> path = helperPath();
    if (!path) {
        Outcome outcome;
        outcome.target = interface;
        outcome.startError = QStringLiteral("no capture helper qvlnetworkmonitor was found");
        failToStart(outcome);
        return false;
    }
    if (m_preparedCheck ? m_preparedCheck(*path) : isHelperPrepared(*path))
        return startCapture({interface});
    // Nobody is asked for a password that could not help: the preparation run refuses such a
    // helper too.
    if (const std::optional<QString> folder =
            m_folderCheck ? m_folderCheck(*path) : folderOthersCanWrite(*path)) {
        Outcome outcome;
        outcome.target = interface;
        outcome.startError =
            QStringLiteral(
                "the capture helper %1 cannot be given the right to capture, because users other than "
                "root can write to the folder %2, so its contents could be anyone's. Install the "
                "program where only root can write (sudo cmake --install, or the package) and start "
                "the installed one")
                .arg(*path, *folder);
        failToStart(outcome);
        return false;
    }
    askForPrivileges(*path, interface);
    return true;
}

std::optional<QString> QVL_Sniffer::folderOthersCanWrite(const QString &path) {
    const std::optional<std::string> folder =
        helper_location::folderOthersCanWrite(QFile::encodeName(path).toStdString());
    if (!folder)
        return std::nullopt;
    return QFile::decodeName(QByteArray::fromStdString(*folder));
}

void QVL_Sniffer::abandonAuthorization() {
    if (!m_authorization)
        return;
    std::unique_ptr<QProcess> pkexec = std::move(m_authorization);
    pkexec->disconnect(this);
    if (pkexec->state() == QProcess::NotRunning)
        return;
    // Asked politely first, so pkexec can take its dialog down; the one process this controller
    // started, named by its id.
    const pid_t pid = pid_t(pkexec->processId());
    if (pid > 0 && ::kill(pid, SIGTERM) == 0 && pkexec->waitForFinished(1000))
        return;
    if (pid > 0 && ::kill(pid, SIGKILL) == 0 && pkexec->waitForFinished(1000))
        return;
    // It has become root and runs the short preparation, which nobody may interrupt: the process
    // object would wait for it as it goes, so it is let go instead, to end on its own.
    (void)pkexec.release();
}

void QVL_Sniffer::askForPrivileges(const QString &path, const QString &interface) {
    // The preparation run, as an administrator: an argument list, never a shell line, so no
    // character of the path can be taken for anything else. Not waited for: the window goes on
    // answering while the dialog is open, and the capture starts when the run has ended.
    m_authorization = std::make_unique<QProcess>();
    m_authorizationMessage.clear();
    m_authorizationInterface = interface;
    m_targetName = interface;
    m_targetReadsFile = false;
    QProcess *pkexec = m_authorization.get();
    pkexec->setProgram(QStringLiteral("pkexec"));
    pkexec->setArguments({path, QStringLiteral("--setuid")});
    // Without a desktop, pkexec asks on the terminal; its complaints (and the preparation run's)
    // are kept to say why it failed.
    pkexec->setProcessChannelMode(QProcess::ForwardedOutputChannel);
    pkexec->setInputChannelMode(QProcess::ForwardedInputChannel);
    connect(pkexec, &QProcess::readyReadStandardError, this, [this, pkexec] {
        const QByteArray bytes = pkexec->readAllStandardError();
        constexpr qsizetype kKept = 4096;
        m_authorizationMessage.append(
            bytes.left(std::max<qsizetype>(0, kKept - m_authorizationMessage.size())));
    });
    connect(pkexec, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            authorizationEnded(Authorization::Unavailable);
    });
    connect(pkexec, &QProcess::finished, this, [this](int status, QProcess::ExitStatus how) {
        if (how != QProcess::NormalExit)
            authorizationEnded(Authorization::Failed);
        else if (status == 0)
            authorizationEnded(Authorization::Granted);
        else if (status == 126)
            authorizationEnded(Authorization::Cancelled);
        else if (status == 127)
            authorizationEnded(Authorization::Refused);
        else
            authorizationEnded(Authorization::Failed);
    });
    emit authorizingChanged(true);
    pkexec->start();
}

void QVL_Sniffer::authorizationEnded(Authorization result) {
    if (!m_authorization)
        return;
    // Not deleted here: this runs inside the process object's own signal.
    m_authorization.release()->deleteLater();
    const QString interface = m_authorizationInterface;
    emit authorizingChanged(false);
    if (result == Authorization::Granted) {
        if (startCapture({interface}))
            return;
        m_lastOutcome.authorization = result;
        return;
    }
    Outcome outcome;
    outcome.target = interface;
    outcome.authorization = result;
    outcome.helperMessage = helperMessageText(m_authorizationMessage);
    switch (result) {
    case Authorization::Unavailable:
        outcome.startError = QStringLiteral("pkexec, which asks an administrator, cannot be run");
        break;
    case Authorization::Cancelled:
        outcome.startError = QStringLiteral("the authorisation was cancelled");
        break;
    case Authorization::Refused:
        outcome.startError = QStringLiteral("permission to capture was not given");
        break;
    default:
        outcome.startError = QStringLiteral("preparing the capture helper failed");
        break;
    }
    failToStart(outcome);
}

void QVL_Sniffer::failToStart(Outcome outcome) {
    m_lastOutcome = std::move(outcome);
    QMetaObject::invokeMethod(this, &QVL_Sniffer::captureFinished, Qt::QueuedConnection);
}

bool QVL_Sniffer::readCaptureFile(const QString &path) {
    if (isSniffing() || isAuthorizing())
        return false;
    return startCapture({QStringLiteral("--read"), path});
}

void QVL_Sniffer::clear() {
    if (isSniffing())
        stopRun(SIGTERM);
    setHelperPID(0);
    if (m_packetTables)
        m_packetTables->clear();
}

void QVL_Sniffer::stopRun(int signal) {
    if (!m_runs.empty()) {
        m_runs.back()->stopRequested.store(true);
        m_runs.back()->signal(signal);
    }
}

void QVL_Sniffer::reapFinishedRuns() {
    std::erase_if(m_runs, [](const std::shared_ptr<Run> &run) {
        if (!run->finished.load())
            return false;
        run->thread.join();
        return true;
    });
}

bool QVL_Sniffer::startCapture(const QStringList &arguments) {
    reapFinishedRuns();
    {
        std::lock_guard guard(m_sourceLock);
        const bool isFile = arguments.size() == 2 && arguments.first() == QLatin1String("--read");
        m_source = {isFile ? arguments.at(1) : arguments.value(0), isFile};
    }
    const bool readsFile = arguments.size() == 2 && arguments.front() == QLatin1String("--read");
    Outcome failure;
    failure.target = arguments.back();
    failure.readsFile = readsFile;
    const std::optional<QString> path = helperPath();
    if (!path) {
        failure.startError = QStringLiteral("no capture helper qvlnetworkmonitor was found");
        failToStart(failure);
        return false;
    }
    QList<QByteArray> encoded;
    for (const QString &argument : arguments)
        encoded.append(QFile::encodeName(argument));

    // Capturing from now on: a second start before the helper's id is known must stop this one,
    // not start another. Each start holds a placeholder of its own, so a late thread of an
    // earlier start can never take a later start's place.
    qint32 serial = m_runSerial.fetch_add(1) + 1;
    if (serial <= 0) {
        m_runSerial.store(1);
        serial = 1;
    }
    const auto run = std::make_shared<Run>(-serial, QFile::encodeName(*path), encoded, m_forwardsHelperErrors,
                                           m_packetTables ? m_packetTables->feed() : nullptr);
    run->target = failure.target;
    run->readsFile = readsFile;
    m_targetName = failure.target;
    m_targetReadsFile = readsFile;
    setHelperPID(run->placeholder);
    try {
        run->thread = std::thread([this, run] { runCapture(run); });
    } catch (const std::system_error &) {
        qint32 expected = run->placeholder;
        if (m_helperPID.compare_exchange_strong(expected, 0))
            updateControls();
        failure.startError = QStringLiteral("cannot start the capture thread");
        failToStart(failure);
        return false;
    }
    m_runs.push_back(run);
    return true;
}

void QVL_Sniffer::runCapture(const std::shared_ptr<Run> &run) {
    Outcome outcome;
    outcome.target = run->target;
    outcome.readsFile = run->readsFile;
    const auto finish = [this, &run, &outcome] {
        outcome.stopped = run->stopRequested.load();
        run->finished.store(true);
        QMetaObject::invokeMethod(
            this,
            [this, outcome] {
                m_lastOutcome = outcome;
                emit captureFinished();
            },
            Qt::QueuedConnection);
    };
    const auto giveUp = [this, &run, &outcome, &finish](const QString &why) {
        outcome.startError = why;
        qint32 expected = run->placeholder;
        if (m_helperPID.compare_exchange_strong(expected, 0))
            QMetaObject::invokeMethod(this, &QVL_Sniffer::updateControls, Qt::QueuedConnection);
        finish();
    };

    // Close-on-exec, so that a helper or any other child started meanwhile on another thread never
    // holds this pipe open and keeps this thread from seeing the end of the stream.
    int stream[2];
    if (::pipe2(stream, O_CLOEXEC) != 0)
        return giveUp(QStringLiteral("cannot create a pipe: %1").arg(errorText(errno)));
    // Room for a burst while this thread is busy with a call, and fewer switches between the
    // helper and this thread. Best effort: the default size works, only slower.
    ::fcntl(stream[0], F_SETPIPE_SZ, 1 << 20);
    // The helper's complaints, read once it has ended. Its end of the pipe never blocks: a helper
    // that says more than the pipe holds loses the rest of its words, never its capture.
    int errors[2] = {-1, -1};
    if (!run->forwardErrors && ::pipe2(errors, O_CLOEXEC) == 0) {
        ::fcntl(errors[1], F_SETFL, O_NONBLOCK);
        ::fcntl(errors[0], F_SETFL, O_NONBLOCK);
    } else {
        errors[0] = errors[1] = -1;
    }
    const auto closeErrors = [&errors] {
        for (int &fd : errors) {
            if (fd >= 0)
                ::close(fd);
            fd = -1;
        }
    };
    // Tells the parent why the exec failed; closed unread when it succeeds.
    int execError[2] = {-1, -1};
    if (::pipe2(execError, O_CLOEXEC) != 0)
        execError[0] = execError[1] = -1;

    // Everything the child needs is made before the fork: after it, the child only calls what is
    // safe in a child of a threaded process.
    std::vector<char *> argv;
    QByteArray programName("qvlnetworkmonitor");
    argv.push_back(programName.data());
    QList<QByteArray> arguments = run->arguments;
    for (QByteArray &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const char *path = run->path.constData();
    const bool forwardErrors = run->forwardErrors;
    const int errorsWrite = errors[1];

    const pid_t child = ::fork();
    if (child < 0) {
        const int error = errno;
        ::close(stream[0]);
        ::close(stream[1]);
        if (execError[0] >= 0) {
            ::close(execError[0]);
            ::close(execError[1]);
        }
        closeErrors();
        return giveUp(QStringLiteral("cannot start the capture helper: %1").arg(errorText(error)));
    }
    if (child == 0) {
        ::dup2(stream[1], STDOUT_FILENO);
        if (stream[0] != STDOUT_FILENO)
            ::close(stream[0]);
        if (stream[1] != STDOUT_FILENO)
            ::close(stream[1]);
        if (!forwardErrors) {
            ::close(STDERR_FILENO);
            const int into = errorsWrite >= 0 ? errorsWrite : ::open("/dev/null", O_WRONLY | O_CLOEXEC);
            if (into >= 0 && into != STDERR_FILENO)
                ::dup2(into, STDERR_FILENO);
        }
        ::execv(path, argv.data());
        const int error = errno;
        if (execError[1] >= 0) [[maybe_unused]]
            const ssize_t ignored = ::write(execError[1], &error, sizeof error);
        ::_exit(1);
    }

    ::close(stream[1]);
    if (errors[1] >= 0) {
        ::close(errors[1]);
        errors[1] = -1;
    }
    if (execError[0] >= 0) {
        ::close(execError[1]);
        int error = 0;
        if (readFully(execError[0], &error, sizeof error) == qsizetype(sizeof error))
            outcome.startError =
                QStringLiteral("cannot run %1: %2").arg(QFile::decodeName(run->path), errorText(error));
        ::close(execError[0]);
    }
    {
        std::lock_guard guard(run->lock);
        run->child = child;
    }
    qint32 expected = run->placeholder;
    if (m_helperPID.compare_exchange_strong(expected, child))
        QMetaObject::invokeMethod(this, &QVL_Sniffer::updateControls, Qt::QueuedConnection);
    else
        run->signal(SIGTERM); // stopped (or the controller torn down) while the helper was starting

    QVL_CaptureStreamReader reader;
    QVL_FragmentReassembly reassembly;
    // Whether records are screened on their raw bytes for the delegate (decided anew for every
    // read, as the delegate may change), and how many were skipped in the current read.
    bool screening = false;
    qint64 skipped = 0;
    // A frame that holds "SIP/2" and that decoding could not read is said, so a missed call has a reason.
    const auto reportUnread = [this, &outcome](const char *record, qsizetype length,
                                               const QVL_SnifferPacket *packet) {
        const auto header = QVL_CaptureRecordHeader::read(record, length);
        if (!header || header->hdrlen > length)
            return;
        const qsizetype frameLength = qMin<qint64>(header->caplen, length - header->hdrlen);
        const auto *frame = reinterpret_cast<const uchar *>(record) + header->hdrlen;
        if (!QVL_SipScreen::mayHoldSipVersion({frame, std::size_t(frameLength)}))
            return;
        ++outcome.notUnderstood;
        QVL_SnifferDelegate *delegate = m_delegate.load();
        if (!delegate)
            return;
        const char *reason = packet ? QVL_SnifferPacket::problemText(packet->problem())
                                    : "the capture record is longer or shorter than any frame";
        // The frame as text, zero bytes left out, at most a long SIP message's worth.
        constexpr qsizetype kShown = 8192;
        QByteArray shown;
        shown.reserve(qMin(frameLength, kShown));
        for (qsizetype i = 0; i < frameLength && shown.size() < kShown; ++i) {
            if (frame[i] != 0)
                shown.append(char(frame[i]));
        }
        delegate->packetNotUnderstood(reason, QString::fromLatin1(shown));
    };
    StreamWatch watch;
    QVL_PacketTableFeed *const tables = run->tableFeed.get();
    const auto onRecord = [this, &outcome, &screening, &skipped, &watch, tables, &reassembly,
                           &reportUnread](const char *record, qsizetype length) {
        if (const std::optional<capture_statistics::Counts> counts = capture_statistics::read(
                {reinterpret_cast<const std::uint8_t *>(record), std::size_t(length)})) {
            outcome.leftOut =
                qint64(std::min<std::uint64_t>(counts->leftOut, std::numeric_limits<qint64>::max()));
            if (outcome.readsFile)
                return; // a saved capture has nothing else to tell
            const quint64 droppedBefore = outcome.statistics ? outcome.statistics->dropped() : 0;
            const Statistics statistics{counts->received, counts->droppedByKernel,
                                        counts->droppedByInterface};
            outcome.statistics = statistics;
            if (statistics.dropped() > droppedBefore)
                QMetaObject::invokeMethod(
                    this, [this, statistics] { emit framesDropped(statistics); }, Qt::QueuedConnection);
            return;
        }
        ++outcome.records;
        const bool tablesOpen = tables != nullptr && tables->isOpen();
        const bool maySpeakSip =
            (screening || tablesOpen) ? QVL_SipScreen::mayCarrySipDatagram(record, length) : true;
        // The delegate reads the datagrams that may speak SIP (or every packet when it does not
        // screen); the stream watch the TCP segments that may carry SIP.
        const bool datagram = !screening || maySpeakSip;
        const bool segment = watch.on && QVL_SipScreen::mayCarryTcpSegment(record, length);
        // The tables, when a window shows them, take every packet while there is room (SIP has room
        // kept for it). A packet nobody wants is never made.
        const bool forTables = tablesOpen && tables->wouldTake(maySpeakSip || segment);
        if (!datagram && !segment && !forTables) {
            ++skipped;
            return;
        }
        std::unique_ptr<QVL_SnifferPacket> packet = QVL_SnifferPacket::packetWithBytes(record, length);
        if (!packet) {
            if (datagram)
                reportUnread(record, length, nullptr);
            return;
        }
        if (datagram) {
            if (packet->problem() != QVL_SnifferPacket::Problem::none)
                reportUnread(record, length, packet.get());
            if (const std::optional<QVL_SnifferPacket::Fragment> piece = packet->fragment())
                addFragment(*packet, *piece, reassembly);
            else
                addPacket(*packet);
        }
        if (watch.on && (datagram || segment))
            followStream(watch, *packet, datagram);
        if (forTables)
            offerToTables(*tables, std::move(packet), maySpeakSip || segment);
    };
    for (;;) {
        const std::span<char> space = reader.space();
        const ssize_t n = ::read(stream[0], space.data(), space.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // the end of the stream, or an error that ends it all the same
        const QVL_SnifferDelegate *delegate = m_delegate.load();
        screening = delegate && delegate->examinesOnlySipDatagramTexts();
        const bool watchStreams = delegate && delegate->watchesSipOverTcp();
        if (watch.on && !watchStreams)
            watch.streams.clear(); // switched off: nothing of TCP is kept
        watch.on = watchStreams;
        reader.commit(n, onRecord);
        reportStreamLosses(watch, false);
        if (skipped > 0) {
            QVL_SnifferPacket::countSkippedRecords(skipped);
            skipped = 0;
        }
    }
    ::close(stream[0]);
    outcome.fragments = reassembly.counts();
    outcome.fragments.expired += reassembly.datagramsInFlight(); // still waiting for pieces at the end
    reportStreamLosses(watch, true);
    outcome.streamMessages = watch.messages;
    outcome.streamLosses = watch.losses;

    // Wait for the helper to end without reaping it, then reap it under the lock: until then its
    // id cannot be reused, so a signal sent meanwhile can only reach the helper.
    siginfo_t info{};
    while (::waitid(P_PID, id_t(child), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    {
        std::lock_guard guard(run->lock);
        int status = 0;
        pid_t reaped = 0;
        do {
            reaped = ::waitpid(child, &status, 0);
        } while (reaped < 0 && errno == EINTR);
        run->child = 0;
        if (reaped == child && WIFEXITED(status))
            outcome.exitStatus = WEXITSTATUS(status);
        else if (reaped == child && WIFSIGNALED(status))
            outcome.exitSignal = WTERMSIG(status);
    }

    if (errors[0] >= 0) {
        // The helper has ended: whatever it said is in the pipe by now.
        QByteArray said;
        char buffer[1024];
        constexpr qsizetype kKept = 4096;
        for (ssize_t n; said.size() < kKept && (n = ::read(errors[0], buffer, sizeof buffer)) != 0;) {
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                break;
            said.append(buffer, std::min<qsizetype>(n, kKept - said.size()));
        }
        outcome.helperMessage = helperMessageText(said);
    }
    closeErrors();

    expected = child;
    if (m_helperPID.compare_exchange_strong(expected, 0))
        QMetaObject::invokeMethod(this, &QVL_Sniffer::updateControls, Qt::QueuedConnection);
    finish();
}

void QVL_Sniffer::offerToTables(QVL_PacketTableFeed &tables, std::unique_ptr<QVL_SnifferPacket> packet,
                                bool sip) {
    // The texts the rows are matched by are made here, off the main thread.
    QVL_PacketTableFeed::Item item;
    item.transport = packet->transport();
    item.source = packet->source();
    item.destination = packet->destination();
    item.packet = std::move(packet);
    tables.offer(std::move(item), sip);
}

void QVL_Sniffer::addPacket(const QVL_SnifferPacket &packet) {
    if (QVL_SnifferDelegate *delegate = m_delegate.load()) {
        delegate->parsePacket(packet);
        if (const std::optional<QString> text = packetString(packet))
            delegate->parsePacketString(*text);
    }
}

void QVL_Sniffer::addFragment(const QVL_SnifferPacket &packet, const QVL_SnifferPacket::Fragment &piece,
                              QVL_FragmentReassembly &reassembly) {
    if (piece.protocol != QVL_SnifferPacket::protocolUDP)
        return addPacket(packet);
    QVL_SnifferDelegate *delegate = m_delegate.load();
    if (!delegate)
        return;
    delegate->parsePacket(packet);
    const std::optional<QByteArray> whole = reassembly.add(packet);
    if (!whole)
        return;
    if (const std::unique_ptr<QVL_SnifferPacket> datagram =
            QVL_SnifferPacket::packetWithBytes(whole->constData(), whole->size())) {
        if (const std::optional<QString> text = packetString(*datagram))
            delegate->parsePacketString(*text);
    }
}

QString QVL_Sniffer::notUnderstoodText(const Outcome &outcome) {
    QStringList sentences;
    if (outcome.notUnderstood > 0)
        sentences << QVL_Localization::localizedString(
                         "%1 held \"SIP/2\" but could not be read: calls in them were missed "
                         "(with \"Log every SIP packet\" on, the log says why).")
                         .arg(QVL_Localization::counted(outcome.notUnderstood, "%1 frame", "%1 frames"));
    if (outcome.leftOut > 0)
        sentences << QVL_Localization::localizedString(
                         "Left out by the capture helper: %1 (a link-layer header cut short, or one "
                         "carrying a protocol that is not read).")
                         .arg(QVL_Localization::counted(outcome.leftOut, "%1 frame", "%1 frames"));
    const qint64 lost =
        outcome.fragments.overlapping + outcome.fragments.expired + outcome.fragments.malformed;
    if (lost > 0)
        sentences << QVL_Localization::localizedString(
                         "%1 fragmented UDP datagrams could not be put together (%2 with overlapping "
                         "pieces, %3 incomplete, %4 malformed).")
                         .arg(lost)
                         .arg(outcome.fragments.overlapping)
                         .arg(outcome.fragments.expired)
                         .arg(outcome.fragments.malformed);
    return sentences.join(QLatin1Char(' '));
}

std::optional<QString> QVL_Sniffer::packetString(const QVL_SnifferPacket &packet) {
    std::optional<QString> content = packet.contentString();
    if (!content)
        return std::nullopt;
    return packetString(packet.transport(), packet.source(), packet.destination(), *content);
}

QString QVL_Sniffer::packetString(const QString &transport, const QString &source, const QString &destination,
                                  const QString &content) {
    // Built once per packet on the capture thread: one allocation, not one per piece.
    static const QLatin1String opening(" packet (");
    static const QString arrow = QStringLiteral(" \u2192 ");
    static const QLatin1String closing(")\n\n");
    QString text;
    text.reserve(transport.size() + opening.size() + source.size() + arrow.size() + destination.size() +
                 closing.size() + content.size());
    text.append(transport)
        .append(opening)
        .append(source)
        .append(arrow)
        .append(destination)
        .append(closing)
        .append(content);
    return text;
}

void QVL_Sniffer::followStream(StreamWatch &watch, const QVL_SnifferPacket &packet, bool handedOver) {
    const std::optional<QVL_SnifferPacket::TcpSegment> tcp = packet.tcpSegment();
    if (!tcp)
        return;
    const std::span<const uchar> payload(tcp->payload, std::size_t(tcp->payloadLength));
    if (!watch.streams.mayBelong(tcp->sourcePort, tcp->destinationPort, payload))
        return;
    const QVL_CaptureRecordHeader header = packet.recordHeader();
    QVL_TcpSipReassembler::Segment segment;
    segment.transport = packet.transport();
    segment.source = packet.source();
    segment.destination = packet.destination();
    segment.sourcePort = tcp->sourcePort;
    segment.destinationPort = tcp->destinationPort;
    segment.sequence = tcp->sequence;
    segment.flags = tcp->flags;
    segment.payload = payload;
    segment.time = qint64(header.seconds) * 1'000'000 + header.microseconds;
    watch.output.clear();
    watch.streams.add(segment, watch.output);

    for (const QVL_TcpSipReassembler::Lost &lost : watch.output.losses) {
        if (lost.loss == QVL_TcpSipReassembler::Loss::unfinished)
            continue; // the stream ended mid-message: nobody received that message either
        ++watch.losses;
        QString sentence;
        switch (lost.loss) {
        case QVL_TcpSipReassembler::Loss::tooLarge:
            sentence = QVL_Localization::localizedString(
                           "A SIP message over TCP from %1 to %2 was cut and dropped: at %3 bytes it is "
                           "longer than the %4 bytes a message may have.")
                           .arg(lost.source, lost.destination, QString::number(lost.bytes),
                                QString::number(watch.streams.limits().messageBytes));
            break;
        case QVL_TcpSipReassembler::Loss::gap:
            sentence = QVL_Localization::localizedString(
                           "%3 bytes of a SIP stream over TCP from %1 to %2 were never captured: a "
                           "message in them may have been missed.")
                           .arg(lost.source, lost.destination, QString::number(lost.bytes));
            break;
        default:
            sentence = QVL_Localization::localizedString(
                           "A SIP stream over TCP from %1 to %2 was dropped with %3 bytes held, to keep "
                           "within the memory the streams may use: a message in it may have been missed.")
                           .arg(lost.source, lost.destination, QString::number(lost.bytes));
            break;
        }
        if (watch.unsaid++ == 0)
            watch.firstUnsaid = sentence;
    }
    if (watch.unsaid > 0)
        reportStreamLosses(watch, false);

    if (watch.output.messages.empty())
        return;
    QVL_SnifferDelegate *delegate = m_delegate.load();
    if (!delegate)
        return;
    bool timed = handedOver;
    for (const QVL_TcpSipReassembler::Message &message : watch.output.messages) {
        ++watch.messages;
        const std::optional<QString> content = QVL_SnifferPacket::payloadText(
            reinterpret_cast<const uchar *>(message.bytes.constData()), message.bytes.size());
        if (!content)
            continue;
        // Every message comes with the packet that completed it, for its time.
        if (!timed)
            delegate->parsePacket(packet);
        timed = false;
        delegate->parseStreamMessageString(
            packetString(message.transport, message.source, message.destination, *content));
    }
}

void QVL_Sniffer::reportStreamLosses(StreamWatch &watch, bool flush) {
    if (watch.unsaid == 0)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (!flush && watch.lastSaid && now - *watch.lastSaid < std::chrono::seconds(1))
        return;
    watch.lastSaid = now;
    QString text = watch.firstUnsaid;
    if (watch.unsaid > 1)
        text += QLatin1Char(' ') + QVL_Localization::localizedString(
                                       "After it, %1 more were lost (%2 since the capture started).")
                                       .arg(watch.unsaid - 1)
                                       .arg(watch.losses);
    watch.unsaid = 0;
    watch.firstUnsaid.clear();
    QMetaObject::invokeMethod(
        this, [this, text] { emit streamMessagesLost(text); }, Qt::QueuedConnection);
}

QString QVL_Sniffer::helperMessageText(const QByteArray &bytes, qsizetype limit) {
    const QString decoded = QString::fromUtf8(bytes);
    QString text;
    text.reserve(std::min(decoded.size(), limit + 1));
    bool blank = true; // no blank at the start, none doubled
    for (const QChar c : decoded) {
        if (text.size() > limit)
            break;
        // Line ends, tabs, escapes and the other controls (bidirectional ones included) become
        // one blank: the message reaches the log and the status line as plain words.
        const bool control = c.category() == QChar::Other_Control || c.category() == QChar::Other_Format ||
                             c == QChar::LineSeparator || c == QChar::ParagraphSeparator || c.isSpace();
        if (control) {
            if (!blank)
                text.append(QLatin1Char(' '));
            blank = true;
        } else {
            text.append(c);
            blank = false;
        }
    }
    if (text.size() > limit) {
        text.truncate(limit);
        text.append(QChar(0x2026));
    }
    return text.trimmed();
}

QString QVL_Sniffer::droppedFramesText(const Statistics &statistics) {
    return QVL_Localization::localizedString("Capture has dropped %1 since it started (%2 by the kernel, %3 "
                                             "by the interface): calls among them may have been missed.")
        .arg(QVL_Localization::counted(qint64(statistics.dropped()), "%1 frame", "%1 frames"))
        .arg(statistics.droppedByKernel)
        .arg(statistics.droppedByInterface);
}

QVL_Sniffer::Source QVL_Sniffer::captureSource() const {
    std::lock_guard guard(m_sourceLock);
    return m_source;
}

QVL_Sniffer::Outcome QVL_Sniffer::lastOutcome() const {
    return m_lastOutcome;
}
