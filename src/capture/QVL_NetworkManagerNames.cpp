/*
 * Asks NetworkManager over D-Bus for its devices and builds one service record for each that has
 * an interface name. serviceRecords first fetches the device paths, then each device's properties,
 * then the name of its active connection if it has one. All these blocking calls go through one
 * Caller, which holds the deadline they share. A call that fails costs only the device or name it
 * was for, but once the deadline has passed the whole listing is given up and comes back empty.
 */
#include "QVL_NetworkManagerNames.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QMetaType>

#include <array>
#include <utility>

namespace {

// Serves both as the bus name every call is addressed to and as the interface that GetDevices
// belongs to.
const QString service = QStringLiteral("org.freedesktop.NetworkManager");
const QString properties = QStringLiteral("org.freedesktop.DBus.Properties");

// The two strings of one device type: the short name goes into a record's type, the readable one
// into its hardware. Entries set both or neither.
struct DeviceType {
    const char *type;
    const char *hardware;
};

// Indexed by NetworkManager's device type number; null where the number names nothing a user sees.
constexpr std::array<DeviceType, 33> deviceTypes{{
    {nullptr, nullptr},                          // unknown
    {"ethernet", "Ethernet"},                    //
    {"wifi", "Wi-Fi"},                           //
    {nullptr, nullptr},                          // unused
    {nullptr, nullptr},                          // unused
    {"bt", "Bluetooth"},                         //
    {"olpc-mesh", "OLPC Mesh"},                  //
    {"wimax", "WiMAX"},                          //
    {"gsm", "Mobile Broadband"},                 // modem
    {"infiniband", "InfiniBand"},                //
    {"bond", "Bond"},                            //
    {"vlan", "VLAN"},                            //
    {"adsl", "ADSL"},                            //
    {"bridge", "Bridge"},                        //
    {"generic", "Generic"},                      //
    {"team", "Team"},                            //
    {"tun", "TUN/TAP"},                          //
    {"ip-tunnel", "IP Tunnel"},                  //
    {"macvlan", "MACVLAN"},                      //
    {"vxlan", "VXLAN"},                          //
    {"veth", "Virtual Ethernet"},                //
    {"macsec", "MACsec"},                        //
    {"dummy", "Dummy"},                          //
    {"ppp", "PPP"},                              //
    {"ovs-interface", "Open vSwitch Interface"}, //
    {"ovs-port", "Open vSwitch Port"},           //
    {"ovs-bridge", "Open vSwitch Bridge"},       //
    {"wpan", "WPAN"},                            //
    {"6lowpan", "6LoWPAN"},                      //
    {"wireguard", "WireGuard"},                  //
    {"wifi-p2p", "Wi-Fi P2P"},                   //
    {"vrf", "VRF"},                              //
    {"loopback", "Loopback"},                    //
}};

// One call that waits no longer than what is left of the listing's budget; none for an error,
// a timeout or a reply of another signature.
class Caller {
public:
    // The deadline starts running at construction, so a Caller is made for one listing and not
    // kept. With a budget of 250 ms, a first call that takes 200 leaves 50 for all the others.
    Caller(const QDBusConnection &bus, std::chrono::milliseconds budget)
        : m_bus(bus)
        , m_deadline(budget) {}

    // Returns the reply's single argument. None has two meanings that callers tell apart with
    // expired(): the time is up, or just this call gave nothing usable.
    std::optional<QVariant> call(const QString &path, const QString &interface, const QString &method,
                                 const QVariantList &arguments, const char *signature) {
        const qint64 left = m_deadline.remainingTime();
        if (left <= 0) {
            m_expired = true;
            return std::nullopt;
        }
        QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
        message.setArguments(arguments);
        // A NetworkManager that is not running is not to be started for a list of names.
        message.setAutoStartService(false);
        // Blocks the calling thread without running its event loop, for at most the time that is
        // left.
        const QDBusMessage reply = m_bus.call(message, QDBus::Block, int(std::max<qint64>(left, 1)));
        if (reply.type() != QDBusMessage::ReplyMessage) {
            // Each call is given all the remaining time, so a missing reply means the budget is
            // spent. The deadline is checked as well, for an error of another kind that arrives
            // too late.
            if (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
                m_deadline.hasExpired())
                m_expired = true;
            return std::nullopt;
        }
        // Checked before the value is handed on, because the callers demarshal it as the type they
        // asked for. A mismatch does not count as expiry.
        if (reply.signature() != QLatin1String(signature) || reply.arguments().size() != 1)
            return std::nullopt;
        return reply.arguments().constFirst();
    }

