// Placeholder until the SDL host lands: runs headless.
#include "host/sdl_host.h"

#include "host/headless_host.h"

namespace host {

std::unique_ptr<pc98::Host> make_sdl_host(std::unique_ptr<InputScript> script, std::string shots_dir) {
    return std::make_unique<HeadlessHost>(std::move(script), std::move(shots_dir));
}

}  // namespace host
