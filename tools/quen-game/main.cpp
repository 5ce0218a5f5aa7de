// quen-game: from an empty folder to a game you can give away. "new" makes a starter project,
// "build" turns a project's sources into a playable game folder, "play" builds and plays it.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "files/bounded_read.h"
#include "project.h"
#include "serve.h"
#include "watch.h"

namespace fs = std::filesystem;

namespace {

// Turns the command line into a call of the project builder, the player or the web server. main
// wraps run in a catch, run picks the command by argv[1], and parse reads what follows into one
// Args that the commands share; each command then refuses options of the others that it checks
// for. play goes through run_build as build does, then moves into the game folder and replaces
// this process with quen. The exit status is 2 for a wrong command line and 1 for work that
// failed.
const char* kUsage =
    "usage: quen-game new DIR                  make a starter project in DIR that plays at once\n"
    "       quen-game build [DIR] [-o OUT] [-v]  build the project in DIR (default: here) into its game\n"
    "                                          folder (game.quen's \"output\", or OUT)\n"
    "       quen-game play [DIR] [-o OUT]      build, then play (makes FLAG.DAT first if there is none)\n"
    "       quen-game play --watch [DIR]       ...and build each source saved while it plays: the window\n"
    "                                          shows the change at the page you are reading\n"
    "       quen-game serve [DIR] [--port N] [--site SITE]\n"
    "                                          the same in a web browser: the game at http://127.0.0.1:N/\n"
    "                                          (default 8000) with the web player of SITE (default: the\n"
    "                                          demo site that ./build.sh web makes)\n"
    "  -v   also show what the tools print for each file\n"
    "A project is a folder with a game.quen file: which picture, music and story source becomes\n"
    "which file of the game folder (see the README of a project made by \"quen-game new\").\n";

int usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

// The folder of this program: quen and the other tools are installed beside it.
fs::path own_folder() {
    std::error_code ec;
    // The link names the running executable itself, so neither PATH nor the current folder
    // matters. With the error_code overload a failed read gives "." instead of an exception.
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path(".") : self.parent_path();
}

struct Args {
    fs::path dir = ".";
    // Left empty, it lets the build use the project's own "output" setting.
    fs::path out;
    bool verbose = false;
    bool watch = false;
    int port = 8000;
    fs::path site;
    // A flag of its own is needed because "--port 8000" equals the default and could not be told
    // from no option at all.
    bool served = false;  // --port or --site: serve's own options
    bool ok = true;
};

// Starts at argv[2], after the command. A mistake clears ok and the loop goes on, so several bad
// options are all named in one go; callers must test ok before using the rest.
Args parse(int argc, char** argv, bool needs_dir) {
    Args a;
    bool dir_seen = false;
    for (int i = 2; i < argc; ++i) {
        std::string s = argv[i];
        // An -o with nothing after it fails the bounds test and falls through to the unknown
        // option message.
        if (s == "-o" && i + 1 < argc) a.out = argv[++i];
        else if (s == "-v") a.verbose = true;
        else if (s == "--watch") a.watch = true;
        else if (s == "--port" && i + 1 < argc) {
            a.served = true;
            const std::string v = argv[++i];
            // The length and digit tests run before std::stoi, so it cannot throw: "80a" and ""
            // become -1 at once, while "70000" is converted and then refused by the range test
            // below.
            a.port = v.size() <= 5 && !v.empty() && v.find_first_not_of("0123456789") == std::string::npos ? std::stoi(v) : -1;
            if (a.port < 0 || a.port > 65535) {
                std::cerr << "quen-game: --port takes a port number from 0 to 65535\n";
                a.ok = false;
            }
        } else if (s == "--site" && i + 1 < argc) {
            a.site = argv[++i];
            a.served = true;
        }
        else if (!s.empty() && s[0] == '-') {
            std::cerr << "quen-game: unknown option " << files::printable(s) << "\n";
            a.ok = false;
        } else if (!dir_seen) a.dir = s, dir_seen = true;
        else a.ok = false;
    }
    if (needs_dir && !dir_seen) a.ok = false;
    return a;
}

std::string plural(int n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Returns an exit status, not a bool, so that callers can pass it straight on; r is filled in for
// play, which needs the output folder.
int run_build(const Args& a, quengame::BuildResult& r) {
    quengame::BuildOptions opt;
    opt.output = a.out;
    opt.tools = own_folder();
    opt.verbose = a.verbose;
    r = quengame::build(a.dir, opt);
    if (!r.ok) {
        // The output is still empty when game.quen itself had errors, so the project's folder is
        // named instead.
        std::string where = (r.output.empty() ? a.dir : r.output).lexically_normal().string();
        // Normalizing keeps a trailing slash: "games/x/" is shown as "games/x", and the size test
        // leaves "/" whole.
        if (where.size() > 1 && where.back() == '/') where.pop_back();
        std::cerr << "quen-game: the game in " << files::printable(where, 200) << " is not ready: mend the errors above and build again\n";
        return 1;
    }
    std::cout << "quen-game: " << files::printable(r.output.string(), 200) << ": " << plural(r.pictures, "picture", "pictures") << ", "
              << plural(r.music, "piece", "pieces") << " of music, " << plural(r.stories, "story", "stories")
              << " (" << r.made << " made, " << r.up_to_date << " up to date)\n";
    return 0;
}

int play(const Args& a) {
    quengame::BuildResult r;
    if (int st = run_build(a, r); st != 0) return st;
    std::string quen = (own_folder() / "quen").string();
    // From here on relative paths start at the game folder, which is why the flag file is looked
    // for in ".".
    if (chdir(r.output.c_str()) != 0) {
        std::cerr << "quen-game: " << r.output.string() << ": " << std::strerror(errno) << "\n";
        return 1;
    }
    if (!quengame::has_flag_file(".")) {
        // Flushed before the fork so that the build's lines come out ahead of anything the child
        // prints.
        std::fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            execl(quen.c_str(), quen.c_str(), "/i", static_cast<char*>(nullptr));
            // Reached only when execl fails. _exit skips the exit handlers and buffers inherited
            // from the parent, and 127 is nonzero, so the parent sees a failure.
            _exit(127);
        }
        int st = 0;
        // The test of pid comes first: waitpid with -1 would wait for any child. A child killed by
        // a signal fails WIFEXITED and counts as a failure too.
        if (pid < 0 || waitpid(pid, &st, 0) != pid || !WIFEXITED(st) || WEXITSTATUS(st) != 0) {
            std::cerr << "quen-game: \"quen /i\" could not make FLAG.DAT in " << r.output.string() << "\n";
            return 1;
        }
    }
    // A successful exec discards unwritten stdio buffers, and with them the build's summary when
    // stdout is a pipe.
    std::fflush(nullptr);
    // Returns only on failure; otherwise quen takes over this process and its exit status becomes
    // the command's.
    execl(quen.c_str(), quen.c_str(), static_cast<char*>(nullptr));
    std::cerr << "quen-game: cannot run " << quen << ": " << std::strerror(errno) << "\n";
    return 1;
}

int run(int argc, char** argv) {
    if (argc < 2) return usage();
    std::string cmd = argv[1];
    if (cmd == "--help" || cmd == "-h") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (cmd == "new") {
        Args a = parse(argc, argv, true);
        if (!a.ok || a.watch || a.served) return usage();
        std::string err;
        if (!quengame::write_starter(a.dir, err)) {
            std::cerr << "quen-game: " << err << "\n";
            return 1;
        }
        std::cout << "quen-game: a new game in " << a.dir.string() << ": \"quen-game play " << a.dir.string()
                  << "\" builds and plays it; " << (a.dir / "README.txt").string() << " says which file is which\n";
        return 0;
    }
    if (cmd == "build") {
        Args a = parse(argc, argv, false);
        if (!a.ok || a.watch || a.served) return usage();
        quengame::BuildResult r;
        return run_build(a, r);
    }
    if (cmd == "play") {
        Args a = parse(argc, argv, false);
        if (!a.ok || a.verbose || a.served) return usage();
        // Watching takes the build options themselves, since it builds again while the game runs,
        // so run_build and its summary are bypassed.
        if (a.watch) {
            quengame::BuildOptions opt;
            opt.output = a.out;
            opt.tools = own_folder();
            return quengame::play_watched(a.dir, opt, own_folder() / "quen");
        }
        return play(a);
    }
    if (cmd == "serve") {
        Args a = parse(argc, argv, false);
        if (!a.ok || a.verbose || a.watch) return usage();
        quengame::BuildOptions opt;
        opt.output = a.out;
        opt.tools = own_folder();
        quengame::ServeOptions so;
        so.port = a.port;
        // An empty --site counts as none given and also falls back to web/demo beside the program.
        so.site = a.site.empty() ? own_folder() / "web" / "demo" : a.site;
        return quengame::serve(a.dir, opt, so);
    }
    std::cerr << "quen-game: unknown command " << files::printable(cmd) << "\n";
    return usage();
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {  // out of memory, at worst: a message, never an abort
        std::cerr << "quen-game: " << e.what() << "\n";
        return 1;
    }
}
