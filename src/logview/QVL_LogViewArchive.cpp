/*
 * Writes a log view's settings to a data stream and builds a new view from them. The stream holds
 * a header of magic number, version and pair count, then named values. Reading gathers the pairs
 * in a hash first, so their order does not matter, and then applies them through the view's
 * setters. The log's entries are not part of the archive.
 */
#include "QVL_LoggingScrollView.h"

#include <QDataStream>
#include <QHash>

namespace {

constexpr qint32 kArchiveMagic = 0x514c5356; // "QLSV"
constexpr qint32 kArchiveVersion = 1;
// An archive holds a handful of keys; anything far beyond that is not ours.
constexpr qint32 kArchiveMaxKeys = 256;

} // namespace

namespace {

// None is written as an invalid variant, which keeps it apart from an empty string when read back.
QVariant optionalValue(const std::optional<QString> &value) {
    return value ? QVariant(*value) : QVariant();
}
QVariant optionalValue(const std::optional<QColor> &value) {
    return value ? QVariant(*value) : QVariant();
}

// The type is compared exactly, because toString() would also turn a number into a string and so
// make a key of it.
std::optional<QString> stringOrNone(const QVariant &value) {
    if (value.typeId() == QMetaType::QString) {
        return value.toString();
    }
    return std::nullopt;
}
std::optional<QColor> colorOrNone(const QVariant &value) {
    if (value.typeId() == QMetaType::QColor) {
        const QColor color = value.value<QColor>();
        if (color.isValid()) {
            return color;
        }
    }
    return std::nullopt;
}
// A list that is missing or of another type is none; an empty list never matches, which is what
// none means for a key list.
QStringList listOrEmpty(const QVariant &value) {
    return value.typeId() == QMetaType::QStringList ? value.toStringList() : QStringList();
}

} // namespace

// The names here must match those in initWithCoder(). Font, entry limit, background choice and
// detection colour are not written, so a view read back has the constructor's values for them.
void QVL_LoggingScrollView::encodeWithCoder(QDataStream &coder) const {
    const QList<QPair<QString, QVariant>> pairs{
        {QStringLiteral("tag"), QVariant::fromValue<qint64>(tag())},
        {QStringLiteral("identifier"), identifier()},
        {QStringLiteral("highlight1Key"), optionalValue(highlight1Key())},
        {QStringLiteral("highlight1Color"), optionalValue(highlight1Color())},
        {QStringLiteral("highlight1ErrorKeys"), highlight1ErrorKeys()},
        {QStringLiteral("highlight1ErrorColor"), optionalValue(highlight1ErrorColor())},
        {QStringLiteral("highlight2Key"), optionalValue(highlight2Key())},
        {QStringLiteral("highlight2Color"), optionalValue(highlight2Color())},
        {QStringLiteral("highlight2ErrorKeys"), highlight2ErrorKeys()},
        {QStringLiteral("highlight2ErrorColor"), optionalValue(highlight2ErrorColor())},
        {QStringLiteral("highlightErrorKeys"), highlightErrorKeys()},
        {QStringLiteral("highlightErrorColor"), optionalValue(highlightErrorColor())},
        {QStringLiteral("defaultLogEntryIncludesDateStamp"), defaultLogEntryIncludesDateStamp()},
    };
    coder << kArchiveMagic << kArchiveVersion << qint32(pairs.size());
    for (const auto &[key, value] : pairs) {
        coder << key << value;
    }
}

// Returns null for a bad header, but a view with default settings when the pairs after it are
// damaged. Without a parent the caller owns the view.
QVL_LoggingScrollView *QVL_LoggingScrollView::initWithCoder(QDataStream &coder, QWidget *parent) {
    qint32 magic = 0;
    qint32 version = 0;
    qint32 count = 0;
    coder >> magic >> version >> count;
    // The count is checked before the loop, so a damaged header cannot ask for millions of reads.
    // Versions above 1 are accepted; names not known here are read and ignored.
    if (coder.status() != QDataStream::Ok || magic != kArchiveMagic || version < 1 || count < 0 ||
        count > kArchiveMaxKeys) {
        return nullptr;
    }
    QHash<QString, QVariant> values;
    for (qint32 i = 0; i < count; ++i) {
        QString key;
        QVariant value;
        coder >> key >> value;
        if (coder.status() != QDataStream::Ok) {
            // A cut or damaged archive keeps the header's promise only as far as it was read.
            values.clear();
            break;
        }
        values.insert(key, value);
    }

    auto *view = new QVL_LoggingScrollView(parent);
    // encodeWithCoder() always writes the tag, so its absence means that nothing usable was read.
    // Going on would replace the default colours and error keys with none.
    if (!values.contains(QStringLiteral("tag"))) {
        return view;
    }
    const auto v = [&values](const char *key) { return values.value(QString::fromLatin1(key)); };
    view->setTag(v("tag").toLongLong());
    view->setIdentifier(v("identifier").toString());
    view->setHighlight1Key(stringOrNone(v("highlight1Key")));
    view->setHighlight1Color(colorOrNone(v("highlight1Color")));
    view->setHighlight1ErrorKeys(listOrEmpty(v("highlight1ErrorKeys")));
    view->setHighlight1ErrorColor(colorOrNone(v("highlight1ErrorColor")));
    view->setHighlight2Key(stringOrNone(v("highlight2Key")));
    view->setHighlight2Color(colorOrNone(v("highlight2Color")));
    view->setHighlight2ErrorKeys(listOrEmpty(v("highlight2ErrorKeys")));
    view->setHighlight2ErrorColor(colorOrNone(v("highlight2ErrorColor")));
    view->setHighlightErrorKeys(listOrEmpty(v("highlightErrorKeys")));
    view->setHighlightErrorColor(colorOrNone(v("highlightErrorColor")));
    view->setDefaultLogEntryIncludesDateStamp(v("defaultLogEntryIncludesDateStamp").toBool());
    return view;
}
