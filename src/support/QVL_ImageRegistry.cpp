/*
 * Keeps one process-wide table of icons by name, with a mutex held around each lookup or change.
 */
#include "QVL_ImageRegistry.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>

namespace {

struct Registry {
    QMutex lock;
    QHash<QString, QIcon> images;
};

// The static is set up once, even when threads race for the first call, and the registry is never
// deleted.
Registry &registry() {
    // Images registered once live for the process, like the drawings they hold.
    static Registry *instance = new Registry;
    return *instance;
}

} // namespace

namespace QVL_ImageRegistry {

void setImage(const QString &name, const QIcon &image) {
    Registry &r = registry();
    const QMutexLocker locker(&r.lock);
    r.images.insert(name, image);
}

QIcon imageNamed(const QString &name) {
    Registry &r = registry();
    const QMutexLocker locker(&r.lock);
    // The icon is returned by value, so replacing the entry later leaves it intact.
    return r.images.value(name);
}

bool hasImage(const QString &name) {
    Registry &r = registry();
    const QMutexLocker locker(&r.lock);
    return r.images.contains(name);
}

} // namespace QVL_ImageRegistry
