#pragma once

#include <QColor>
#include <QList>
#include <QStringList>

#include <functional>

class QAction;
class QMenu;
class QObject;
class QWidget;

// Menus of label colours with a swatch beside each name. They are widgets, so they live with the
// windows; the colours, names and swatches come from the support library's colour utilities.
// Each item carries its colour as data and its tag (3000 + index) in the property "tag"; choosing
// it calls `action` with the item, for as long as `forTarget` lives.
namespace QVL_NSColorAdditions {

using QVL_ColorMenuAction = std::function<void(QAction *sender)>;

// One item per colour that has a name (a shorter name list ends the menu early).
[[nodiscard]] QMenu *colorArrayMenuWithAction(const QVL_ColorMenuAction &action, QObject *forTarget,
                                              bool useGradient, const QList<QColor> &colors,
                                              const QStringList &colorNames, QWidget *parent = nullptr);
[[nodiscard]] QMenu *standardLabelColorArrayMenuWithAction(const QVL_ColorMenuAction &action,
                                                           QObject *forTarget, bool useGradient = false,
                                                           QWidget *parent = nullptr);
[[nodiscard]] QMenu *grayscaleLabelColorArrayMenuWithAction(const QVL_ColorMenuAction &action,
                                                            QObject *forTarget, bool useGradient = false,
                                                            QWidget *parent = nullptr);
// The flat colours with round swatches.
[[nodiscard]] QMenu *standardLabelColorYosemiteArrayMenuWithAction(const QVL_ColorMenuAction &action,
                                                                   QObject *forTarget,
                                                                   QWidget *parent = nullptr);

} // namespace QVL_NSColorAdditions
