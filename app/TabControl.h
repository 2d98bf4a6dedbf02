#pragma once

#include <QWidget>

#include <functional>

class QTabBar;

// A row of tabs over one shared page area; the owner decides what the page
// shows for each tab.
class TTabControl : public QWidget {
  public:
    explicit TTabControl(QWidget* parent = nullptr);

    QTabBar* Tabs;
    // Raised when the operator picks another tab, not when TabIndex is written.
    std::function<void()> OnChange;

    // -1 when no tab is selected.
    int TabIndex() const;
    void SetTabIndex(int index);
    // The page area below the tab row, in this widget's coordinates.
    QRect PageRect() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    bool writingIndex_ = false;
};
