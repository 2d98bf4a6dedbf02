#pragma once

#include <string>
#include <string_view>

namespace control {

inline constexpr std::string_view kPortCaption = "Настройка порта";
inline constexpr std::string_view kPortPrompt = "Укажите порт для соединения:";
inline constexpr std::string_view kPortRejected = "Параметры порта заданы неверно";

// The two dialogs the port command shows; the window answers them with real
// dialogs, the tests with prepared answers.
class PortDialogs {
  public:
    virtual ~PortDialogs() = default;
    // The field's text on OK, def otherwise.
    virtual std::string InputBox(std::string_view caption, std::string_view prompt,
                                 std::string_view def) = 0;
    virtual void ShowMessage(std::string_view text) = 0;
};

// Asks for a port and stores a positive one for the next Start.
void RunPortCommand(PortDialogs& dialogs, const std::string& settingsPath);

} // namespace control
