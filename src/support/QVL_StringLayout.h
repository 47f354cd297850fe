#pragma once

#include <QColor>
#include <QFont>
#include <QPointF>
#include <QSizeF>
#include <QString>

// Text measured in a font: truncation to a width with an ellipsis, the height a text takes at a
// width, and the style of a hover label. Needs a running QGuiApplication (fonts).
namespace QVL_NSStringAdditions {

// The receiver when it fits the width (or has fewer than three characters); otherwise cut at the
// end (or the start), with the whitespace at the cut, until it fits beside "…".
[[nodiscard]] QString truncateString(const QString &receiver, qreal width, const QFont &andAttributes,
                                     bool truncateHead);
[[nodiscard]] QString truncateString(const QString &receiver, qreal width, const QFont &andAttributes);
// A path that does not fit loses its middle components to "…" first, then is cut at the end.
[[nodiscard]] QString truncatePathString(const QString &receiver, qreal width, const QFont &andAttributes);

// The given width and the height the text takes laid out, word-wrapped, in that width.
[[nodiscard]] QSizeF sizeWithWidth(const QString &receiver, qreal width, const QFont &andFont);

// A text with the look of a hover label: bold system font, white, centred, word-wrapped, with a
// black shadow.
struct QVL_AttributedString {
    QString string;
    QFont font;
    QColor foregroundColor;
    Qt::Alignment alignment;
    bool wordWrap = false;
    QColor shadowColor;
    QPointF shadowOffset; // y grows downward: (0, 1) is the design's (0, -1)
    qreal shadowBlurRadius = 0;
};
[[nodiscard]] QVL_AttributedString hoverAttributedStringOfSize(const QString &receiver, qreal pointSize);

} // namespace QVL_NSStringAdditions
