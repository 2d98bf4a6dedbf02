#pragma once

#include <QString>

namespace desktop {

// A modal box with the application title as caption, no icon and one OK
// button that Enter and Esc both press.
void ShowMessage(const QString& text);

} // namespace desktop
