#include "QVL_UserDefaults.h"

#include "QVL_Archive.h"
#include "QVL_IniSalvage.h"
#include "QVL_IniValueCodec.h"
#include "QVL_TimeZoneCountry.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

using namespace QVL_IniValueCodec;

namespace {

const QString organisationName = QStringLiteral("Talvenna");
const QString applicationName = QStringLiteral("talvenna-sip-monitor");
const QString applicationDisplayName = QStringLiteral("Talvenna SIP Monitor");
const QString bundleIdentifier = QStringLiteral("org.talvenna.SIPMonitor");

void logError(const QString &reason) {
    qWarning().noquote() << QStringLiteral("error: %1").arg(reason);
}

QString configFolder() {
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
        return QDir::cleanPath(xdg);
    return QDir::homePath() + QStringLiteral("/.config");
}

QString appFilePath(const QString &folder) {
    return folder + QLatin1Char('/') + organisationName + QLatin1Char('/') + applicationName +
           QStringLiteral(".conf");
}

QString globalFilePath(const QString &folder) {
    return folder + QLatin1Char('/') + organisationName + QStringLiteral(".conf");
}

// The object archived in a data value; any other value as it stands. Data that does not
// unarchive is reported and reads as none.
QVariant unarchivedOrNone(const QVariant &value) {
    if (value.metaType().id() != QMetaType::QByteArray)
        return value;
    QString reason;
    const std::optional<QVariant> object = QVL_Archive::unarchiveObjectWithData(value.toByteArray(), &reason);
    if (!object) {
        logError(reason);
        return {};
    }
    return *object;
}

// Opens one preferences file, or explains why it cannot be used.
std::unique_ptr<QSettings> openSettings(const QString &path, QString *problem) {
    const QFileInfo info(path);
    if (info.exists() || info.isSymLink()) {
        if (!info.isFile()) {
            *problem = QStringLiteral("%1 is not a file").arg(path);
            return nullptr;
        }
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            *problem = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
            return nullptr;
        }
    }
    auto settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
    // Used from any thread under the store's lock: no thread may deliver its deferred-sync
    // event behind that lock's back, and every write syncs at once anyway.
    settings->moveToThread(nullptr);
    // Qt parses sections only when they are first read; parse them all now, so that a damaged
    // file is known as such before any value of it is used.
    (void)settings->allKeys();
    switch (settings->status()) {
    case QSettings::NoError:
        return settings;
    case QSettings::AccessError:
        *problem = QStringLiteral("cannot read %1").arg(path);
        return nullptr;
    case QSettings::FormatError:
        *problem = QStringLiteral("%1 is not a well-formed preferences file").arg(path);
        return nullptr;
    }
    return nullptr;
}

struct Store {
    QMutex lock;
    QVariantMap registered;
    bool opened = false;
    QString folder;                 // the config folder the settings below were opened for
    std::unique_ptr<QSettings> app; // null while the application's file is damaged
    std::unique_ptr<QSettings> global;
    // While the application's file is damaged: what could be read of it, from a private copy.
    std::unique_ptr<QTemporaryDir> salvageFolder;
    std::unique_ptr<QSettings> salvaged;
    std::unique_ptr<QTemporaryDir> globalSalvageFolder;
    QStringList problems; // said, not yet taken by the window
    QVL_UserDefaults::TimeZoneSources timeZoneSources;
};

Store &store() {
    static Store instance;
    return instance;
}

// Counts every change to what a read may return (a write, a removal, a registration, files
// opened anew), so that readers on other threads can keep copies and know when they went stale.
std::atomic<quint64> changes{0};

void noteChange() {
    changes.fetch_add(1, std::memory_order_release);
}

constexpr qsizetype maxPreferencesFileSize = 4 * 1024 * 1024;
constexpr qsizetype maxNamedLines = 20;
constexpr qsizetype maxPendingProblems = 200;

