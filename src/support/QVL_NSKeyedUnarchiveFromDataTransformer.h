#pragma once

#include <QMetaType>
#include <QString>
#include <QVariant>

// A value transformer as controls use them: a forward conversion from the stored form and,
// where allowed, the reverse one. Transformers are registered by name for the life of the
// process; the registry does not own them.
class QVL_ValueTransformer {
public:
    QVL_ValueTransformer() = default;
    virtual ~QVL_ValueTransformer() = default;
    Q_DISABLE_COPY_MOVE(QVL_ValueTransformer)

    [[nodiscard]] virtual QVariant transformedValue(const QVariant &value) const = 0;
    [[nodiscard]] virtual QVariant reverseTransformedValue(const QVariant &value) const = 0;

    // A null transformer removes the name. The transformer must outlive its registration.
    static void setValueTransformer(QVL_ValueTransformer *transformer, const QString &forName);
    [[nodiscard]] static QVL_ValueTransformer *valueTransformerForName(const QString &name);
};

// Turns the archive stored in a colour preference into the colour, and a colour into its
// archive. None goes to none both ways; data that does not unarchive gives none.
class QVL_NSKeyedUnarchiveFromDataTransformer final : public QVL_ValueTransformer {
public:
    QVL_NSKeyedUnarchiveFromDataTransformer() = default;

    [[nodiscard]] static QMetaType transformedValueClass() { return QMetaType::fromType<QByteArray>(); }
    [[nodiscard]] static bool allowsReverseTransformation() { return true; }

    [[nodiscard]] QVariant transformedValue(const QVariant &value) const override;
    [[nodiscard]] QVariant reverseTransformedValue(const QVariant &value) const override;
};
