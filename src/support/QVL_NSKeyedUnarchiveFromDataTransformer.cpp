/*
 * Keeps a process-wide table of named value transformers and implements the one that converts
 * between archive bytes and the archived value. Registering and looking up share one mutex; the
 * conversions use no shared state.
 */
#include "QVL_NSKeyedUnarchiveFromDataTransformer.h"

#include "QVL_Archive.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>

namespace {

struct Registry {
    QMutex lock;
    QHash<QString, QVL_ValueTransformer *> transformers;
};

Registry &registry() {
    // Built on first use, so registration also works while other static objects are being
    // initialised.
    static Registry instance;
    return instance;
}

} // namespace

void QVL_ValueTransformer::setValueTransformer(QVL_ValueTransformer *transformer, const QString &forName) {
    Registry &r = registry();
    const QMutexLocker locker(&r.lock);
    if (transformer)
        r.transformers.insert(forName, transformer);
    else
        r.transformers.remove(forName);
}

QVL_ValueTransformer *QVL_ValueTransformer::valueTransformerForName(const QString &name) {
    Registry &r = registry();
    const QMutexLocker locker(&r.lock);
    // The lock covers the lookup only, not the use of the returned pointer. An unknown name gives
    // null.
    return r.transformers.value(name, nullptr);
}

QVariant QVL_NSKeyedUnarchiveFromDataTransformer::transformedValue(const QVariant &value) const {
    // A value of another type is refused, not converted to bytes first.
    if (!value.isValid() || value.metaType().id() != QMetaType::QByteArray)
        return {};
    return QVL_Archive::unarchiveObjectWithData(value.toByteArray()).value_or(QVariant());
}

QVariant QVL_NSKeyedUnarchiveFromDataTransformer::reverseTransformedValue(const QVariant &value) const {
    if (!value.isValid())
        return {};
    const std::optional<QByteArray> data = QVL_Archive::archivedDataWithRootObject(value);
    return data ? QVariant(*data) : QVariant();
}
