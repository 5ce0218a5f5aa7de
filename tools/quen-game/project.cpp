#include "project.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <iomanip>
#include <iostream>
#include <set>
#include <sstream>

#include "files/bounded_read.h"
#include "files/replace_file.h"
#include "story_compiler.h"

namespace fs = std::filesystem;

namespace quengame {

namespace {

// game.quen of 256 pictures, 255 pieces of music and 255 stories, with comments, is far smaller.
constexpr size_t kMaxProjectBytes = 1 << 20;
// No tool reads a larger input (quen-pic's pictures are the largest): a larger file is refused by
// its tool, and what is up to date never needs to read more of it.
constexpr size_t kMaxInputBytes = 64 << 20;
// game.quen's own errors shown, and lines of a build's messages: a file of garbage is answered
// by the first ones and a count of the rest.
constexpr int kMaxProjectErrors = 100;
constexpr int kMaxBuildLines = 200;

// A word of game.quen, a source name or a tool's line, fit to be shown on a terminal.
std::string shown_text(const std::string& s, size_t max_chars = 200) { return files::printable(s, max_chars); }

// A setting's words, its comment taken off: blanks part them, and "double quotes" keep a name with
// blanks (or a #) whole. why is set for a quote that is not closed on its line.
std::vector<std::string> words(const std::string& line, std::string& why) {
    std::vector<std::string> w;
    why.clear();
    size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
            continue;
        }
        std::string word;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
            if (line[i] != '"') {
                word += line[i++];
                continue;
            }
            size_t close = line.find('"', i + 1);
            if (close == std::string::npos) {
                why = "a name in double quotes is not closed on its line (a name cannot hold a double quote "
                      "or a line break)";
                return w;
            }
            word.append(line, i + 1, close - i - 1);
            i = close + 1;
        }
        w.push_back(word);
    }
    return w;
}

// The line without its comment: a # inside double quotes is part of a name.
std::string without_comment(const std::string& line) {
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"') quoted = !quoted;
        else if (line[i] == '#' && !quoted) return line.substr(0, i);
    }
    return line;
}

// Takes plain decimal digits only, so signs are refused and "007" is 7. The limit of three
// characters keeps std::stoi from overflowing. On a range error v has already been changed: "300"
// with hi 255 stores 300 and returns false.
bool parse_number(const std::string& s, int lo, int hi, int& v) {
    if (s.empty() || s.size() > 3 || s.find_first_not_of("0123456789") != std::string::npos) return false;
    v = std::stoi(s);
    return v >= lo && v <= hi;
}

// The format must hold exactly one int conversion: "PIC%03d.MI3" with 7 gives PIC007.MI3. Longer
// results are cut to 31 characters.
std::string name_of(const char* format, int n) {
    char b[32];
    std::snprintf(b, sizeof b, format, n);
    return b;
}

std::string joined(const std::vector<std::string>& w, size_t from) {
    std::string s;
    for (size_t i = from; i < w.size(); ++i) s += (i > from ? " " : "") + w[i];
    return s;
}

// When words[from...] are the parts of one name that holds blanks and the file is there, that
// name; else "".
std::string spaced_name(const fs::path& dir, const std::vector<std::string>& w, size_t from) {
    std::string name = from < w.size() ? w[from] : "";
    for (size_t i = from + 1; i < w.size(); ++i) {
        name += " " + w[i];
        std::error_code ec;
        if (fs::is_regular_file(dir / name, ec)) return name;
    }
    return "";
}

std::string quote_hint(const std::string& name) {
    return ": a name with blanks is written in double quotes, \"" + shown_text(name) + "\"";
}

// A path as messages show it and the tools are given it: "a/./b/" as "a/b", "x/.." as ".", and
// "-x" as "./-x", which no tool takes for an option.
std::string normal(const fs::path& path) {
    std::string s = path.lexically_normal().string();
    if (s.size() > 1 && s.back() == '/') s.pop_back();
    if (s.empty()) return ".";
    return s[0] == '-' ? "./" + s : s;
}

}  // namespace

std::string Project::shown(const std::string& path) const { return normal(dir / path); }

