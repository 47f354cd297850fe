/*
 * Renders a payload for display in a single pass over its bytes, either as rows of 16 or as
 * running text. The functions share no state.
 */
#include "QVL_PacketBytes.h"

namespace QVL_PacketBytes {

std::vector<Row> rows(const QByteArray &payload) {
    static const char digits[] = "0123456789ABCDEF";
    std::vector<Row> result;
    // Enough for a partial last row: 20 bytes reserve 20 / 16 + 1 = 2 rows.
    result.reserve(std::size_t(payload.size() / 16 + 1));
    QString hexadecimal;
    QString ascii;
    Row row;
    const qsizetype length = payload.size();
    for (qsizetype j = 0; j < length; ++j) {
        const auto byte = uchar(payload.at(j));
        const qsizetype column = j % 16;
        if (column == 0)
            row.offset = QString::asprintf("0x%04X", unsigned(j));
        else if (j % 2 == 0)
            hexadecimal.append(QLatin1Char(' '));
        hexadecimal.append(QLatin1Char(digits[byte >> 4])).append(QLatin1Char(digits[byte & 0x0F]));
        ascii.append(byte >= 0x20 && byte <= 0x7E ? QLatin1Char(char(byte)) : QLatin1Char('.'));
        if (column == 15) {
            row.hexadecimal = std::exchange(hexadecimal, QString());
            row.ascii = std::exchange(ascii, QString());
            // Moves the finished row out and leaves empty values for the next one.
            result.push_back(std::exchange(row, Row()));
        } else if (column == 7) {
            ascii.append(QLatin1Char(' '));
        }
    }
    // A last row of fewer than 16 bytes never reaches column 15, so it is added here.
    if (length % 16 != 0) {
        row.hexadecimal = hexadecimal;
        row.ascii = ascii;
        result.push_back(row);
    }
    return result;
}

QString text(const QByteArray &payload) {
    // Sized for the longest result. Zero bytes write nothing, so the truncate below must cut off
    // the unwritten tail.
    QString result(payload.size(), Qt::Uninitialized);
    QChar *out = result.data();
    for (const char c : payload) {
        const auto byte = uchar(c);
        if (byte == 0)
            continue;
        const bool shown =
            (byte >= 0x20 && byte <= 0x7E) || byte >= 0xA0 || byte == '\t' || byte == '\n' || byte == '\r';
        *out++ = shown ? QChar(byte) : QChar(QChar::ReplacementCharacter);
    }
    result.truncate(out - result.constData());
    return result;
}

} // namespace QVL_PacketBytes
