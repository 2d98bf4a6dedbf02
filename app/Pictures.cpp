/*
 * Turns XPM arrays compiled into the program into pixmaps and icons, so no picture file is needed
 * at run time. Each call builds a new pixmap, which needs the Qt application object to exist.
 */
#include "app/Pictures.h"

// The pictures are XPM text, so they can be read and reviewed as they are.
#include "app/pictures/about.xpm"
#include "app/pictures/appicon.xpm"
#include "app/pictures/flag.xpm"
#include "app/pictures/list.xpm"
#include "app/pictures/magnifier.xpm"
#include "app/pictures/start.xpm"
#include "app/pictures/stop.xpm"

namespace {

const char* const* PictureData(Picture picture) {
    switch (picture) {
    case Picture::Start:
        return start_xpm;
    case Picture::Stop:
        return stop_xpm;
    case Picture::List:
        return list_xpm;
    case Picture::Magnifier:
        return magnifier_xpm;
    case Picture::Flag:
        return flag_xpm;
    case Picture::ApplicationIcon:
        return appicon_xpm;
    case Picture::About:
        return about_xpm;
    }
    // Reached only by a value outside the enumeration; a new picture needs its own case above.
    return start_xpm;
}

} // namespace

QPixmap LoadPicture(Picture picture) {
    return QPixmap(PictureData(picture));
}

QIcon PictureIcon(Picture picture) {
    return QIcon(LoadPicture(picture));
}
