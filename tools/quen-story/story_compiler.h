// The story compiler's core: story source (UTF-8, see doc/story.md) to the .ADV item
// stream and .IDX label table the player loads, the way back, and the author's checks.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "story/story_code.h"

namespace story {

// At most this many diagnostics are kept for one source; a last one says how many more there were.
inline constexpr size_t kMaxDiagnostics = 100;
// A source file is at most this large (a story holds 64,000 bytes of script).
inline constexpr size_t kMaxSourceBytes = 4 << 20;
// The largest files the player loads.
inline constexpr size_t kMaxScriptFileBytes = 64000;
inline constexpr size_t kMaxTableFileBytes = 2048;

struct Diagnostic {
    std::string file;
    int line = 0;      // 1-based
    int column = 0;    // 1-based, in characters
    bool error = true;
    std::string message;
};
std::string format(const Diagnostic& d);  // "file:line:column: error: message"

// Where the next story character goes: a line (0-3) and a column (0-29) of the message window, or,
// when no window is shown (fresh), the top of the window that the next character opens.
struct TextPosition {
    int line = 0, column = 0;
    bool fresh = true;
    auto operator<=>(const TextPosition&) const = default;
};

struct StoryChange {
    int number;
    Diagnostic where;  // position of the @story command (message empty)
    std::vector<TextPosition> positions;  // where the text may stand when the story changes
};

// A file of the game folder that a command asks for: PICnnn.MI3 (@picture) or BGMnn.PAI (@music).
struct FileUse {
    Op op;
    int number;
    Diagnostic where;  // position of the command (message empty)
};

// The first text a story shows over a picture, for the checks of the picture's palette.
struct TextOverPicture {
    int picture;
    Diagnostic where;  // position of the text (message empty)
};

// Where an item of the script comes from in its source.
struct SourceSpot {
    size_t offset;
    int line, column;
};

struct CompiledStory {
    int number = -1;                     // from @story_number
    std::vector<uint8_t> adv;            // STORYnn.ADV
    std::vector<uint8_t> idx;            // STORYnn.IDX
    std::vector<StoryChange> story_changes;
    std::vector<FileUse> file_uses;
    std::vector<TextOverPicture> text_over_pictures;  // with warnings only
    // Where the script's items and labels come from in the source, for tools that show a place of
    // the script to the author: items in script order, labels as defined.
    std::vector<SourceSpot> spots;
    struct NamedLabel {
        std::string name;
        int number;
        size_t offset;
        int line;
    };
    std::vector<NamedLabel> labels;
    // The flags that hold for one play of the story (@temporary_flags), in order; the compiler
    // sets them to 0 at the story's start and before each of its @end commands.
    std::vector<uint8_t> temporary_flags;
    int temporary_flags_line = 0;  // the first @temporary_flags line (0: none)
};

struct CompileResult {
    CompiledStory story;
    std::vector<Diagnostic> diagnostics;  // errors, and with warnings=true also warnings
    bool ok() const;                      // no errors
};

struct CompileOptions {
    bool warnings = false;  // also look for what check reports
    // Where the text stands when the story starts; empty: a fresh window (from the title menu).
    std::vector<TextPosition> entry;
};

// Compiles one source. With warnings, also looks for what check reports (labels never jumped to,
// paths that run off the end of the script, text whose layout depends on the way it is reached).
CompileResult compile(std::string_view source, const std::string& file, bool warnings = false);
CompileResult compile(std::string_view source, const std::string& file,
                      const CompileOptions& options);

// Compiles the sources of one game together: a story reached by @story starts its text where the
// stories that change to it leave theirs (stories 1 to 5 also start from the title menu).
struct Source {
    std::string file;
    std::string text;
};
std::vector<CompileResult> compile_together(const std::vector<Source>& sources, bool warnings);

// Warnings for story changes to numbers that no given source declares.
std::vector<Diagnostic> check_story_changes(const std::vector<CompileResult>& results);

// Warnings where a story uses a flag that another story declares for one play (and that this one
// does not), unless @story leads there from that story within the same play. results[i] is the
// compiled sources[i].
std::vector<Diagnostic> check_temporary_flags(const std::vector<Source>& sources,
                                              const std::vector<CompileResult>& results);

// Warnings where stories can go round for ever without waiting for the reader: a loop, or a round
// of story changes, with no text, page or choice in it that nothing leaves, or that only branches
// on flags it never changes leave.
std::vector<Diagnostic> check_endless_loops(const std::vector<Source>& sources,
                                            const std::vector<CompileResult>& results);

// Source that compiles back to exactly these two files. Throws std::runtime_error for a pair the
// player cannot load (a script over 64,000 bytes, a table over 2,048 bytes).
std::string decompile(std::span<const uint8_t> adv, std::span<const uint8_t> idx, int number);

// "STORY%02d.ADV" / "STORY%02d.IDX"
std::string adv_name(int number);
std::string idx_name(int number);

}  // namespace story
