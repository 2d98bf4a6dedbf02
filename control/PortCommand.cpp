#include "control/PortCommand.h"

#include "control/PortText.h"
#include "control/Settings.h"
#include "protocol/Protocol.h"

#include <exception>
#include <string>

namespace control {
namespace {

// False when the text is no number or the write failed; a number of 0 or less
// is left alone without complaint.
bool StorePositivePort(const std::string& text, const std::string& settingsPath) {
    try {
        const std::optional<int32_t> port = PortTextToInt(text);
        if (!port)
            return false;
        if (*port <= 0)
            return true;
        WritePort(settingsPath, *port);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

void RunPortCommand(PortDialogs& dialogs, const std::string& settingsPath) {
    // The prefill is always the default port, never the stored one.
    const std::string text =
        dialogs.InputBox(kPortCaption, kPortPrompt, std::to_string(protocol::kDefaultPort));
    if (!StorePositivePort(text, settingsPath))
        dialogs.ShowMessage(kPortRejected);
}

} // namespace control
