#include "desktop/Application.h"

#include "desktop/ErrorReport.h"

#include <QGuiApplication>

#include <exception>

namespace desktop {

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

// Kept as the application name: the display name would then follow from it
// without being appended to every other window's caption.
QString TApplication::Title() {
    return QGuiApplication::applicationDisplayName();
}

void TApplication::SetTitle(const QString& title) {
    QCoreApplication::setApplicationName(title);
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        ReportError(error.what());
    }
    return false;
}

} // namespace desktop
