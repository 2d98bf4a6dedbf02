#include "app/Pictures.h"
#include "app/Unit1.h"
#include "app/Unit2.h"
#include "platform/Application.h"
#include "platform/OpenFileLimit.h"

int main(int argc, char** argv) {
    platform::RaiseOpenFileLimit();
    platform::TApplication Application(argc, argv);
    platform::TApplication::SetTitle(QStringLiteral("Tobel Parlan 1.0 - Server"));
    Application.setWindowIcon(PictureIcon(Picture::ApplicationIcon));

    // The first window created is the main one; it sets Form1 itself.
    new TForm1;
    AboutBox = new TAboutBox;
    Form1->show();
    Application.exec();

    delete AboutBox;
    delete Form1;
    return 0;
}
