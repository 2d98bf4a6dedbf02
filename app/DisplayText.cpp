/*
 * Decodes protocol bytes to code points, then to a QString.
 */
#include "app/DisplayText.h"

#include "relay/Text.h"

QString DisplayText(std::string_view bytes) {
    std::u32string text = relay::DecodeForDisplay(bytes);
    return QString::fromUcs4(text.data(), static_cast<qsizetype>(text.size()));
}
