/*
 * Copies the preferences into one snapshot stamped with their change count, and shares it through
 * an atomic pointer until that count moves on.
 */
#include "DetectionSettings.h"

#include "QVL_Preferences.h"
#include "QVL_UserDefaults.h"

DetectionSettings DetectionSettings::fromPreferences() {
    DetectionSettings settings;
    // Taken first: a change while the values are read makes the copy look stale, never current.
    settings.changeCount = QVL_UserDefaults::changeCount();
    settings.preferAssertedIdentity = QVL_Preferences::preferAssertedIdentity();
    settings.extensionName = QVL_Preferences::extensionName();
    settings.ignoreOutgoingCalls = QVL_Preferences::ignoreOutgoingCalls();
    settings.stripPrefix = QVL_Preferences::stripPrefix();
    settings.addPrefix = QVL_Preferences::addPrefix();
    settings.formatPhoneNumbers = QVL_Preferences::formatPhoneNumbers();
    settings.phoneFormats = QVL_Preferences::phoneFormats();
    settings.showNotification = QVL_Preferences::showNotification();
    settings.deviceName = QVL_Preferences::deviceName();
    return settings;
}

std::shared_ptr<const DetectionSettings> DetectionSettingsCache::current() const {
    std::shared_ptr<const DetectionSettings> settings = m_settings.load(std::memory_order_acquire);
    // Null until the first copy is stored. A copy stamped 7 is reused while the count is 7 and
    // replaced once it reads 8.
    if (settings && settings->changeCount == QVL_UserDefaults::changeCount())
        return settings;
    // Threads that find the copy stale together each read their own; the last store wins, and an
    // outdated winner fails the next count comparison.
    settings = std::make_shared<const DetectionSettings>(DetectionSettings::fromPreferences());
    m_settings.store(settings, std::memory_order_release);
    return settings;
}

// Reads without comparing counts; readers still holding the previous copy keep it alive through
// their shared pointer.
void DetectionSettingsCache::refresh() const {
    m_settings.store(std::make_shared<const DetectionSettings>(DetectionSettings::fromPreferences()),
                     std::memory_order_release);
}
