#pragma once

#include <QWidget>

class QIcon;
class QToolButton;

// A strip along the window's top edge with an etched line above its buttons.
class TToolBar : public QWidget {
  public:
    explicit TToolBar(QWidget* parent = nullptr);

    // A raised 23 x 22 button at x; it never takes the keyboard focus.
    QToolButton* AddButton(const char* name, int x, const QString& hint, const QIcon& picture);
    // An empty 8-wide gap at x.
    QWidget* AddSeparator(const char* name, int x);

  protected:
    void paintEvent(QPaintEvent* event) override;
};
