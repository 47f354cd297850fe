/*
 * Cuts the bytes into lines, tests each one alone and sorts it into the kept text or the list of
 * skipped lines. problemOf makes the decision, and its first failing test supplies the reason
 * recorded.
 */
#include "QVL_IniSalvage.h"

#include <QStringDecoder>

namespace QVL_IniSalvage {

namespace {

const QByteArray byteOrderMark("\xEF\xBB\xBF");

bool hasControlCharacter(const QByteArray &line) {
    for (const char c : line) {
        // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass for controls
        // without this cast.
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F)
            return true;
    }
    return false;
}

bool isValidUtf8(const QByteArray &line) {
    // Stateless makes a sequence cut off at the end of the line count as an error instead of
    // waiting for more bytes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)QString(decoder(line));
    return !decoder.hasError();
}

// Why the line cannot be read as INI; empty when it can.
QString problemOf(const QByteArray &line) {
    if (line.contains(byteOrderMark))
        return QStringLiteral("a byte-order mark inside the file");
    if (hasControlCharacter(line))
        return QStringLiteral("control characters or binary data");
    if (!isValidUtf8(line))
        return QStringLiteral("bytes that are not UTF-8 text");
    const QByteArray trimmed = line.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(';') || trimmed.startsWith('#'))
        return {};
    if (trimmed.startsWith('[')) {
        // The size test refuses "[]", a header with no name in it.
        if (!trimmed.endsWith(']') || trimmed.size() < 3)
            return QStringLiteral("a section name without its closing \"]\"");
        return {};
    }
    if (!trimmed.contains('='))
        return QStringLiteral("no \"=\"");
    if (trimmed.startsWith('='))
        return QStringLiteral("no name before \"=\"");
    return {};
}

} // namespace

Result salvage(const QByteArray &bytes) {
    Result result;
    result.text.reserve(bytes.size());
    qsizetype start = 0;
    qsizetype number = 0;
    // A final line feed adds no empty line: after it, start equals the size and the loop ends.
    while (start < bytes.size()) {
        qsizetype end = bytes.indexOf('\n', start);
        if (end < 0)
            end = bytes.size();
        QByteArray line = bytes.mid(start, end - start);
        start = end + 1;
        ++number;
        // The CR of a CR LF must go before problemOf, which would reject it as a control
        // character.
        if (line.endsWith('\r'))
            line.chop(1);
        if (number == 1 && line.startsWith(byteOrderMark)) {
            line.remove(0, byteOrderMark.size());
            result.skipped.append(
                {number, QStringLiteral("a byte-order mark (taken off; the rest of the line is read)")});
        }
        const QString problem = problemOf(line);
        if (!problem.isEmpty()) {
            result.skipped.append({number, problem});
            continue;
        }
        result.text.append(line);
        result.text.append('\n');
    }
    return result;
}

} // namespace QVL_IniSalvage
