// Unarchives arbitrary bytes as a colour preference would be: through the colour helper and the
// value transformer. Whatever unarchives must archive again and come back the same.
#include "QVL_Archive.h"
#include "QVL_NSColorAdditions.h"
#include "QVL_NSKeyedUnarchiveFromDataTransformer.h"

#include <QColor>

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    // Half the inputs get a valid signature and version, to get past them into the values.
    QByteArray input = bytes;
    if (size > 0 && (data[0] & 1))
        input = QByteArray("QVLA\x00\x01", 6) + bytes.sliced(1);

    QString reason;
    const std::optional<QVariant> object = QVL_Archive::unarchiveObjectWithData(input, &reason);
    check(object.has_value() == reason.isEmpty());
    (void)QVL_NSColorAdditions::colorFromArchivedData(input);
    (void)QVL_NSKeyedUnarchiveFromDataTransformer().transformedValue(input);
    if (!object)
        return 0;

    const std::optional<QByteArray> again = QVL_Archive::archivedDataWithRootObject(*object);
    check(again.has_value());
    const std::optional<QVariant> back = QVL_Archive::unarchiveObjectWithData(*again);
    check(back.has_value() && back->metaType() == object->metaType());
    // A second round trip gives the same bytes: nothing (a colour's model included) is lost.
    check(QVL_Archive::archivedDataWithRootObject(*back) == again);
    return 0;
}
