/*
 * Makes a temporary game folder, reads and writes files in it by name, and removes it with the
 * object. Every method works on the path that the constructor sets.
 */
#include "support/game_folder.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace testing_support {

GameFolder::GameFolder(const std::string& tag, const std::filesystem::path& under) {
    std::string tmpl = (under / ("quen-" + tag + "-" + std::to_string(::getpid()) + "-XXXXXX")).string();
    // mkdtemp replaces the X's in place, so it needs a writable, null-terminated copy, and the
    // real name is read back from it.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) throw std::runtime_error("cannot make the game folder " + tmpl);
    path_ = buf.data();
}

GameFolder::~GameFolder() {
    // With an error code the removal reports failure without throwing from the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

bool GameFolder::write(const std::string& name, std::span<const uint8_t> bytes) const {
    return write(name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

bool GameFolder::write(const std::string& name, std::string_view bytes) const {
    std::ofstream f(path_ / name, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), std::streamsize(bytes.size()));
    // Flushing first brings out errors of buffered writes; a failed open also gives false.
    return bool(f.flush());
}

std::optional<std::string> GameFolder::read(const std::string& name) const {
    std::ifstream f(path_ / name, std::ios::binary);
    // An empty file still gives an empty string, not nullopt.
    if (!f) return std::nullopt;
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void GameFolder::copy_from(const std::filesystem::path& from,
                           std::initializer_list<std::string_view> prefixes) const {
    // Errors are dropped: a source folder that cannot be opened copies nothing.
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(from, ec)) {
        std::string name = e.path().filename().string();
        for (std::string_view p : prefixes)
            if (name.rfind(p, 0) == 0) {
                std::filesystem::copy_file(e.path(), path_ / name,
                                           std::filesystem::copy_options::overwrite_existing, ec);
                break;
            }
    }
}

}  // namespace testing_support
