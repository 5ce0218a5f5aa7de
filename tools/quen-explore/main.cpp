// quen-explore: plays every route of a game and reports what it finds.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "explorer.h"

namespace {

// Turns the command line into explorer options, runs the exploration once and prints its text
// report, then writes the web report if a folder was named. The exit status carries the outcome to
// scripts: 0 for no problems or a help request, 1 for problems found, 2 for bad usage or an
// exception.
constexpr const char* kUsage =
    "usage: quen-explore GAME_DIR [-s SOURCES_DIR] [-o REPORT_DIR] [--max-flag-states N] [--max-runs N]\n"
    "  Plays every route of the game in GAME_DIR (the folder the player runs in) and prints what\n"
    "  it finds. Exit status 1 when there are problems, 2 on a usage or file error.\n"
    "  -s DIR   the .story sources, to name source lines and labels\n"
    "  -o DIR   also write a web report (index.html) into DIR\n";

// Accepts a decimal number only if the parse ends at the string's end, so "12x" and "" fail, as
// does 0. On failure out keeps its old value.
bool number_arg(const char* s, size_t& out) {
    char* end = nullptr;
    unsigned long long v = std::strtoull(s, &end, 10);
    if (!*s || *end || v == 0) return false;
    out = size_t(v);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    explore::Options opt;
    std::string out_dir;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Captures i by reference and moves it on, so the loop does not read the value again as an
        // argument. It must be called just once per option; at the end of argv it exits with 2.
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "quen-explore: %s needs a value\n%s", a.c_str(), kUsage);
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "-o") {
            out_dir = value();
        } else if (a == "-s") {
            opt.sources_dir = value();
        } else if (a == "--max-flag-states" || a == "--max-runs") {
            size_t n = 0;
            if (!number_arg(value(), n)) {
                std::fprintf(stderr, "quen-explore: %s needs a number above 0\n", a.c_str());
                return 2;
            }
            (a == "--max-runs" ? opt.max_runs : opt.max_flag_states) = n;
        } else if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "quen-explore: unknown option '%s'\n%s", a.c_str(), kUsage);
            return 2;
        } else if (opt.game_dir.empty()) {
            opt.game_dir = a;
        } else {
            std::fprintf(stderr, "quen-explore: one game folder only\n%s", kUsage);
            return 2;
        }
    }
    if (opt.game_dir.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // Set after the loop, so the order of the options does not matter. Pictures are kept only when
    // a web report will use them.
    opt.thumbnails = !out_dir.empty();
    try {
        explore::Report r = explore::explore(opt);
        std::fputs(explore::text_report(r).c_str(), stdout);
        // The text is already on stdout here, so a failed write still leaves the full report, but
        // with exit status 2.
        if (!out_dir.empty()) explore::write_web_report(r, out_dir);
        return r.problems.empty() ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quen-explore: %s\n", e.what());
        return 2;
    }
}
