#include "control/Lifecycle.h"

#include "control/Settings.h"

#include <utility>

namespace control {
namespace {

// The window shows these flags in this order, so the order is kept.
void ShowCommandState(CommandState& commands, bool started) {
    for (Command command :
         {Command::N2, Command::SpeedButton1, Command::N11, Command::SpeedButton7})
        commands.SetEnabled(command, !started);
    for (Command command : {Command::N3, Command::SpeedButton2})
        commands.SetEnabled(command, started);
    commands.SetStatusText(started ? kStatusStarted : kStatusStopped);
}

} // namespace

int32_t Lifecycle::PortFromSettingsFile() {
    return ReadPort(SettingsFilePath());
}

Lifecycle::Lifecycle(platform::ServerSocket& socket, CommandState& commands, relay::UserList& users,
                     relay::StateLog& log, PortSource port)
    : socket_(socket), commands_(commands), users_(users), log_(log), port_(std::move(port)) {}

void Lifecycle::Start() {
    ShowCommandState(commands_, true);
    socket_.Port = port_();
    socket_.Open();
}

void Lifecycle::Stop() {
    ShowCommandState(commands_, false);
    log_.Clear();
    users_.Clear();
    if (socket_.Active())
        socket_.Close();
}

void Lifecycle::CloseQuery(bool& canClose) {
    Stop();
    // The window may always close once the server is stopped.
    (void)canClose;
}

} // namespace control
