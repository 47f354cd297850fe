#pragma once

#include <QByteArray>
#include <QColor>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include "QVL_TimeZoneCountry.h"

#include <optional>

// Stands in for key-value observation of the preferences.
class QVL_UserDefaultsNotifier final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(QVL_UserDefaultsNotifier)
public:
    using QObject::QObject;
signals:
    void defaultChanged(const QString &key);
    // Something went wrong with the preferences files; takeReportedProblems says what. Queued.
    void problemsReported();
};

// The single door to the user's preferences: typed reads and writes by key over QSettings (INI,
// $XDG_CONFIG_HOME/Talvenna/talvenna-sip-monitor.conf), with registered defaults kept in memory.
// Reads look in the application's file, then the organisation-wide file (the global preferences),
// then the registered defaults. Every write reaches the disk before it returns. One lock guards
// the store so that the capture thread may read while the main thread writes.
//
// "None" is an invalid QVariant.
class QVL_UserDefaults final {
public:
    QVL_UserDefaults() = delete;

    // Registration
    static void registerDefaults(const QVariantMap &defaults);
    static void registerDefault(const QVariant &value, const QString &key);

    // Writes; each one flushes. Values are those a preferences file holds: text, numbers,
    // Booleans, bytes and lists of text (dates and URLs are kept as their text). Anything else
    // (a colour: archive it) is refused with an "error:" line. Writing none removes the key.
    // Lists come back as lists whatever their length.
    static void writeDefault(const QVariant &value, const QString &key);
    static void writeBoolDefault(bool value, const QString &key);
    static void writeFloatDefault(double value, const QString &key); // stored as single precision
    static void writeIntegerDefault(qint64 value, const QString &key);
    static void writeDoubleDefault(double value, const QString &key);
    static void writeArchivedDataDefault(const QVariant &object, const QString &key);
    static void removeDefault(const QString &key);

    // Reads of the application's preferences. The file gives text back for numbers and Booleans;
    // where a default is registered for the key, text that reads cleanly as its type gets that
    // type again. The typed reads convert text themselves.
    [[nodiscard]] static QVariant readDefault(const QString &key);
    [[nodiscard]] static bool readBoolDefault(const QString &key);
    [[nodiscard]] static double readFloatDefault(const QString &key);
    [[nodiscard]] static qint64 readIntegerDefault(const QString &key);
    [[nodiscard]] static double readDoubleDefault(const QString &key);
    [[nodiscard]] static QVariant readArchivedDataDefault(const QString &key);
    [[nodiscard]] static bool defaultExists(const QString &key);
    [[nodiscard]] static QVariantMap allDefaults();

    // Reads of another application's stored preferences (domain = its identifier).
    [[nodiscard]] static std::optional<QVariantMap> allDefaultsForPersistentDomain(const QString &domain);
    [[nodiscard]] static QVariant readDefault(const QString &key, const QString &forPersistentDomain);
    [[nodiscard]] static bool readBoolDefault(const QString &key, const QString &forPersistentDomain);
    [[nodiscard]] static double readFloatDefault(const QString &key, const QString &forPersistentDomain);
    [[nodiscard]] static qint64 readIntegerDefault(const QString &key, const QString &forPersistentDomain);
    [[nodiscard]] static double readDoubleDefault(const QString &key, const QString &forPersistentDomain);
    [[nodiscard]] static QVariant readArchivedDataDefault(const QString &key,
                                                          const QString &forPersistentDomain);
    [[nodiscard]] static bool defaultExists(const QString &key, const QString &forPersistentDomain);

    // Maintenance and utilities
    static void synchronizeDefaults();
    static void resetDefaults();
    // Whether the application's file could not be used as it stands (damaged, unreadable, not a
    // file). Its readable lines are used, and it is left as it is until a value is written: the
    // program writes nothing by itself over it. The first write keeps it under a new name
    // (.damaged, .damaged-2, ...; none is ever removed) and starts a new file from what was read.
    [[nodiscard]] static bool preferencesFileIsDamaged();
    // Every problem with the preferences files said since the last call, once each ("Preferences
    // error: ..."), for the window's log; each was also written to standard error.
    [[nodiscard]] static QStringList takeReportedProblems();
    static void updateValue(const QVariant &value, const QString &key);
    [[nodiscard]] static QVariant plistValueFromMain(const QString &key);
    [[nodiscard]] static QVariant plistValue(const QString &key);
    [[nodiscard]] static QVariant plistValue(const QString &path, const QString &forKey);
    [[nodiscard]] static QString userCountryCode();
    static void touchBundleDate();
    [[nodiscard]] static std::optional<QString> lastDirectory();

    // Window frames (positionWindowOnLaunch and the rest) belong to the window layer: QVL_WindowFrames.

    // Where userCountryCode looks for the system time zone (see QVL_TimeZoneCountry). Tests point
    // these at fixtures.
    using TimeZoneSources = QVL_TimeZoneCountry::Sources;
    static void setTimeZoneSources(const TimeZoneSources &sources);

    // The application's preferences file and the organisation-wide one, as of now: they follow
    // XDG_CONFIG_HOME whenever it changes.
    [[nodiscard]] static QString preferencesFilePath();
    [[nodiscard]] static QString globalPreferencesFilePath();
    // The file read for another application's domain: <config folder>/<domain>.conf, or this
    // application's own file for its bundle identifier. Empty for a name that is not a domain.
    [[nodiscard]] static QString persistentDomainFilePath(const QString &domain);

    // Emits defaultChanged(key) after every write or removal, on the writing thread; receivers
    // that live on another thread get it queued.
    [[nodiscard]] static QVL_UserDefaultsNotifier *changeNotifier();
    // Grows with every change to what a read may return: writes and removals from any thread,
    // registrations, and the files opened anew (a reset, another config folder). A reader that
    // keeps copies of values compares it with the count it copied them at; one atomic load.
    [[nodiscard]] static quint64 changeCount();
};
