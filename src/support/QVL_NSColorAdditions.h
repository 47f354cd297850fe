#pragma once

#include <QByteArray>
#include <QColor>

#include <optional>

// The colour's archive: what the colour preferences hold and what the value transformer turns
// back into a colour.
namespace QVL_NSColorAdditions {

[[nodiscard]] QByteArray archivedData(const QColor &color);
// None when the data is not the archive of a colour.
[[nodiscard]] std::optional<QColor> colorFromArchivedData(const QByteArray &data);

} // namespace QVL_NSColorAdditions
