#pragma once

#include "QVL_NetworkInterfaces.h"

#include <QDBusConnection>

#include <chrono>

// The user-visible names of interfaces as NetworkManager knows them: for each device its
// interface name, its type, a hardware description and the name of its active connection (for
// example "Wired connection 1"). Every listing asks afresh, and all its calls together take at
// most the budget: a NetworkManager that is missing, slow or answers with unexpected types gives
// no records, so every name falls back to the interface name.
class QVL_NetworkManagerNames final : public QVL_NetworkNameSource {
public:
    explicit QVL_NetworkManagerNames(const QDBusConnection &bus,
                                     std::chrono::milliseconds budget = std::chrono::milliseconds(250));

    [[nodiscard]] std::vector<QVL_ServiceRecord> serviceRecords() override;

    // NetworkManager's device type number as its own tools name it ("ethernet", "wifi"...) and as
    // a person would ("Ethernet", "Wi-Fi"...); none for a number it does not know.
    [[nodiscard]] static std::optional<QString> typeName(uint deviceType);
    [[nodiscard]] static std::optional<QString> hardwareName(uint deviceType);

private:
    QDBusConnection m_bus;
    std::chrono::milliseconds m_budget;
};
