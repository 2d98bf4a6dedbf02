#pragma once

#include <QPlainTextEdit>

#include <functional>

// A multi-line text view that tells its owner about typed characters and
// clicks, the way the log view's handlers need them.
class TMemo : public QPlainTextEdit {
  public:
    explicit TMemo(QWidget* parent = nullptr);

    // Runs before a typed character is handled; the handler may replace it.
    std::function<void(char& key)> OnKeyPress;
    // The primary button pressed and released inside the view.
    std::function<void()> OnClick;
    std::function<void()> OnDblClick;

    // Places the caret at position, selecting nothing.
    void SetSelStart(int position);

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};
