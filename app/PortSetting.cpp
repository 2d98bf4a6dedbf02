/*
 * Connects the port command to real dialogs: RunPortSetting() lends it a dialog object for the
 * length of the call, and text crosses between UTF-8 and QString on the way in and out.
 */
#include "app/PortSetting.h"

#include "control/Settings.h"
#include "desktop/InputBox.h"
#include "desktop/MessageBox.h"

namespace {

// The entered text is digits anyway; UTF-8 keeps the Russian captions intact.
QString ToQString(std::string_view text) {
    // The length is passed because a string_view need not end in a zero.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

std::string WindowPortDialogs::InputBox(std::string_view caption, std::string_view prompt,
                                        std::string_view def) {
    return desktop::InputBox(ToQString(caption), ToQString(prompt), ToQString(def))
        .toUtf8()
        .toStdString();
}

void WindowPortDialogs::ShowMessage(std::string_view text) {
    desktop::ShowMessage(ToQString(text));
}

void RunPortSetting() {
    WindowPortDialogs dialogs;
    control::RunPortCommand(dialogs, control::SettingsFilePath());
}
