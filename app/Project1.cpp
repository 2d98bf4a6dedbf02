#include "app/Pictures.h"
#include "app/Unit1.h"
#include "app/Unit2.h"
#include "desktop/Application.h"
#include "net/OpenFileLimit.h"

#include "ParlanVersion.h"

int main(int argc, char** argv) {
    net::RaiseOpenFileLimit();
    desktop::TApplication Application(argc, argv);
    desktop::TApplication::SetTitle(QString::fromUtf8(version::kFileDescription));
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
