#include "app/CommandView.h"

#include <QAbstractButton>
#include <QAction>
#include <QStatusBar>

WindowCommandState::WindowCommandState(const CommandControls& controls) : controls_(controls) {}

void WindowCommandState::SetEnabled(control::Command command, bool enabled) {
    using control::Command;
    switch (command) {
    case Command::N2:
        controls_.N2->setEnabled(enabled);
        return;
    case Command::SpeedButton1:
        controls_.SpeedButton1->setEnabled(enabled);
        return;
    case Command::N11:
        controls_.N11->setEnabled(enabled);
        return;
    case Command::SpeedButton7:
        controls_.SpeedButton7->setEnabled(enabled);
        return;
    case Command::N3:
        controls_.N3->setEnabled(enabled);
        return;
    case Command::SpeedButton2:
        controls_.SpeedButton2->setEnabled(enabled);
        return;
    }
}

void WindowCommandState::SetStatusText(std::string_view text) {
    controls_.StatusBar1->showMessage(
        QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}
