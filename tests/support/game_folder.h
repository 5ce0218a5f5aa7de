// A game folder for tests, benchmarks and fuzz targets: a fresh temporary folder holding the files
// a run needs, which a machine opens its DOS files in (no change of the current directory).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "pc98/machine.h"

namespace testing_support {

class GameFolder {
public:
    // A fresh, empty folder "quen-<tag>-<pid>-XXXXXX" under `under` (the system's temporary folder
    // unless given), private to this process; removed with everything in it when the object goes.
    explicit GameFolder(const std::string& tag,
                        const std::filesystem::path& under = std::filesystem::temp_directory_path());
    ~GameFolder();
    GameFolder(const GameFolder&) = delete;
    GameFolder& operator=(const GameFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    // Writes (or replaces) a file of the folder; false when it cannot be written.
    bool write(const std::string& name, std::span<const uint8_t> bytes) const;
    bool write(const std::string& name, std::string_view bytes) const;
    std::optional<std::string> read(const std::string& name) const;
    // Copies every file of another folder whose name starts with one of the prefixes.
    void copy_from(const std::filesystem::path& from, std::initializer_list<std::string_view> prefixes) const;
    // cfg with this folder as the machine's game folder.
    pc98::MachineConfig config(pc98::MachineConfig cfg = {}) const {
        cfg.game_dir = path_.string();
        return cfg;
    }

private:
    std::filesystem::path path_;
};

}  // namespace testing_support
