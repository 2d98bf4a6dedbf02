#pragma once

class QWidget;

namespace desktop {

// Moves a top-level window so that it sits in the middle of its screen's
// available area (the primary screen before it has one).
void CentreOnScreen(QWidget& window);

} // namespace desktop
