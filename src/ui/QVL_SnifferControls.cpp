/*
 * Connects a start/stop button and an interface pop-up to the capture controller. Signals from the
 * controller redraw the controls from its current state, and the controls' own signals go back to
 * it as requests. Neither control is owned: either may be replaced, set to null or destroyed
 * first, so each use checks its guarded pointer.
 */
#include "QVL_SnifferControls.h"

#include "QVL_Localization.h"
#include "QVL_PopUpButton.h"
#include "QVL_Sniffer.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QScopedValueRollback>

QVL_SnifferControls::QVL_SnifferControls(QVL_Sniffer *sniffer, QObject *parent)
    : QObject(parent)
    , m_sniffer(sniffer) {
    connect(m_sniffer, &QVL_Sniffer::sniffingChanged, this, &QVL_SnifferControls::showCaptureState);
    connect(m_sniffer, &QVL_Sniffer::networkInterfacePopUpChanged, this,
            &QVL_SnifferControls::showNetworkInterfaces);
    connect(m_sniffer, &QVL_Sniffer::authorizingChanged, this, &QVL_SnifferControls::showCaptureState);
}

QVL_SnifferControls::~QVL_SnifferControls() {
    if (m_networkInterfacePopUpButton)
        m_sniffer->setHasNetworkInterfacePopUp(false);
}

void QVL_SnifferControls::setNetworkInterfacePopUpButton(QComboBox *button) {
    // The old pop-up has connections to two receivers, this object and the controller, and both
    // must go or it would still drive the capture. This also keeps setting the same pop-up twice
    // from doubling its signals.
    if (m_networkInterfacePopUpButton) {
        disconnect(m_networkInterfacePopUpButton, nullptr, this, nullptr);
        disconnect(m_networkInterfacePopUpButton, nullptr, m_sniffer, nullptr);
    }
    m_networkInterfacePopUpButton = button;
    m_sniffer->setHasNetworkInterfacePopUp(button != nullptr);
    if (!button)
        return;
    // The guarded pointer clears itself, but the controller has to be told that the pop-up is
    // gone.
    connect(button, &QObject::destroyed, this, [this] { m_sniffer->setHasNetworkInterfacePopUp(false); });
    connect(button, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (!m_filling)
            m_sniffer->setSelectedNetworkInterfaceIndex(index);
    });
    // activated comes only from a user's choice, so unlike the index change it needs no guard
    // against refilling.
    connect(button, &QComboBox::activated, m_sniffer, &QVL_Sniffer::networkInterfaceChosen);
    if (auto *popUp = qobject_cast<QVL_PopUpButton *>(button))
        connect(popUp, &QVL_PopUpButton::menuWillOpen, m_sniffer, &QVL_Sniffer::menuWillOpen);
    showNetworkInterfaces();
    showCaptureState();
}

// Null only detaches the old button. A new one takes its title and enabled state at once, without
// waiting for the next signal.
void QVL_SnifferControls::setCaptureButton(QAbstractButton *button) {
    if (m_captureButton)
        disconnect(m_captureButton, nullptr, m_sniffer, nullptr);
    m_captureButton = button;
    if (!button)
        return;
    connect(button, &QAbstractButton::clicked, m_sniffer, &QVL_Sniffer::capture);
    showCaptureState();
}

// Both controls follow from the two flags. Idle shows Start with both enabled, capturing shows
// Stop with the pop-up disabled, and authorizing disables both.
void QVL_SnifferControls::showCaptureState() {
    const bool idle = !m_sniffer->isSniffing();
    // While an administrator is asked, there is nothing to start or stop yet.
    const bool authorizing = m_sniffer->isAuthorizing();
    if (m_captureButton) {
        m_captureButton->setText(QVL_Localization::localizedString(idle ? "Start" : "Stop"));
        m_captureButton->setEnabled(!authorizing);
    }
    if (m_networkInterfacePopUpButton)
        m_networkInterfacePopUpButton->setEnabled(idle && !authorizing);
}

void QVL_SnifferControls::showNetworkInterfaces() {
    QComboBox *button = m_networkInterfacePopUpButton;
    if (!button)
        return;
    // Clearing sets the index to -1 and adding titles selects the first one. Unguarded, these
    // steps would overwrite the controller's selection before it is read below. The flag returns
    // to its former value on leaving.
    const QScopedValueRollback filling(m_filling, true);
    button->clear();
    button->addItems(m_sniffer->networkInterfaceTitles());
    button->setCurrentIndex(m_sniffer->selectedNetworkInterfaceIndex());
}
