/*
 * Measures text in a given font and shortens it until its width fits. The path version drops whole
 * middle components first, then hands the rejoined path to the plain version, which cuts by
 * characters and gives back text that already fits. Wrapped height comes from a temporary
 * QTextDocument, and the hover label is only a filled-in struct.
 */
#include "QVL_StringLayout.h"

#include "QVL_NSStringAdditions.h"
#include "QVL_StringText.h"

#include <QAbstractTextDocumentLayout>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QTextDocument>

#include <limits>

namespace QVL_NSStringAdditions {

namespace {

const QString ellipsis = QStringLiteral("\u2026");

qreal widthOf(const QFontMetricsF &metrics, const QString &text) {
    return metrics.horizontalAdvance(text);
}

} // namespace

QString truncateString(const QString &receiver, qreal width, const QFont &andAttributes, bool truncateHead) {
    const QFontMetricsF metrics(andAttributes);
    if (isBlankString(receiver) || widthOf(metrics, receiver) <= width || receiver.size() < 3)
        return receiver;
    // What is left for text beside the ellipsis. For a very small width this is negative: the loop
    // then empties the text and the ellipsis comes back alone, even if it is wider than the width.
    const qreal room = width - widthOf(metrics, ellipsis);
    QString rest = receiver;
    // Cuts before it measures. If only "ab" fits beside the ellipsis, "ab cd" becomes "ab c", then
    // "ab " and at once "ab".
    while (!rest.isEmpty()) {
        if (truncateHead) {
            // A surrogate pair goes as two units, so no half character stays at the cut.
            rest.remove(
                0, rest.size() > 1 && rest.at(0).isHighSurrogate() && rest.at(1).isLowSurrogate() ? 2 : 1);
            while (!rest.isEmpty() && isSkipped(rest.front()))
                rest.remove(0, 1);
        } else {
            rest.chop(rest.size() > 1 && rest.back().isLowSurrogate() &&
                              rest.at(rest.size() - 2).isHighSurrogate()
                          ? 2
                          : 1);
            while (!rest.isEmpty() && isSkipped(rest.back()))
                rest.chop(1);
        }
        if (widthOf(metrics, rest) <= room)
            break;
    }
    return truncateHead ? ellipsis + rest : rest + ellipsis;
}

QString truncateString(const QString &receiver, qreal width, const QFont &andAttributes) {
    return truncateString(receiver, width, andAttributes, false);
}

QString truncatePathString(const QString &receiver, qreal width, const QFont &andAttributes) {
    const QFontMetricsF metrics(andAttributes);
    if (isBlankString(receiver) || widthOf(metrics, receiver) <= width)
        return receiver;
    // Components as a path splits: a leading "/" is one of its own.
    QStringList components = receiver.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (receiver.startsWith(QLatin1Char('/')))
        components.prepend(QStringLiteral("/"));
    qreal estimate = widthOf(metrics, receiver);
    const qreal ellipsisWidth = widthOf(metrics, ellipsis);
    if (components.size() > 2) {
        // "/a/b/c/d" splits into five components: b at index 2 becomes the ellipsis, the next
        // round gives "/a/…/d" and the last "/…/d".
        qsizetype middle = components.size() / 2;
        estimate -= widthOf(metrics, components.at(middle)) - ellipsisWidth;
        components[middle] = ellipsis;
        while (components.size() > 3 && estimate > width) {
            components.removeAt(middle);
            middle = components.size() / 2;
            estimate -= widthOf(metrics, components.at(middle)) - ellipsisWidth;
            components[middle] = ellipsis;
        }
        // Even with one ellipsis in the middle it is too wide, so only the last name goes on to
        // the final cut.
        if (components.size() == 3 && estimate > width)
            components = QStringList{components.constLast()};
    }
    QString joined = components.join(QLatin1Char('/'));
    // The root component joined to the next one gives "//a".
    while (joined.contains(QStringLiteral("//")))
        joined.replace(QStringLiteral("//"), QStringLiteral("/"));
    return truncateString(joined, width, andAttributes);
}

QSizeF sizeWithWidth(const QString &receiver, qreal width, const QFont &andFont) {
    QTextDocument document;
    document.setDefaultFont(andFont);
    // The default margin would add to the height.
    document.setDocumentMargin(0);
    document.setTextWidth(width);
    document.setPlainText(receiver);
    return {width, document.documentLayout()->documentSize().height()};
}

QVL_AttributedString hoverAttributedStringOfSize(const QString &receiver, qreal pointSize) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // QFont takes only positive point sizes; otherwise the system font's own size stays.
    if (pointSize > 0)
        font.setPointSizeF(pointSize);
    font.setBold(true);
    return {receiver, font, QColor(Qt::white), Qt::AlignHCenter, true, QColor(Qt::black), QPointF(0, 1), 3};
}

} // namespace QVL_NSStringAdditions
