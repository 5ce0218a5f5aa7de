// quen-explore: plays every route of a game and reports what it finds.
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "explorer.h"

namespace {

// Turns the command line into an explore::Options, runs the exploration and prints its text
// report, with a web report after it when a folder was named. Arguments are taken left to right,
// so a repeated option keeps its last value, and a bad one ends the program before anything is
// played. The two parsers write their result only on success, which leaves the defaults of Options
// standing for whatever is not given.
constexpr const char* kUsage =
    "usage: quen-explore GAME_DIR [-s SOURCES_DIR] [-o REPORT_DIR] [-j N] [--max-memory SIZE]\n"
    "                    [--max-flag-states N] [--max-runs N]\n"
    "  Plays every route of the game in GAME_DIR (the folder the player runs in) and prints what\n"
    "  it finds. Exit status 1 when there are problems, 2 on a usage or file error.\n"
    "  -s DIR   the .story sources, to name source lines and labels\n"
    "  -o DIR   also write a web report (index.html) into DIR\n"
    "  -j N     players at once (default: one a core); the report is the same for any N\n"
    "  --max-memory SIZE   stop, with what was found so far, when the exploration takes this much\n"
    "           memory (bytes, or with K, M or G; default: a quarter of the machine's memory)\n";

// The first character must be a digit because strtoull itself would accept leading blanks and a
// sign, turning "-1" into a huge number. Zero, trailing characters and overflow are refused too.
bool number_arg(const char* s, size_t& out) {
    char* end = nullptr;
    if (*s < '0' || *s > '9') return false;
    // strtoull sets errno on overflow but never clears it, so an older error would otherwise
    // refuse a good number.
    errno = 0;
    unsigned long long v = std::strtoull(s, &end, 10);
    if (*end || v == 0 || errno) return false;
    out = size_t(v);
    return true;
}

// "512M", "4G", "1000000": bytes.
bool size_arg(const char* s, uint64_t& out) {
    char* end = nullptr;
    if (*s < '0' || *s > '9') return false;
    errno = 0;
    unsigned long long v = std::strtoull(s, &end, 10);
    int shift = 0;
    if (*end == 'K' || *end == 'k') shift = 10, ++end;
    else if (*end == 'M' || *end == 'm') shift = 20, ++end;
    else if (*end == 'G' || *end == 'g') shift = 30, ++end;
    // The suffix must be the last character, so "2GB" is refused. The shift is checked before it
    // is made: with G the largest count is 17179869183, as one more would need 65 bits. "4G" gives
    // 4 << 30 = 4294967296.
    if (*end || v == 0 || errno || v > (~0ull >> shift)) return false;
    out = uint64_t(v) << shift;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    explore::Options opt;
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf gives -1 when it cannot tell the number of cores; one player is used then.
    opt.jobs = unsigned(cores > 0 ? cores : 1);
    std::string out_dir;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Moves i on to the value, so the loop does not read it again as an argument. A value that
        // starts with a dash is taken as it is.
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
        } else if (a == "-j") {
            size_t n = 0;
            if (!number_arg(value(), n) || n > 256) {
                std::fprintf(stderr, "quen-explore: -j needs a number of players from 1 to 256\n");
                return 2;
            }
            opt.jobs = unsigned(n);
        } else if (a == "--max-memory") {
            if (!size_arg(value(), opt.max_memory)) {
                std::fprintf(stderr, "quen-explore: --max-memory needs a size, such as 2G or 512M\n");
                return 2;
            }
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
    // Pictures of the pages are used only by the web report, so they are kept only when one is
    // written.
    opt.thumbnails = !out_dir.empty();
    try {
        explore::Report r = explore::explore(opt);
        // Printed before the web report is written, so a failure there still leaves the findings
        // on stdout, though the exit status becomes 2.
        std::fputs(explore::text_report(r).c_str(), stdout);
        if (!out_dir.empty()) explore::write_web_report(r, out_dir);
        // Warnings and notes are held in lists of their own and do not change the status.
        return r.problems.empty() ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quen-explore: %s\n", e.what());
        return 2;
    }
}
