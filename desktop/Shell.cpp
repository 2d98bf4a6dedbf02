/*
 * Parses the link strictly, so a malformed one is rejected, not repaired.
 */
#include "desktop/Shell.h"

#include <QDesktopServices>
#include <QUrl>

namespace desktop {

bool ShellOpen(const QString& link) {
    return QDesktopServices::openUrl(QUrl(link, QUrl::StrictMode));
}

} // namespace desktop
