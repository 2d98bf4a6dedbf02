#pragma once

#include <QString>

namespace desktop {

// Hands a link ("mailto:...") to the desktop's handler for it. False when no
// handler could be started; the caller decides whether that matters.
bool ShellOpen(const QString& link);

} // namespace desktop
