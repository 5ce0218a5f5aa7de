// The route explorer: plays every route of a game with the real player on the headless machine,
// taking every answer of every choice and every title entry, following the flags that FLAG.DAT
// carries from story to story, and gathers what an author needs to see of the whole game.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace explore {

using Flags = std::array<uint8_t, 256>;

struct Options {
    std::string game_dir;
    std::string sources_dir;     // the .story sources, for source places (empty: none)
    size_t max_flag_states = 4096;  // distinct FLAG.DAT states followed at most
    size_t max_runs = 2000000;   // plays of a route at most
    // Memory the exploration may take, its players included, in bytes (0: a quarter of the
    // machine's memory, or half the address space allowed, when that is less).
    uint64_t max_memory = 0;
    // Players playing at once, each a process of its own with its own machine (1: the explorer
    // plays in its own process). The report is the same whatever their number.
    unsigned jobs = 1;
    // A story that goes on this long without a wait for the player never stops.
    uint32_t max_items_without_wait = 1000000;
    uint32_t max_stories_without_wait = 1000;
    bool thumbnails = false;     // keep a picture of each page and choice (for the web report)
    bool ignore_dead_flags = true;  // flags overwritten before they are read do not split situations
    // Play every route from the program's start instead of from the state taken at its choice
    // (slower; the same results, for checking the explorer).
    bool replay_routes = false;
};

// One step of a route from the start of the program with all flags zero.
struct Step {
    enum Kind : uint8_t { Entry, Answer, Quit } kind;
    int value;  // Entry: title menu entry 1-5; Answer: answer from 0; Quit: 0
};
using Route = std::vector<Step>;
std::string route_text(const Route& r);  // "entry 1: 2 1 / entry 3: 1 4"

enum class NodeKind : uint8_t { Start, Page, Choice, End, Quit, Failure };

// A place of a story as the graph shows it: a page wait, a choice, an end, a failure.
struct Node {
    int story = 0;
    NodeKind kind = NodeKind::Page;
    uint32_t pos = 0;            // offset of the item in the script
    int line = 0;                // source line (0: unknown)
    std::string text;            // the text shown (UTF-8), the choice's answers after it
    std::vector<std::string> answers;
    std::string message;         // failures: what went wrong
    size_t flag_states = 0;      // distinct flag states seen here
    Flags flags{};               // the first of them
    Route shortest;
    bool problem = false;
    std::vector<uint8_t> thumb;  // 320 x 200 RGB, when thumbnails are kept
};

struct Edge {
    int from, to;
    std::string label;
    bool operator<(const Edge& o) const {
        return std::tie(from, to, label) < std::tie(o.from, o.to, o.label);
    }
};

struct Ending {
    int node;                    // the End node
    std::vector<Flags> leaves;   // distinct flag states it leaves (the first few)
    size_t flag_states = 0;      // how many distinct ones
    uint64_t routes = 0;         // answer sequences that lead there (the most from one start state)
    size_t start_states = 0;     // flag states at the story's start it is reached from
    Route shortest;
};

enum class ProblemKind : uint8_t {
    Failure,        // a route ends in a fatal error (missing file, bad data) or the watchdog
    TextTakenAway,  // text removed from the screen before the player could read it
    LoopNoChoice,   // the story goes round for ever with no choice in the loop
    LabelUnreached, PageUnreached, ChoiceUnreached,
    FlagReadNeverWritten,
    Bound,          // the exploration stopped at a bound
    // Warnings: the game plays, but not as its author would want (exit status 0).
    Colours,        // text over a picture whose colours 0 and 15 are not black and white
    ClearedScreen,  // text after a screen clear: its window shows the last picture
    OrphanPage,     // a few characters spilled onto a page of their own
    RecordLowered,  // a flag declared a record that a story lowers
};
inline bool is_warning(ProblemKind k) { return k >= ProblemKind::Colours; }
struct Problem {
    ProblemKind kind;
    int story = 0;
    uint32_t pos = 0;
    int line = 0;
    std::string what;
    Route route;
    int node = -1;
};

// Notes that need no action when meant (exit status 0).
struct Note {
    std::string what;
};

// A route through one story played from the all-zero FLAG.DAT state: its answers and the flags
// its ending leaves.
struct FirstRoute {
    int entry;
    std::vector<int> answers;  // from 0
    int node;                  // the End node
    Flags flags;
};

// The pictures a title entry shows, over all its routes, from one FLAG.DAT state.
struct EntryPictures {
    int entry;
    Flags start;
    std::vector<int> pictures;  // sorted
};

struct Report {
    std::string game_dir;
    std::vector<Node> nodes;
    std::vector<Edge> edges;
    std::vector<Ending> endings;
    std::vector<Problem> problems;
    std::vector<Problem> warnings;             // of the warning kinds
    std::vector<Note> notes;
    std::map<int, std::string> story_sources;  // story number -> source file name
    std::map<int, std::vector<int>> pictures;  // story -> pictures it shows
    std::vector<FirstRoute> first_routes;      // every route from all-zero flags (up to a bound)
    std::vector<EntryPictures> entry_pictures; // for every FLAG.DAT state followed
    // Counters.
    size_t runs = 0, states = 0, flag_states = 0, explorations = 0, reused = 0;
    std::vector<int> flags_written, flags_read;
};

// Throws std::runtime_error when the game folder cannot be read or a player cannot go on.
Report explore(const Options& opt);

// The bytes --max-memory means by default on this machine.
uint64_t default_max_memory();

std::string text_report(const Report& r);
// Writes index.html, graph.svg and the thumbnails into dir; throws std::runtime_error on failure.
void write_web_report(const Report& r, const std::string& dir);

}  // namespace explore
