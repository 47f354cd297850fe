#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Laying a phone number's digits into a format such as "+1 (###) ###-####": pure functions, with no
// controller and no preferences, so that they can be tested on their own. The controller's
// formatPhoneNumber() applies them with the formats of the `phoneFormats` preference.
namespace PhoneFormatter {

// The number's digits laid into `format`: each "#" takes the next digit, a digit of the format's
// own takes the next digit when they are the same and stays when they are not, anything else is
// copied. None when the digits and the format's places do not come out even. A number without
// digits comes back as it is.
[[nodiscard]] std::optional<QString> formatPhoneNumber(const QString &number, const QString &withFormat);

// The number in the first of `formats` that fits it, trying first the formats whose own digits start
// the number (most own digits first, the list's order among equals), then the others in list order;
// the number unchanged when none fits or it is blank.
[[nodiscard]] QString formatPhoneNumber(const QString &number, const QStringList &formats);

} // namespace PhoneFormatter
