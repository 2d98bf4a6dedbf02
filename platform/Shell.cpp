/*
 * Opens a strictly parsed link with the desktop's handler for it.
 */
#include "platform/Shell.h"

#include <QDesktopServices>
#include <QUrl>

namespace platform {

bool ShellOpen(const QString& link) {
    return QDesktopServices::openUrl(QUrl(link, QUrl::StrictMode));
}

} // namespace platform