    // Whether the budget ran out: what was read by then is not to be trusted as complete.
    [[nodiscard]] bool expired() const { return m_expired; }

private:
    QDBusConnection m_bus;
    QDeadlineTimer m_deadline;
    bool m_expired = false;
};

// A property value as it arrives inside a D-Bus variant: plain for basic types.
std::optional<QString> stringValue(const QVariant &value) {
    // The type must match exactly, since toString would also convert a number into text. A
    // property missing from the map arrives as an invalid variant and gives none here.
    if (value.metaType() != QMetaType::fromType<QString>())
        return std::nullopt;
    return value.toString();
}

} // namespace

QVL_NetworkManagerNames::QVL_NetworkManagerNames(const QDBusConnection &bus, std::chrono::milliseconds budget)
    : m_bus(bus)
    , m_budget(budget) {}

std::optional<QString> QVL_NetworkManagerNames::typeName(uint deviceType) {
    // The range is tested first, so the table is never indexed past its end: 2 gives "wifi", while
    // 0 and 33 give none.
    if (deviceType >= deviceTypes.size() || !deviceTypes[deviceType].type)
        return std::nullopt;
    return QString::fromLatin1(deviceTypes[deviceType].type);
}

std::optional<QString> QVL_NetworkManagerNames::hardwareName(uint deviceType) {
    if (deviceType >= deviceTypes.size() || !deviceTypes[deviceType].hardware)
        return std::nullopt;
    return QString::fromLatin1(deviceTypes[deviceType].hardware);
}

std::vector<QVL_ServiceRecord> QVL_NetworkManagerNames::serviceRecords() {
    if (!m_bus.isConnected())
        return {};
    // A new Caller for each listing gives each one the full budget.
    Caller caller(m_bus, m_budget);
    const std::optional<QVariant> devices = caller.call(QStringLiteral("/org/freedesktop/NetworkManager"),
                                                        service, QStringLiteral("GetDevices"), {}, "ao");
    // Array and map replies arrive as a QDBusArgument still to be demarshalled, hence this test
    // before the cast. It also covers a failed or timed-out first call.
    if (!devices || !devices->canConvert<QDBusArgument>())
        return {};
    const QList<QDBusObjectPath> paths = qdbus_cast<QList<QDBusObjectPath>>(*devices);

    std::vector<QVL_ServiceRecord> records;
    for (const QDBusObjectPath &path : paths) {
        const std::optional<QVariant> all =
            caller.call(path.path(), properties, QStringLiteral("GetAll"),
                        {QStringLiteral("org.freedesktop.NetworkManager.Device")}, "a{sv}");
        // Must come before the test below, which would treat a timeout as one unreadable device
        // and let a partial list through.
        if (caller.expired())
            return {};
        // A device that cannot be read, for example because it vanished after GetDevices, is left
        // out and the others still count.
        if (!all || !all->canConvert<QDBusArgument>())
            continue;
        const QVariantMap device = qdbus_cast<QVariantMap>(*all);

        // The addresses sit on the IP interface, which differs from the device's own for a modem
        // or a PPP link.
        QVL_ServiceRecord record;
        const std::optional<QString> ipInterface = stringValue(device.value(QStringLiteral("IpInterface")));
        const std::optional<QString> interface = stringValue(device.value(QStringLiteral("Interface")));
        // A device with neither name is skipped, which keeps deviceName filled in every record
        // returned.
        if (ipInterface && !ipInterface->isEmpty())
            record.deviceName = *ipInterface;
        else if (interface && !interface->isEmpty())
            record.deviceName = *interface;
        else
            continue;

        const QVariant deviceType = device.value(QStringLiteral("DeviceType"));
        // With another type, both names stay absent and networkInterfaces uses the interface name
        // instead.
        if (deviceType.metaType() == QMetaType::fromType<uint>()) {
            record.type = typeName(deviceType.toUInt());
            record.hardware = hardwareName(deviceType.toUInt());
        }

        const QVariant active = device.value(QStringLiteral("ActiveConnection"));
        if (active.metaType() == QMetaType::fromType<QDBusObjectPath>()) {
            const QString activePath = active.value<QDBusObjectPath>().path();
            // The path "/" is how NetworkManager says that no connection is active, so there is
            // nothing to ask about.
            if (activePath != QLatin1String("/")) {
                const std::optional<QVariant> id =
                    caller.call(activePath, properties, QStringLiteral("Get"),
                                {QStringLiteral("org.freedesktop.NetworkManager.Connection.Active"),
                                 QStringLiteral("Id")},
                                "v");
                if (caller.expired())
                    return {};
                // The reply to Get is itself a variant and has to be unwrapped once, unlike the
                // values from GetAll, which the cast to QVariantMap has already unwrapped. If this
                // fails, the record is still added, without a user-defined name.
                if (id && id->metaType() == QMetaType::fromType<QDBusVariant>()) {
                    const std::optional<QString> name = stringValue(id->value<QDBusVariant>().variant());
                    if (name && !name->isEmpty())
                        record.userDefinedName = name;
                }
            }
        }
        records.push_back(std::move(record));
    }
    return records;
}
