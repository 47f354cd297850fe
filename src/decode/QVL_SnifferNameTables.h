#pragma once

#include <QHash>
#include <QString>

#include <memory>

// The three number-to-name tables read from "/etc/services" and "/etc/protocols". A loaded set
// never changes; the packet class shares it out as a snapshot (see QVL_SnifferPacket).
struct QVL_SnifferNameTables {
    QHash<int, QString> protocols;   // IP protocol number -> name
    QHash<int, QString> tcpServices; // TCP port -> service name
    QHash<int, QString> udpServices; // UDP port -> service name

    // Reads both files with the system's line rules: fgets pieces of at most 255 characters,
    // "#" lines skipped, the name ends at the first blank, the key is atoi of the rest, a later
    // line wins. A service line whose rest holds "tcp" is a TCP entry, else one holding "udp" a
    // UDP entry. A file that cannot be opened leaves its tables empty.
    [[nodiscard]] static std::shared_ptr<const QVL_SnifferNameTables> fromFiles(const char *servicesPath,
                                                                                const char *protocolsPath);
};
