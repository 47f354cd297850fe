#include "QVL_PopUpButton.h"

void QVL_PopUpButton::showPopup() {
    emit menuWillOpen();
    // The items may all be gone: an empty menu has nothing to show.
    if (count() > 0)
        QComboBox::showPopup();
}
