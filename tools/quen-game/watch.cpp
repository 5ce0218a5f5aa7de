/*
 * Keeps a running game in step with its sources: inotify events on the source folders lead to a
 * build, and its outcome goes to the player as a short text message. Rebuilds joins the parts:
 * Watcher tells whether an input changed, the project is built, and StoryVersions compares the
 * stories with those of the last good build to say where their items went. first_build must
 * succeed before rebuild is used, since it sets the game folder and the first story versions.
 * play_watched runs the player as a child process and carries messages and build requests over a
 * socket pair.
 */
#include "watch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <set>

#include "files/bounded_read.h"
#include "story_map.h"

namespace fs = std::filesystem;

namespace quengame {

namespace {

// Gives upper-case names, as game_bytes compares them: ("ADV", 3) gives STORY03.ADV.
std::string story_file(const char* ext, int n) {
    char b[32];
    std::snprintf(b, sizeof b, "STORY%02d.%s", n, ext);
    return b;
}

// The game folder's file of a name, whatever its case (as the player finds it).
std::optional<std::vector<uint8_t>> game_bytes(const fs::path& game, const std::string& name) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(game, ec)) {
        std::string n = e.path().filename().string();
        // The cast is needed because toupper is undefined for a negative char, which bytes beyond
        // ASCII can be.
        for (char& c : n) c = char(std::toupper(static_cast<unsigned char>(c)));
        if (n != name) continue;
        std::vector<uint8_t> b;
        std::string why;
        if (files::read_bounded(e.path().string(), story::kMaxScriptFileBytes, b, why)) return b;
    }
    return std::nullopt;
}

}  // namespace

// Compiles the sources in memory and compares each script with the game folder's. Sources that
// cannot be read or do not compile are left out of the result, so callers must not expect an entry
// for each name.
std::map<std::string, StoryVersions::Version> StoryVersions::compile(const Project& p, const fs::path& game,
                                                                     const std::vector<std::string>& sources) const {
    std::vector<story::Source> in;
    std::vector<std::string> names;
    for (const std::string& s : sources) {
        std::string text, why;
        // A skipped source enters neither in nor names, so one index i fits both lists and the
        // results.
        if (!files::read_bounded((p.dir / s).string(), story::kMaxSourceBytes, text, why)) continue;
        in.push_back({p.shown(s), std::move(text)});
        names.push_back(s);
    }
    // Together, as the build compiled them: a story's layout may follow another's.
    std::vector<story::CompileResult> results = story::compile_together(in, false);
    std::map<std::string, Version> out;
    for (size_t i = 0; i < results.size(); ++i) {
        if (!results[i].ok()) continue;
        // The number is read before the story is moved from: a braced list is evaluated from left
        // to right.
        Version v{in[i].text, results[i].story.number, std::move(results[i].story), false};
        auto adv = game_bytes(game, story_file("ADV", v.number));
        v.exact = adv && *adv == v.compiled.adv;
        out[names[i]] = std::move(v);
    }
    return out;
}

void StoryVersions::took(const Project& p, const fs::path& game, const std::vector<std::string>& compiled) {
    for (auto& [name, v] : compile(p, game, compiled)) versions_[name] = std::move(v);
    // A story compiled with others may have been laid out for them: alone, if that is how it is.
    for (auto& [name, v] : versions_) {
        // The list passed in may differ from the group the build compiled together, so a story
        // that does not match is tried once by itself. The second version is taken only when it
        // matches the game folder; otherwise the first stays, with exact false.
        if (v.exact) continue;
        auto alone = compile(p, game, {name});
        if (auto it = alone.find(name); it != alone.end() && it->second.exact) v = std::move(it->second);
    }
}