// With the lock held. Said once, on standard error and (through takeReportedProblems) in the
// window's log.
void report(Store &s, const QString &text) {
    logError(text);
    if (s.problems.size() < maxPendingProblems)
        s.problems.append(text);
    // Queued: whoever listens may read preferences, and this lock is held.
    if (auto *receiver = QVL_UserDefaults::changeNotifier())
        QMetaObject::invokeMethod(
            receiver, [receiver] { emit receiver->problemsReported(); }, Qt::QueuedConnection);
}

// With the lock held. The bytes of a file that exists, or none when it cannot be read.
std::optional<QByteArray> readBounded(const QString &path, QString *problem) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *problem = file.errorString();
        return std::nullopt;
    }
    QByteArray bytes = file.read(maxPreferencesFileSize + 1);
    if (bytes.size() > maxPreferencesFileSize) {
        *problem = QStringLiteral("larger than %1 bytes").arg(maxPreferencesFileSize);
        return std::nullopt;
    }
    return bytes;
}

// With the lock held. Opens a preferences file; when Qt cannot parse it, reads every line that
// can be read from a private copy and names each line left out. damaged is set when the file
// cannot be used as it stands; the returned settings (possibly over the copy) are null only when
// nothing of it can be read.
std::unique_ptr<QSettings> openReadingWhatCan(Store &s, const QString &path, bool *damaged,
                                              std::unique_ptr<QTemporaryDir> *copyFolder) {
    *damaged = false;
    QString problem;
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return openSettings(path, &problem);
    if (!info.isFile()) {
        *damaged = true;
        report(s, QStringLiteral("Preferences error: %1 is not a file. The defaults apply.").arg(path));
        return nullptr;
    }
    const std::optional<QByteArray> bytes = readBounded(path, &problem);
    if (!bytes) {
        *damaged = true;
        report(
            s,
            QStringLiteral("Preferences error: cannot read %1 (%2). The defaults apply.").arg(path, problem));
        return nullptr;
    }
    // Qt's reader takes some bad lines silently (a byte-order mark becomes part of a name) and
    // drops the whole file for others, so every line is looked at first.
    const QVL_IniSalvage::Result salvage = QVL_IniSalvage::salvage(*bytes);
    if (salvage.skipped.isEmpty()) {
        if (auto settings = openSettings(path, &problem))
            return settings;
    }
    *damaged = true;
    for (qsizetype i = 0; i < salvage.skipped.size() && i < maxNamedLines; ++i)
        report(s, QStringLiteral("Preferences error: line %1 of %2 was skipped: %3.")
                      .arg(salvage.skipped.at(i).number)
                      .arg(path, salvage.skipped.at(i).reason));
    if (salvage.skipped.size() > maxNamedLines)
        report(s, QStringLiteral("Preferences error: %1 more lines of %2 were skipped.")
                      .arg(salvage.skipped.size() - maxNamedLines)
                      .arg(path));
    auto folder = std::make_unique<QTemporaryDir>();
    if (!folder->isValid()) {
        report(s, QStringLiteral("Preferences error: no room to read %1. The defaults apply.").arg(path));
        return nullptr;
    }
    const QString copyPath = folder->filePath(QStringLiteral("readable.conf"));
    {
        QFile copy(copyPath);
        if (!copy.open(QIODevice::WriteOnly) || copy.write(salvage.text) != salvage.text.size()) {
            report(s, QStringLiteral("Preferences error: no room to read %1. The defaults apply.").arg(path));
            return nullptr;
        }
    }
    auto settings = std::make_unique<QSettings>(copyPath, QSettings::IniFormat);
    settings->moveToThread(nullptr);
    (void)settings->allKeys();
    if (settings->status() != QSettings::NoError)
        report(s, QStringLiteral("Preferences error: some values of %1 could not be read.").arg(path));
    *copyFolder = std::move(folder);
    return settings;
}

// With the lock held. The first name free beside the file: every damaged copy is kept.
QString freeDamagedName(const QString &path) {
    const QString first = path + QStringLiteral(".damaged");
    if (!QFileInfo::exists(first) && !QFileInfo(first).isSymLink())
        return first;
    for (int n = 2; n < 100000; ++n) {
        const QString candidate = first + QLatin1Char('-') + QString::number(n);
        if (!QFileInfo::exists(candidate) && !QFileInfo(candidate).isSymLink())
            return candidate;
    }
    return {};
}

