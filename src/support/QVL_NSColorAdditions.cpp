/*
 * Converts colours to archive bytes and back through QVL_Archive.
 */
#include "QVL_NSColorAdditions.h"

#include "QVL_Archive.h"

QByteArray QVL_NSColorAdditions::archivedData(const QColor &color) {
    // A colour is always archivable.
    return QVL_Archive::archivedDataWithRootObject(color).value_or(QByteArray());
}

std::optional<QColor> QVL_NSColorAdditions::colorFromArchivedData(const QByteArray &data) {
    const std::optional<QVariant> object = QVL_Archive::unarchiveObjectWithData(data);
    // Other types can unarchive too; without this exact test, value() could convert a string into
    // a colour.
    if (!object || object->metaType().id() != QMetaType::QColor)
        return std::nullopt;
    return object->value<QColor>();
}
