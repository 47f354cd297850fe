#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// A D-Bus session bus of the test's own: a dbus-daemon listening on a socket file in a temporary
// folder (a path, not an abstract socket, so that processes in another network namespace reach it
// too), with no service activation. Making one points DBUS_SESSION_BUS_ADDRESS at it, so it must
// be made before the first QDBusConnection::sessionBus(). The daemon ends with the object.
class PrivateSessionBus final {
    Q_DISABLE_COPY_MOVE(PrivateSessionBus)
public:
    PrivateSessionBus();
    ~PrivateSessionBus();

    [[nodiscard]] bool isRunning() const { return m_running; }
    // The address dbus-daemon printed, as clients connect to it.
    [[nodiscard]] QString address() const { return m_address; }
    [[nodiscard]] QString socketPath() const { return m_socketPath; }
    // Why the daemon could not be started, for the test's failure message.
    [[nodiscard]] QString error() const { return m_error; }

    // The daemon stops reading (SIGSTOP), as a hung one would, and goes on (SIGCONT).
    void pause();
    void resume();
    // The daemon ends, as when the session's bus goes away; restart() starts a new one on the same
    // socket and points DBUS_SESSION_BUS_ADDRESS at it (its address names a new server id).
    void stop();
    bool restart();

private:
    bool startDaemon();

    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_daemon;
    QString m_address;
    QString m_socketPath;
    QString m_configPath;
    QString m_error;
    bool m_running = false;
};
