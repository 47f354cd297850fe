#include "OwnAddresses.h"

#include "QVL_NetworkInterfaces.h"

#include <arpa/inet.h>
#include <sys/socket.h>

namespace {

std::optional<std::vector<quint32>> systemAddresses() {
    const auto list = QVL_NetworkInterfaces::systemAddressList();
    if (!list)
        return std::nullopt;
    std::vector<quint32> addresses;
    for (const QVL_InterfaceAddress &entry : *list) {
        if (entry.family == AF_INET)
            addresses.push_back(entry.ipv4);
    }
    return addresses;
}

} // namespace

OwnAddresses::OwnAddresses(Source source)
    : m_source(source ? std::move(source) : Source(systemAddresses)) {}

bool OwnAddresses::contains(const QString &address, Clock::time_point now) {
    if (!m_readAt || now - *m_readAt >= maximumAge || now < *m_readAt) {
        m_readAt = now;
        // A failed listing keeps the addresses known before.
        if (const auto addresses = m_source()) {
            m_addresses.clear();
            for (const quint32 networkOrder : *addresses) {
                const quint32 host = ntohl(networkOrder);
                m_addresses.insert(QStringLiteral("%1.%2.%3.%4")
                                       .arg(host >> 24)
                                       .arg((host >> 16) & 0xFF)
                                       .arg((host >> 8) & 0xFF)
                                       .arg(host & 0xFF));
            }
        }
    }
    return m_addresses.contains(address);
}
