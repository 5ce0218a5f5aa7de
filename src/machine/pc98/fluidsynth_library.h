// FluidSynth is loaded when the music driver first needs it (fluidsynth_library.cpp).
#pragma once

#include <string>

namespace pc98 {

// Why FluidSynth's library could not be used, naming it and the Debian package that holds it;
// empty when it loaded (or was never asked for).
std::string fluidsynth_load_error();

}  // namespace pc98
