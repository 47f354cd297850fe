#pragma once

#include "AppController.h"
#include "CallServices.h"
#include "QVL_Sniffer.h"

#include <QObject>
#include <QSocketNotifier>
#include <QString>

#include <memory>
#include <optional>

// The monitor without a window: the same controller and capture controller as the desktop
// program, with the log printed to standard output. Captures live on one interface, or reads a
// saved capture once and ends.
class HeadlessMonitor final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HeadlessMonitor)
public:
    struct Options {
        std::optional<QString> interface; // live capture; the stored `networkInterface` when none
        std::optional<QString> readFile;  // a saved capture in place of a live one
    };

    explicit HeadlessMonitor(Options options, QObject *parent = nullptr);
    ~HeadlessMonitor() override;

    // Starts the controllers and the capture. Returns the exit status when it cannot start;
    // otherwise finished() tells the status later.
    [[nodiscard]] std::optional<int> start();

    [[nodiscard]] AppController &appController() { return m_appController; }
    [[nodiscard]] QVL_Sniffer &sniffer() { return m_sniffer; }

signals:
    // The capture has ended and every log entry has been printed: exit with `status`.
    void finished(int status);

private:
    void captureFinished();
    void stopRequested();
    QString target() const;

    Options m_options;
    // Declared before the sniffer, which hands it packets until the sniffer is gone.
    AppController m_appController;
    // Between the two: told of calls by the controller while the sniffer's thread runs.
    CallServices m_callServices{m_appController};
    QVL_Sniffer m_sniffer;
    std::unique_ptr<QSocketNotifier> m_signalNotifier;
    bool m_stopping = false;
};
