#pragma once

#include "QVL_Preferences.h"

#include <QHash>
#include <QWidget>

#include <functional>

#include <memory>

class QAbstractButton;
class QCheckBox;
class QSpinBox;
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

    // The names of the colour keys (see QVL_Preferences).
    [[nodiscard]] static QStringList colorKeys();

    // Whether the desktop has a tray to keep running in; without one the preference is offered
    // disabled, with the reason.
    void setTrayAvailable(bool available);

    // As large as its rows want, within the screen: on a short screen the rows scroll rather than
    // push the window's lower part out of reach. Once every row is in.
    void fitToScreen();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void bindText(QLineEdit *field, QVL_Preferences::Key key);
    void bindBool(QCheckBox *box, QVL_Preferences::Key key);
    void bindColor(QAbstractButton *button, QVL_Preferences::Key key);
    void bindInteger(QSpinBox *field, QVL_Preferences::Key key);
    void setUpPhoneFormats();
    void storePhoneFormats();
    void loadPhoneFormats();
    [[nodiscard]] QStringList currentPhoneFormats() const;
    void refresh(const QString &name);
    void setUpStartAtLogin();

    std::unique_ptr<Ui::PreferencesWindow> ui;
    QHash<QVL_Preferences::Key, std::function<void()>> m_loaders;
};
