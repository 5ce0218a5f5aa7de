#include "project.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace quengame {

namespace {

bool read_text(const fs::path& p, std::string& out) {
    std::ifstream f(p, std::ios::binary);
    if (!f) return false;
    std::ostringstream s;
    s << f.rdbuf();
    out = s.str();
    return !f.bad();
}

std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> w;
    std::istringstream in(line);
    std::string s;
    while (in >> s) w.push_back(s);
    return w;
}

bool parse_number(const std::string& s, int lo, int hi, int& v) {
    if (s.empty() || s.size() > 3 || s.find_first_not_of("0123456789") != std::string::npos) return false;
    v = std::stoi(s);
    return v >= lo && v <= hi;
}

std::string name_of(const char* format, int n) {
    char b[32];
    std::snprintf(b, sizeof b, format, n);
    return b;
}

}  // namespace

Project read_project(const fs::path& dir, std::vector<std::string>& errors) {
    Project p;
    p.dir = dir;
    p.file = (dir / kProjectFile).lexically_normal().string();
    std::string text;
    if (!read_text(dir / kProjectFile, text)) {
        errors.push_back(p.file + ": error: cannot be read: is " + dir.string() +
                         " a game project? \"quen-game new " + dir.string() + "\" makes one");
        return p;
    }
    std::istringstream in(text);
    std::string raw;
    std::map<int, int> picture_lines, music_lines;
    std::map<std::string, int> story_lines;
    bool output_seen = false;
    for (int line = 1; std::getline(in, raw); ++line) {
        if (size_t hash = raw.find('#'); hash != std::string::npos) raw.erase(hash);
        std::vector<std::string> w = words(raw);
        if (w.empty()) continue;
        auto error = [&](const std::string& what) {
            errors.push_back(p.file + ":" + std::to_string(line) + ": error: " + what);
        };
        const std::string& key = w[0];
        if (key == "output") {
            if (w.size() != 2) error("\"output FOLDER\" names the one folder the game is built into");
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
                error("write \"story SOURCE\": the source's @story_number says which story it is");
                continue;
            }
            if (auto [at, fresh] = story_lines.emplace(w[1], line); !fresh) {
                error(w[1] + " is already listed on line " + std::to_string(at->second));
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
            error("unknown setting \"" + key + "\": the settings are output, title, name, record, picture, music "
                  "and story");
        }
    }
    return p;
}

namespace {

// ---- Running a tool ---------------------------------------------------------------------------

struct Ran {
    int status = -1;
    std::string out, err;
};

Ran run_tool(const std::vector<std::string>& args, const fs::path& cwd) {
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
        if (chdir(cwd.c_str()) != 0) _exit(126);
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
        if (poll(fds, 2, -1) < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            } else {
                (i == 0 ? r.out : r.err).append(buf, size_t(n));
            }
        }
    }
    int st = 0;
    if (pid > 0 && waitpid(pid, &st, 0) == pid) r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// Whether a message starts with its own "file:line:".
bool names_its_place(const std::string& line) {
    size_t colon = line.find(':');
    if (colon == 0 || colon == std::string::npos || line.find(' ') < colon) return false;
    size_t digits = colon + 1;
    while (digits < line.size() && std::isdigit(static_cast<unsigned char>(line[digits]))) ++digits;
    return digits > colon + 1 && digits < line.size() && line[digits] == ':';
}

// Shows what a tool said, each line after the place in game.quen it concerns (unless the line
// names its own place, as the story compiler's do).
// With first_only, only the first line is placed: the rest belong to it (a list of choices).
void pass_on(const std::string& text, const std::string& place, const std::string& tool, bool first_only = false) {
    std::istringstream in(text);
    std::string line;
    for (bool first = true; std::getline(in, line);) {
        if (line.empty()) continue;
        if (line.rfind(tool + ": ", 0) == 0) line.erase(0, tool.size() + 2);
        if (place.empty() || names_its_place(line) || (first_only && !first)) std::cerr << line << "\n";
        else std::cerr << place << ": " << line << "\n";
        first = false;
    }
}

// A Standard MIDI File, or a RIFF MIDI file (.rmi) holding one: imported, not compiled.
bool is_midi_file(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    char head[12] = {};
    f.read(head, sizeof head);
    const std::string h(head, size_t(f.gcount()));
    return h.rfind("MThd", 0) == 0 || (h.size() == 12 && h.rfind("RIFF", 0) == 0 && h.substr(8, 4) == "RMID");
}

// ---- What is up to date -------------------------------------------------------------------------

uint64_t fnv(uint64_t h, const void* data, size_t n) {
    auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
    return h;
}
uint64_t fnv(uint64_t h, const std::string& s) { return fnv(h, s.data(), s.size() + 1); }

// Identifies a file as it is now: its length and time of change (a tool that was rebuilt makes
// everything it makes stale).
std::string stamp(const fs::path& p) {
    struct stat st{};
    if (::stat(p.c_str(), &st) != 0) return "";
    return std::to_string(st.st_size) + "." + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec);
}

