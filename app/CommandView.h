#pragma once

#include "control/Lifecycle.h"

class QAction;
class QAbstractButton;
class QStatusBar;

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

class WindowCommandState : public control::CommandState {
  public:
    explicit WindowCommandState(const CommandControls& controls);

    void SetEnabled(control::Command command, bool enabled) override;
    void SetStatusText(std::string_view text) override;

  private:
    CommandControls controls_;
};
