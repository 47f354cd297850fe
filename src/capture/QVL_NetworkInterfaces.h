#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

#include <array>
#include <optional>
#include <vector>

// One entry of the system's interface address list: an interface name with at most one address.
struct QVL_InterfaceAddress {
    QString name;
    // The address's family (AF_INET, AF_INET6, AF_PACKET...); none when the entry has no address.
    std::optional<int> family;
    // For AF_INET only: the address in network byte order.
    quint32 ipv4 = 0;
    // For AF_INET6 only: the address's 16 bytes.
    std::array<quint8, 16> ipv6{};
};

// What the network configuration knows about one interface. Only records with a device name are
// ever made; the other names are absent when the configuration does not give them.
struct QVL_ServiceRecord {
    QString deviceName;
    std::optional<QString> hardware;
    std::optional<QString> type;
    std::optional<QString> userDefinedName;
};

// Where the user-visible names of interfaces come from. Asked once per listing, on the main thread.
class QVL_NetworkNameSource {
public:
    QVL_NetworkNameSource() = default;
    Q_DISABLE_COPY_MOVE(QVL_NetworkNameSource)
    virtual ~QVL_NetworkNameSource() = default;

    [[nodiscard]] virtual std::vector<QVL_ServiceRecord> serviceRecords() = 0;
};

namespace QVL_NetworkInterfaces {

// The interface addresses as getifaddrs gives them, in its order; none when getifaddrs fails.
[[nodiscard]] std::optional<std::vector<QVL_InterfaceAddress>> systemAddressList();

// The entry's address as packet texts write it ("192.168.1.5", "fd77::1"); none for an entry
// without an IPv4 or IPv6 address.
[[nodiscard]] std::optional<QString> addressText(const QVL_InterfaceAddress &entry);
// Whether the entry's address is an IPv6 link-local one (fe80::/10).
[[nodiscard]] bool isLinkLocal(const QVL_InterfaceAddress &entry);

// The interface records: one per IPv4 address and one per IPv6 address that is not link-local,
// in list order; an interface with nothing but link-local IPv6 addresses gets one record, for the
// first of them, so that it can still be chosen. Each record has the keys "address", "interface",
// "deviceName", "hardware", "type", "userDefinedName", "isLoopback" and "primaryInterface". An
// absent address list gives no records.
[[nodiscard]] QList<QVariantMap>
networkInterfaces(bool skipLoopback, const std::optional<std::vector<QVL_InterfaceAddress>> &addresses,
                  const std::vector<QVL_ServiceRecord> &services);

// The interface of the default IPv4 route with the lowest metric, read from a routing table in the
// layout of /proc/net/route; none when the table has no default route or cannot be read. Only the
// first 64 KiB are read.
[[nodiscard]] std::optional<QString>
defaultRouteInterface(const QString &routeTable = QStringLiteral("/proc/net/route"));

} // namespace QVL_NetworkInterfaces