// What the last build made: for each output file, the key of its inputs and its own stamp.
// It lives in the project, so that the game folder holds only the game.
struct State {
    fs::path file;
    std::map<std::string, std::pair<std::string, std::string>> made;  // output -> key, stamp

    void load() {
        std::ifstream in(file);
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
        std::error_code ec;
        fs::create_directories(file.parent_path(), ec);
        fs::path tmp = file;
        tmp += ".new";
        {
            std::ofstream o(tmp, std::ios::trunc);
            for (const auto& [out, v] : made) o << std::quoted(out) << " " << v.first << " " << v.second << "\n";
            if (!o) return;  // only the next build's speed depends on it
        }
        fs::rename(tmp, file, ec);
    }
};

std::string key_of(std::initializer_list<std::string> parts, const std::vector<fs::path>& files) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (const auto& s : parts) h = fnv(h, s);
    for (const auto& f : files) {
        std::string bytes;
        if (!read_text(f, bytes)) bytes = "\x01missing";
        h = fnv(h, fs::absolute(f).lexically_normal().string());
        h = fnv(h, bytes);
    }
    char b[20];
    std::snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(h));
    return b;
}

// ---- What the stories use -----------------------------------------------------------------------

struct Use {
    std::string file;
    int line;
    int number;
};

struct StorySource {
    int number = -1;
    int number_line = 0;
    std::vector<Use> pictures, music, stories;
};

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
        std::vector<std::string> w = words(line);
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

}  // namespace

