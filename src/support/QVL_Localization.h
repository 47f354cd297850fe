#pragma once

#include <QString>

// User-visible texts are named by their English key and looked up in the table "ui", then in
// "Localizable"; without a translation the key itself shows.
namespace QVL_Localization {

[[nodiscard]] QString localizedString(const char *key);
// The save dialog of the log uses the table "global" in place of "ui".
[[nodiscard]] QString localizedString(const char *key, const char *table);

} // namespace QVL_Localization