Project read_project(const fs::path& dir, std::vector<std::string>& errors) {
    Project p;
    p.dir = dir;
    p.file = p.shown(kProjectFile);
    std::string text, why;
    if (!files::read_bounded((dir / kProjectFile).string(), kMaxProjectBytes, text, why)) {
        std::string d = shown_text(dir.string());
        if (why == "no such file")
            errors.push_back(shown_text(p.file) + ": error: cannot be read: is " + d + " a game project? \"quen-game new " +
                             d + "\" makes one");
        else
            errors.push_back(shown_text(p.file) + ": error: cannot be read: " + why);
        return p;
    }
    std::istringstream in(text);
    std::string raw;
    std::map<int, int> picture_lines, music_lines;
    std::map<std::string, int> story_lines;
    bool output_seen = false;
    int untold = 0;
    for (int line = 1; std::getline(in, raw); ++line) {
        // A title is text as written, quotes and all, up to a #; every other setting names files.
        size_t first = raw.find_first_not_of(" \t");
        bool is_title = first != std::string::npos && raw.compare(first, 5, "title") == 0 &&
                        (raw.size() == first + 5 || raw[first + 5] == ' ' || raw[first + 5] == '\t');
        raw = is_title ? raw.substr(0, raw.find('#')) : without_comment(raw);
        std::string quote_why;
        std::vector<std::string> w = words(raw, quote_why);
        if (is_title) quote_why.clear();
        auto error = [&](const std::string& what) {
            if (int(errors.size()) < kMaxProjectErrors)
                errors.push_back(shown_text(p.file) + ":" + std::to_string(line) + ": error: " + what);
            else
                ++untold;
        };
        if (!quote_why.empty()) {
            error(quote_why);
            continue;
        }
        if (w.empty()) continue;
        const std::string& key = w[0];
        if (key == "output") {
            if (w.size() != 2) error("\"output FOLDER\" names the one folder the game is built into" +
                                     (w.size() > 2 ? quote_hint(joined(w, 1)) : ""));
            else if (output_seen) error("a second \"output\": keep one");
            else p.output = w[1], output_seen = true;
        } else if (key == "picture") {
            Picture pic;
            pic.line = line;
            if (w.size() < 3 || !parse_number(w[1], 0, 255, pic.number)) {
                error("write \"picture N SOURCE [quen-pic options]\" with N from 0 to 255");
                continue;
            }
            pic.source = w[2];
            pic.options.assign(w.begin() + 3, w.end());
            if (auto [at, fresh] = picture_lines.emplace(pic.number, line); !fresh) {
                error("picture " + std::to_string(pic.number) + " is also made on line " +
                      std::to_string(at->second) + ": give each picture its own number");
                continue;
            }
            p.pictures.push_back(pic);
        } else if (key == "music") {
            Music m;
            m.line = line;
            if (w.size() < 3 || !parse_number(w[1], 1, 255, m.number)) {
                error("write \"music N SOURCE [quen-music import options]\" with N from 1 to 255 (music 0 is "
                      "silence)");
                continue;
            }
            m.source = w[2];
            m.options.assign(w.begin() + 3, w.end());
            if (auto [at, fresh] = music_lines.emplace(m.number, line); !fresh) {
                error("music " + std::to_string(m.number) + " is also made on line " +
                      std::to_string(at->second) + ": give each piece its own number");
                continue;
            }
            p.music.push_back(m);
        } else if (key == "story") {
            if (w.size() != 2) {
                std::string spaced = w.size() > 2 ? spaced_name(dir, w, 1) : "";
                error("write \"story SOURCE\": the source's @story_number says which story it is" +
                      (spaced.empty() ? "" : quote_hint(spaced)));
                continue;
            }
            if (auto [at, fresh] = story_lines.emplace(w[1], line); !fresh) {
                error(shown_text(w[1]) + " is already listed on line " + std::to_string(at->second));
                continue;
            }
            p.stories.push_back({line, w[1]});
        } else if (key == "title") {
            // The title is the rest of the line as written (it may hold spaces).
            std::string rest = raw.substr(raw.find("title") + 5);
            size_t a = rest.find_first_not_of(" \t"), b = rest.find_last_not_of(" \t\r");
            std::string title = a == std::string::npos ? "" : rest.substr(a, b - a + 1);
            if (!p.info.title.empty()) error("a second \"title\": keep one");
            else if (title.empty() || title.size() > gameinfo::kMaxTitle)
                error("write \"title TEXT\": the game's title, at most " + std::to_string(gameinfo::kMaxTitle) +
                      " bytes of UTF-8, for window and page titles");
            else p.info.title = title;
        } else if (key == "name") {
            if (w.size() != 2 || !gameinfo::valid_name(w[1]))
                error("write \"name NAME\" with 1 to 64 letters, digits, \".\", \"_\" or \"-\": the game's "
                      "identity, which names the folder of its players' saved states and flags");
            else if (!p.info.name.empty()) error("a second \"name\": keep one");
            else p.info.name = w[1];
        } else if (key == "record") {
            gameinfo::Record r;
            std::string why;
            std::string rest;
            for (size_t i = 1; i < w.size(); ++i) rest += (i > 1 ? " " : "") + w[i];
            if (!gameinfo::parse_record(rest, r, why)) error(why);
            else p.info.records.push_back(r);
        } else {
            error("unknown setting \"" + shown_text(key, 40) + "\": the settings are output, title, name, record, "
                  "picture, music and story");
        }
    }
    if (untold > 0)
        errors.push_back(shown_text(p.file) + ": error: and " + std::to_string(untold) + " more not shown");
    return p;
}

