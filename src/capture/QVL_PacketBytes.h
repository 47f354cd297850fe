#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

// The inspector's two views of a payload: the byte table (16 bytes a row, as offset, hexadecimal
// and characters) and the text view's text.
namespace QVL_PacketBytes {

struct Row {
    QString offset;      // "0x%04X" of the row's first byte
    QString hexadecimal; // "494E 5649 …": two digits a byte, a blank after every second byte
    QString ascii;       // 0x20-0x7E as themselves, any other byte "."; a blank after the eighth
    friend bool operator==(const Row &, const Row &) = default;
};

[[nodiscard]] std::vector<Row> rows(const QByteArray &payload);

// The payload as text, one character per byte: printable ASCII, tab, line feed and carriage
// return as themselves, 0xA0-0xFF as their Latin-1 characters, a zero byte (the padding of a short
// frame, among others) as nothing, and every other byte (controls, DEL, 0x80-0x9F) as U+FFFD, so
// no byte from the network acts as a control character.
[[nodiscard]] QString text(const QByteArray &payload);

} // namespace QVL_PacketBytes
