// quen-music: compiles a music source (the note language of the README) into a Standard MIDI
// File that the player loads as BGM%02d.PAI.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "files/bounded_read.h"
#include "music/music_compiler.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: quen-music SOURCE.txt OUTPUT.PAI\n");
        return 2;
    }
    std::string text, why;
    if (!files::read_bounded(argv[1], music::kMaxSourceBytes, text, why)) {
        std::fprintf(stderr, "quen-music: %s: cannot be read: %s\n", files::printable(argv[1], 200).c_str(),
                     why.c_str());
        return 1;
    }
    std::vector<uint8_t> smf;
    try {
        smf = music::compile_music(text);
    } catch (const music::CompileError& e) {
        std::fprintf(stderr, "%s:%d: %s\n", argv[1], e.line, e.what());
        return 1;
    } catch (const std::exception& e) {  // out of memory, at worst: a message, never an abort
        std::fprintf(stderr, "quen-music: %s: %s\n", argv[1], e.what());
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(smf.data()), std::streamsize(smf.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "quen-music: %s: cannot be written\n", argv[2]);
        std::remove(argv[2]);
        return 1;
    }
    return 0;
}
