#pragma once

#include <QComboBox>

// A pop-up button that says when its menu is about to open, so that whoever fills it can bring
// the items up to date before the user sees them.
class QVL_PopUpButton final : public QComboBox {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(QVL_PopUpButton)
public:
    using QComboBox::QComboBox;

    void showPopup() override;

signals:
    void menuWillOpen();
};
