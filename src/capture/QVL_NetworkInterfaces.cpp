/*
 * Turns the system's interface addresses into the records a person picks a capture interface from,
 * and finds the interface that carries the default route. systemAddressList copies the getifaddrs
 * list into plain values, and networkInterfaces filters those and joins them by interface name
 * with the service records it is handed. Both lists are passed in, so networkInterfaces makes no
 * system call of its own. defaultRouteInterface stands apart and reads a routing table as text.
 */
#include "QVL_NetworkInterfaces.h"

#include "QVL_AddressText.h"

#include <QFile>

#include <QSet>

#include <algorithm>
#include <cstring>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace QVL_NetworkInterfaces {

std::optional<std::vector<QVL_InterfaceAddress>> systemAddressList() {
    ifaddrs *list = nullptr;
    if (::getifaddrs(&list) != 0)
        return std::nullopt;
    // Everything needed is copied out of the list here, because freeifaddrs releases its names and
    // addresses before the function returns.
    std::vector<QVL_InterfaceAddress> addresses;
    for (const ifaddrs *entry = list; entry; entry = entry->ifa_next) {
        QVL_InterfaceAddress address;
        // The length is bounded by IFNAMSIZ, so the scan ends there even when no terminator comes
        // first.
        if (entry->ifa_name)
            address.name =
                QString::fromLocal8Bit(entry->ifa_name, qsizetype(::strnlen(entry->ifa_name, IFNAMSIZ)));
        if (entry->ifa_addr) {
            address.family = entry->ifa_addr->sa_family;
            if (entry->ifa_addr->sa_family == AF_INET) {
                // Copied into a typed local rather than read through a cast pointer, which keeps
                // clear of alignment and aliasing rules.
                sockaddr_in in{};
                std::memcpy(&in, entry->ifa_addr, sizeof in);
                address.ipv4 = in.sin_addr.s_addr;
            } else if (entry->ifa_addr->sa_family == AF_INET6) {
                sockaddr_in6 in6{};
                std::memcpy(&in6, entry->ifa_addr, sizeof in6);
                std::memcpy(address.ipv6.data(), &in6.sin6_addr, address.ipv6.size());
            }
        }
        // An entry with no address, or one of another family, is kept too; networkInterfaces
        // filters by family later.
        addresses.push_back(std::move(address));
    }
    ::freeifaddrs(list);
    return addresses;
}

std::optional<QString> addressText(const QVL_InterfaceAddress &entry) {
    // An empty family compares unequal to both constants, so an entry without an address falls
    // through to none.
    if (entry.family == AF_INET)
        return QVL_AddressText::ipv4(reinterpret_cast<const uchar *>(&entry.ipv4));
    if (entry.family == AF_INET6)
        return QVL_AddressText::ipv6(entry.ipv6.data());
    return std::nullopt;
}

bool isLinkLocal(const QVL_InterfaceAddress &entry) {
    // The prefix is ten bits long: all of the first byte and the top two bits of the second. The
    // mask lets fe80 to febf through (0xBF & 0xC0 is 0x80) and turns fec0 away.
    return entry.family == AF_INET6 && entry.ipv6[0] == 0xFE && (entry.ipv6[1] & 0xC0) == 0x80;
}

QList<QVariantMap> networkInterfaces(bool skipLoopback,
                                     const std::optional<std::vector<QVL_InterfaceAddress>> &addresses,
                                     const std::vector<QVL_ServiceRecord> &services) {
    QList<QVariantMap> records;
    if (!addresses)
        return records;
    bool hadNonLoopback = false;
    QSet<QString> linkLocalListed;
    for (const QVL_InterfaceAddress &entry : *addresses) {
        const bool isLoopback = entry.name.startsWith(QLatin1String("lo"));
        if (skipLoopback && isLoopback)
            continue;
        if (entry.family != AF_INET && entry.family != AF_INET6)
            continue;
        // Link-local IPv6 addresses, which every interface has, only for an interface that has no
        // other address to be chosen by, and then only its first.
        if (isLinkLocal(entry)) {
            const bool hasOther =
                std::any_of(addresses->begin(), addresses->end(), [&entry](const auto &other) {
                    return other.name == entry.name &&
                           (other.family == AF_INET || other.family == AF_INET6) && !isLinkLocal(other);
                });
            if (hasOther || linkLocalListed.contains(entry.name))
                continue;
            linkLocalListed.insert(entry.name);
        }

        // The interface name stands in for every name the services do not supply.
        QString deviceName = entry.name;
        QString hardware = entry.name;
        QString type = entry.name;
        QString userDefinedName = entry.name;
        const auto service =
            std::find_if(services.begin(), services.end(), [&entry](const QVL_ServiceRecord &record) {
                return record.deviceName == entry.name;
            });
        if (service != services.end()) {
            deviceName = service->deviceName;
            hardware = service->hardware.value_or(hardware);
            type = service->type.value_or(type);
            // Falls back to the hardware name set two lines up, so a service with hardware
            // "Ethernet" and no name of its own shows as "Ethernet".
            userDefinedName = service->userDefinedName.value_or(hardware);
        }

        // Only the first record that is not loopback is primary. The flag must be read before it
        // is updated below, or no record would ever qualify.
        const bool primary = !hadNonLoopback && !isLoopback;
        hadNonLoopback = hadNonLoopback || !isLoopback;
        records.append(QVariantMap{
            {QStringLiteral("address"), addressText(entry).value_or(QString())},
            {QStringLiteral("interface"), entry.name},
            {QStringLiteral("deviceName"), deviceName},
            {QStringLiteral("hardware"), hardware},
            {QStringLiteral("type"), type},
            {QStringLiteral("userDefinedName"), userDefinedName},
            {QStringLiteral("isLoopback"), isLoopback},
            {QStringLiteral("primaryInterface"), primary},
        });
    }
    return records;
}

std::optional<QString> defaultRouteInterface(const QString &routeTable) {
    QFile file(routeTable);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QList<QByteArray> lines = file.read(64 * 1024).split('\n');
    constexpr unsigned kRouteUp = 0x1;
    std::optional<QString> best;
    qulonglong bestMetric = 0;
    // The first line names the columns: Iface Destination Gateway Flags RefCnt Use Metric Mask ...
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // Runs of tabs and padding become single blanks first, so the column numbers used below
        // hold.
        const QList<QByteArray> fields = lines.at(i).simplified().split(' ');
        if (fields.size() < 8)
            continue;
        bool ok = false;
        const qulonglong destination = fields.at(1).toULongLong(&ok, 16);
        bool flagsOk = false;
        const qulonglong flags = fields.at(3).toULongLong(&flagsOk, 16);
        bool metricOk = false;
        const qulonglong metric = fields.at(6).toULongLong(&metricOk);
        bool maskOk = false;
        const qulonglong mask = fields.at(7).toULongLong(&maskOk, 16);
        // A default route has both destination and mask zero. The addresses and flags are
        // hexadecimal, the metric decimal; flags 0003 pass because bit 0x1 is set.
        if (!ok || !flagsOk || !metricOk || !maskOk || destination != 0 || mask != 0 || !(flags & kRouteUp))
            continue;
        if (fields.at(0).isEmpty() || fields.at(0).size() > IFNAMSIZ)
            continue;
        // The strict comparison keeps the earlier route on a tie: metrics 600, 100, 100 choose the
        // second line.
        if (!best || metric < bestMetric) {
            best = QString::fromLocal8Bit(fields.at(0));
            bestMetric = metric;
        }
    }
    return best;
}

} // namespace QVL_NetworkInterfaces
