/*
 * Turns raw address bytes in network order into text without any locale or printf step. The two
 * write functions fill a caller's buffer, add no terminating zero and return the length. The
 * QString functions rely on that length to wrap their stack buffers.
 */
#include "QVL_AddressText.h"

namespace QVL_AddressText {

qsizetype writeIpv4(char *text, const uchar *address) {
    char *out = text;
    for (int i = 0; i < 4; ++i) {
        if (i > 0)
            *out++ = '.';
        const unsigned value = address[i];
        if (value >= 100)
            *out++ = char('0' + value / 100);
        // Tests the whole value, not the digit, so an inner zero survives: 105 gives 1, 0, 5.
        if (value >= 10)
            *out++ = char('0' + value / 10 % 10);
        *out++ = char('0' + value % 10);
    }
    return out - text;
}

qsizetype writeIpv6(char *text, const uchar *address) {
    quint16 groups[8];
    for (int i = 0; i < 8; ++i)
        groups[i] = quint16((address[2 * i] << 8) | address[2 * i + 1]);
    char *out = text;
    // ::ffff:a.b.c.d, the one embedded form still in use.
    if (groups[0] == 0 && groups[1] == 0 && groups[2] == 0 && groups[3] == 0 && groups[4] == 0 &&
        groups[5] == 0xFFFF) {
        for (const char c : {':', ':', 'f', 'f', 'f', 'f', ':'})
            *out++ = c;
        return (out - text) + writeIpv4(out, address + 12);
    }
    int runStart = -1;
    int runLength = 0;
    for (int i = 0; i < 8;) {
        if (groups[i] != 0) {
            ++i;
            continue;
        }
        int end = i;
        while (end < 8 && groups[end] == 0)
            ++end;
        // Strictly longer, so the first of equal runs wins: 2001:db8:0:0:1:0:0:1 becomes
        // 2001:db8::1:0:0:1.
        if (end - i > runLength) {
            runStart = i;
            runLength = end - i;
        }
        i = end;
    }
    if (runLength < 2)
        runStart = -1; // a single zero group is written out
    static constexpr char digits[] = "0123456789abcdef";
    for (int i = 0; i < 8;) {
        if (i == runStart) {
            *out++ = ':';
            *out++ = ':';
            i += runLength;
            continue;
        }
        // The group right after the run needs no colon, as "::" already ends in one. Without a run
        // the sum is at most 0, so the test never suppresses a separator.
        if (i > 0 && i != runStart + runLength)
            *out++ = ':';
        const quint16 group = groups[i];
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const int digit = (group >> shift) & 0xF;
            // The last digit is written even when zero, so a zero group outside the run gives "0".
            if (digit != 0 || started || shift == 0) {
                *out++ = digits[digit];
                started = true;
            }
        }
        ++i;
    }
    return out - text;
}

QString ipv4(const uchar *address) {
    char text[ipv4Capacity];
    return QString::fromLatin1(text, writeIpv4(text, address));
}

QString ipv6(const uchar *address) {
    char text[ipv6Capacity];
    return QString::fromLatin1(text, writeIpv6(text, address));
}

} // namespace QVL_AddressText
