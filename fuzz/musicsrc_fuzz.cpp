// quen-music's compiler on arbitrary source text: every input ends in a file that fits the
// player's buffer or in a CompileError, quickly and in little memory (repeats nest and expand only
// so far), never in another exception.
#include <string>

#include "fuzz/fuzz_support.h"
#include "music/music_compiler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string source(reinterpret_cast<const char*>(data), size);
    try {
        std::vector<uint8_t> smf = music::compile_music(source);
        fuzz::check(smf.size() <= music::kMaxFileBytes, "a file over the player's buffer");
        fuzz::check(smf.size() >= 14 && std::string(smf.begin(), smf.begin() + 4) == "MThd", "no MIDI header");
    } catch (const music::CompileError& e) {
        fuzz::check(e.line >= 0, "an error without its line");
        fuzz::check(std::string(e.what()).size() < 1000, "an error message without bound");
    }
    return 0;
}
