#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <atomic>
#include <memory>
#include <optional>

// What call detection and the announcement read of the preferences for each INVITE, copied at
// one moment and never changed afterwards, so that the capture thread can read it without a lock
// and without going to the preferences store.
struct DetectionSettings {
    quint64 changeCount = 0; // QVL_UserDefaults::changeCount() before these were read
    bool preferAssertedIdentity = false;
    QString extensionName;
    bool ignoreOutgoingCalls = false;
    QString stripPrefix;
    QString addPrefix;
    bool formatPhoneNumbers = false;
    std::optional<QStringList> phoneFormats;
    bool showNotification = false;
    QString deviceName; // the preference; a device-name field, when there is one, wins over it

    [[nodiscard]] static DetectionSettings fromPreferences();
};

// Hands the current DetectionSettings from whoever read them to the capture thread: an atomic
// pointer swap, so a reader always holds one whole copy. A copy is made again after every change
// to the preferences: by the main thread when it is told of the change, or, should a change come
// before that (a write from another thread), by the first reader that finds its copy stale.
class DetectionSettingsCache final {
public:
    DetectionSettingsCache() = default;
    DetectionSettingsCache(const DetectionSettingsCache &) = delete;
    DetectionSettingsCache &operator=(const DetectionSettingsCache &) = delete;

    // The settings as the preferences hold them now; any thread. One atomic load and one count
    // compared while nothing changed.
    [[nodiscard]] std::shared_ptr<const DetectionSettings> current() const;
    // Reads the preferences again and hands the new copy over.
    void refresh() const;

private:
    mutable std::atomic<std::shared_ptr<const DetectionSettings>> m_settings;
};
