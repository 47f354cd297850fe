#pragma once

#include <QString>
#include <QtGlobal>

// IP addresses as this program writes them everywhere: in packet texts, in the log's highlight keys
// and in the list of the computer's own addresses, so that a text written by one is found by the
// others. IPv4 in dotted decimal, IPv6 in the recommended form of RFC 5952 (lower case, no leading
// zeros, the longest run of two or more zero groups shortened to "::", the first of equal runs;
// an IPv4-mapped address as ::ffff: and a dotted quad).
namespace QVL_AddressText {

inline constexpr qsizetype ipv4Capacity = 15; // 255.255.255.255
inline constexpr qsizetype ipv6Capacity = 45; // ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255

// Write the address of 4 or 16 bytes into `text` (room for the capacity) and return the length.
qsizetype writeIpv4(char *text, const uchar *address);
qsizetype writeIpv6(char *text, const uchar *address);

[[nodiscard]] QString ipv4(const uchar *address);
[[nodiscard]] QString ipv6(const uchar *address);

} // namespace QVL_AddressText
