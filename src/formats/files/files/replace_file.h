// Writing output files that may stand where a link or a stranger's file stands: the new bytes go
// to a fresh file of this writer's own beside the target, which is then renamed over it. A link
// in the target's place is replaced, never written through, and a failed write leaves the old
// file as it was.
#pragma once

#include <cstddef>
#include <string>

namespace files {

// Replaces path with a regular file holding data[0, n), with the usual permissions (0666 less
// the umask). false with why ("a folder", "No space left on device", ...) and nothing changed.
bool replace_file(const std::string& path, const void* data, size_t n, std::string& why);
bool replace_file(const std::string& path, const std::string& bytes, std::string& why);

// Removes from dir the temporary files that replace_file left when its process was killed
// mid-write (a living process's are left alone).
void remove_dead_temporaries(const std::string& dir);

}  // namespace files