// With the lock held.
void ensureOpen(Store &s) {
    const QString folder = configFolder();
    if (s.opened && folder == s.folder)
        return;
    s.opened = true;
    s.folder = folder;
    noteChange();
    s.app.reset();
    s.salvaged.reset();
    s.salvageFolder.reset();
    s.global.reset();
    s.globalSalvageFolder.reset();
    const QString appPath = appFilePath(folder);
    bool damaged = false;
    std::unique_ptr<QTemporaryDir> copyFolder;
    auto app = openReadingWhatCan(s, appPath, &damaged, &copyFolder);
    if (!damaged) {
        s.app = std::move(app);
    } else {
        s.salvaged = std::move(app);
        s.salvageFolder = std::move(copyFolder);
        report(s, QStringLiteral("Preferences error: %1 is damaged; what could be read is used. The file is "
                                 "left as it is until you change a preference; it is then kept as %2.")
                      .arg(appPath, freeDamagedName(appPath)));
    }
    const QString globalPath = globalFilePath(folder);
    // The global file is only read here: what could be read of it is all there is to do.
    s.global = openReadingWhatCan(s, globalPath, &damaged, &s.globalSalvageFolder);
}

// With the lock held. A damaged file is kept beside the new one rather than overwritten, so
// that nothing the user had is lost without a trace.
bool prepareWrite(Store &s) {
    ensureOpen(s);
    if (s.app)
        return true;
    const QString path = appFilePath(s.folder);
    const QFileInfo info(path);
    if (info.exists() || info.isSymLink()) {
        // Never over an earlier copy: rename refuses a name that exists.
        const QString aside = freeDamagedName(path);
        if (aside.isEmpty() || !QFile::rename(path, aside)) {
            report(s, QStringLiteral("Preferences error: cannot keep the damaged %1 aside, so your change "
                                     "is not saved.")
                          .arg(path));
            return false;
        }
        report(s, QStringLiteral("Preferences error: the damaged preferences file was kept as %1; your "
                                 "preferences are saved in a new %2, with what could be read of the old one.")
                      .arg(aside, path));
    }
    // What could be read of the damaged file carries over, so that nothing readable is lost.
    if (s.salvaged) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        if (!QFile::copy(s.salvaged->fileName(), path))
            report(s, QStringLiteral("Preferences error: cannot carry the readable preferences over to %1.")
                          .arg(path));
    }
    QString problem;
    s.app = openSettings(path, &problem);
    if (!s.app) {
        report(s, QStringLiteral("Preferences error: %1.").arg(problem));
        return false;
    }
    s.salvaged.reset();
    s.salvageFolder.reset();
    return true;
}

// With the lock held.
void flush(QSettings &settings) {
    settings.sync();
    if (settings.status() != QSettings::NoError)
        logError(QStringLiteral("cannot write %1").arg(settings.fileName()));
}

// With the lock held.
QVariant lookup(Store &s, const QString &key) {
    ensureOpen(s);
    const QVariant registered = s.registered.value(key);
    for (const QSettings *settings : {s.app ? s.app.get() : s.salvaged.get(), s.global.get()}) {
        if (!settings)
            continue;
        const QVariant value = storedValue(*settings, key);
        if (value.isValid())
            return typedLike(value, registered);
    }
    return registered;
}

QVL_UserDefaultsNotifier *notifier() {
    static QVL_UserDefaultsNotifier *instance = [] {
        // Never destroyed: receivers may outlive any owner it could have.
        auto *created = new QVL_UserDefaultsNotifier;
        if (auto *app = QCoreApplication::instance())
            created->moveToThread(app->thread());
        return created;
    }();
    return instance;
}

