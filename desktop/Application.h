#pragma once

#include <QApplication>
#include <QString>

namespace desktop {

// The application object: an error that escapes any event handler is shown
// in the error box and the program goes on.
class TApplication : public QApplication {
  public:
    TApplication(int& argc, char** argv);

    // The caption of the program's message boxes.
    static QString Title();
    static void SetTitle(const QString& title);

    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace desktop
