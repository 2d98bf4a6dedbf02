#pragma once

class QWidget;

namespace platform {

// Moves a top-level window so that it sits in the middle of the primary
// screen's available area.
void CentreOnScreen(QWidget& window);

} // namespace platform
