// quen-story: compiles story sources into the files the player loads, decompiles them, and checks
// sources for what an author wants to know before playing.
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "files/bounded_read.h"
#include "files/replace_file.h"
#include "pc98/mi3.h"
#include "proof.h"
#include "story_compiler.h"

namespace fs = std::filesystem;

namespace {

// The summary a user sees for the four commands. run prints it on standard output with exit code 0
// for --help, and usage prints it on standard error with code 2. The options named here have to
// match what run lets through: compile turns away --game and check turns away -o.
constexpr const char* kUsage =
    "usage: quen-story compile SOURCE... [-o DIR]     write STORYnn.ADV and .IDX for each source\n"
    "       quen-story decompile STORYnn.ADV [-o FILE] the source back (to standard output)\n"
    "       quen-story check SOURCE... [--game DIR]   errors and warnings, writes nothing\n"
    "       quen-story proof SOURCE... [--game DIR] [-o DIR]  every page as the player shows it\n";

// Returns 2 so that run can pass it on as the exit code. Failures in the work itself return 1, so
// a script can tell a wrong command line from a source with errors.
int usage() {
    std::cerr << kUsage;
    return 2;
}

// Inputs are opened without blocking, regular files only, and no larger than limit.
bool read_file(const fs::path& p, std::string& out, size_t limit, std::string& why) {
    // out and why are both filled by the callee. check_game tests how why begins, so the wording
    // of that text matters here.
    return files::read_bounded(p.string(), limit, out, why);
}

// Writes a new file and renames it over the old one: a failed write leaves no half file, and a
// link in the file's place is replaced, never written through.
bool write_file(const fs::path& p, const void* data, size_t n) {
    // The reason is dropped: callers get only true or false and print a message of their own that
    // names the file.
    std::string why;
    return files::replace_file(p.string(), data, n, why);
}

// The same name with another extension, found whatever its case.
fs::path sibling(const fs::path& adv, const std::string& ext) {
    // A bare file name has an empty parent path, which cannot be listed, so the current folder
    // stands in for it.
    fs::path dir = adv.parent_path().empty() ? fs::path(".") : adv.parent_path();
    std::string want = adv.stem().string() + ext;
    auto upper = [](std::string s) {
        // The cast keeps bytes above 0x7F from reaching toupper as negative values, which is
        // undefined behaviour.
        for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
        return s;
    };
    // With an error code the iterator does not throw on a folder that cannot be listed. The loop
    // then has nothing to visit and the name is built below.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (upper(e.path().filename().string()) == upper(want)) return e.path();
    // No match: the plain name goes back, so the caller's read fails and its message names the
    // file that was expected.
    return dir / want;
}

// Empty strings in out and game mean that the option was not given; each command then picks its
// own default. ok turns false on a malformed command line, and the other fields must not be used
// after that.
struct Args {
    std::vector<std::string> inputs;
    std::string out;
    std::string game;
    bool ok = true;
};

// Starts at 2 because argv[1] is the command. Options may stand anywhere among the inputs, and
// whatever is not -o or --game counts as an input.
Args parse(int argc, char** argv) {
    Args a;
    for (int i = 2; i < argc; ++i) {
        std::string s = argv[i];
        if (s == "-o") {
            // A missing value or a second -o is refused. With "-o a -o b" the second -o clears ok
            // and b lands in the inputs, which does no harm since run shows the usage text instead
            // of going on.
            if (i + 1 >= argc || !a.out.empty()) a.ok = false;
            else a.out = argv[++i];
        } else if (s == "--game") {
            if (i + 1 >= argc || !a.game.empty()) a.ok = false;
            else a.game = argv[++i];
        } else {
            a.inputs.push_back(s);
        }
    }
    if (a.inputs.empty()) a.ok = false;
    return a;
}

std::string upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The files of a game folder by their upper-case names (the player finds them whatever their case).
std::map<std::string, fs::path> game_files(const fs::path& dir) {
    // emplace keeps the first entry of a key. Where two names differ only in case, the one the
    // folder listing gives first is used.
    std::map<std::string, fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.is_regular_file(ec)) out.emplace(upper(e.path().filename().string()), e.path());
    return out;
}

// Expects the map game_files makes: the comparisons are with upper-case text and rely on its
// upper-case keys. One file is enough to call the folder a game folder.
bool holds_game_files(const std::map<std::string, fs::path>& files) {
    for (const auto& [name, path] : files) {
        fs::path p(name);
        std::string ext = p.extension().string();
        if (ext == ".MI3" || ext == ".ADV" || ext == ".PAI" || name == "FLAG.DAT") return true;
    }
    return false;
}

