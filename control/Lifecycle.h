#pragma once

#include "platform/ServerSocket.h"
#include "relay/Views.h"

#include <cstdint>
#include <functional>
#include <string_view>

namespace control {

// The six controls whose enabled flags, with the status text, make up the
// server command state.
enum class Command { N2, SpeedButton1, N11, SpeedButton7, N3, SpeedButton2 };

inline constexpr std::string_view kStatusStarted = "Сервер активирован";
inline constexpr std::string_view kStatusStopped = "Сервер выключен";

class CommandState {
  public:
    virtual ~CommandState() = default;
    virtual void SetEnabled(Command command, bool enabled) = 0;
    virtual void SetStatusText(std::string_view text) = 0;
};

// Start, Stop and the close query, in the order the operator's window needs.
class Lifecycle {
  public:
    // Where Start takes the port from; by default set.ini beside the executable,
    // read afresh at each Start.
    using PortSource = std::function<int32_t()>;
    static int32_t PortFromSettingsFile();

    Lifecycle(platform::ServerSocket& socket, CommandState& commands, relay::UserList& users,
              relay::StateLog& log, PortSource port = PortFromSettingsFile);

    // Switches to started, reads the port and opens the listener. Throws
    // platform::ESocketError when the listener cannot open; the commands stay started.
    void Start();
    // Switches to stopped, empties both views, closes the listener if it is open.
    void Stop();
    // Runs Stop; the window may always close.
    void CloseQuery(bool& canClose);

  private:
    platform::ServerSocket& socket_;
    CommandState& commands_;
    relay::UserList& users_;
    relay::StateLog& log_;
    PortSource port_;
};

} // namespace control
