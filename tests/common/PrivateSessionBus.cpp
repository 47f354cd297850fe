/*
 * Runs a private dbus-daemon as a child process and keeps its address for the test. The
 * constructor writes a configuration once, and startDaemon() launches the daemon from it, both
 * then and on restart(). A start counts only when the daemon has printed its address, which is
 * then exported to the environment. Stopping works by signals and waits for the process to end.
 */
#include "PrivateSessionBus.h"

#include <QFile>

#include <csignal>
#include <signal.h>
#include <sys/prctl.h>

PrivateSessionBus::PrivateSessionBus()
    : m_dir(QStringLiteral("/tmp/talvenna-bus-XXXXXX")) {
    // Leaving early keeps m_daemon null, so pause(), resume() and stop() then do nothing.
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder: ") + m_dir.errorString();
        return;
    }
    m_socketPath = m_dir.filePath(QStringLiteral("bus"));
    m_configPath = m_dir.filePath(QStringLiteral("session.conf"));
    QFile config(m_configPath);
    if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        m_error = QStringLiteral("cannot write the bus configuration");
        return;
    }
    // The session bus rules without its service folders: nothing on this bus is ever activated,
    // so a test sees only the peers it starts itself.
    config.write(
        QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
                       " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                       "<busconfig>\n"
                       "  <type>session</type>\n"
                       "  <listen>unix:path=%1</listen>\n"
                       "  <auth>EXTERNAL</auth>\n"
                       "  <policy context=\"default\">\n"
                       "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                       "    <allow eavesdrop=\"true\"/>\n"
                       "    <allow own=\"*\"/>\n"
                       "  </policy>\n"
                       "</busconfig>\n")
            .arg(m_socketPath)
            .toUtf8());
    // Closing flushes the buffered text, so the daemon reads a complete file.
    config.close();
    m_running = startDaemon();
}

bool PrivateSessionBus::startDaemon() {
    QFile::remove(m_socketPath);
    m_daemon = std::make_unique<QProcess>();
    // Standard error stays apart, so a warning cannot be taken for the address line.
    m_daemon->setProcessChannelMode(QProcess::SeparateChannels);
    // A test that crashes never runs the destructor; the daemon must not outlive it.
    m_daemon->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_daemon->start(QStringLiteral("dbus-daemon"),
                    {QStringLiteral("--config-file=") + m_configPath, QStringLiteral("--nofork"),
                     QStringLiteral("--print-address")});
    if (!m_daemon->waitForStarted(10000)) {
        m_error = QStringLiteral("dbus-daemon did not start: ") + m_daemon->errorString();
        return false;
    }
    // Output may arrive in pieces, so wait for a whole line; each wait gets up to ten seconds and
    // also fails if the daemon exits.
    while (!m_daemon->canReadLine()) {
        if (!m_daemon->waitForReadyRead(10000)) {
            m_error = QStringLiteral("dbus-daemon printed no address: ") +
                      QString::fromLocal8Bit(m_daemon->readAllStandardError());
            return false;
        }
    }
    m_address = QString::fromUtf8(m_daemon->readLine()).trimmed();
    if (m_address.isEmpty()) {
        m_error = QStringLiteral("dbus-daemon printed an empty address");
        return false;
    }
    // Set only on success: after a failed restart the variable still holds the previous address.
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
    return true;
}

void PrivateSessionBus::pause() {
    // The id is 0 when nothing runs, and kill() with 0 would stop the test's own process group.
    if (m_daemon && m_daemon->processId() > 0)
        ::kill(pid_t(m_daemon->processId()), SIGSTOP); // our own child, by its id
}

void PrivateSessionBus::resume() {
    if (m_daemon && m_daemon->processId() > 0)
        ::kill(pid_t(m_daemon->processId()), SIGCONT);
}

void PrivateSessionBus::stop() {
    // The process state decides, not m_running: a daemon that started but printed no address must
    // be ended too.
    if (!m_daemon || m_daemon->state() == QProcess::NotRunning)
        return;
    resume(); // a stopped daemon would not hear the request to end
    m_daemon->terminate();
    // Five seconds to end by itself, then a forced kill.
    if (!m_daemon->waitForFinished(5000)) {
        m_daemon->kill();
        m_daemon->waitForFinished(5000);
    }
    m_running = false;
}

bool PrivateSessionBus::restart() {
    stop();
    m_running = startDaemon();
    return m_running;
}

PrivateSessionBus::~PrivateSessionBus() {
    stop();
}