namespace {

// ---- Running a tool ---------------------------------------------------------------------------

struct Ran {
    // Stays -1 when the tool could not be started at all or was ended by a signal. The child
    // itself uses 126 for a folder it cannot enter and 127 for a program it cannot run.
    int status = -1;
    std::string out, err;
};

// What a tool says is kept up to this much of each stream; the rest is read and dropped.
constexpr size_t kMaxToolOutput = 1 << 20;

// Runs a tool in the current folder, with the paths as the messages show them, so that what the
// tool says names them the way the author gave them to quen-game.
Ran run_tool(const std::vector<std::string>& args) {
    Ran r;
    int out[2], err[2];
    if (pipe(out) != 0) return r;
    if (pipe(err) != 0) {
        close(out[0]), close(out[1]);
        return r;
    }
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]), close(out[1]), close(err[0]), close(err[1]);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        std::fprintf(stderr, "cannot run %s\n", argv[0]);
        _exit(127);
    }
    close(out[1]), close(err[1]);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open_fds = 2;
    while (open_fds > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
                continue;
            }
            std::string& to = i == 0 ? r.out : r.err;
            to.append(buf, std::min(size_t(n), kMaxToolOutput - std::min(kMaxToolOutput, to.size())));
        }
    }
    for (pollfd& f : fds)
        if (f.fd >= 0) close(f.fd);
    int st = 0;
    if (pid > 0 && waitpid(pid, &st, 0) == pid) r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// Whether a message starts with its own "file:line:".
bool names_its_place(const std::string& line) {
    size_t colon = line.find(':');
    // A blank before the first colon means ordinary prose and not a file name. "intro.txt:12:
    // error" passes, while "cannot open: 5: x" does not.
    if (colon == 0 || colon == std::string::npos || line.find(' ') < colon) return false;
    size_t digits = colon + 1;
    while (digits < line.size() && std::isdigit(static_cast<unsigned char>(line[digits]))) ++digits;
    return digits > colon + 1 && digits < line.size() && line[digits] == ':';
}

// A build's messages, its own and those it passes on from the tools: each line made safe to show
// on a terminal, and no more than kMaxBuildLines of them, the rest counted. A project of a
// thousand faults is answered by its first ones.
class Messages {
public:
    explicit Messages(std::vector<std::string>* kept = nullptr) : kept_(kept) {}
    template <class... Parts>
    void say(const Parts&... parts) {
        std::ostringstream o;
        (o << ... << parts);
        std::string text = o.str();
        if (!text.empty() && text.back() == '\n') text.pop_back();
        if (shown_ >= kMaxBuildLines) {
            ++untold_;
            return;
        }
        ++shown_;
        std::cerr << files::printable(text, 2000) << "\n";
        if (kept_) kept_->push_back(files::printable(text, 2000));
    }
    // Says how many were not shown; at the end of the build.
    void end() {
        if (untold_ > 0) {
            std::cerr << "quen-game: and " << untold_ << " more messages not shown\n";
            if (kept_) kept_->push_back("and " + std::to_string(untold_) + " more messages not shown");
        }
        untold_ = 0;
    }
    ~Messages() { end(); }

private:
    int shown_ = 0, untold_ = 0;
    std::vector<std::string>* kept_;
};

