// GAME.INF: what a game folder says of itself beyond the numbered files the program loads. It is
// written by quen-game from game.quen and read by the hosts and tools; the emulated program never
// sees it. A folder without it is a game all the same (its name is then the folder's).
//
// One setting a line, UTF-8, "#" starts a comment:
//   title TEXT            the game's title, for window and page titles
//   name NAME             the game's identity: the folder of its saved states and flags
//                         (letters, digits, ".", "_" and "-", at most 64 characters)
//   record FLAG[-FLAG] bits|max
//                         flags that record what a player has earned (endings seen, pictures
//                         unlocked): bits are merged by OR, counters by their maximum
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gameinfo {

inline constexpr const char* kFileName = "GAME.INF";
inline constexpr size_t kMaxBytes = 64 * 1024;
inline constexpr size_t kMaxName = 64;
inline constexpr size_t kMaxTitle = 200;  // bytes of UTF-8

struct Record {
    enum class Kind { bits, max };
    int first = 0, last = 0;  // flags first to last, 0-255
    Kind kind = Kind::bits;
    bool operator==(const Record&) const = default;
};

struct GameInfo {
    std::string title;            // "" when the game names none
    std::string name;             // "" when the game names none
    std::vector<Record> records;
    bool operator==(const GameInfo&) const = default;
};

// Whether s may be a game's name.
bool valid_name(std::string_view s);

// Parses one setting's words after its key ("10-16 bits" for record). false with why, in words.
bool parse_record(std::string_view text, Record& r, std::string& why);

// The file's text, and back. parse fails with why naming the line ("line 3: ...").
std::string format(const GameInfo& info);
std::optional<GameInfo> parse(std::string_view text, std::string& why);

// Reads dir/GAME.INF (whatever the case of its name) through the bounded reader. nullopt with why
// empty when the folder has none; nullopt with why set when it is there but cannot be used.
std::optional<GameInfo> read(const std::string& dir, std::string& why);

}  // namespace gameinfo
