// The SDL2 host: a real window, real time, PC keys as PC-98 codes.
#pragma once

#include <memory>
#include <string>

#include "host/input_script.h"
#include "pc98/host.h"

namespace host {

std::unique_ptr<pc98::Host> make_sdl_host(std::unique_ptr<InputScript> script, std::string shots_dir);

}  // namespace host
