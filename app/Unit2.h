#pragma once

#include <QDialog>
#include <QPoint>

#include <optional>

class QFrame;
class QLabel;
class QPushButton;

// The contact address: the Comments label shows it and its mail link opens it.
inline constexpr const char* kContactAddress = "parlan@tobelsoft.example";

// The About dialog. One instance lives for the whole run.
class TAboutBox : public QDialog {
    Q_OBJECT
  public:
    explicit TAboutBox(QWidget* parent = nullptr);

    QFrame* Panel1 = nullptr;
    QLabel* ProgramIcon = nullptr;
    QLabel* ProductName = nullptr;
    QLabel* Version = nullptr;
    QLabel* Copyright = nullptr;
    QLabel* Comments = nullptr;
    QPushButton* OKButton = nullptr;

    void OKButtonClick();
    void CommentsClick();

    void setVisible(bool visible) override;

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // Where the operator left the dialog; empty until it was first shown.
    std::optional<QPoint> lastPosition_;
};

extern TAboutBox* AboutBox;
