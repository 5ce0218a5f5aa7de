// The music compiler: a small note language in, a Standard MIDI File out (format 1, 480 ticks a
// quarter note), sized for the music driver's 16,384-byte buffer. The language is described in
// doc/music.md ("Making music").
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
// Limits that keep a hostile source cheap: repeats nest at most kMaxRepeatDepth deep, and a
// part plays at most kMaxPlayedSigns signs once its repeats are expanded (a part that fits the
// player's buffer plays far fewer). A source file is at most kMaxSourceBytes.
inline constexpr int kMaxRepeatDepth = 16;
inline constexpr int64_t kMaxPlayedSigns = 1'000'000;
inline constexpr size_t kMaxSourceBytes = 1 << 20;

// Throws CompileError with the line number of the fault.
std::vector<uint8_t> compile_music(const std::string& source);

}  // namespace music
