#include "QVL_SnifferNameTables.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Calls `store(name, rest)` for every piece of the file that has a name and a rest, as the
// system's own readers of these files split them.
template <typename Store> void readNameFile(const char *path, Store store) {
    FILE *file = std::fopen(path, "r");
    if (file == nullptr)
        return;
    char line[256];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        if (line[0] == '#')
            continue;
        char *blank = std::strpbrk(line, " \t");
        if (blank == nullptr)
            continue;
        *blank = '\0';
        char *rest = blank + 1;
        rest += std::strspn(rest, " \t");
        store(line, rest);
    }
    std::fclose(file);
}

// atoi as the C library defines it for values that fit, without its undefined behaviour for
// those that do not: a number beyond int is cut to int the way the C library's atoi does.
int leadingNumber(const char *text) {
    return static_cast<int>(std::strtol(text, nullptr, 10));
}

} // namespace

std::shared_ptr<const QVL_SnifferNameTables> QVL_SnifferNameTables::fromFiles(const char *servicesPath,
                                                                              const char *protocolsPath) {
    auto tables = std::make_shared<QVL_SnifferNameTables>();
    readNameFile(servicesPath, [&](const char *name, const char *rest) {
        // The transport test looks at the whole rest, aliases and comment included.
        if (std::strstr(rest, "tcp") != nullptr)
            tables->tcpServices.insert(leadingNumber(rest), QString::fromUtf8(name));
        else if (std::strstr(rest, "udp") != nullptr)
            tables->udpServices.insert(leadingNumber(rest), QString::fromUtf8(name));
    });
    readNameFile(protocolsPath, [&](const char *name, const char *rest) {
        tables->protocols.insert(leadingNumber(rest), QString::fromUtf8(name));
    });
    return tables;
}
