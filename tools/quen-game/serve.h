// quen-game serve: the project's game played in a web browser from a development server of the
// project's own, each change of its sources built and shown in the page at once.
#pragma once

#include <filesystem>

#include "project.h"

namespace quengame {

struct ServeOptions {
    int port = 8000;             // on 127.0.0.1 only; 0 takes a free one
    std::filesystem::path site;  // a site packed by tools/web/pack-game.sh: its web player is used
};

// Serves until ended (Ctrl+C); returns 1 when it cannot start.
int serve(const std::filesystem::path& dir, const BuildOptions& opt, const ServeOptions& so);

}  // namespace quengame
