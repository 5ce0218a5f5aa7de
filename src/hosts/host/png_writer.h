#pragma once

#include <string>

#include "pc98/types.h"

namespace host {

// Writes a 640 x 400 8-bit RGB PNG. Returns false with a message in err on failure.
bool write_png(const std::string& path, const pc98::RgbFrame& frame, std::string& err);

}  // namespace host
