/*
 * Turns text into hexadecimal, Base64, four-character codes and JSON, and back, without shared
 * state. Not every pair round-trips: the hexadecimal writer takes any UTF-16 unit, while its
 * reader rebuilds only codes up to FF. Malformed input mostly ends in none, but the Base64 reader
 * hands back a text of unsuitable length and fourCharCode() answers 0.
 */
#include "QVL_StringCodecs.h"

#include "QVL_NSStringAdditions.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

namespace QVL_NSStringAdditions {

int hexDigitValue(char16_t unit) {
    if (unit >= '0' && unit <= '9')
        return unit - '0';
    if (unit >= 'a' && unit <= 'f')
        return unit - 'a' + 10;
    if (unit >= 'A' && unit <= 'F')
        return unit - 'A' + 10;
    return -1;
}

namespace {

int base64Value(char byte) {
    if (byte >= 'A' && byte <= 'Z')
        return byte - 'A';
    if (byte >= 'a' && byte <= 'z')
        return byte - 'a' + 26;
    if (byte >= '0' && byte <= '9')
        return byte - '0' + 52;
    if (byte == '+')
        return 62;
    if (byte == '/')
        return 63;
    return -1; // every other byte, those of 128 and more included
}

} // namespace

QString convertToHex(const QString &receiver) {
    if (isBlankString(receiver))
        return receiver;
    static constexpr char digits[] = "0123456789ABCDEF";
    QString result;
    result.reserve(receiver.size() * 2);
    for (const QChar unit : receiver) {
        const char16_t code = unit.unicode();
        // Wide units get three or four digits and no separator, so they do not read back: U+20AC
        // becomes 20AC, which convertFromHex() takes as the two characters 20 and AC.
        if (code > 0xFF)
            result.append(QString::number(code, 16).toUpper());
        else
            result.append(QLatin1Char(digits[code >> 4])).append(QLatin1Char(digits[code & 0xF]));
    }
    return result;
}

std::optional<QString> convertFromHex(const QString &receiver) {
    if (isBlankString(receiver))
        return receiver;
    QString result;
    result.reserve(receiver.size() / 2);
    for (qsizetype i = 0; i + 1 < receiver.size(); i += 2) {
        const int high = hexDigitValue(receiver.at(i).unicode());
        const int low = hexDigitValue(receiver.at(i + 1).unicode());
        if (high < 0 || low < 0)
            return std::nullopt;
        result.append(QChar(char16_t(high * 16 + low)));
    }
    return result;
}

QString convertToBase64(const QString &receiver) {
    return QString::fromLatin1(receiver.toUtf8().toBase64());
}

std::optional<QString> convertFromBase64(const QString &receiver) {
    const QByteArray text = receiver.toUtf8();
    if (text.size() % 4 != 0)
        return receiver;
    qsizetype length = text.size();
    while (length > 0 && text.at(length - 1) == '=')
        --length;
    // Four characters carry three bytes: QUI= has length 3 without its padding and needs 3 * 3 / 4
    // = 2 bytes. The array starts uninitialised, and the two loops below fill all of it.
    QByteArray bytes(3 * length / 4, Qt::Uninitialized);
    qsizetype written = 0;
    std::uint32_t group = 0;
    for (qsizetype i = 0; i < length; ++i) {
        const int value = base64Value(text.at(i));
        if (value < 0)
            return std::nullopt;
        group = (group << 6) | std::uint32_t(value);
        if (i % 4 == 3) {
            bytes[written++] = char(group >> 16);
            bytes[written++] = char(group >> 8);
            bytes[written++] = char(group);
            group = 0;
        }
    }
    // The last group's missing characters count as zero bits.
    const qsizetype left = length % 4;
    // For QUI= the group is 66824; shifted left by 6 it is 414200 in hexadecimal, whose first
    // bytes 41 and 42 spell AB. A single leftover character has only 6 bits, so the size above
    // allots it no byte and the loop writes none.
    if (left > 0) {
        group <<= 6 * (4 - left);
        for (int shift = 16; written < bytes.size(); shift -= 8)
            bytes[written++] = char(group >> shift);
    }
    // Stateless makes a sequence cut off at the end count as an error instead of being held for a
    // next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() returns a proxy that converts when stored in the QString, so hasError() is
    // meaningful only after this line.
    QString result = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return result;
}

std::uint32_t fourCharCode(const QString &receiver) {
    if (receiver.size() != 4)
        return 0;
    std::uint32_t code = 0;
    for (const QChar unit : receiver) {
        if (unit.unicode() > 0xFF)
            return 0;
        // The text abcd ends as 61626364 in hexadecimal. Four null characters give 0, the same
        // answer as a rejected text.
        code = (code << 8) | unit.unicode();
    }
    return code;
}

QString stringWithFourCharCode(std::uint32_t code) {
    QString result(QLatin1Char('\''));
    // Counts down from 24 so that the high byte comes first, mirroring fourCharCode().
    for (int shift = 24; shift >= 0; shift -= 8)
        result.append(QChar(char16_t((code >> shift) & 0xFF)));
    result.append(QLatin1Char('\''));
    return result;
}

std::optional<QJsonValue> JSONStringToObject(const QString &receiver) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(receiver.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        return std::nullopt;
    if (document.isArray())
        return QJsonValue(document.array());
    if (document.isObject())
        return QJsonValue(document.object());
    return std::nullopt;
}

std::optional<QString> JSONStringFromJSONObject(const QJsonValue &object) {
    QJsonDocument document;
    if (object.isArray())
        document.setArray(object.toArray());
    else if (object.isObject())
        document.setObject(object.toObject());
    else
        return std::nullopt;
    return QString::fromUtf8(document.toJson(QJsonDocument::Compact));
}

} // namespace QVL_NSStringAdditions