void storeValue(const QVariant &value, const QString &key) {
    if (!value.isValid()) {
        QVL_UserDefaults::removeDefault(key);
        return;
    }
    if (!isStorable(value)) {
        logError(QStringLiteral("a value of type %1 cannot be stored under %2")
                     .arg(QString::fromLatin1(value.metaType().name()), key));
        return;
    }
    {
        Store &s = store();
        const QMutexLocker locker(&s.lock);
        if (!prepareWrite(s))
            return;
        writeValue(*s.app, encodeKey(key), value);
        flush(*s.app);
        noteChange();
    }
    emit notifier()->defaultChanged(key);
}

std::unique_ptr<QSettings> openDomain(const QString &domain) {
    const QString path = QVL_UserDefaults::persistentDomainFilePath(domain);
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return nullptr;
    QString problem;
    auto settings = openSettings(path, &problem);
    if (!settings)
        logError(problem);
    return settings;
}

// Other applications' files may use Qt's groups; a key with '/' reaches into them.
QVariant domainValue(const QSettings &settings, const QString &key) {
    const QVariant value = storedValue(settings, key);
    if (value.isValid() || !key.contains(QLatin1Char('/')))
        return value;
    return settings.value(key);
}

QVariantMap infoDictionary() {
    QVariantMap info{
        {QStringLiteral("CFBundleName"), applicationName},
        {QStringLiteral("CFBundleDisplayName"), applicationDisplayName},
        {QStringLiteral("CFBundleIdentifier"), bundleIdentifier},
        {QStringLiteral("CFBundleExecutable"), applicationName},
    };
    const QString version = QCoreApplication::applicationVersion();
    if (!version.isEmpty()) {
        info.insert(QStringLiteral("CFBundleShortVersionString"), version);
        info.insert(QStringLiteral("CFBundleVersion"), version);
    }
    return info;
}

QString expandTilde(const QString &path) {
    if (!path.startsWith(QLatin1Char('~')))
        return path;
    const qsizetype slash = path.indexOf(QLatin1Char('/'));
    const QString user = path.mid(1, slash < 0 ? -1 : slash - 1);
    const QString rest = slash < 0 ? QString() : path.mid(slash);
    if (user.isEmpty())
        return QDir::homePath() + rest;
    const QByteArray name = user.toLocal8Bit();
    long bufferSize = sysconf(_SC_GETPW_R_SIZE_MAX);
    if (bufferSize <= 0)
        bufferSize = 16384;
    QByteArray buffer(bufferSize, Qt::Uninitialized);
    passwd entry{};
    passwd *found = nullptr;
    if (getpwnam_r(name.constData(), &entry, buffer.data(), size_t(buffer.size()), &found) != 0 || !found ||
        !found->pw_dir)
        return path;
    return QFile::decodeName(found->pw_dir) + rest;
}

} // namespace

void QVL_UserDefaults::registerDefaults(const QVariantMap &defaults) {
    Store &s = store();
    const QMutexLocker locker(&s.lock);
    for (auto it = defaults.cbegin(); it != defaults.cend(); ++it)
        s.registered.insert(it.key(), it.value());
    noteChange();
    ensureOpen(s);
    if (s.app)
        flush(*s.app);
}

void QVL_UserDefaults::registerDefault(const QVariant &value, const QString &key) {
    Store &s = store();
    const QMutexLocker locker(&s.lock);
    s.registered.insert(key, value);
    noteChange();
}

void QVL_UserDefaults::writeDefault(const QVariant &value, const QString &key) {
    storeValue(value, key);
}

void QVL_UserDefaults::writeBoolDefault(bool value, const QString &key) {
    storeValue(value, key);
}

void QVL_UserDefaults::writeFloatDefault(double value, const QString &key) {
    // Kept as the single-precision value widened back, so that every read agrees on it.
    storeValue(static_cast<double>(static_cast<float>(value)), key);
}

void QVL_UserDefaults::writeIntegerDefault(qint64 value, const QString &key) {
    storeValue(value, key);
}

void QVL_UserDefaults::writeDoubleDefault(double value, const QString &key) {
    storeValue(value, key);
}

