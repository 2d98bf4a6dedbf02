/*
 * Builds the About dialog at fixed positions and keeps it usable for repeated showing. Closing
 * only hides it, and setVisible notes the position on the way out and restores it on the way in.
 * The address label acts as a link: an event filter catches a click on it and hands the address to
 * the desktop's mail program.
 */
#include "app/Unit2.h"

#include "app/Fonts.h"
#include "app/Pictures.h"
#include "desktop/ScreenCentre.h"
#include "desktop/Shell.h"

#include "ParlanVersion.h"

#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <qdrawutil.h>

// Null until a dialog is assigned; TForm1::N9Click tests it before use.
TAboutBox* AboutBox = nullptr;

namespace {

constexpr int kClientWidth = 298;
constexpr int kClientHeight = 213;
constexpr int kCommentsMinWidth = 87;

// A panel with a lowered outer and a raised inner bevel, one pixel each.
class BevelPanel : public QFrame {
  public:
    using QFrame::QFrame;

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        qDrawShadePanel(&painter, rect(), palette(), true, 1);
        // One pixel further in on each side, so the bevels lie side by side: 281 x 161 outside,
        // 279 x 159 inside. Neither call fills the middle, so the dialog's background shows
        // through.
        qDrawShadePanel(&painter, rect().adjusted(1, 1, -1, -1), palette(), false, 1);
    }
};

QLabel* AddLabel(QWidget* panel, const QString& text, QPoint at) {
    auto* label = new QLabel(text, panel);
    label->move(at);
    // No layout manages the labels, so each is sized to its text here.
    label->adjustSize();
    return label;
}

} // namespace

TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("About"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(kClientWidth, kClientHeight);
    setFont(BoldFormFont());
    QPalette background = palette();
    // The dialog takes the colour of a button's face as its background.
    background.setColor(QPalette::Window, background.color(QPalette::Button));
    setPalette(background);
    setAutoFillBackground(true);

    Panel1 = new BevelPanel(this);
    Panel1->setGeometry(8, 8, 281, 161);

    ProgramIcon = new QLabel(Panel1);
    ProgramIcon->setGeometry(8, 8, 65, 57);
    ProgramIcon->setScaledContents(true);
    ProgramIcon->setPixmap(LoadPicture(Picture::About));

    ProductName = AddLabel(Panel1, QStringLiteral("Tobel Parlan - Server"), {88, 16});
    Version = AddLabel(
        Panel1, QStringLiteral("Version ") + QString::fromUtf8(version::kFileVersion), {88, 40});
    Copyright = AddLabel(
        Panel1, QStringLiteral("Copyright © ") + QString::fromUtf8(version::kCompanyName), {8, 80});

    Comments = AddLabel(Panel1, QString::fromUtf8(kContactAddress), {8, 104});
    QPalette link = Comments->palette();
    link.setColor(QPalette::WindowText, Qt::blue);
    Comments->setPalette(link);
    Comments->setCursor(Qt::PointingHandCursor);
    Comments->setWordWrap(true);
    // One line's width if it fits, but no less than 87 and no more than 281 - 2 * 8 = 265. A wider
    // address wraps, and the height is worked out from the width chosen.
    const int commentsWidth =
        qBound(kCommentsMinWidth, Comments->fontMetrics().horizontalAdvance(Comments->text()),
               Panel1->width() - 2 * Comments->x());
    Comments->resize(commentsWidth, Comments->heightForWidth(commentsWidth));
    // QLabel has no signal for a plain click, so the dialog watches the label's events.
    Comments->installEventFilter(this);

    OKButton = new QPushButton(QStringLiteral("OK"), this);
    OKButton->setGeometry(111, 180, 75, 25);
    OKButton->setDefault(true);
    OKButton->setFocus();
    connect(OKButton, &QPushButton::clicked, this, &TAboutBox::OKButtonClick);
}

void TAboutBox::OKButtonClick() {
    // The dialog is hidden, not deleted, and a running exec returns.
    close();
}

void TAboutBox::CommentsClick() {
    // A missing mail program is the desktop's business; the dialog stays as it is.
    desktop::ShellOpen(QStringLiteral("mailto:") + QString::fromUtf8(kContactAddress));
}

void TAboutBox::setVisible(bool visible) {
    // Showing and hiding both pass through here, exec and close included. The position is read
    // while the window is still up. pos and move both count the window frame, so the dialog does
    // not creep from one showing to the next.
    if (!visible && isVisible())
        lastPosition_ = pos();
    // A dialog that is already on screen is not moved.
    if (visible && !isVisible()) {
        if (lastPosition_)
            move(*lastPosition_);
        else
            desktop::CentreOnScreen(*this);
    }
    QDialog::setVisible(visible);
}

void TAboutBox::keyPressEvent(QKeyEvent* event) {
    // No cancel button: Esc does nothing here.
    if (event->key() == Qt::Key_Escape)
        return;
    QDialog::keyPressEvent(event);
}

bool TAboutBox::eventFilter(QObject* watched, QEvent* event) {
    if (watched != Comments || event->type() != QEvent::MouseButtonRelease)
        return QDialog::eventFilter(watched, event);
    const auto* mouse = static_cast<QMouseEvent*>(event);
    // The label still gets the release when the button was pressed on it and let go elsewhere. The
    // test on the rectangle lets the operator back out by dragging off the label.
    if (mouse->button() == Qt::LeftButton && Comments->rect().contains(mouse->position().toPoint()))
        CommentsClick();
    return QDialog::eventFilter(watched, event);
}