// Shows what a tool said, each line after the place in game.quen it concerns (unless the line
// names its own place, as the story compiler's do).
// With first_only, only the first line is placed: the rest belong to it (a list of choices).
void pass_on(const std::string& text, const std::string& place, const std::string& tool, Messages& msgs,
             bool first_only = false) {
    std::istringstream in(text);
    std::string line;
    for (bool first = true; std::getline(in, line);) {
        if (line.empty()) continue;
        if (line.rfind(tool + ": ", 0) == 0) line.erase(0, tool.size() + 2);
        if (place.empty() || names_its_place(line) || (first_only && !first)) msgs.say(line);
        else msgs.say(place, ": ", line);
        first = false;
    }
}

// A Standard MIDI File, or a RIFF MIDI file (.rmi) holding one: imported, not compiled.
bool is_midi_file(const fs::path& p) {
    std::string why;
    int fd = files::open_regular(p.string(), why);  // never waits on a FIFO
    if (fd < 0) return false;
    char head[12] = {};
    ssize_t n = read(fd, head, sizeof head);
    close(fd);
    const std::string h(head, size_t(std::max<ssize_t>(n, 0)));
    return h.rfind("MThd", 0) == 0 || (h.size() == 12 && h.rfind("RIFF", 0) == 0 && h.substr(8, 4) == "RMID");
}

// ---- What is up to date -------------------------------------------------------------------------

uint64_t fnv(uint64_t h, const void* data, size_t n) {
    auto* p = static_cast<const uint8_t*>(data);
    // One FNV-1a step per byte. The running value comes in as h, so several pieces can be chained
    // into one hash.
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
    return h;
}
// Includes the terminating zero, which separates neighbouring strings: "ab" then "c" hashes
// differently from "a" then "bc".
uint64_t fnv(uint64_t h, const std::string& s) { return fnv(h, s.data(), s.size() + 1); }

// A file's bytes into the hash, read as the tools read it: never a FIFO or a device, never more
// than any tool takes. A file that cannot be read hashes as why, and its tool says why.
uint64_t fnv_file(uint64_t h, const fs::path& f) {
    std::string why;
    int fd = files::open_regular(f.string(), why);
    if (fd < 0) return fnv(h, "\x01" + why);
    struct stat st{};
    if (::fstat(fd, &st) != 0 || uint64_t(st.st_size) > kMaxInputBytes) {
        ::close(fd);
        return fnv(h, "\x01too large");
    }
    std::vector<char> buf(65536);
    size_t total = 0;
    while (total <= kMaxInputBytes) {
        ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        h = fnv(h, buf.data(), size_t(n));
        total += size_t(n);
    }
    ::close(fd);
    return h;
}

// Identifies a file as it is now: its length and time of change (a tool that was rebuilt makes
// everything it makes stale).
std::string stamp(const fs::path& p) {
    // A missing file gives an empty string. Otherwise the parts are joined by dots without blanks,
    // so that State can read the stamp back as one word.
    struct stat st{};
    if (::stat(p.c_str(), &st) != 0) return "";
    return std::to_string(st.st_size) + "." + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec);
}

// What the last build made: for each output file, the key of its inputs and its own stamp.
// It lives in the project, so that the game folder holds only the game.
struct State {
    // Must be set before load() or save() is called.
    fs::path file;
    std::map<std::string, std::pair<std::string, std::string>> made;  // output -> key, stamp

