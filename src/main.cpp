// quen: the player. Host settings come from the environment (see doc/player.md).
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include "host/headless_host.h"
#include "host/host_env.h"
#include "hw.h"
#include "shell/entry.h"
#include "shell/fatal.h"
#include "shell/file_report.h"

namespace {

bool started_from_terminal() { return isatty(STDIN_FILENO) || isatty(STDOUT_FILENO) || isatty(STDERR_FILENO); }

// The demo game beside this program: installed under ../share/games/, or in the build folder.
std::string demo_folder() {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return "";
    for (const fs::path& d : {exe.parent_path().parent_path() / "share/games/quen-demo", exe.parent_path() / "game"})
        if (fs::is_regular_file(d / "PIC000.MI3", ec)) return d.lexically_normal().string();
    return "";
}

bool display_exists() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}

// Runs the player on the host the environment asks for. The machine and the host (with its
// window) are gone when this returns, so that an error message comes after the screen is restored.
int run_player(int argc, char** argv, std::optional<FatalExit>& fatal, std::string& file_line, bool& windowed) {
    host::HostSetup setup = host::host_from_environment();
    windowed = dynamic_cast<host::HeadlessHost*>(setup.host.get()) == nullptr;
    pc98::Machine m(*setup.host, setup.config);
    attach_machine(&m);
    struct Detach { ~Detach() { attach_machine(nullptr); } } detach;
    try {
        return player_main(argc, argv);
    } catch (const FatalExit& e) {
        fatal = e;
        file_line = failed_file_line(e.code, e.message);  // while the machine can still look
        if (std::string hint = no_game_line(e.message, demo_folder()); !hint.empty())
            file_line += (file_line.empty() ? "" : "\n") + hint;
        return 1;
    } catch (const pc98::PowerOff&) {
        // Headless with no input script, nobody can press a key: say so rather than end in silence.
        if (const char* in = std::getenv("QUEN_INPUT"); !windowed && (!in || !*in))
            std::fputs("quen: headless with no input script (QUEN_INPUT=FILE): nothing to play, so the "
                       "player stops at its first wait\n", stderr);
        return 0;
    }
}

}  // namespace

int main(int argc, char** argv) {
#ifdef __GLIBC__
    // Large buffers that live for a moment (a picture being decoded, a state being taken) go back
    // to the system when freed, rather than staying in the heap: glibc would otherwise raise this
    // threshold to the size of the first such buffer freed.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
    // A reader of the text-out that goes away is a failed write, answered there, not the end.
    std::signal(SIGPIPE, SIG_IGN);
    std::optional<FatalExit> fatal;
    std::string file_line;
    bool windowed = false;
    int status = 0;
    try {
        status = run_player(argc, argv, fatal, file_line, windowed);
    } catch (const pc98::HostAbort& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", e.message.c_str());
        return e.status;
    } catch (const std::exception& e) {  // out of memory, at worst: a message, never an abort
        std::fflush(stdout);
        std::fprintf(stderr, "quen: %s\n", e.what());
        return 2;
    }
    std::fflush(stdout);
    if (fatal) {
        std::fprintf(stderr, "%s(%d)\r\n", fatal->message.c_str(), int(fatal->code));
        if (!file_line.empty()) std::fprintf(stderr, "%s\n", file_line.c_str());
        std::fflush(stderr);
        // Started from a desktop, nobody reads the error stream: show the message as well.
        if (windowed && !started_from_terminal() && display_exists()) {
            std::string text = fatal->message + "(" + std::to_string(fatal->code) + ")";
            // The lines without their "quen: ".
            for (size_t at = 0; at < file_line.size();) {
                size_t end = file_line.find('\n', at);
                if (end == std::string::npos) end = file_line.size();
                std::string line = file_line.substr(at, end - at);
                text += "\n" + (line.rfind("quen: ", 0) == 0 ? line.substr(6) : line);
                at = end + 1;
            }
            host::show_error_box("quen", text.c_str());
        }
    }
    return status;
}