// Reports the difference and at once makes the new versions the base of the next comparison. A
// source seen for the first time is stored without a line. A recompiled story 3 gives "story 3 3",
// renumbered to 6 it gives "story 3 6", and once unlisted "story 3 -1".
std::vector<std::string> StoryVersions::change(const Project& p, const fs::path& game,
                                               const std::vector<std::string>& compiled) {
    std::vector<std::string> lines;
    std::map<std::string, Version> now = compile(p, game, compiled);
    for (auto& [name, v] : now) {
        auto old = versions_.find(name);
        if (old == versions_.end()) {
            versions_[name] = std::move(v);
            continue;
        }
        lines.push_back("story " + std::to_string(old->second.number) + " " + std::to_string(v.number));
        // The items followed from the old script to the new one, when both are the game's.
        if (old->second.exact && v.exact && old->second.number == v.number)
            for (const story::ItemRun& r : story::map_items(old->second.text, old->second.compiled, v.text, v.compiled))
                lines.push_back("run " + std::to_string(r.from) + " " + std::to_string(r.to) + " " +
                                (r.onto ? std::to_string(*r.onto) : std::string("-")));
        // Only now, as map_items above still needs the old text and script.
        old->second = std::move(v);
    }
    // A source game.quen no longer lists: its story has no source now.
    std::set<std::string> listed;
    for (const Story& s : p.stories) listed.insert(s.source);
    for (auto it = versions_.begin(); it != versions_.end();) {
        if (listed.count(it->first)) {
            ++it;
            continue;
        }
        lines.push_back("story " + std::to_string(it->second.number) + " -1");
        it = versions_.erase(it);
    }
    return lines;
}

std::vector<fs::path> build_inputs(const Project& p) {
    std::vector<fs::path> in{p.dir / kProjectFile};
    std::error_code ec;
    auto add = [&](const std::string& s) { in.push_back(p.dir / s); };
    for (const Picture& pic : p.pictures) {
        add(pic.source);
        // An option counts as an input when it names a regular file in the project at this moment,
        // so no table of options that take files is needed.
        for (const std::string& o : pic.options)
            if (fs::is_regular_file(p.dir / o, ec)) add(o);
    }
    for (const Music& m : p.music) add(m.source);
    for (const Story& s : p.stories) add(s.source);
    // Watcher looks up folder plus event name as a path, so the inputs must be absolute and free
    // of "." and ".." parts to be found.
    for (fs::path& f : in) f = fs::absolute(f, ec).lexically_normal();
    return in;
}

namespace {

// The folders of the inputs watched for changes to the inputs' names (an editor may write a new
// file and rename it over the old one).
class Watcher {
public:
    // Non-blocking, so that changed() can read until nothing is left; closed on exec, so that the
    // player does not inherit it.
    Watcher() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    ~Watcher() {
        if (fd_ >= 0) close(fd_);
    }
    int fd() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    // Replaces the whole watch list. Events still queued under an old watch number are no longer
    // found in folders_ and are dropped by changed(), so a caller must read the sources after this
    // call, not before. A folder that cannot be watched is left out.
    void watch(const std::vector<fs::path>& inputs) {
        for (auto& [wd, dir] : folders_) inotify_rm_watch(fd_, wd);
        folders_.clear();
        names_.clear();
        std::set<fs::path> dirs;
        for (const fs::path& f : inputs) {
            names_.insert(f);
            dirs.insert(f.parent_path());
        }
        for (const fs::path& d : dirs) {
            int wd = inotify_add_watch(fd_, d.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_MOVED_FROM);
            if (wd >= 0) folders_[wd] = d;
        }
    }
    // Reads the events there are: whether one of them concerns an input.
    bool changed() {
        bool any = false;
        alignas(inotify_event) char buf[16384];
        for (;;) {
            ssize_t n = read(fd_, buf, sizeof buf);
            if (n <= 0) break;
            for (char* p = buf; p < buf + n;) {
                auto* e = reinterpret_cast<inotify_event*>(p);
                // Step over the record, header and padded name, before the tests below, as each of
                // them may continue.
                p += sizeof(inotify_event) + e->len;
                auto dir = folders_.find(e->wd);
                if (dir == folders_.end() || e->len == 0) continue;
                // An empty file just made is not yet written: its close comes after.
                if ((e->mask & IN_CREATE) && !(e->mask & IN_ISDIR)) continue;
                // Reading goes on after a match, because events left in the queue would wake the
                // next poll again.
                if (names_.count(dir->second / e->name)) any = true;
            }
        }
        return any;
    }

private:
    int fd_;
    std::map<int, fs::path> folders_;
    std::set<fs::path> names_;
};

// Returns the child's process number, or -1 when fork fails; a child that cannot start the player
// exits with 127. The path quen is resolved after the change to the game folder, so a relative one
// counts from there. keep_fd must not be close-on-exec, as the player gets only its number, in
// QUEN_WATCH.
int run_quen(const fs::path& quen, const fs::path& game, const std::vector<const char*>& args, int keep_fd) {
    // Output still buffered would otherwise be copied into the child and could appear twice.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(game.c_str()) != 0) _exit(127);
        if (keep_fd >= 0) setenv("QUEN_WATCH", std::to_string(keep_fd).c_str(), 1);
        else unsetenv("QUEN_WATCH");
        std::vector<char*> argv{const_cast<char*>(quen.c_str())};
        for (const char* a : args) argv.push_back(const_cast<char*>(a));
        argv.push_back(nullptr);
        execv(quen.c_str(), argv.data());
        std::fprintf(stderr, "quen-game: cannot run %s: %s\n", quen.c_str(), std::strerror(errno));
        _exit(127);
    }
    return pid;
}

}  // namespace

