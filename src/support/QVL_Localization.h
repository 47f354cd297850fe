#pragma once

#include <QString>

// User-visible texts are named by their English key and looked up in the table "ui", then in
// "Localizable"; without a translation the key itself shows.
namespace QVL_Localization {

[[nodiscard]] QString localizedString(const char *key);
// The save dialog of the log uses the table "global" in place of "ui".
[[nodiscard]] QString localizedString(const char *key, const char *table);

// A count with its noun, singular for one ("%1 frame", "%1 frames"): "1 frame", "2 frames".
[[nodiscard]] QString counted(qint64 count, const char *oneKey, const char *manyKey);

} // namespace QVL_Localization
