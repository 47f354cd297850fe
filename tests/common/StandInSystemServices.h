#pragma once

#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVariant>
#include <QVariantMap>

#include <memory>
#include <optional>

class StandInServiceObject;

// Stand-ins for NetworkManager and systemd-logind on a test's own bus, answering on a thread of
// their own: the code under test calls them with blocking D-Bus calls from the main thread, which
// could never be answered from that same thread.
class StandInSystemServices final {
    Q_DISABLE_COPY_MOVE(StandInSystemServices)
public:
    struct Device {
        QString path;
        // Sent as they stand in GetAll's a{sv}, so a test may plant values of unexpected types.
        QVariantMap properties;
        // The active connection's "Id" as Get answers it; none for a connection that has none.
        std::optional<QVariant> activeConnectionId;
    };
    struct NetworkManager {
        QList<Device> devices;
        // Listed among the devices, but answered with an error: devices that went away meanwhile.
        QStringList unansweredPaths;
        // In place of the list of device paths when set: an answer of the wrong type.
        std::optional<QVariant> getDevicesAnswer;
        // Every answer comes this late.
        int delayMs = 0;
    };

    explicit StandInSystemServices(const QString &busAddress);
    ~StandInSystemServices();

    // Takes the well-known names; false when the bus refuses them.
    bool startNetworkManager(const NetworkManager &setup);
    bool startLogind();
    void setNetworkManager(const NetworkManager &setup);

    // Sends logind's PrepareForSleep(sleeping).
    void prepareForSleep(bool sleeping);
    // The arguments of every Inhibit call so far.
    [[nodiscard]] QList<QStringList> inhibitCalls() const;
    // How many inhibitors handed out are still held by the caller (their descriptor still open).
    [[nodiscard]] int inhibitorsHeld() const;
    // How many calls NetworkManager has been sent.
    [[nodiscard]] int networkManagerCalls() const;

private:
    friend class StandInServiceObject;
    struct State;
    std::shared_ptr<State> m_state;
    QString m_connectionName;
    QThread m_thread;
    QObject m_anchor;                         // lives on m_thread: runs the set-up and teardown there
    StandInServiceObject *m_object = nullptr; // lives on m_thread
};