void QVL_UserDefaults::writeArchivedDataDefault(const QVariant &object, const QString &key) {
    const std::optional<QByteArray> data = QVL_Archive::archivedDataWithRootObject(object);
    if (!data) {
        logError(QStringLiteral("a value of type %1 cannot be archived under %2")
                     .arg(QString::fromLatin1(object.metaType().name()), key));
        return;
    }
    storeValue(*data, key);
}

void QVL_UserDefaults::removeDefault(const QString &key) {
    {
        Store &s = store();
        const QMutexLocker locker(&s.lock);
        ensureOpen(s);
        // Nothing to remove from a damaged file: it stays as it is until a value is written.
        if (!s.app)
            return;
        s.app->remove(encodeKey(key));
        flush(*s.app);
        noteChange();
    }
    emit notifier()->defaultChanged(key);
}

QVariant QVL_UserDefaults::readDefault(const QString &key) {
    Store &s = store();
    const QMutexLocker locker(&s.lock);
    return lookup(s, key);
}

bool QVL_UserDefaults::readBoolDefault(const QString &key) {
    return boolFrom(readDefault(key));
}

double QVL_UserDefaults::readFloatDefault(const QString &key) {
    return floatFrom(readDefault(key));
}

qint64 QVL_UserDefaults::readIntegerDefault(const QString &key) {
    return integerFrom(readDefault(key));
}

double QVL_UserDefaults::readDoubleDefault(const QString &key) {
    return doubleFrom(readDefault(key));
}

QVariant QVL_UserDefaults::readArchivedDataDefault(const QString &key) {
    return unarchivedOrNone(readDefault(key));
}

bool QVL_UserDefaults::defaultExists(const QString &key) {
    return readDefault(key).isValid();
}

QVariantMap QVL_UserDefaults::allDefaults() {
    Store &s = store();
    const QMutexLocker locker(&s.lock);
    ensureOpen(s);
    QVariantMap all = s.registered;
    for (const QSettings *settings : {s.global.get(), s.app ? s.app.get() : s.salvaged.get()}) {
        if (!settings)
            continue;
        const QVariantMap stored = storedValues(*settings);
        for (auto it = stored.cbegin(); it != stored.cend(); ++it)
            all.insert(it.key(), typedLike(it.value(), s.registered.value(it.key())));
    }
    return all;
}

std::optional<QVariantMap> QVL_UserDefaults::allDefaultsForPersistentDomain(const QString &domain) {
    const std::unique_ptr<QSettings> settings = openDomain(domain);
    if (!settings)
        return std::nullopt;
    return storedValues(*settings);
}

QVariant QVL_UserDefaults::readDefault(const QString &key, const QString &forPersistentDomain) {
    const std::unique_ptr<QSettings> settings = openDomain(forPersistentDomain);
    return settings ? domainValue(*settings, key) : QVariant();
}

bool QVL_UserDefaults::readBoolDefault(const QString &key, const QString &forPersistentDomain) {
    return boolFrom(readDefault(key, forPersistentDomain));
}

double QVL_UserDefaults::readFloatDefault(const QString &key, const QString &forPersistentDomain) {
    return floatFrom(readDefault(key, forPersistentDomain));
}

qint64 QVL_UserDefaults::readIntegerDefault(const QString &key, const QString &forPersistentDomain) {
    return integerFrom(readDefault(key, forPersistentDomain));
}

double QVL_UserDefaults::readDoubleDefault(const QString &key, const QString &forPersistentDomain) {
    return doubleFrom(readDefault(key, forPersistentDomain));
}

QVariant QVL_UserDefaults::readArchivedDataDefault(const QString &key, const QString &forPersistentDomain) {
    return unarchivedOrNone(readDefault(key, forPersistentDomain));
}

bool QVL_UserDefaults::defaultExists(const QString &key, const QString &forPersistentDomain) {
    return readDefault(key, forPersistentDomain).isValid();
}

