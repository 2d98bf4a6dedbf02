#include "desktop/MessageBox.h"
#include "desktop/ScreenCentre.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>

namespace desktop {

void ShowMessage(const QString& text) {
    QMessageBox box;
    box.setWindowTitle(QGuiApplication::applicationDisplayName());
    box.setIcon(QMessageBox::NoIcon);
    box.setText(text);
    box.setTextFormat(Qt::PlainText);
    // A plain button: the style's standard OK button would bring its own icon.
    QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    // Centred on the screen rather than on whichever window is active.
    box.adjustSize();
    CentreOnScreen(box);
    box.exec();
}

} // namespace desktop
