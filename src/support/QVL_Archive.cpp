/*
 * Turns a QVariant of one of eight listed types into bytes and back. An archive is four signature
 * bytes, a 16-bit format version, a 32-bit type id and the value as QDataStream writes it. Both
 * directions share isArchivable and the stream version, and each case of the writing switch needs
 * its twin in the reading one. Unarchiving checks signature, header, version, type and value in
 * that order, then that nothing is left over, before it returns a value.
 */
#include "QVL_Archive.h"

#include <QColor>
#include <QDataStream>
#include <QIODevice>
#include <QMetaType>

#include <limits>

namespace {

constexpr char signature[] = {'Q', 'V', 'L', 'A'};
constexpr qsizetype signatureSize = sizeof signature;
// Compared for equality when reading, so raising it makes archives with the old number unreadable
// unless the reader learns to accept both.
constexpr quint16 formatVersion = 1;
// Fixed so that an archive written by one Qt release reads the same under the next.
constexpr QDataStream::Version streamVersion = QDataStream::Qt_6_0;

// Guards both directions. The ids are stored in the archive, so they are part of the format; a new
// type needs an entry here and a case in both switches.
bool isArchivable(int typeId) {
    switch (typeId) {
    case QMetaType::QColor:
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

void setError(QString *error, const QString &text) {
    if (error)
        *error = text;
}

// The status is checked after the read, so a value cut short does not pass as a
// default-constructed one.
template <typename T> std::optional<QVariant> readValue(QDataStream &in) {
    T value{};
    in >> value;
    if (in.status() != QDataStream::Ok)
        return std::nullopt;
    return QVariant::fromValue(value);
}

} // namespace

std::optional<QByteArray> QVL_Archive::archivedDataWithRootObject(const QVariant &object) {
    const int typeId = object.metaType().id();
    if (!isArchivable(typeId))
        return std::nullopt;

    QByteArray data(signature, signatureSize);
    // Append starts writing behind the signature; without it the stream would begin at position 0
    // and overwrite it.
    QDataStream out(&data, QIODevice::WriteOnly | QIODevice::Append);
    out.setVersion(streamVersion);
    out << formatVersion << quint32(typeId);
    switch (typeId) {
    case QMetaType::QColor:
        out << object.value<QColor>();
        break;
    case QMetaType::QString:
        out << object.toString();
        break;
    case QMetaType::QByteArray:
        out << object.toByteArray();
        break;
    case QMetaType::Bool:
        out << object.toBool();
        break;
    case QMetaType::Int:
        out << qint32(object.toInt());
        break;
    case QMetaType::LongLong:
        out << qint64(object.toLongLong());
        break;
    case QMetaType::Double:
        out << object.toDouble();
        break;
    case QMetaType::Float:
        // QDataStream otherwise writes a float as eight bytes. The reader sets the same precision,
        // or it would run past the end.
        out.setFloatingPointPrecision(QDataStream::SinglePrecision);
        out << object.toFloat();
        break;
    }
    return data;
}

std::optional<QVariant> QVL_Archive::unarchiveObjectWithData(const QByteArray &data, QString *error) {
    if (data.size() < signatureSize || !data.startsWith(QByteArrayView(signature, signatureSize))) {
        setError(
            error,
            QStringLiteral("the data is not an archive (%1 bytes without its signature)").arg(data.size()));
        return std::nullopt;
    }
    QDataStream in(data.sliced(signatureSize));
    in.setVersion(streamVersion);
    quint16 version = 0;
    quint32 typeId = 0;
    in >> version >> typeId;
    // One check covers both reads, since a stream's error status stays until it is reset.
    if (in.status() != QDataStream::Ok) {
        setError(error, QStringLiteral("the archive is truncated"));
        return std::nullopt;
    }
    if (version != formatVersion) {
        setError(error, QStringLiteral("archive format version %1 is not supported").arg(version));
        return std::nullopt;
    }
    // The upper bound comes before the cast, because an id above 2147483647 would not fit in an
    // int.
    if (typeId > quint32(std::numeric_limits<int>::max()) || !isArchivable(int(typeId))) {
        setError(error, QStringLiteral("the archive holds a value of unsupported type %1").arg(typeId));
        return std::nullopt;
    }

    std::optional<QVariant> object;
    switch (typeId) {
    case QMetaType::QColor: {
        // QDataStream takes the colour model byte as it stands; anything outside the
        // enumeration would be an invalid enum value inside QColor.
        const qsizetype modelOffset = signatureSize + qsizetype(sizeof version + sizeof typeId);
        if (data.size() <= modelOffset) {
            setError(error, QStringLiteral("the archive is truncated"));
            return std::nullopt;
        }
        // Read as signed, so a byte of 0xFF becomes -1 and fails the lower bound.
        const auto model = static_cast<qint8>(data.at(modelOffset));
        if (model < QColor::Invalid || model > QColor::ExtendedRgb) {
            setError(error, QStringLiteral("the archived colour has an unknown colour model %1").arg(model));
            return std::nullopt;
        }
        object = readValue<QColor>(in);
        break;
    }
    case QMetaType::QString:
        object = readValue<QString>(in);
        break;
    case QMetaType::QByteArray:
        object = readValue<QByteArray>(in);
        break;
    case QMetaType::Bool:
        object = readValue<bool>(in);
        break;
    case QMetaType::Int:
        object = readValue<qint32>(in);
        break;
    case QMetaType::LongLong:
        object = readValue<qint64>(in);
        break;
    case QMetaType::Double:
        object = readValue<double>(in);
        break;
    case QMetaType::Float:
        in.setFloatingPointPrecision(QDataStream::SinglePrecision);
        object = readValue<float>(in);
        break;
    }
    if (!object) {
        setError(error, QStringLiteral("the archive is truncated"));
        return std::nullopt;
    }
    if (!in.atEnd()) {
        setError(error, QStringLiteral("the archive has bytes after its value"));
        return std::nullopt;
    }
    return object;
}
