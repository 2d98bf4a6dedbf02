#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

class QMessageBox;

namespace desktop {

// The error box's text: the message, with "." appended when its last
// character's code is above that of ".".
std::string ErrorBoxText(std::string_view message);

// Shows message in the application's error box. The box opens from the event
// loop, never from inside the caller, so a handler that reports goes on and
// nothing re-enters it. One box at a time; reports made meanwhile wait in
// order, a report equal to one already waiting is not queued again, and at
// most 100 wait: the rest are counted and told in one last box.
void ReportError(const std::string& message);

// The text of that last box.
std::string LeftOutText(std::size_t count);
// Boxes still to show, the one showing not included.
std::size_t WaitingReports();

// Lets tests see each error box just before it runs modally.
using ErrorBoxHook = std::function<void(QMessageBox& box)>;
void SetErrorBoxHook(ErrorBoxHook hook);

} // namespace desktop
