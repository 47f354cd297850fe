/*
 * Answers whether an address belongs to this computer from a cached set, which contains() itself
 * refreshes once it is two seconds old.
 */
#include "OwnAddresses.h"

#include "QVL_NetworkInterfaces.h"

OwnAddresses::OwnAddresses(Source source)
    : m_source(source ? std::move(source) : Source(QVL_NetworkInterfaces::systemAddressList)) {}

bool OwnAddresses::contains(const QString &address, Clock::time_point now) {
    if (!m_readAt || now - *m_readAt >= maximumAge || now < *m_readAt) {
        // Stamped before the listing, so a failed one is also not repeated until the age limit
        // passes.
        m_readAt = now;
        // A failed listing keeps the addresses known before.
        if (const auto addresses = m_source()) {
            m_addresses.clear();
            for (const QVL_InterfaceAddress &entry : *addresses) {
                if (const std::optional<QString> text = QVL_NetworkInterfaces::addressText(entry))
                    m_addresses.insert(*text);
            }
        }
    }
    return m_addresses.contains(address);
}
