// quen-music: compiles a music source (the note language of the README) into a Standard MIDI
// File that the player loads as BGM%02d.PAI.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "music/music_compiler.h"

int main(int argc, char** argv) {
    const char* usage = "usage: quen-music SOURCE.txt OUTPUT.PAI   compile a music source (README: \"Making music\")\n";
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (argc != 3) {
        std::fputs(usage, stderr);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "quen-music: %s: cannot be read\n", argv[1]);
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    std::vector<uint8_t> smf;
    try {
        smf = music::compile_music(text.str());
    } catch (const music::CompileError& e) {
        std::fprintf(stderr, "%s:%d: %s\n", argv[1], e.line, e.what());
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
    std::printf("quen-music: %s: %zu bytes\n", argv[2], smf.size());
    return 0;
}
