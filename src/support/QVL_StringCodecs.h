#pragma once

#include <QJsonValue>
#include <QString>

#include <cstdint>
#include <optional>

// Byte-level forms of a text: hexadecimal, Base64, four-character type codes and JSON. The
// readers take text from anywhere, so they answer none for what they cannot read exactly rather
// than guess bits.
namespace QVL_NSStringAdditions {

// The value of one hexadecimal digit (either case), or -1.
[[nodiscard]] int hexDigitValue(char16_t unit);

// Each UTF-16 unit as upper-case hexadecimal, at least two digits ("abc" gives "616263"); a unit
// above FF takes the digits it needs. A blank receiver is returned itself.
[[nodiscard]] QString convertToHex(const QString &receiver);

// Pairs of hexadecimal digits, each one character with that code (00-FF); an odd last digit is
// ignored. None when a pair holds anything but two hexadecimal digits. A blank receiver is
// returned itself.
[[nodiscard]] std::optional<QString> convertFromHex(const QString &receiver);

// Standard Base64 (RFC 4648, "=" padding, no line breaks) of the UTF-8 bytes.
[[nodiscard]] QString convertToBase64(const QString &receiver);

// The receiver when its UTF-8 length is not a multiple of four. None when a character outside the
// alphabet (an "=" other than the trailing ones included) is met, or when the bytes decoded are
// not valid UTF-8.
[[nodiscard]] std::optional<QString> convertFromBase64(const QString &receiver);

// The type code of four characters (each up to FF), first character in the high byte; 0 for
// anything else.
[[nodiscard]] std::uint32_t fourCharCode(const QString &receiver);

// The quoted form of a type code: its four characters between apostrophes.
[[nodiscard]] QString stringWithFourCharCode(std::uint32_t code);

// The JSON value (an array or an object at the top level) of the receiver's UTF-8 bytes.
[[nodiscard]] std::optional<QJsonValue> JSONStringToObject(const QString &receiver);

// Compact JSON text of an array or an object; none for any other value.
[[nodiscard]] std::optional<QString> JSONStringFromJSONObject(const QJsonValue &object);

} // namespace QVL_NSStringAdditions
