// The story compiler's core: story source (UTF-8, see README "Writing a story") to the .ADV item
// stream and .IDX label table the player loads, the way back, and the author's checks.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace story {

inline constexpr size_t kMaxScriptBytes = 64000;
inline constexpr size_t kMaxLabels = 1024;
inline constexpr size_t kMaxTableBytes = 2 * kMaxLabels;
// Stored story characters: Shift-JIS lead byte minus 80h, trail byte minus 20h (8-bit).
inline constexpr uint8_t kLeadDisplacement = 0x80;
inline constexpr uint8_t kTrailDisplacement = 0x20;

struct Diagnostic {
    std::string file;
    int line = 0;      // 1-based
    int column = 0;    // 1-based, in characters
    bool error = true;
    std::string message;
};
std::string format(const Diagnostic& d);  // "file:line:column: error: message"

struct StoryChange {
    int number;
    Diagnostic where;  // position of the @story command (message empty)
};

struct CompiledStory {
    int number = -1;                     // from @story_number
    std::vector<uint8_t> adv;            // STORYnn.ADV
    std::vector<uint8_t> idx;            // STORYnn.IDX
    std::vector<StoryChange> story_changes;
    // Where the script's items and labels come from in the source, for tools that show a place of
    // the script to the author: items in script order, labels as defined.
    struct Place {
        size_t offset;
        int line;
    };
    std::vector<Place> item_lines;
    struct NamedLabel {
        std::string name;
        int number;
        size_t offset;
        int line;
    };
    std::vector<NamedLabel> labels;
};

struct CompileResult {
    CompiledStory story;
    std::vector<Diagnostic> diagnostics;  // errors, and with warnings=true also warnings
    bool ok() const;                      // no errors
};

// Compiles one source. With warnings, also looks for what check reports (labels never jumped to,
// paths that run off the end of the script).
CompileResult compile(std::string_view source, const std::string& file, bool warnings = false);

// Warnings for story changes to numbers that no given source declares.
std::vector<Diagnostic> check_story_changes(const std::vector<CompileResult>& results);

// Source that compiles back to exactly these two files. Throws std::runtime_error for a pair the
// player cannot load (a script over 64,000 bytes, a table over 2,048 bytes).
std::string decompile(std::span<const uint8_t> adv, std::span<const uint8_t> idx, int number);

// "STORY%02d.ADV" / "STORY%02d.IDX"
std::string adv_name(int number);
std::string idx_name(int number);

}  // namespace story
