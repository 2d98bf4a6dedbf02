/*
 * Puts buttons and gaps at the x positions the caller gives, without a layout, and paints the line
 * above them. The strip is the Qt parent of what it hands out, so callers do not delete it.
 */
#include "app/ToolBar.h"

#include <QIcon>
#include <QPainter>
#include <QToolButton>

namespace {

// Rows 0 and 1 hold the etched line.
constexpr int kButtonTop = 2;
constexpr QSize kButtonSize(23, 22);
constexpr int kSeparatorWidth = 8;

} // namespace

TToolBar::TToolBar(QWidget* parent) : QWidget(parent) {}

QToolButton* TToolBar::AddButton(const char* name, int x, const QString& hint,
                                 const QIcon& picture) {
    auto* button = new QToolButton(this);
    button->setObjectName(name);
    button->setGeometry(QRect(QPoint(x, kButtonTop), kButtonSize));
    button->setAutoRaise(false);
    button->setFocusPolicy(Qt::NoFocus);
    button->setToolTip(hint);
    button->setIcon(picture);
    button->setIconSize(QSize(16, 16));
    return button;
}

QWidget* TToolBar::AddSeparator(const char* name, int x) {
    auto* gap = new QWidget(this);
    gap->setObjectName(name);
    // The gap paints nothing; the caller has to put its next item 8 further on.
    gap->setGeometry(x, kButtonTop, kSeparatorWidth, kButtonSize.height());
    return gap;
}

void TToolBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // A dark row over a light one makes the line look cut in.
    painter.setPen(palette().color(QPalette::Dark));
    painter.drawLine(0, 0, width() - 1, 0);
    painter.setPen(palette().color(QPalette::Light));
    painter.drawLine(0, 1, width() - 1, 1);
}
