#include "HeadlessMonitor.h"

#include "CallNotification.h"
#include "SessionBus.h"

#include <cerrno>
#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace {

// SIGINT and SIGTERM arrive here and are handled on the main thread, so that the helper is
// stopped and the last entries are printed before the program ends.
int signalPipe[2] = {-1, -1};

void onSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

void complain(const QString &text) {
    std::fprintf(stderr, "talvenna-sip-monitor: %s\n", qPrintable(text));
}

} // namespace

HeadlessMonitor::HeadlessMonitor(Options options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options)) {
    m_appController.setPrintsLogToStandardOutput(true);
    m_appController.setSkipsStartOnLaunch(true);
    m_appController.setSniffer(&m_sniffer);
    m_sniffer.setDelegate(&m_appController);
    m_sniffer.setForwardsHelperErrors(true);
    connect(&m_sniffer, &QVL_Sniffer::captureFinished, this, &HeadlessMonitor::captureFinished);
}

HeadlessMonitor::~HeadlessMonitor() {
    if (m_signalNotifier) {
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGTERM, SIG_DFL);
    }
}

QString HeadlessMonitor::target() const {
    return m_options.readFile ? *m_options.readFile
                              : m_options.interface.value_or(m_sniffer.selectedNetworkInterface());
}

std::optional<int> HeadlessMonitor::start() {
    if (signalPipe[0] < 0 && ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        signalPipe[0] = signalPipe[1] = -1;
    if (signalPipe[0] >= 0) {
        m_signalNotifier = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
        connect(m_signalNotifier.get(), &QSocketNotifier::activated, this, [this] {
            char bytes[16];
            while (::read(signalPipe[0], bytes, sizeof bytes) > 0) {
            }
            stopRequested();
        });
        struct sigaction action {};
        action.sa_handler = onSignal;
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGINT, &action, nullptr);
        ::sigaction(SIGTERM, &action, nullptr);
    }

    if (!m_options.readFile)
        m_sniffer.setInterfaceOverride(m_options.interface);
    m_appController.awakeFromNib();
    // A monitor that only reads a saved capture leaves the session's one live monitor alone.
    m_callServices.start(!m_options.readFile);
    // A capture that cannot start (no helper, no permission) says so through captureFinished(),
    // like one that ends: after an administrator has been asked, which happens while the event
    // loop runs.
    if (m_options.readFile)
        m_sniffer.readCaptureFile(*m_options.readFile);
    else
        m_sniffer.captureInterface(target());
    return std::nullopt;
}

void HeadlessMonitor::stopRequested() {
    m_stopping = true;
    if (m_sniffer.isSniffing())
        m_sniffer.capture();
    else
        emit finished(0);
}

void HeadlessMonitor::captureFinished() {
    // Calls a burst held back from the desktop's bubbles are shown before the program ends.
    m_appController.callNotification()->flushHeld();
    // Whatever the history has to say about the last calls is said before the program ends.
    m_callServices.history().flush();
    // Announcements leave without waiting for anyone: they are given a bounded time to reach the
    // bus before the program ends.
    SessionBus &bus = m_appController.sessionBus();
    if (!bus.waitUntilSent(5000) && bus.isConnected() && bus.waitingCount() > 0) {
        // A lost or missing bus was said when it happened; a slow one is said here, as the
        // announcements still waiting end with the program.
        complain(QStringLiteral("%1 announcements had not reached the session bus when the program ended")
                     .arg(bus.waitingCount()));
    }
    std::fflush(stdout);
    const QVL_Sniffer::Outcome outcome = m_sniffer.lastOutcome();
    if (outcome.statistics) {
        const QVL_Sniffer::Statistics &s = *outcome.statistics;
        complain(QStringLiteral(
                     "capture on %1: %2 frames received, %3 dropped (%4 by the kernel, %5 by the interface)")
                     .arg(target(), QString::number(s.received), QString::number(s.dropped()),
                          QString::number(s.droppedByKernel), QString::number(s.droppedByInterface)));
    }
    // What the capture could not read, said once it has ended.
    if (const QString unread = QVL_Sniffer::notUnderstoodText(outcome); !unread.isEmpty())
        complain(QStringLiteral("capture on %1: %2").arg(target(), unread));
    if (m_stopping) {
        emit finished(0);
        return;
    }
    if (outcome.stopped) {
        // Stopped by the controller itself: going to sleep, say. A live capture starts again on
        // waking; a saved capture cannot be resumed.
        if (m_options.readFile) {
            complain(QStringLiteral("reading %1 was stopped before its end").arg(target()));
            emit finished(1);
        }
        return;
    }
    if (m_options.readFile && outcome.startError.isEmpty() && outcome.exitStatus == 0) {
        emit finished(0);
        return;
    }
    if (!outcome.startError.isEmpty()) {
        QString why = outcome.startError;
        if (!outcome.helperMessage.isEmpty())
            why += QStringLiteral(" (%1)").arg(outcome.helperMessage);
        complain(QStringLiteral("cannot capture on %1: %2").arg(target(), why));
        emit finished(1);
        return;
    }
    // A live capture only ends when its helper does: say why.
    QString why;
    if (!outcome.startError.isEmpty())
        why = outcome.startError;
    else if (outcome.exitSignal)
        why = QStringLiteral("the capture helper was ended by signal %1").arg(*outcome.exitSignal);
    else if (outcome.exitStatus)
        why = QStringLiteral("the capture helper ended with status %1").arg(*outcome.exitStatus);
    else
        why = QStringLiteral("the capture helper ended");
    complain(QStringLiteral("capture on %1 ended: %2").arg(target(), why));
    emit finished(1);
}
