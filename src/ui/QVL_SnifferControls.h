#pragma once

#include <QAbstractButton>
#include <QComboBox>
#include <QObject>
#include <QPointer>

class QVL_Sniffer;

// The capture controller's controls in a window: the start/stop button (its title shows the
// state; a click toggles capture) and the interface pop-up (filled from the controller's list,
// refreshed each time it opens when it is a QVL_PopUpButton, disabled while capturing). The
// controller itself knows no widget; this keeps the two in step.
class QVL_SnifferControls final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(QVL_SnifferControls)
public:
    // `sniffer` must outlive this object.
    explicit QVL_SnifferControls(QVL_Sniffer *sniffer, QObject *parent = nullptr);
    ~QVL_SnifferControls() override;

    [[nodiscard]] QComboBox *networkInterfacePopUpButton() const { return m_networkInterfacePopUpButton; }
    void setNetworkInterfacePopUpButton(QComboBox *button);
    [[nodiscard]] QAbstractButton *captureButton() const { return m_captureButton; }
    void setCaptureButton(QAbstractButton *button);

private:
    void showCaptureState();
    void showNetworkInterfaces();

    QVL_Sniffer *m_sniffer;
    QPointer<QComboBox> m_networkInterfacePopUpButton;
    QPointer<QAbstractButton> m_captureButton;
    // Set while the pop-up is refilled, so that its own index changes do not reach the controller.
    bool m_filling = false;
};
