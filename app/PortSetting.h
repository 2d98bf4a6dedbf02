#pragma once

#include "control/PortCommand.h"

// The port command's questions answered by the operator in real dialogs.
class WindowPortDialogs : public control::PortDialogs {
  public:
    std::string InputBox(std::string_view caption, std::string_view prompt,
                         std::string_view def) override;
    void ShowMessage(std::string_view text) override;
};

// The port-setting command as the window runs it: real dialogs over the
// settings file beside the executable.
void RunPortSetting();
