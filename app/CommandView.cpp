/*
 * Mirrors the server's start and stop in the window: both observer calls end in Show(), which
 * switches two opposite groups of controls and the status text together, so they cannot disagree.
 */
#include "app/CommandView.h"

#include <QAbstractButton>
#include <QAction>
#include <QStatusBar>

WindowCommandState::WindowCommandState(const CommandControls& controls) : controls_(controls) {}

void WindowCommandState::Show(bool started) {
    controls_.N2->setEnabled(!started);
    controls_.SpeedButton1->setEnabled(!started);
    controls_.N11->setEnabled(!started);
    controls_.SpeedButton7->setEnabled(!started);
    controls_.N3->setEnabled(started);
    controls_.SpeedButton2->setEnabled(started);
    const std::string_view text = started ? kStatusStarted : kStatusStopped;
    controls_.StatusBar1->showMessage(
        QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}
