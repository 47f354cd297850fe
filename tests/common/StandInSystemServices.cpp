/*
 * Plays logind and NetworkManager through one virtual D-Bus object that runs on a worker thread.
 * The test's methods and the object's handlers share a State, whose mutex guards the canned
 * set-up, the recorded calls and the pipe ends. Calls are routed by object path, and replies go
 * out over the connection found by its stored name. Construction puts the object on the bus, and
 * the start methods then claim the service names. The destructor removes the object on its own
 * thread before it stops that thread.
 */
#include "StandInSystemServices.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QMetaObject>
#include <QMutexLocker>
#include <QTimer>
#include <QUuid>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

struct StandInSystemServices::State {
    mutable QMutex lock;
    NetworkManager networkManager;
    QList<QStringList> inhibitCalls;
    QList<int> inhibitorReadEnds;
    int networkManagerCalls = 0;

    // Runs when the last owner lets go, so no lock is needed. The read ends stay open until then
    // because inhibitorsHeld() polls them.
    ~State() {
        for (int fd : inhibitorReadEnds)
            ::close(fd);
    }
};

// Answers every call under /org/freedesktop on the stand-ins' thread.
class StandInServiceObject final : public QDBusVirtualObject {
public:
    StandInServiceObject(std::shared_ptr<StandInSystemServices::State> state, const QString &connectionName)
        : m_state(std::move(state))
        , m_connectionName(connectionName) {}

    QString introspect(const QString &path) const override {
        Q_UNUSED(path);
        return {};
    }

    // Only the exact logind path goes to handleLogind. Any other path in the subtree, even an
    // unknown one, counts as a NetworkManager call. Returning true tells Qt that the message has
    // been dealt with.
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override {
        Q_UNUSED(connection);
        if (message.path() == QLatin1String("/org/freedesktop/login1"))
            return handleLogind(message);
        return handleNetworkManager(message);
    }

private:
    QDBusConnection bus() const { return QDBusConnection(m_connectionName); }

    bool handleLogind(const QDBusMessage &message) {
        if (message.member() != QLatin1String("Inhibit") || message.signature() != QLatin1String("ssss")) {
            bus().send(message.createErrorReply(QDBusError::UnknownMethod, QStringLiteral("no such method")));
            return true;
        }
        // The write end, ends[1], serves as the inhibitor and the read end shows when it is
        // dropped. Without O_CLOEXEC a child process started by the test could inherit a write end
        // and make a dropped inhibitor look held.
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            bus().send(message.createErrorReply(QDBusError::Failed, QStringLiteral("no pipe")));
            return true;
        }
        QStringList arguments;
        for (const QVariant &argument : message.arguments())
            arguments.append(argument.toString());
        {
            // Recorded before the reply is sent, so a caller that has its answer already finds the
            // call in inhibitCalls() and inhibitorsHeld().
            QMutexLocker locker(&m_state->lock);
            m_state->inhibitCalls.append(arguments);
            m_state->inhibitorReadEnds.append(ends[0]);
        }
        // QDBusUnixFileDescriptor duplicates the descriptor it is given, so the original still has
        // to be closed here.
        bus().send(message.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(ends[1]))));
        ::close(ends[1]); // the caller's copy is now the only writer
        return true;
    }

    bool handleNetworkManager(const QDBusMessage &message) {
        StandInSystemServices::NetworkManager setup;
        {
            // Copying the set-up keeps the lock short and gives this call one consistent view,
            // even if the test replaces the set-up meanwhile. The counter also takes in calls that
            // end in an error.
            QMutexLocker locker(&m_state->lock);
            ++m_state->networkManagerCalls;
            setup = m_state->networkManager;
        }
        // Built on arrival even when it is sent later: a set-up changed during the delay affects
        // only later calls.
        QDBusMessage reply = answer(message, setup);
        const QString connectionName = m_connectionName;
        // A timer leaves the thread free for other calls: with delayMs 300, two calls arriving
        // together are both answered after about 300 ms, not 300 and 600. With this as its
        // context, a pending reply is dropped if the object is deleted first.
        if (setup.delayMs > 0)
            QTimer::singleShot(setup.delayMs, this,
                               [connectionName, reply] { QDBusConnection(connectionName).send(reply); });
        else
            bus().send(reply);
        return true;
    }

    static QDBusMessage answer(const QDBusMessage &message,
                               const StandInSystemServices::NetworkManager &setup) {
        const QString member = message.member();
        const QVariantList arguments = message.arguments();
        if (message.path() == QLatin1String("/org/freedesktop/NetworkManager") &&
            member == QLatin1String("GetDevices")) {
            if (setup.getDevicesAnswer)
                return message.createReply(*setup.getDevicesAnswer);
            QList<QDBusObjectPath> paths;
            for (const StandInSystemServices::Device &device : setup.devices)
                paths.append(QDBusObjectPath(device.path));
            // Unless a device shares the path, these match nothing in the loop below, so calls to
            // them end in UnknownObject.
            for (const QString &path : setup.unansweredPaths)
                paths.append(QDBusObjectPath(path));
            return message.createReply(QVariant::fromValue(paths));
        }
        for (const StandInSystemServices::Device &device : setup.devices) {
            if (message.path() == device.path && member == QLatin1String("GetAll") &&
                arguments.value(0).toString() == QLatin1String("org.freedesktop.NetworkManager.Device")) {
                return message.createReply(QVariant::fromValue(device.properties));
            }
            // A missing ActiveConnection, or one planted with another type, gives an empty path,
            // which no method call can carry, so the device then has no connection to answer for.
            const QString activePath =
                device.properties.value(QStringLiteral("ActiveConnection")).value<QDBusObjectPath>().path();
            // A device whose ActiveConnection is /a/1 and whose id is "home" answers
            // Get(interface, "Id") on /a/1 with "home". The interface argument is not checked.
            // QDBusVariant is needed because Get returns a D-Bus variant.
            if (device.activeConnectionId && message.path() == activePath && member == QLatin1String("Get") &&
                arguments.value(1).toString() == QLatin1String("Id"))
                return message.createReply(QVariant::fromValue(QDBusVariant(*device.activeConnectionId)));
        }
        return message.createErrorReply(QDBusError::UnknownObject, QStringLiteral("no such object"));
    }

    std::shared_ptr<StandInSystemServices::State> m_state;
    QString m_connectionName;
};

