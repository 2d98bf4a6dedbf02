/*
 * Builds the bold form font; Qt tries the families in order, then falls back on the style hint.
 */
#include "app/Fonts.h"

#include <QStringList>

QFont BoldFormFont() {
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                      QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(13);
    font.setBold(true);
    return font;
}