bool send_all(int fd, const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
        // MSG_NOSIGNAL turns a closed other end into an error return; without it SIGPIPE would end
        // this process. A send may take only part of the text, so the loop goes on from done.
        ssize_t n = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

bool has_flag_file(const fs::path& dir) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        std::string n = e.path().filename().string();
        for (char& c : n) c = char(std::toupper(static_cast<unsigned char>(c)));
        if (n == "FLAG.DAT") return true;
    }
    return false;
}

std::string framed(const std::string& kind, const std::vector<std::string>& lines) {
    std::string s = kind + "\n";
    // The leading blank keeps a build message that reads "end" from closing the frame early.
    for (const std::string& l : lines) s += " " + l + "\n";
    return s + "end\n";
}

struct Rebuilds::Impl {
    Watcher watcher;
    StoryVersions versions;
    // Makes the next good build send "reload" even with no lines, so the player learns that the
    // failure is over.
    bool last_failed = false;
};

Rebuilds::Rebuilds(fs::path dir, BuildOptions opt) : dir_(std::move(dir)), opt_(std::move(opt)), impl_(std::make_unique<Impl>()) {}
// Defined here because unique_ptr needs the complete Impl to delete it.
Rebuilds::~Rebuilds() = default;

int Rebuilds::fd() const { return impl_->watcher.fd(); }

// Run before each build: the list follows an edited game.quen, and a save made during the build
// stays queued for the next round.
Project Rebuilds::watch_inputs() {
    std::vector<std::string> errors;
    Project p = read_project(dir_, errors);
    impl_->watcher.watch(build_inputs(p));
    return p;
}

std::optional<fs::path> Rebuilds::first_build() {
    if (!impl_->watcher.ok()) {
        std::cerr << "quen-game: cannot watch the sources: " << std::strerror(errno) << "\n";
        return std::nullopt;
    }
    watch_inputs();
    BuildResult first = build(dir_, opt_);
    while (!first.ok) {
        std::cerr << "quen-game: the game does not build yet: mend the errors above; it is built again when a "
                     "source is saved (Ctrl+C ends)\n";
        pollfd w{impl_->watcher.fd(), POLLIN, 0};
        while (poll(&w, 1, -1) < 0 && errno == EINTR) {
        }
        while (impl_->watcher.changed()) poll(&w, 1, 50);  // the rest of an editor's writes
        watch_inputs();
        first = build(dir_, opt_);
    }
    said(first);
    game_ = first.output;
    std::vector<std::string> errors;
    Project p = read_project(dir_, errors);
    // All stories, not just those this build compiled: one that was up to date also needs a
    // version to compare with later.
    std::vector<std::string> all;
    for (const Story& s : p.stories) all.push_back(s.source);
    impl_->versions.took(p, game_, all);
    return game_;
}

// The first read alone decides the result; the later ones only empty the queue until 30 ms pass
// without an event. Events at 0, 10 and 25 ms thus give one build at about 55 ms.
bool Rebuilds::changed() {
    bool changed = impl_->watcher.changed();
    // An editor's save is several writes: build once they are done.
    pollfd w{impl_->watcher.fd(), POLLIN, 0};
    while (changed && poll(&w, 1, 30) > 0) impl_->watcher.changed();
    return changed;
}

