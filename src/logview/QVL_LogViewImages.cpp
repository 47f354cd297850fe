/*
 * Draws the clear and save icons once each, at two resolutions, and registers them by name. The
 * buttons fetch them from the image registry, so both functions must have run before the buttons
 * are made; the view's constructor sees to that.
 */
#include "QVL_LoggingScrollView.h"

#include "QVL_ImageRegistry.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

// The two button images, drawn in code so that no image files are needed.

namespace {

QColor calibratedGrey(double white) {
    return QColor::fromRgbF(float(white), float(white), float(white), 1.0f);
}

// Draws at 1x and 2x into one icon. The drawings use a bottom-left origin, as they were designed.
template <typename Draw> QIcon drawnIcon(int width, int height, Draw draw) {
    QIcon icon;
    // An 11 by 10 icon gets one image of 11 by 10 pixels and one of 22 by 20.
    for (const int scale : {1, 2}) {
        QImage image(width * scale, height * scale, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            // The inner block ends the painter before the image is turned into a pixmap.
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            // Together these map (x, y) to (scale * x, scale * (height - y)). The page's top edge
            // at y = 9 lands, at 2x and height 10, 2 pixels below the image's top.
            painter.scale(scale, scale);
            painter.translate(0, height);
            painter.scale(1, -1);
            draw(painter);
        }
        QPixmap pixmap = QPixmap::fromImage(image);
        // Marks the 22 by 20 pixmap as 11 by 10 in logical size, so it adds sharpness and not
        // size.
        pixmap.setDevicePixelRatio(scale);
        icon.addPixmap(pixmap);
    }
    return icon;
}

QPen strokePen(const QColor &color, double width) {
    QPen pen(color, width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(4);
    return pen;
}

} // namespace

QIcon QVL_LoggingScrollView::QVL_LogClearImage() {
    static const QIcon image = [] {
        QIcon icon = drawnIcon(11, 10, [](QPainter &p) {
            p.setPen(Qt::NoPen);
            p.setBrush(calibratedGrey(0.239));
            p.drawEllipse(QRectF(1, 0.5, 9, 9));
            // Two separate strokes: the second moveTo() starts a new line instead of joining the
            // first.
            QPainterPath cross;
            cross.moveTo(3, 7.5);
            cross.lineTo(8, 2.5);
            cross.moveTo(3, 2.5);
            cross.lineTo(8, 7.5);
            p.strokePath(cross, strokePen(calibratedGrey(1.0), 1.25));
        });
        QVL_ImageRegistry::setImage(QStringLiteral("button_Log_Clear"), icon);
        return icon;
    }();
    return image;
}

QIcon QVL_LoggingScrollView::QVL_LogSaveImage() {
    static const QIcon image = [] {
        QIcon icon = drawnIcon(11, 10, [](QPainter &p) {
            const QColor dark = calibratedGrey(0.239);
            QPainterPath page;
            page.moveTo(2.25, 1);
            page.lineTo(8.75, 1);
            page.lineTo(8.75, 6.09);
            page.lineTo(5.69, 9);
            page.lineTo(2.25, 9);
            page.lineTo(2.25, 1);
            page.closeSubpath();
            p.fillPath(page, calibratedGrey(0.97));
            p.strokePath(page, strokePen(dark, 0.75));

            QPainterPath fold;
            fold.moveTo(5.69, 9);
            fold.lineTo(5.69, 6.09);
            fold.lineTo(8.75, 6.09);
            p.strokePath(fold, strokePen(dark, 0.75));

            // With y running upwards, the tip at 2.2 lies below the base at 4.62, so the arrow
            // points down.
            QPainterPath arrow;
            arrow.moveTo(7.35, 4.62);
            arrow.lineTo(3.65, 4.62);
            arrow.lineTo(5.5, 2.2);
            arrow.lineTo(7.35, 4.62);
            arrow.closeSubpath();
            p.fillPath(arrow, dark);
        });
        QVL_ImageRegistry::setImage(QStringLiteral("button_Log_Save"), icon);
        return icon;
    }();
    return image;
}
