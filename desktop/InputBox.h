#pragma once

#include <QString>

namespace desktop {

// Shows a modal one-line input dialog built for this call. Returns the field's
// text when the operator confirms with OK, def when the dialog is closed in
// any other way (Cancel, Esc, the close box).
QString InputBox(const QString& caption, const QString& prompt, const QString& def);

} // namespace desktop
