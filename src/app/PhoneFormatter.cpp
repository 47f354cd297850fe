/*
 * Lays a number's digits into user-supplied formats. The list overload only decides the order of
 * trial and hands each format to the single-format overload, whose empty result means "try the
 * next one".
 */
#include "PhoneFormatter.h"

#include "QVL_NSStringAdditions.h"

#include <algorithm>
#include <vector>

using namespace QVL_NSStringAdditions;

namespace PhoneFormatter {

namespace {

const QString &decimalDigits() {
    static const QString digits = QStringLiteral("1234567890");
    return digits;
}

} // namespace

QString formatPhoneNumber(const QString &number, const QStringList &formats) {
    if (isBlankString(number))
        return number;

    const QString digits = clean(number, decimalDigits());

    struct Preferred {
        QString format;
        qsizetype ownDigits;
    };
    std::vector<Preferred> preferred;
    QStringList others;
    for (const QString &format : formats) {
        const QString own = clean(format, decimalDigits());
        // Every string starts with the empty string, so a format without digits of its own must be
        // kept out here. For 12125550123, "+1 (###) ###-####" has the own digit 1 and goes ahead
        // of "###-####".
        if (!own.isEmpty() && digits.startsWith(own))
            preferred.push_back({format, own.size()});
        else
            others.append(format);
    }
    // Most own digits first; formats with as many keep the user's order.
    std::stable_sort(preferred.begin(), preferred.end(),
                     [](const Preferred &a, const Preferred &b) { return a.ownDigits > b.ownDigits; });

    QStringList order;
    order.reserve(formats.size());
    for (const Preferred &entry : preferred)
        order.append(entry.format);
    order.append(others);

    for (const QString &format : std::as_const(order)) {
        if (std::optional<QString> formatted = formatPhoneNumber(number, format))
            return *formatted;
    }
    return number;
}

std::optional<QString> formatPhoneNumber(const QString &number, const QString &withFormat) {
    const QStringList digits = characters(clean(number, decimalDigits()));
    if (digits.isEmpty())
        return number;

    QStringList laid = characters(withFormat);
    qsizetype next = 0;
    for (QString &character : laid) {
        // Running out of digits before the format ends is how a too-long format is rejected.
        if (next == digits.size())
            return std::nullopt;
        // With "+1 (###) ###-####", 12125550123 uses up its first digit on the format's 1. For
        // 2125550123 the 1 differs from the 2 and stays as text, so both give "+1 (212) 555-0123".
        if (character == digits.at(next)) {
            ++next;
        } else if (character == QLatin1String("#")) {
            character = digits.at(next);
            ++next;
        }
    }
    const QString result = laid.join(QString());
    // Digits left over mean the format is too short; an empty format ends here too, having placed
    // none.
    if (result.contains(QLatin1Char('#')) || next != digits.size())
        return std::nullopt;
    return result;
}

} // namespace PhoneFormatter
