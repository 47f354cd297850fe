/*
 * Saves a window's geometry as the byte array Qt produces and restores it at launch, centring the
 * window when that fails. Saving and restoring share one key, built from the object name, so the
 * name must be set before either.
 */
#include "QVL_WindowFrames.h"

#include "QVL_UserDefaults.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace QVL_WindowFrames {

QString windowFrameKey(const QWidget *window) {
    return QStringLiteral("NSWindow Frame %1").arg(window ? window->objectName() : QString());
}

void saveWindowFrame(const QWidget *window) {
    if (!window || window->objectName().isEmpty())
        return;
    QVL_UserDefaults::writeDefault(window->saveGeometry(), windowFrameKey(window));
}

bool restoreWindowFrame(QWidget *window) {
    if (!window || window->objectName().isEmpty())
        return false;
    const QVariant saved = QVL_UserDefaults::readDefault(windowFrameKey(window));
    // A value of another type is refused rather than converted to bytes.
    if (saved.metaType().id() != QMetaType::QByteArray)
        return false;
    return window->restoreGeometry(saved.toByteArray());
}

void positionWindowOnLaunch(QWidget *window) {
    if (!window || restoreWindowFrame(window))
        return;
    QScreen *screen = window->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    const QRect frame = window->frameGeometry();
    // An 800 by 600 frame in an available area of 1920 by 1040 at the origin lands at 560, 220.
    window->move(available.x() + (available.width() - frame.width()) / 2,
                 available.y() + (available.height() - frame.height()) / 2);
}

} // namespace QVL_WindowFrames