BuildResult build(const fs::path& dir, const BuildOptions& opt) {
    BuildResult res;
    std::vector<std::string> errors;
    Project p = read_project(dir, errors);
    for (const auto& e : errors) std::cerr << e << "\n";
    if (!errors.empty()) return res;

    fs::path out = opt.output.empty() ? dir / p.output : opt.output;
    res.output = out;
    std::error_code ec;
    fs::create_directories(out, ec);
    if (!fs::is_directory(out, ec)) {
        std::cerr << out.string() << ": error: cannot make the game folder here\n";
        return res;
    }
    fs::path out_abs = fs::absolute(out, ec).lexically_normal();
    bool ok = true;
    State state;
    state.file = dir / ".quen-game" / "built";
    state.load();

    auto place = [&](int line) { return p.file + ":" + std::to_string(line); };
    auto source_missing = [&](int line, const std::string& src) {
        std::error_code e;
        if (fs::is_regular_file(dir / src, e)) return false;
        std::cerr << place(line) << ": error: " << src << ": no such file in "
                  << fs::absolute(dir, e).lexically_normal().string()
                  << ": put it there or correct the path\n";
        return true;
    };
    // Runs a tool that makes one file; a failed run leaves no old file that looks current.
    auto make = [&](const std::string& tool, std::vector<std::string> args, const fs::path& target,
                    const std::string& key, const std::string& where, const std::string& after_failure = "") {
        if (state.current(target, key)) {
            ++res.up_to_date;
            return;
        }
        args.insert(args.begin(), (opt.tools / tool).string());
        Ran r = run_tool(args, dir);
        if (opt.verbose) pass_on(r.out, "", tool);
        pass_on(r.err, r.status == 0 ? "" : where, tool, !after_failure.empty());
        if (r.status != 0) {
            if (!after_failure.empty()) std::cerr << where << ": " << after_failure << "\n";
            ok = false;
            state.forget(target);
            return;
        }
        ++res.made;
        state.record(target, key);
    };

    // Pictures and music, one file each.
    std::set<int> pictures, music, stories;
    std::map<int, const Picture*> picture_of;
    for (const Picture& pic : p.pictures) picture_of[pic.number] = &pic;
    for (const Picture& pic : p.pictures) {
        pictures.insert(pic.number);  // made, or an error of its own
        if (source_missing(pic.line, pic.source)) {
            ok = false;
            continue;
        }
        fs::path target = out_abs / name_of("PIC%03d.MI3", pic.number);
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
            std::cerr << place(pic.line) << ": error: " << inset_error << "\n";
            ok = false;
            continue;
        }
        const bool inset = !args.empty();
        args.insert(args.end(), own.begin(), own.end());
        std::string joined;
        for (const auto& o : args) joined += o + " ";
        std::vector<fs::path> inputs{dir / pic.source};
        // An option that names a file (a layer, a palette, the scene) is an input too.
        for (const auto& o : args)
            if (fs::is_regular_file(dir / o, ec)) inputs.push_back(dir / o);
        if (!inset) args.push_back(pic.source);
        args.push_back(target.string());
        make("quen-pic", args, target, key_of({"picture", joined, stamp(opt.tools / "quen-pic")}, inputs),
             place(pic.line) + ": picture " + std::to_string(pic.number));
    }
    for (const Music& m : p.music) {
        music.insert(m.number);
        if (source_missing(m.line, m.source)) {
            ok = false;
            continue;
        }
        fs::path target = out_abs / name_of("BGM%02d.PAI", m.number);
        const bool midi = is_midi_file(dir / m.source);
        if (!midi && !m.options.empty()) {
            std::cerr << place(m.line) << ": error: " << m.options[0] << ": the options after the source are "
                      << "quen-music import's, for a MIDI file; " << m.source << " is a music source\n";
            ok = false;
            continue;
        }
        std::string joined;
        for (const auto& o : m.options) joined += o + " ";
        // A MIDI file is imported (losslessly unless an option says what to give up); a source in
        // the note language is compiled.
        std::vector<std::string> args;
        if (midi) {
            args = {"import", m.source, "-o", target.string()};
            args.insert(args.end(), m.options.begin(), m.options.end());
        } else {
            args = {m.source, target.string()};
        }
        make("quen-music", args, target, key_of({midi ? "import" : "music", joined, stamp(opt.tools / "quen-music")}, {dir / m.source}),
             place(m.line) + ": music " + std::to_string(m.number),
             midi ? "name what to give up after the source in game.quen, for example \"music " +
                        std::to_string(m.number) + " " + m.source + " --drop-track N\"" : "");
    }

    // Stories: their numbers come from the sources; each changed one is compiled.
    std::vector<StorySource> scanned;
    std::map<int, std::string> story_of_number;
    std::vector<std::string> to_compile;
    std::vector<std::pair<fs::path, std::string>> compiled;  // outputs and their keys
    for (const Story& s : p.stories) {
        std::string text;
        if (source_missing(s.line, s.source) || !read_text(dir / s.source, text)) {
            ok = false;
            scanned.push_back({});
            continue;
        }
        StorySource sc = scan_story(text, s.source);
        scanned.push_back(sc);
        if (sc.number < 0) {
            // The compiler says so itself, with its place.
            to_compile.push_back(s.source);
            continue;
        }
        if (auto [at, fresh] = story_of_number.emplace(sc.number, s.source); !fresh) {
            std::cerr << s.source << ":" << sc.number_line << ":1: error: story " << sc.number
                      << " is also declared by " << at->second << ": give each source its own @story_number\n";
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
        to_compile.push_back(s.source);
        compiled.push_back({adv, key});
        compiled.push_back({idx, key});
    }
    if (!to_compile.empty()) {
        std::vector<std::string> args{(opt.tools / "quen-story").string(), "compile"};
        args.insert(args.end(), to_compile.begin(), to_compile.end());
        args.push_back("-o");
        args.push_back(out_abs.string());
        Ran r = run_tool(args, dir);
        pass_on(r.err, "", "quen-story");
        if (r.status != 0) {
            ok = false;
            for (const auto& [f, key] : compiled) state.forget(f);
        } else {
            res.made += int(compiled.size() / 2);
            for (const auto& [f, key] : compiled) state.record(f, key);
        }
    }
    // GAME.INF: the title, name and records, for the hosts (written only when it changes).
    {
        fs::path info = out / gameinfo::kFileName;
        std::string text = gameinfo::format(p.info), old;
        if (!read_text(info, old) || old != text) {
            fs::path temp = out / (std::string(gameinfo::kFileName) + ".new");
            std::error_code e;
            fs::remove(temp, e);
            std::ofstream f(temp, std::ios::binary | std::ios::trunc);
            f << text;
            f.close();
            if (!f || (fs::rename(temp, info, e), e)) {
                std::cerr << info.string() << ": error: cannot be written\n";
                fs::remove(temp, e);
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
        std::cerr << p.file << ": error: no picture 0, the title picture: add \"picture 0 SOURCE\"\n";
        ok = false;
    }
    if (!music.count(1)) {
        std::cerr << p.file << ": error: no music 1, the title music: add \"music 1 SOURCE\"\n";
        ok = false;
    }
    static const char* kEntries[] = {"", "scenario 1", "scenario 2", "scenario 3", "the notices", "the CG gallery"};
    for (int n = 1; n <= 5; ++n)
        if (!stories.count(n)) {
            std::cerr << p.file << ": error: no story " << n << " (" << kEntries[n]
                      << " of the title menu): add \"story SOURCE\" for a source with @story_number " << n << "\n";
            ok = false;
        }
    for (const StorySource& sc : scanned) {
        for (const Use& u : sc.pictures)
            if (!pictures.count(u.number)) {
                std::cerr << u.file << ":" << u.line << ":1: error: @picture " << u.number << ", but "
                          << p.file << " makes no picture " << u.number << ": add \"picture " << u.number
                          << " SOURCE\" there\n";
                ok = false;
            }
        for (const Use& u : sc.music)
            if (u.number != 0 && !music.count(u.number)) {
                std::cerr << u.file << ":" << u.line << ":1: error: @music " << u.number << ", but " << p.file
                          << " makes no music " << u.number << ": add \"music " << u.number << " SOURCE\" there\n";
                ok = false;
            }
        for (const Use& u : sc.stories)
            if (!story_of_number.count(u.number)) {
                std::cerr << u.file << ":" << u.line << ":1: error: @story " << u.number
                          << ", but no story source declares @story_number " << u.number << "\n";
                ok = false;
            }
    }
    res.ok = ok;
    return res;
}

}  // namespace quengame
