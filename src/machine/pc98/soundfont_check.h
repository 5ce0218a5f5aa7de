// A look at a SoundFont file before the synthesizer library opens it, so that a file it would
// choke on (a FIFO, a device, a cut-short or foreign file) is refused with our own message and
// none of the library's.
#pragma once

#include <string>

namespace pc98 {

// True when path is a regular file laid out as a SoundFont 2 (a RIFF "sfbk" form, whole, holding
// its INFO, sdta and pdta lists). Otherwise false, with why: "no such file", "a FIFO, not a
// regular file", "cut short", "not a SoundFont 2 file" and the like.
bool soundfont_looks_whole(const std::string& path, std::string& why);

}  // namespace pc98
