// The music compiler: a small note language in, a Standard MIDI File out (format 1, 480 ticks a
// quarter note), sized for the music driver's 16,384-byte buffer. The language is described in
// the README ("Making music").
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace music {

struct CompileError : std::runtime_error {
    int line;
    CompileError(int line_, const std::string& msg) : std::runtime_error(msg), line(line_) {}
};

inline constexpr int kTicksPerQuarter = 480;
inline constexpr size_t kMaxFileBytes = 16384;

// Throws CompileError with the line number of the fault.
std::vector<uint8_t> compile_music(const std::string& source);

}  // namespace music
