#pragma once

#include <QString>

#include <optional>

namespace desktop {

// Shows a modal one-line input dialog built for this call. Returns the field's
// text when the operator confirms with OK, def when the dialog is closed in
// any other way (Cancel, Esc, the close box).
QString InputBox(const QString& caption, const QString& prompt, const QString& def);
// The same dialog, for a question whose cancel must be told from an answer:
// nothing unless the operator confirms with OK.
std::optional<QString> InputQuery(const QString& caption, const QString& prompt,
                                  const QString& value);

} // namespace desktop
