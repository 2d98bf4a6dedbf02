#include "app/CommandView.h"

#include <QAbstractButton>
#include <QAction>
#include <QStatusBar>

WindowCommandState::WindowCommandState(const CommandControls& controls) : controls_(controls) {}

void WindowCommandState::SetEnabled(control::Command command, bool enabled) {
    using control::Command;
    switch (command) {
    case Command::N2:
        return controls_.N2->setEnabled(enabled);
    case Command::SpeedButton1:
        return controls_.SpeedButton1->setEnabled(enabled);
    case Command::N11:
        return controls_.N11->setEnabled(enabled);
    case Command::SpeedButton7:
        return controls_.SpeedButton7->setEnabled(enabled);
    case Command::N3:
        return controls_.N3->setEnabled(enabled);
    case Command::SpeedButton2:
        return controls_.SpeedButton2->setEnabled(enabled);
    }
}

void WindowCommandState::SetStatusText(std::string_view text) {
    controls_.StatusBar1->showMessage(
        QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}