void QVL_UserDefaults::synchronizeDefaults() {
    Store &s = store();
    const QMutexLocker locker(&s.lock);
    ensureOpen(s);
    if (s.app)
        flush(*s.app);
    if (s.global)
        s.global->sync();
}

void QVL_UserDefaults::resetDefaults() {
    Store &s = store();
    const QMutexLocker locker(&s.lock);
    s.opened = false;
    s.app.reset();
    s.salvaged.reset();
    s.salvageFolder.reset();
    s.global.reset();
    s.globalSalvageFolder.reset();
    s.problems.clear();
    noteChange();
}

bool QVL_UserDefaults::preferencesFileIsDamaged() {
    Store &s = store();
    const QMutexLocker locker(&s.lock);
    ensureOpen(s);
    return !s.app;
}

QStringList QVL_UserDefaults::takeReportedProblems() {
    Store &s = store();
    const QMutexLocker locker(&s.lock);
    return std::exchange(s.problems, {});
}

void QVL_UserDefaults::updateValue(const QVariant &value, const QString &key) {
    storeValue(value, key);
}

QVariant QVL_UserDefaults::plistValueFromMain(const QString &key) {
    return infoDictionary().value(key);
}

QVariant QVL_UserDefaults::plistValue(const QString &key) {
    // The store and the application are one program here: one information dictionary.
    return plistValueFromMain(key);
}

QVariant QVL_UserDefaults::plistValue(const QString &path, const QString &forKey) {
    const QFileInfo info(path);
    QString problem;
    std::unique_ptr<QSettings> settings;
    if (!info.exists())
        problem = QStringLiteral("%1: no such file").arg(path);
    else
        settings = openSettings(path, &problem);
    if (!settings) {
        qWarning().noquote() << QStringLiteral("plistValue error: %1").arg(problem);
        return {};
    }
    return domainValue(*settings, forKey);
}

QString QVL_UserDefaults::userCountryCode() {
    TimeZoneSources sources;
    {
        Store &s = store();
        const QMutexLocker locker(&s.lock);
        sources = s.timeZoneSources;
    }
    const QString country = QVL_TimeZoneCountry::systemCountryCode(sources);
    return country.isEmpty() ? QStringLiteral("US") : country;
}

void QVL_UserDefaults::setTimeZoneSources(const TimeZoneSources &sources) {
    Store &s = store();
    const QMutexLocker locker(&s.lock);
    s.timeZoneSources = sources;
}

void QVL_UserDefaults::touchBundleDate() {
    if (!QCoreApplication::instance())
        return;
    // A null time list means now; a failure (an installed, read-only program) is of no concern.
    const QByteArray path = QFile::encodeName(QCoreApplication::applicationFilePath());
    (void)::utimensat(AT_FDCWD, path.constData(), nullptr, 0);
}

std::optional<QString> QVL_UserDefaults::lastDirectory() {
    const QVariant value = readDefault(QStringLiteral("NSNavLastRootDirectory"));
    if (value.metaType().id() != QMetaType::QString)
        return std::nullopt;
    return expandTilde(value.toString());
}

QString QVL_UserDefaults::preferencesFilePath() {
    return appFilePath(configFolder());
}

QString QVL_UserDefaults::globalPreferencesFilePath() {
    return globalFilePath(configFolder());
}

QString QVL_UserDefaults::persistentDomainFilePath(const QString &domain) {
    if (domain == bundleIdentifier)
        return preferencesFilePath();
    static const QRegularExpression domainName(
        QStringLiteral("^[A-Za-z0-9_+\\-][A-Za-z0-9_.+\\- ]*(/[A-Za-z0-9_+\\-][A-Za-z0-9_.+\\- ]*)?$"));
    if (!domainName.match(domain).hasMatch())
        return {};
    return configFolder() + QLatin1Char('/') + domain + QStringLiteral(".conf");
}

quint64 QVL_UserDefaults::changeCount() {
    return changes.load(std::memory_order_acquire);
}

QVL_UserDefaultsNotifier *QVL_UserDefaults::changeNotifier() {
    return notifier();
}
