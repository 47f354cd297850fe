// Parses arbitrary lines as CSV and TSV, and with a delimiter taken from the input itself (the
// first byte says how long it is, the empty one included).
#include "FuzzCheck.h"
#include "QVL_DelimitedLine.h"

#include <QString>

#include <cstdint>

namespace {

void parse(const QString &line, const QString &delimiter) {
    const QStringList fields =
        QVL_NSStringAdditions::arrayByParsingLineDelimitedWithDelimiter(line, delimiter);
    // One field per piece at the most, and nothing longer than the line gave.
    const qsizetype pieces = delimiter.isEmpty() ? 1 : line.count(delimiter) + 1;
    check(fields.size() <= pieces);
    for (const QString &field : fields)
        check(field.size() <= line.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    const QString whole = QString::fromUtf8(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    parse(whole, QStringLiteral(","));
    parse(whole, QStringLiteral("\t"));
    const qsizetype delimiterLength = std::min<qsizetype>(data[0] % 4, whole.size());
    parse(whole.sliced(delimiterLength), whole.first(delimiterLength));
    return 0;
}