    void load() {
        std::string text, why;
        if (!files::read_bounded(file.string(), 16 << 20, text, why)) return;  // everything is made again
        std::istringstream in(text);
        std::string out, key, st;
        while (in >> std::quoted(out) >> key >> st) made[out] = {key, st};
    }
    bool current(const fs::path& out, const std::string& key) const {
        auto it = made.find(out.string());
        return it != made.end() && it->second.first == key && it->second.second == stamp(out) &&
               !it->second.second.empty();
    }
    void record(const fs::path& out, const std::string& key) { made[out.string()] = {key, stamp(out)}; }
    void forget(const fs::path& out) { made.erase(out.string()); }
    void save() const {
        // Only the next build's speed depends on it: a folder that is a link elsewhere is not
        // written into, and a failed write is no error.
        fs::path folder = file.parent_path();
        std::error_code ec;
        if (fs::is_symlink(folder, ec)) return;
        fs::create_directories(folder, ec);
        std::ostringstream o;
        for (const auto& [out, v] : made) o << std::quoted(out) << " " << v.first << " " << v.second << "\n";
        std::string why;
        (void)files::replace_file(file.string(), o.str(), why);
    }
};

std::string key_of(std::initializer_list<std::string> parts, const std::vector<fs::path>& files) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (const auto& s : parts) h = fnv(h, s);
    for (const auto& f : files) {
        h = fnv(h, fs::absolute(f).lexically_normal().string());
        h = fnv_file(h, f);
    }
    char b[20];
    std::snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(h));
    return b;
}

// ---- What the stories use -----------------------------------------------------------------------

struct Use {
    // Where a story names a number, kept so that the checks at the end of build() can point to
    // that line of the source.
    std::string file;
    int line;
    int number;
};

// A number of -1 means that no @story_number was found.
struct StorySource {
    int number = -1;
    int number_line = 0;
    std::vector<Use> pictures, music, stories;
};

// Base 0 lets the prefix choose the notation, unlike parse_number(): "12", "0x0C" and "014" all
// give 12. The used count refuses trailing characters as in "12a", and the catch turns words and
// oversized numbers, for which stol throws, into false.
bool number_operand(const std::string& s, int& v) {
    try {
        size_t used = 0;
        long n = std::stol(s, &used, 0);
        if (used != s.size() || n < 0 || n > 255) return false;
        v = int(n);
        return true;
    } catch (...) {
        return false;
    }
}

// Finds @story_number and the numbers that @picture, @music and @story lines name.
StorySource scan_story(const std::string& text, const std::string& file) {
    StorySource s;
    std::istringstream in(text);
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
        // "@command N", with blanks around and perhaps a comment after.
        if (size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::istringstream words_of(line);
        std::vector<std::string> w;
        for (std::string x; words_of >> x;) w.push_back(x);
        int v = 0;
        if (w.size() != 2 || w[0].size() < 2 || w[0][0] != '@' || !number_operand(w[1], v)) continue;
        std::string what = w[0].substr(1);
        if (what != "story_number" && what != "picture" && what != "music" && what != "story") continue;
        if (what == "story_number") s.number = v, s.number_line = n;
        else if (what == "picture") s.pictures.push_back({file, n, v});
        else if (what == "music") s.music.push_back({file, n, v});
        else s.stories.push_back({file, n, v});
    }
    return s;
}

// ---- Where the build writes ---------------------------------------------------------------------

// Whether path lies in folder, as both are on the disk (links followed, ".." resolved).
bool lies_in(const fs::path& path, const fs::path& folder) {
    std::error_code ec;
    fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
    if (ec) return false;
    auto [end, at] = std::mismatch(folder.begin(), folder.end(), p.begin(), p.end());
    return end == folder.end();
}

// Every file the build reads must lie outside the game folder it writes, or a build could
// replace a source with what it makes of it. Says so of each that does not.
bool sources_outside(const Project& p, const fs::path& out, Messages& msgs) {
    std::error_code ec;
    fs::path folder = fs::weakly_canonical(fs::absolute(out, ec), ec);
    if (ec) return true;
    const std::string game = files::printable(normal(out), 200);
    if (lies_in(p.dir / kProjectFile, folder)) {
        msgs.say(files::printable(p.file, 200), ": error: the game folder ", game,
                 " holds the project itself: build into a folder of its own (\"output game\", or -o)");
        return false;
    }
    bool ok = true;
    auto check = [&](int line, const std::string& source) {
        if (!lies_in(p.dir / source, folder)) return;
        msgs.say(files::printable(p.file, 200), ":", line, ": error: ", files::printable(p.shown(source), 200),
                 " lies in the game folder ", game,
                 ", which the build writes: keep the sources out of it, or build into another folder");
        ok = false;
    };
    std::error_code e;
    for (const Picture& pic : p.pictures) {
        check(pic.line, pic.source);
        for (const auto& o : pic.options)
            if (fs::is_regular_file(p.dir / o, e)) check(pic.line, o);
    }
    for (const Music& m : p.music) check(m.line, m.source);
    for (const Story& s : p.stories) check(s.line, s.source);
    return ok;
}

}  // namespace

