// Reading input files that may be hostile: opened without blocking (a FIFO or a device in place
// of a file answers at once), kept only when they are regular files, and read only up to a limit
// that is checked before the first byte is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace files {

// Opens path for reading. Anything but a regular file (a folder, a FIFO, a device, a socket) is
// refused. Returns a descriptor in blocking mode, or -1 with why set to a short phrase such as
// "no such file" or "a FIFO, not a regular file".
int open_regular(const std::string& path, std::string& why);

// The same as a stdio stream ("rb"), or nullptr with why.
FILE* fopen_regular(const std::string& path, std::string& why);

// Reads a whole regular file of at most limit bytes. A larger file is refused before it is read
// (why: "larger than N bytes"), and so is one that grows past the limit while it is read.
bool read_bounded(const std::string& path, size_t limit, std::vector<uint8_t>& out, std::string& why);
bool read_bounded(const std::string& path, size_t limit, std::string& out, std::string& why);

// Reads the first limit bytes of a regular file, however large it is (all of it when it is
// smaller), for a reader that uses no more than that; size is the file's whole size.
bool read_head(const std::string& path, size_t limit, std::vector<uint8_t>& out, uint64_t& size, std::string& why);

// A name or word from an input, fit to be quoted in a message: control bytes and bytes that are
// not UTF-8 shown as \xNN, and anything past max_chars characters cut off and marked with "...".
std::string printable(const std::string& s, size_t max_chars = 60);

// "1,048,576": a count with thousands separators, for limits in messages.
std::string with_commas(uint64_t n);

}  // namespace files
