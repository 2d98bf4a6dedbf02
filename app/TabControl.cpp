/*
 * Sets a row of tabs on top of a page frame that the widget paints itself, and passes tab changes
 * made by the operator on to OnChange. The bar is placed on resize and its geometry is read back
 * on paint, so the frame can follow the selected tab.
 */
#include "app/TabControl.h"

#include <QPainter>
#include <QStyleOptionTabWidgetFrame>
#include <QTabBar>

namespace {

// The page area's top edge: content starts at y = 27 with a frame of 3 above it.
constexpr int kPageTop = 24;
constexpr int kTabLeft = 2;

} // namespace

TTabControl::TTabControl(QWidget* parent) : QWidget(parent), Tabs(new QTabBar(this)) {
    Tabs->setDrawBase(false);
    Tabs->setExpanding(false);
    Tabs->setAttribute(Qt::WA_Hover);
    Tabs->setMouseTracking(true);
    setFocusProxy(Tabs);
    setFocusPolicy(Qt::TabFocus);
    QObject::connect(Tabs, &QTabBar::currentChanged, this, [this](int) {
        // Adding the first tab also changes the current index, so OnChange can still be empty
        // here.
        if (!writingIndex_ && OnChange)
            OnChange();
    });
}

int TTabControl::TabIndex() const {
    return Tabs->currentIndex();
}

void TTabControl::SetTabIndex(int index) {
    // setCurrentIndex emits currentChanged before it returns, so the flag needs to be up just for
    // this call.
    writingIndex_ = true;
    Tabs->setCurrentIndex(index);
    writingIndex_ = false;
}

QRect TTabControl::PageRect() const {
    return QRect(0, kPageTop, width(), height() - kPageTop);
}

void TTabControl::resizeEvent(QResizeEvent*) {
    // The bar ends at y = 26, two pixels into the page frame. A hint of 22 puts its top at 4; a
    // hint above 26 is cut so that the top stays at 0.
    int tabHeight = std::min(Tabs->sizeHint().height(), kPageTop + 2);
    Tabs->setGeometry(kTabLeft, kPageTop + 2 - tabHeight, width() - 2 * kTabLeft, tabHeight);
}

void TTabControl::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QStyleOptionTabWidgetFrame frame;
    frame.initFrom(this);
    frame.rect = PageRect();
    frame.shape = QTabBar::RoundedNorth;
    frame.tabBarRect = Tabs->geometry();
    frame.selectedTabRect = Tabs->tabRect(Tabs->currentIndex()).translated(Tabs->pos());
    style()->drawPrimitive(QStyle::PE_FrameTabWidget, &frame, &painter, this);
}
