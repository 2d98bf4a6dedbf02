#pragma once

#include <QString>

#include <string_view>

// Protocol bytes as the operator sees them.
QString DisplayText(std::string_view bytes);
