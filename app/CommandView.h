#pragma once

#include "server/Server.h"

#include <string_view>

class QAction;
class QAbstractButton;
class QStatusBar;

inline constexpr std::string_view kStatusStarted = "Сервер активирован";
inline constexpr std::string_view kStatusStopped = "Сервер выключен";

// The controls that show the server command state.
struct CommandControls {
    QAction* N2;
    QAbstractButton* SpeedButton1;
    QAction* N11;
    QAbstractButton* SpeedButton7;
    QAction* N3;
    QAbstractButton* SpeedButton2;
    QStatusBar* StatusBar1;
};

// Start and the port command are offered while stopped, Stop while started.
class WindowCommandState : public server::LifecycleObserver {
  public:
    explicit WindowCommandState(const CommandControls& controls);

    void ServerStarted() override { Show(true); }
    void ServerStopped() override { Show(false); }

  private:
    void Show(bool started);

    CommandControls controls_;
};