// format must hold exactly one int conversion. The widths are minimums: BGM%02d.PAI gives
// BGM07.PAI for 7 and BGM123.PAI for 123. Longer results would be cut at 27 characters.
std::string numbered(const char* format, int n) {
    char b[28];
    std::snprintf(b, sizeof b, format, n);
    return b;
}

// What the stories ask of the game folder: pictures and music that are not there or would not
// load, and story changes to numbers with neither a source nor story files.
void check_game(const fs::path& dir, const std::vector<story::CompileResult>& results) {
    // Every lookup below goes by upper-case name, so the names built here must be upper-case too.
    const auto files = game_files(dir);
    std::set<int> sources;
    // Results with errors are not left out, so a change to a story whose source fails to compile
    // is not also reported as having no source.
    for (const auto& r : results) sources.insert(r.story.number);
    // Filled at the first use of a number, so a picture shown many times is read and decoded once,
    // while the warning still appears at each place that shows it.
    std::map<int, std::string> picture_fault;  // number -> why it does not load ("" loads)
    std::map<int, pc98::Palette> palettes;     // of the pictures that load
    // Takes the place by value and turns the copy into a warning. Nothing here reaches the exit
    // code: what the folder lacks never makes check fail.
    auto warn = [](story::Diagnostic d, const std::string& msg) {
        d.error = false;
        d.message = msg;
        std::cerr << story::format(d) << "\n";
    };
    const std::string where = " in " + dir.string();
    for (const auto& r : results) {
        if (!r.ok()) continue;
        for (const story::FileUse& u : r.story.file_uses) {
            if (u.op == story::Op::music) {
                std::string name = numbered("BGM%02d.PAI", u.number);
                if (!files.count(name)) warn(u.where, "@music " + std::to_string(u.number) +
                                                          " plays " + name + ", which is not" +
                                                          where + ": a player with music stops "
                                                                  "there");
                continue;
            }
            std::string name = numbered("PIC%03d.MI3", u.number);
            auto f = files.find(name);
            if (f == files.end()) {
                warn(u.where, "@picture " + std::to_string(u.number) + " shows " + name +
                                  ", which is not" + where + ": the player stops there");
                continue;
            }
            if (!picture_fault.count(u.number)) {
                std::string data;
                pc98::DecodedPicture pic;
                // Indexing creates the entry as "", the mark of a picture that loads. The branches
                // below write to it only when something is wrong.
                std::string& why = picture_fault[u.number];
                std::string read_why;
                if (!read_file(f->second, data, 64000, read_why))
                    why = read_why.starts_with("larger than") ? "is over the 64,000 bytes the driver loads"
                                                              : "cannot be read: " + read_why;
                else if (!pc98::decode_mi3(std::span<const uint8_t>(
                                               reinterpret_cast<const uint8_t*>(data.data()),
                                               data.size()),
                                           pic))
                    why = "is not a picture the player can draw (an indexed PNG of at most 16 "
                          "colours inside 640 x 400): convert it with quen-pic";
                else
                    palettes[u.number] = pic.palette;  // entries it lacks are black
            }
            if (!picture_fault[u.number].empty())
                warn(u.where, f->second.string() + " " + picture_fault[u.number]);
        }
        // The window is shaded and its text drawn in colours 0 and 15: over a picture whose 0 is
        // not black or whose 15 is not white they are the picture's own colours.
        for (const story::TextOverPicture& t : r.story.text_over_pictures) {
            auto pal = palettes.find(t.picture);
            // No palette is known for a picture that is absent or did not load, so its colours
            // cannot be judged.
            if (pal == palettes.end()) continue;
            const pc98::PaletteEntry black{}, white{{15}, {15}, {15}};
            auto hex = [](const pc98::PaletteEntry& e) {
                char b[8];
                // One hex digit for each of red, green and blue: 15, 15, 0 gives FF0. The masks
                // keep each channel to a single digit, so the text fits the buffer.
                std::snprintf(b, sizeof b, "%X%X%X", e.r.v & 15, e.g.v & 15, e.b.v & 15);
                return std::string(b);
            };
            const pc98::PaletteEntry c0 = pal->second[0], c15 = pal->second[15];
            if (c0 == black && c15 == white) continue;
            warn(t.where, "this text is shown over " + numbered("PIC%03d.MI3", t.picture) +
                              ", whose colour 0 is " + hex(c0) + " and colour 15 is " + hex(c15) +
                              " (not black 000 and white FFF): the message window is shaded and its "
                              "text drawn in those two colours, so they may not show. Convert the "
                              "picture with quen-pic, which keeps colour 0 black and 15 white");
        }
        // A change is fine if its number is among the sources given or its .ADV file is in the
        // folder; only when both are missing is there a warning.
        for (const story::StoryChange& c : r.story.story_changes)
            if (!sources.count(c.number) && !files.count(story::adv_name(c.number)))
                warn(c.where, "@story " + std::to_string(c.number) + " changes to a story with "
                                  "no source given and no " + story::adv_name(c.number) + where);
    }
}

