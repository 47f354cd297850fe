#pragma once

#include <QString>

// File-system paths in texts. Finder aliases and colon-separated (HFS) paths have no counterpart
// here; symbolic links are what a path can stand for.
namespace QVL_NSStringAdditions {

// The path with every symbolic link resolved (realpath); the receiver when it cannot be resolved.
[[nodiscard]] QString resolveSymlinkPath(const QString &receiver);
// A symbolic link's resolved path; anything else the receiver itself.
[[nodiscard]] QString resolveAliasOrSymlinkPath(const QString &receiver);
// The path when nothing is there yet; otherwise the first free "name N.ext" (N = 1, 2, …). A
// dangling symbolic link counts as something there, so the answer never writes through one.
[[nodiscard]] QString uniquePath(const QString &receiver);

} // namespace QVL_NSStringAdditions
