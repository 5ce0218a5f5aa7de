// quen-music: compiles a music source (the note language of doc/music.md) into a Standard MIDI
// File that the player loads as BGM%02d.PAI; checks what the player does with a MIDI file; and
// imports one, rewritten to fit the player's buffer.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "files/bounded_read.h"
#include "files/replace_file.h"
#include "music/music_compiler.h"
#include "music/smf_tools.h"

namespace {

// Goes to stdout with exit status 0 when asked for by --help, and to stderr with status 2 after a
// wrong command line.
const char* kUsage =
    "usage: quen-music SOURCE.txt OUTPUT.PAI\n"
    "       quen-music check FILE...\n"
    "       quen-music import IN.mid -o OUTPUT.PAI [--format 0|1] [--drop-track N,...]\n"
    "                         [--drop-channel C,...] [--thin N] [--bars N]\n";

// A MIDI file to check or import: far larger than the player's buffer is allowed (import makes it
// fit), but not without bound, and never a FIFO or a device.
constexpr size_t kMaxMidiBytes = 16u << 20;

// Prints the reason for a failure itself, so callers only have to turn an empty result into exit
// status 1.
std::optional<std::vector<uint8_t>> read_all(const char* path) {
    std::vector<uint8_t> b;
    std::string why;
    if (files::read_bounded(path, kMaxMidiBytes, b, why)) return b;
    std::fprintf(stderr, "quen-music: %s: cannot be read: %s\n", files::printable(path, 200).c_str(), why.c_str());
    return std::nullopt;
}

// A new file renamed over the old one: never half a file, never written through a link.
bool write_all(const char* path, const std::vector<uint8_t>& b) {
    std::string why;
    return files::replace_file(path, b.data(), b.size(), why);
}

int compile(const char* src, const char* dst) {
    std::string text, why;
    if (!files::read_bounded(src, music::kMaxSourceBytes, text, why)) {
        std::fprintf(stderr, "quen-music: %s: cannot be read: %s\n", files::printable(src, 200).c_str(),
                     why.c_str());
        return 1;
    }
    std::vector<uint8_t> smf;
    try {
        smf = music::compile_music(text);
    } catch (const music::CompileError& e) {
        // CompileError is itself a std::exception, so its handler has to stand before the general
        // one, or the line number would be lost from the message.
        std::fprintf(stderr, "%s:%d: %s\n", files::printable(src, 200).c_str(), e.line, e.what());
        return 1;
    } catch (const std::exception& e) {  // out of memory, at worst: a message, never an abort
        std::fprintf(stderr, "quen-music: %s: %s\n", files::printable(src, 200).c_str(), e.what());
        return 1;
    }
    // Reached only once the whole source has compiled, so a faulty source leaves an existing
    // output file as it was.
    if (!write_all(dst, smf)) {
        std::fprintf(stderr, "quen-music: %s: cannot be written\n", files::printable(dst, 200).c_str());
        return 1;
    }
    std::printf("quen-music: %s: %zu bytes\n", dst, smf.size());
    return 0;
}

int check(int argc, char** argv) {
    if (argc < 3) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // A file that cannot be read or does not pass sets the status to 1, but the loop goes on, so
    // the files after it are still reported.
    int status = 0;
    for (int i = 2; i < argc; ++i) {
        auto b = read_all(argv[i]);
        if (!b) {
            status = 1;
            continue;
        }
        music::CheckReport r = music::check_smf(argv[i], *b);
        std::fputs(r.text.c_str(), stdout);
        if (!r.ok) status = 1;
    }
    return status;
}

// "3", "2,5,7": numbers for a list option.
bool numbers(const char* s, std::vector<int>& out) {
    std::stringstream in(s);
    for (std::string item; std::getline(in, item, ',');) {
        size_t used = 0;
        int v;
        try {
            // stoi stops at the first character that is no digit, and used tells where: for "3x"
            // it is 1 of 2, and the item is refused below. An empty item, as in "2,,5", or a
            // number too large for int throws instead. A minus sign is accepted, so ranges are not
            // checked here.
            v = std::stoi(item, &used);
        } catch (...) {
            return false;
        }
        if (used != item.size()) return false;
        out.push_back(v);
    }
    // An empty argument gives no item at all and is refused here. On failure out may already hold
    // the items before the bad one.
    return !out.empty();
}

int import(int argc, char** argv) {
    const char* in = nullptr;
    const char* out = nullptr;
    music::ImportOptions opt;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        bool has_value = i + 1 < argc;
        // Prints what the option lacks and gives the exit status for a wrong command line, so that
        // a caller can return its result directly.
        auto bad = [&]() {
            std::fprintf(stderr, "quen-music: import: %s needs %s\n", a.c_str(),
                         a == "-o" ? "a file name" : "a number (or a list of numbers, with commas)");
            return 2;
        };
        std::vector<int> v;
        if (a == "-o") {
            if (!has_value) return bad();
            out = argv[++i];
        } else if (a == "--drop-track" || a == "--drop-channel" || a == "--thin" || a == "--bars" || a == "--format") {
            // has_value is tested first, so argv[++i] is not read past the last argument. The
            // increment also keeps the loop from taking the value for an option or a file name.
            if (!has_value || !numbers(argv[++i], v)) return bad();
            // The two drop options add up when repeated: "--drop-track 1 --drop-track 3,4" drops
            // tracks 1, 3 and 4. The options with a single number keep the last one given.
            if (a == "--drop-track") opt.drop_tracks.insert(opt.drop_tracks.end(), v.begin(), v.end());
            else if (a == "--drop-channel") opt.drop_channels.insert(opt.drop_channels.end(), v.begin(), v.end());
            else if (v.size() != 1) return bad();
            else if (a == "--thin") opt.thin = v[0];
            else if (a == "--bars") opt.bars = v[0];
            else opt.format = v[0];
        } else if (!in && a[0] != '-') {
            in = argv[i];
        } else {
            // An unknown option or a second input name ends up here.
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    // The input and -o may come in either order, so whether both were given is known only after
    // the loop.
    if (!in || !out) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    auto b = read_all(in);
    if (!b) {
        return 1;
    }
    music::ImportResult r;
    try {
        r = music::import_smf(*b, opt);
    } catch (const music::ImportError& e) {
        std::fprintf(stderr, "quen-music: %s: %s\n", in, e.what());
        return 1;
    }
    // Printed before the size is tested, so the author sees what was left out even when no file is
    // written.
    for (const std::string& d : r.dropped) std::printf("%s: left out: %s\n", in, d.c_str());
    // A result of exactly kMaxFileBytes, 16384, still fits and is written; one byte more is not.
    if (r.smf.size() > music::kMaxFileBytes) {
        std::string advice;
        try {
            advice = music::fitting_advice(*b, opt, r.smf.size());
        } catch (const music::ImportError& e) {
            // The advice can fail with an error of its own; its message then takes the place of
            // the advice, and the file still counts as not written.
            advice = e.what();
        }
        // stdout may be buffered and stderr is not: without the flush, the "left out" lines could
        // appear after the message that follows them.
        std::fflush(stdout);
        std::fprintf(stderr, "quen-music: %s: not written: %s", in, advice.c_str());
        return 1;
    }
    if (!write_all(out, r.smf)) {
        std::fprintf(stderr, "quen-music: %s: cannot be written\n", out);
        return 1;
    }
    // A chosen --format does not count as lossy, so with that option alone the line still says
    // that the file plays exactly as the original.
    std::printf("quen-music: %s: %zu bytes (format %d, %s), from %zu; the player's buffer holds %zu\n", out, r.smf.size(), r.format,
                opt.lossy() ? "with what was given up as asked" : "plays exactly as the original", b->size(),
                music::kMaxFileBytes);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        std::fputs("Compiles a music source, checks MIDI files, or imports one into a BGM file\n"
                   "(the manual: \"Making music\").\n", stdout);
        return 0;
    }
    // The two command words are tested before the number of arguments: "quen-music check song.mid"
    // also has argc 3 and would otherwise be compiled as a source named "check", with song.mid as
    // its output.
    if (argc >= 2 && std::strcmp(argv[1], "check") == 0) return check(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "import") == 0) return import(argc, argv);
    if (argc != 3) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    return compile(argv[1], argv[2]);
}