BuildResult build(const fs::path& dir, const BuildOptions& opt) {
    BuildResult res;
    std::vector<std::string> errors;
    Project p = read_project(dir, errors);
    for (const auto& e : errors) std::cerr << e << "\n";
    if (opt.messages) opt.messages->insert(opt.messages->end(), errors.begin(), errors.end());
    if (!errors.empty()) return res;
    const std::string shown_file = files::printable(p.file, 200);
    auto shown = [&](const std::string& path) { return files::printable(p.shown(path), 200); };

    fs::path out = opt.output.empty() ? dir / p.output : opt.output;
    res.output = out;
    Messages msgs(opt.messages);
    if (!sources_outside(p, out, msgs)) return res;
    std::error_code ec;
    fs::create_directories(out, ec);
    if (!fs::is_directory(out, ec)) {
        msgs.say(files::printable(out.string(), 200), ": error: cannot make the game folder here",
                 (ec ? " (" + ec.message() + ")" : ""));
        return res;
    }
    files::remove_dead_temporaries(out.string());
    // The tools are given the game folder's files by the path the messages show; what the last
    // build made is known by their place on the disk.
    const fs::path out_arg = normal(out);
    fs::path out_abs = fs::absolute(out, ec).lexically_normal();
    bool ok = true;
    State state;
    state.file = dir / ".quen-game" / "built";
    state.load();

    auto place = [&](int line) { return shown_file + ":" + std::to_string(line); };
    // A source that is not there, or not a file the tool could read; hint names the file that a
    // name with blanks, written without quotes, would have meant.
    auto source_unreadable = [&](int line, const std::string& src, const std::string& hint = "") {
        std::string why;
        int fd = files::open_regular((dir / src).string(), why);
        if (fd >= 0) {
            ::close(fd);
            return false;
        }
        if (why == "no such file")
            msgs.say(place(line), ": error: ", shown(src), ": no such file: put it there or correct the path",
                     (hint.empty() ? "" : quote_hint(hint)));
        else
            msgs.say(place(line), ": error: ", shown(src), ": cannot be read: ", why);
        return true;
    };
    // Runs a tool that makes one file; a failed run leaves no old file that looks current.
    auto make = [&](const std::string& tool, std::vector<std::string> args, const fs::path& target,
                    const std::string& key, const std::string& where, const std::string& after_failure = "") {
        if (state.current(target, key)) {
            ++res.up_to_date;
            return false;
        }
        args.insert(args.begin(), (opt.tools / tool).string());
        Ran r = run_tool(args);
        if (opt.verbose) pass_on(r.out, "", tool, msgs);
        pass_on(r.err, r.status == 0 ? "" : where, tool, msgs, !after_failure.empty());
        if (r.status != 0) {
            if (!after_failure.empty()) msgs.say(where, ": ", after_failure);
            ok = false;
            state.forget(target);
            return false;
        }
        ++res.made;
        state.record(target, key);
        return true;
    };

    // Pictures and music, one file each.
    std::set<int> pictures, music, stories;
    std::map<int, const Picture*> picture_of;
    for (const Picture& pic : p.pictures) picture_of[pic.number] = &pic;
    for (const Picture& pic : p.pictures) {
        pictures.insert(pic.number);  // made, or an error of its own
        std::vector<std::string> w{pic.source};
        w.insert(w.end(), pic.options.begin(), pic.options.end());
        if (source_unreadable(pic.line, pic.source, spaced_name(dir, w, 0))) {
            ok = false;
            continue;
        }
        std::string name = name_of("PIC%03d.MI3", pic.number);
        fs::path target = out_abs / name;
        // "--over N": an inset of picture N's scene, which quen-pic is given whole before it.
        std::vector<std::string> args, own = pic.options;
        std::string inset_error;
        for (size_t i = 0; i < own.size(); ++i) {
            if (own[i] != "--over") continue;
            int n = -1;
            const Picture* scene = nullptr;
            if (i + 1 < own.size() && parse_number(own[i + 1], 0, 255, n) && picture_of.count(n)) scene = picture_of[n];
            if (!scene)
                inset_error = "\"--over N\" names the picture whose scene this inset changes: game.quen makes no "
                              "picture " + (i + 1 < own.size() ? own[i + 1] : std::string("N"));
            else if (std::find(scene->options.begin(), scene->options.end(), "--over") != scene->options.end())
                inset_error = "picture " + std::to_string(n) + " is an inset itself: give the picture of the whole scene";
            else if (!args.empty())
                inset_error = "a second \"--over\": an inset changes one scene";
            else {
                args = scene->options;
                args.push_back(scene->source);
                args.push_back("--inset");
                args.push_back(pic.source);
            }
            own.erase(own.begin() + long(i), own.begin() + long(std::min(i + 2, own.size())));
            --i;
        }
        if (!inset_error.empty()) {
            msgs.say(place(pic.line), ": error: ", inset_error);
            ok = false;
            continue;
        }
        const bool inset = !args.empty();
        args.insert(args.end(), own.begin(), own.end());
        std::string joined;
        for (const auto& o : args) joined += o + " ";
        std::vector<fs::path> inputs{dir / pic.source};
        // An option that names a file (a layer, a palette, the scene) is an input too, given to the
        // tool by its path from here.
        for (auto& o : args)
            if (fs::is_regular_file(dir / o, ec)) {
                inputs.push_back(dir / o);
                o = p.shown(o);
            }
        if (!inset) args.push_back(p.shown(pic.source));
        args.push_back((out_arg / name).string());
        if (make("quen-pic", args, target, key_of({"picture", joined, stamp(opt.tools / "quen-pic")}, inputs),
                 place(pic.line) + ": picture " + std::to_string(pic.number)))
            res.pictures_made.push_back(pic.number);
    }
    for (const Music& m : p.music) {
        music.insert(m.number);
        if (source_unreadable(m.line, m.source)) {
            ok = false;
            continue;
        }
        std::string name = name_of("BGM%02d.PAI", m.number);
        fs::path target = out_abs / name;
        const bool midi = is_midi_file(dir / m.source);
        if (!midi && !m.options.empty()) {
            msgs.say(place(m.line), ": error: ", m.options[0], ": the options after the source are quen-music "
                     "import's, for a MIDI file; ", shown(m.source), " is a music source");
            ok = false;
            continue;
        }
        std::string joined;
        for (const auto& o : m.options) joined += o + " ";
        // A MIDI file is imported (losslessly unless an option says what to give up); a source in
        // the note language is compiled.
        std::vector<std::string> args;
        if (midi) {
            args = {"import", p.shown(m.source), "-o", (out_arg / name).string()};
            args.insert(args.end(), m.options.begin(), m.options.end());
        } else {
            args = {p.shown(m.source), (out_arg / name).string()};
        }
        if (make("quen-music", args, target, key_of({midi ? "import" : "music", joined, stamp(opt.tools / "quen-music")}, {dir / m.source}),
                 place(m.line) + ": music " + std::to_string(m.number),
                 midi ? "name what to give up after the source in game.quen, for example \"music " +
                            std::to_string(m.number) + " " + m.source + " --drop-track N\"" : ""))
            res.music_made.push_back(m.number);
    }

    // Stories: their numbers come from the sources; each changed one is compiled.
    std::vector<StorySource> scanned;
    std::map<int, std::string> story_of_number;
    std::vector<std::string> to_compile, compile_sources;
    std::vector<std::pair<fs::path, std::string>> compiled;  // outputs and their keys
    for (const Story& s : p.stories) {
        std::string text, why;
        if (source_unreadable(s.line, s.source)) {
            ok = false;
            scanned.push_back({});
            continue;
        }
        // Read as the compiler reads it: a source over its limit is refused here, before it is
        // held whole.
        if (!files::read_bounded((dir / s.source).string(), story::kMaxSourceBytes, text, why)) {
            msgs.say(place(s.line), ": error: ", shown(s.source), ": cannot be read: ", why);
            ok = false;
            scanned.push_back({});
            continue;
        }
        StorySource sc = scan_story(text, shown(s.source));
        scanned.push_back(sc);
        if (sc.number < 0) {
            // The compiler says so itself, with its place.
            to_compile.push_back(p.shown(s.source));
            compile_sources.push_back(s.source);
            continue;
        }
        if (auto [at, fresh] = story_of_number.emplace(sc.number, shown(s.source)); !fresh) {
            msgs.say(shown(s.source), ":", sc.number_line, ":1: error: story ", sc.number,
                     " is also declared by ", at->second, ": give each source its own @story_number");
            ok = false;
            continue;
        }
        stories.insert(sc.number);
        std::string key = key_of({"story", stamp(opt.tools / "quen-story")}, {dir / s.source});
        fs::path adv = out_abs / name_of("STORY%02d.ADV", sc.number);
        fs::path idx = out_abs / name_of("STORY%02d.IDX", sc.number);
        if (state.current(adv, key) && state.current(idx, key)) {
            res.up_to_date += 1;
            continue;
        }
        to_compile.push_back(p.shown(s.source));
        compile_sources.push_back(s.source);
        compiled.push_back({adv, key});
        compiled.push_back({idx, key});
    }
    if (!to_compile.empty()) {
        std::vector<std::string> args{(opt.tools / "quen-story").string(), "compile"};
        args.insert(args.end(), to_compile.begin(), to_compile.end());
        args.push_back("-o");
        args.push_back(out_arg.string());
        Ran r = run_tool(args);
        pass_on(r.err, "", "quen-story", msgs);
        if (r.status != 0) {
            ok = false;
            for (const auto& [f, key] : compiled) state.forget(f);
        } else {
            res.made += int(compiled.size() / 2);
            for (const auto& [f, key] : compiled) state.record(f, key);
            res.stories_compiled = compile_sources;
        }
    }
    // GAME.INF: the title, name and records, for the hosts (written only when it changes).
    {
        fs::path info = out / gameinfo::kFileName;
        std::string text = gameinfo::format(p.info), old, why;
        if (!files::read_bounded(info.string(), gameinfo::kMaxBytes, old, why) || old != text) {
            if (!files::replace_file(info.string(), text, why)) {
                msgs.say(files::printable(normal(info), 200), ": error: cannot be written: ", why);
                ok = false;
            }
        }
    }
    state.save();
    res.pictures = int(pictures.size());
    res.music = int(music.size());
    res.stories = int(stories.size());

    // What the player will ask for: the title screen, the five stories of the title menu, and
    // what each story shows, plays and changes to.
    if (!pictures.count(0)) {
        msgs.say(shown_file, ": error: no picture 0, the title picture: add \"picture 0 SOURCE\"");
        ok = false;
    }
    if (!music.count(1)) {
        msgs.say(shown_file, ": error: no music 1, the title music: add \"music 1 SOURCE\"");
        ok = false;
    }
    static const char* kEntries[] = {"", "scenario 1", "scenario 2", "scenario 3", "the notices", "the CG gallery"};
    for (int n = 1; n <= 5; ++n)
        if (!stories.count(n)) {
            msgs.say(shown_file, ": error: no story ", n, " (", kEntries[n],
                     " of the title menu): add \"story SOURCE\" for a source with @story_number ", n);
            ok = false;
        }
    for (const StorySource& sc : scanned) {
        for (const Use& u : sc.pictures)
            if (!pictures.count(u.number)) {
                msgs.say(u.file, ":", u.line, ":1: error: @picture ", u.number, ", but ", shown_file,
                         " makes no picture ", u.number, ": add \"picture ", u.number, " SOURCE\" there");
                ok = false;
            }
        for (const Use& u : sc.music)
            if (u.number != 0 && !music.count(u.number)) {
                msgs.say(u.file, ":", u.line, ":1: error: @music ", u.number, ", but ", shown_file,
                         " makes no music ", u.number, ": add \"music ", u.number, " SOURCE\" there");
                ok = false;
            }
        for (const Use& u : sc.stories)
            if (!story_of_number.count(u.number)) {
                msgs.say(u.file, ":", u.line, ":1: error: @story ", u.number,
                         ", but no story source declares @story_number ", u.number);
                ok = false;
            }
    }
    res.ok = ok;
    return res;
}

}  // namespace quengame
