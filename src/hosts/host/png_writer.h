#pragma once

#include <string>

#include "pc98/types.h"

namespace host {

// Writes a 640 x 400 8-bit RGB PNG. Returns false with a message in err on failure.
bool write_png(const std::string& path, const pc98::RgbFrame& frame, std::string& err);

// A screenshot of the input script: name is a plain file name ending in .png (the script's parser
// checks that), written in dir (the current folder when empty). An existing entry of that name is
// replaced only if it is a regular file: a link is never followed, so a shot never lands on a file
// elsewhere, a game file least of all.
bool write_screenshot(const std::string& dir, const std::string& name, const pc98::RgbFrame& frame,
                      std::string& err);

}  // namespace host
