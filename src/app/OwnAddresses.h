#pragma once

#include "QVL_NetworkInterfaces.h"

#include <QSet>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

// The IPv4 and IPv6 addresses of this computer's interfaces, as packet texts write them
// ("192.168.1.5", "fd77::1"), to
// tell the calls the user makes from the calls the user gets. Addresses come and go (DHCP, VPN), so
// the list is read again when it is older than a couple of seconds; the check runs on the capture
// thread, and only for INVITEs.
class OwnAddresses {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds maximumAge{2};
    // The interface address list; none when the system cannot list it.
    using Source = std::function<std::optional<std::vector<QVL_InterfaceAddress>>()>;

    // Without a source, the system's interface address list.
    explicit OwnAddresses(Source source = {});

    [[nodiscard]] bool contains(const QString &address, Clock::time_point now);

private:
    Source m_source;
    QSet<QString> m_addresses;
    std::optional<Clock::time_point> m_readAt;
};
