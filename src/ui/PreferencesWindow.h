#pragma once

#include <QWidget>

#include <memory>

class QAbstractButton;
class QCheckBox;
class QLineEdit;

namespace Ui {
class PreferencesWindow;
}

// Edits the preference keys. Every change is stored as it is made, and a change made elsewhere
// shows here at once, as bound controls would.
class PreferencesWindow final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PreferencesWindow)
public:
    explicit PreferencesWindow(QWidget *parent = nullptr);
    ~PreferencesWindow() override;

    [[nodiscard]] QLineEdit *deviceNameTextField() const;

    // The colour keys and the buttons that edit them.
    [[nodiscard]] static QStringList colorKeys();

    // Whether the desktop has a tray to keep running in; without one the preference is offered
    // disabled, with the reason.
    void setTrayAvailable(bool available);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void bindText(QLineEdit *field, const QString &key);
    void bindBool(QCheckBox *box, const QString &key);
    void bindColor(QAbstractButton *button, const QString &key);
    void setUpPhoneFormats();
    void storePhoneFormats();
    void loadPhoneFormats();
    [[nodiscard]] QStringList currentPhoneFormats() const;
    void refresh(const QString &key);
    void setUpStartAtLogin();

    std::unique_ptr<Ui::PreferencesWindow> ui;
    QHash<QString, std::function<void()>> m_loaders;
};