std::optional<std::string> Rebuilds::rebuild(bool by_hand) {
    std::vector<std::string> messages;
    // A copy, so that opt_ never holds a pointer to this call's messages.
    BuildOptions o = opt_;
    o.messages = &messages;
    Project p = watch_inputs();
    BuildResult r = build(dir_, o);
    if (!r.ok) {
        std::cerr << "quen-game: the game goes on as it was until the sources build again\n";
        if (messages.empty()) messages.push_back("the build failed");
        // The story versions stay untouched here, so the next good build is compared with what the
        // player still shows.
        impl_->last_failed = true;
        return framed("failed", messages);
    }
    said(r);
    std::vector<std::string> lines = impl_->versions.change(p, game_, r.stories_compiled);
    for (int n : r.pictures_made) lines.push_back("picture " + std::to_string(n));
    for (int n : r.music_made) lines.push_back("music " + std::to_string(n));
    // This also makes lines non-empty, so a request by hand gets an answer even when nothing was
    // made.
    if (by_hand) lines.push_back("by-hand");
    if (lines.empty() && !impl_->last_failed) return std::nullopt;
    impl_->last_failed = false;
    return framed("reload", lines);
}

void Rebuilds::said(const BuildResult& r) {
    std::cout << "quen-game: " << files::printable(r.output.string(), 200) << ": " << r.made << " made, "
              << r.up_to_date << " up to date\n"
              << std::flush;
}

int play_watched(const fs::path& dir, const BuildOptions& opt, const fs::path& quen) {
    Rebuilds builds(dir, opt);
    std::optional<fs::path> built = builds.first_build();
    if (!built) return 1;
    const fs::path game = *built;
    if (!has_flag_file(game)) {
        pid_t pid = run_quen(quen, game, {"/i"}, -1);
        int st = 0;
        if (pid < 0 || waitpid(pid, &st, 0) != pid || !WIFEXITED(st) || WEXITSTATUS(st) != 0) {
            std::cerr << "quen-game: \"quen /i\" could not make FLAG.DAT in " << game.string() << "\n";
            return 1;
        }
    }
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
        std::cerr << "quen-game: " << std::strerror(errno) << "\n";
        return 1;
    }
    // Our end must not leak into the player; sv[1] stays inheritable, as run_quen hands it over.
    fcntl(sv[0], F_SETFD, FD_CLOEXEC);
    pid_t child = run_quen(quen, game, {}, sv[1]);
    // With our copy closed, the player's end is the one left, and read returns 0 once the player
    // is gone.
    close(sv[1]);
    if (child < 0) return 1;
    std::cerr << "quen-game: watching the sources: a change is built and shown in the window at once "
                 "(Alt+R there builds and shows the page again)\n";
    std::string requests;
    for (;;) {
        pollfd fds[2] = {{builds.fd(), POLLIN, 0}, {sv[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        bool by_hand = false, changed = false;
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            char buf[256];
            ssize_t n = read(sv[0], buf, sizeof buf);
            if (n <= 0) break;  // the player has ended
            requests.append(buf, size_t(n));
            // Takes whole lines only; a request cut in two, "bui" and then "ld\n", waits in
            // requests for its rest. Several requests read together lead to one build.
            for (size_t nl; (nl = requests.find('\n')) != std::string::npos; requests.erase(0, nl + 1))
                if (requests.compare(0, nl, "build") == 0) by_hand = true;
        }
        if (fds[0].revents & POLLIN) changed = builds.changed();
        if (!changed && !by_hand) continue;
        if (std::optional<std::string> message = builds.rebuild(by_hand)) send_all(sv[0], *message);
    }
    close(sv[0]);
    int st = 0;
    while (waitpid(child, &st, 0) < 0 && errno == EINTR) {
    }
    // A player ended by a signal has no exit status and counts as 1.
    return WIFEXITED(st) ? WEXITSTATUS(st) : 1;
}

}  // namespace quengame
