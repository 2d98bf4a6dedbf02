#pragma once

#include <QDialog>

// The About dialog. One instance lives for the whole run.
class TAboutBox : public QDialog {
    Q_OBJECT
  public:
    explicit TAboutBox(QWidget* parent = nullptr);
};

extern TAboutBox* AboutBox;
