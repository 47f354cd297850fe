#pragma once

#include <QIcon>
#include <QString>

// Images drawn in code, found later by name, so that widgets made anywhere share one drawing.
// Safe to call from any thread; the icons themselves are used on the main thread.
namespace QVL_ImageRegistry {

// Registers (or replaces) the image under the name.
void setImage(const QString &name, const QIcon &image);

// The image registered under the name, or a null icon when there is none.
[[nodiscard]] QIcon imageNamed(const QString &name);

// Whether an image is registered under the name.
[[nodiscard]] bool hasImage(const QString &name);

} // namespace QVL_ImageRegistry
