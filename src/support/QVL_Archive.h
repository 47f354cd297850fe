#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <optional>

// The archive form of values that are not plain preference values (colours above all): a
// signature, a format version and a QDataStream of one value of a known type. Unarchiving reads
// only the types listed in the .cpp, so bytes from a preferences file can never make it build
// something large or strange.
namespace QVL_Archive {

// None when the value's type cannot be archived.
[[nodiscard]] std::optional<QByteArray> archivedDataWithRootObject(const QVariant &object);

// None when the data is not a whole, well-formed archive; the reason goes to *error.
[[nodiscard]] std::optional<QVariant> unarchiveObjectWithData(const QByteArray &data,
                                                              QString *error = nullptr);

} // namespace QVL_Archive
