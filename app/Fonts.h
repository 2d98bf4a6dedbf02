#pragma once

#include <QFont>

// The bold 13-pixel face of the window and the about box: "MS Sans Serif"
// where it is installed, otherwise the closest sans-serif faces of a Linux desktop.
QFont BoldFormFont();