StandInSystemServices::StandInSystemServices(const QString &busAddress)
    : m_state(std::make_shared<State>())
    , m_connectionName(QStringLiteral("stand-in-system-") +
                       QUuid::createUuid().toString(QUuid::WithoutBraces)) {
    QDBusConnection bus = QDBusConnection::connectToBus(busAddress, m_connectionName);
    // Started even if the bus connection failed, in which case m_object stays null and both start
    // methods return false.
    m_thread.start();
    if (!bus.isConnected())
        return;
    // Made and registered on the stand-ins' thread, where D-Bus then delivers its calls.
    m_anchor.moveToThread(&m_thread);
    // Blocks until the lambda has run, so m_object is set when the constructor returns. The anchor
    // must have moved first: a blocking queued call to an object on the calling thread deadlocks.
    QMetaObject::invokeMethod(
        &m_anchor,
        [this, bus]() mutable {
            m_object = new StandInServiceObject(m_state, m_connectionName);
            bus.registerVirtualObject(QStringLiteral("/org/freedesktop"), m_object, QDBusConnection::SubPath);
        },
        Qt::BlockingQueuedConnection);
}

StandInSystemServices::~StandInSystemServices() {
    if (m_object) {
        // Needs the worker's event loop, so it comes before quit(). Unregistering ahead of the
        // delete keeps calls from reaching a destroyed object.
        QMetaObject::invokeMethod(
            &m_anchor,
            [this] {
                QDBusConnection(m_connectionName)
                    .unregisterObject(QStringLiteral("/org/freedesktop"), QDBusConnection::UnregisterTree);
                delete m_object;
            },
            Qt::BlockingQueuedConnection);
    }
    m_thread.quit();
    m_thread.wait();
    QDBusConnection::disconnectFromBus(m_connectionName);
}

bool StandInSystemServices::startNetworkManager(const NetworkManager &setup) {
    // Stored before the name is claimed, so the first client call already sees this set-up. It
    // stays stored even if the claim fails.
    setNetworkManager(setup);
    return m_object && QDBusConnection(m_connectionName)
                           .registerService(QStringLiteral("org.freedesktop.NetworkManager"));
}

bool StandInSystemServices::startLogind() {
    return m_object &&
           QDBusConnection(m_connectionName).registerService(QStringLiteral("org.freedesktop.login1"));
}

void StandInSystemServices::setNetworkManager(const NetworkManager &setup) {
    QMutexLocker locker(&m_state->lock);
    m_state->networkManager = setup;
}

void StandInSystemServices::prepareForSleep(bool sleeping) {
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                     QStringLiteral("org.freedesktop.login1.Manager"),
                                                     QStringLiteral("PrepareForSleep"));
    signal.setArguments({sleeping});
    QDBusConnection(m_connectionName).send(signal);
}

QList<QStringList> StandInSystemServices::inhibitCalls() const {
    QMutexLocker locker(&m_state->lock);
    return m_state->inhibitCalls;
}

int StandInSystemServices::inhibitorsHeld() const {
    QMutexLocker locker(&m_state->lock);
    int held = 0;
    for (int fd : m_state->inhibitorReadEnds) {
        // A zero timeout makes poll return at once. With three inhibitors handed out and one
        // closed, two polls return 0 and the third reports POLLHUP, so the result is 2.
        pollfd entry{fd, POLLIN, 0};
        // Once every writer has closed its end, the read end reports the hang-up.
        if (::poll(&entry, 1, 0) == 0 || !(entry.revents & POLLHUP))
            ++held;
    }
    return held;
}

int StandInSystemServices::networkManagerCalls() const {
    QMutexLocker locker(&m_state->lock);
    return m_state->networkManagerCalls;
}