// The game folder: as given, or the sources' own folder when it holds game files. false: a
// folder given that is none.
bool find_game(const Args& a, fs::path& game) {
    // game left empty with a true result means that no folder was given and none was recognised.
    // That is no error: check then uses checks that need no folder, and proof is handed the empty
    // path.
    game = a.game;
    if (game.empty()) {
        // Only the first input's folder is looked at, even when the sources lie in several.
        fs::path dir = fs::path(a.inputs[0]).parent_path();
        if (dir.empty()) dir = ".";
        if (holds_game_files(game_files(dir))) game = dir;
    } else if (!fs::is_directory(game)) {
        std::cerr << a.game << ": error: no such game folder\n";
        return false;
    }
    return true;
}

// Picks what compile_or_check does once the sources are compiled; reading, compiling and the
// duplicate test are common to all three.
enum class Task { compile, check, proof };

int compile_or_check(const Args& a, Task task) {
    const bool check = task == Task::check;
    std::vector<story::Source> sources;
    bool failed = false;
    for (const std::string& in : a.inputs) {
        std::string text, why;
        if (!read_file(in, text, story::kMaxSourceBytes, why)) {
            std::cerr << files::printable(in, 200) << ": error: cannot read the file: " << why << "\n";
            return 1;  // the sources are compiled together: none without the others
        }
        // Since any unreadable input returns above, sources and a.inputs stay in step. The loops
        // below index results and a.inputs with the same i and need that order kept.
        sources.push_back(story::Source{in, std::move(text)});
    }
    // Together, so that a story reached by @story sets its text from where the other left it.
    std::vector<story::CompileResult> results = story::compile_together(sources, check);
    // Goes through all the results before giving up, so the author sees the errors of every source
    // in one run.
    for (const auto& r : results) {
        for (const auto& d : r.diagnostics) std::cerr << story::format(d) << "\n";
        if (!r.ok()) failed = true;
    }
    // Two sources of one number would overwrite each other's files.
    for (size_t i = 0; i < results.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            if (results[i].ok() && results[j].ok() &&
                results[i].story.number == results[j].story.number) {
                std::cerr << a.inputs[i] << ":1:1: error: story " << results[i].story.number
                          << " is also declared by " << a.inputs[j]
                          << ": give each source its own @story_number\n";
                failed = true;
            }
    // check goes on even after errors, so the warnings below come out in the same run. They leave
    // failed alone: only compile errors and duplicate numbers give exit code 1.
    if (check) {
        fs::path game;
        if (!find_game(a, game)) return 1;
        if (!game.empty()) check_game(game, results);
        else
            for (const auto& d : story::check_story_changes(results))
                std::cerr << story::format(d) << "\n";
        for (const auto& d : story::check_temporary_flags(sources, results))
            std::cerr << story::format(d) << "\n";
        for (const auto& d : story::check_endless_loops(sources, results))
            std::cerr << story::format(d) << "\n";
        // The game folder's build names a source storyNN.story after the number it declares.
        for (size_t i = 0; i < results.size(); ++i) {
            std::string stem = fs::path(a.inputs[i]).stem().string();
            for (char& c : stem) c = char(std::tolower(static_cast<unsigned char>(c)));
            // At least six characters means at least one digit after "story". Without that test a
            // file named just story would pass the digit test and hand stoi an empty string, which
            // throws.
            if (stem.size() < 6 || stem.rfind("story", 0) != 0 ||
                stem.find_first_not_of("0123456789", 5) != std::string::npos)
                continue;
            // Leading zeros do not matter: story07 gives 7, which agrees with @story_number 7 and
            // draws a warning against 8.
            int named = std::stoi(stem.substr(5));
            if (results[i].ok() && named != results[i].story.number)
                std::cerr << a.inputs[i] << ":1:1: warning: the file is named for story " << named
                          << " but declares @story_number " << results[i].story.number
                          << ": rename the file or change the number\n";
        }
        if (!failed)
            std::cout << "quen-story: " << results.size() << (results.size() == 1 ? " source" : " sources")
                      << " checked\n";
        return failed ? 1 : 0;
    }
    // Nothing is written or played unless every source compiled, so one faulty source holds back
    // the files of all the others.
    if (failed) return 1;
    if (task == Task::proof) {
        fs::path game;
        if (!find_game(a, game)) return 1;
        return story::proof(sources, results, game, a.out.empty() ? fs::path("proof") : fs::path(a.out));
    }
    fs::path dir = a.out.empty() ? fs::path(".") : fs::path(a.out);
    std::error_code ec;
    // A failure is not reported here; it shows when the first file cannot be written.
    fs::create_directories(dir, ec);
    for (const auto& r : results) {
        fs::path adv = dir / story::adv_name(r.story.number);
        fs::path idx = dir / story::idx_name(r.story.number);
        // The .IDX is not attempted when the .ADV fails. Each file is replaced on its own, so
        // stories written before a failure stay in the folder.
        if (!write_file(adv, r.story.adv.data(), r.story.adv.size()) ||
            !write_file(idx, r.story.idx.data(), r.story.idx.size())) {
            std::cerr << adv.string() << ": error: cannot write the story files\n";
            return 1;
        }
    }
    std::cout << "quen-story: " << dir.string() << ": " << results.size()
              << (results.size() == 1 ? " story" : " stories") << " compiled\n";
    return 0;
}

int decompile(const Args& a) {
    if (a.inputs.size() != 1) return usage();
    fs::path adv_path = a.inputs[0];
    std::string stem = adv_path.stem().string();
    // The number is all that follows the first digit, and that must be digits to the end: STORY07
    // gives 7, while STORY7B leaves number at -1 and is refused. At most three digits also keeps
    // stoi from overflowing before the test against 255.
    size_t d = stem.find_first_of("0123456789");
    int number = -1;
    if (d != std::string::npos && stem.find_first_not_of("0123456789", d) == std::string::npos &&
        stem.size() - d <= 3)
        number = std::stoi(stem.substr(d));
    if (number < 0 || number > 255) {
        std::cerr << adv_path.string() << ": error: the story number is taken from the name "
                     "STORYnn.ADV; rename the file\n";
        return 1;
    }
    std::string adv, idx, why;
    fs::path idx_path = sibling(adv_path, ".IDX");
    // One byte more than the player loads, so that decompile names the file too large itself.
    if (!read_file(adv_path, adv, story::kMaxScriptFileBytes + 1, why)) {
        std::cerr << files::printable(adv_path.string(), 200) << ": error: cannot read the file: " << why << "\n";
        return 1;
    }
    if (!read_file(idx_path, idx, story::kMaxTableFileBytes + 1, why)) {
        std::cerr << files::printable(idx_path.string(), 200) << ": error: cannot read the label table: " << why
                  << "\n";
        return 1;
    }
    std::string src;
    try {
        // The spans only point into adv and idx, which therefore have to outlive the call.
        auto bytes = [](const std::string& s) {
            return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size());
        };
        src = story::decompile(bytes(adv), bytes(idx), number);
    } catch (const std::exception& e) {
        std::cerr << adv_path.string() << ": error: " << e.what() << "\n";
        return 1;
    }
    // Without -o the source alone goes to standard output, so it can be piped or redirected; the
    // closing message is printed only when it went to a file.
    if (a.out.empty()) {
        std::cout << src;
        return std::cout.good() ? 0 : 1;
    }
    if (!write_file(a.out, src.data(), src.size())) {
        std::cerr << a.out << ": error: cannot write the file\n";
        return 1;
    }
    std::cout << "quen-story: " << a.out << ": story " << number << " decompiled\n";
    return 0;
}

}  // namespace

// Holds the whole command line logic and returns the exit code, leaving main only the exceptions.
int run(int argc, char** argv) {
    if (argc < 2) return usage();
    std::string cmd = argv[1];
    if (cmd == "--help" || cmd == "-h") {
        std::cout << kUsage;
        return 0;
    }
    Args a = parse(argc, argv);
    // Tested before the command is looked at, so each command can count on at least one input.
    if (!a.ok) return usage();
    if (cmd == "compile") {
        // An option the command has no use for is refused rather than ignored. proof takes both -o
        // and --game.
        if (!a.game.empty()) return usage();
        return compile_or_check(a, Task::compile);
    }
    if (cmd == "check") {
        if (!a.out.empty()) return usage();
        return compile_or_check(a, Task::check);
    }
    if (cmd == "proof") return compile_or_check(a, Task::proof);
    if (cmd == "decompile") return decompile(a);
    return usage();
}

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {  // out of memory, at worst: a message, never an abort
        std::cerr << "quen-story: " << e.what() << "\n";
        return 1;
    }
}
