#pragma once

#include <QString>

class QWidget;

// Windows keep their geometry in the preferences under "NSWindow Frame <objectName>"; a window
// without an object name has no saved frame. The window layer's part of the preferences: the
// store underneath (QVL_UserDefaults) knows no widget.
namespace QVL_WindowFrames {

[[nodiscard]] QString windowFrameKey(const QWidget *window);
void saveWindowFrame(const QWidget *window);
// False (and the window untouched) when no usable frame is saved.
bool restoreWindowFrame(QWidget *window);
// At launch: the saved frame when there is a usable one, else centred on its screen.
void positionWindowOnLaunch(QWidget *window);

} // namespace QVL_WindowFrames
