#pragma once

#include <QIcon>
#include <QPixmap>

// The program's own pictures. Each one's bottom-left pixel colour is its
// transparent colour; the About picture is opaque.
enum class Picture { Start, Stop, List, Magnifier, Flag, ApplicationIcon, About };

QPixmap LoadPicture(Picture picture);
QIcon PictureIcon(Picture picture);
