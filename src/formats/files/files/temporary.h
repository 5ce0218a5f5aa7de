// Files replaced whole: the new bytes go to a temporary file of this writer's own beside the file,
// reach the disk, and only then take its name. These are the temporary files' two ends: making
// one, and taking away the ones that writers killed half-way left behind.
#pragma once

#include <sys/types.h>

#include <string>

namespace files {

// Makes "<path>.<id>.new", a new file of this writer's own (never a link followed), locked for as
// long as it is open so that nobody takes it for a leftover. Returns its descriptor with temp set
// to its name, or -1 with errno set.
int create_temporary(const std::string& path, mode_t mode, std::string& temp);

// Takes away what interrupted writes of path left: "<name>.new" (the one fixed name that earlier
// writers used) at once, and "<name>.<id>.new" files whose writer no longer holds their lock and
// that have not changed for a while. A symbolic link under such a name is removed, never followed.
void remove_stale_temporaries(const std::string& path);

// How long an unlocked temporary file is left before it counts as a leftover, so that one just
// made and not yet locked is never mistaken for one.
inline constexpr long kStaleAfterSeconds = 10;

}  // namespace files
