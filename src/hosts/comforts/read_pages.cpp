/*
 * Remembers which positions have been read, in a set backed by a file. The file is loaded at the
 * first question asked of the set, and visit writes it out again whenever it adds a position. An
 * empty path keeps the set in memory alone.
 */
#include "comforts/read_pages.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "files/bounded_read.h"

namespace host {

namespace {
// "QUENREAD", then each position as 8 bytes, little-endian, in order.
constexpr char kMagic[8] = {'Q', 'U', 'E', 'N', 'R', 'E', 'A', 'D'};
constexpr size_t kMaxPages = 1 << 20;
}  // namespace

void ReadPages::load() {
    // Set before reading, so a missing or unreadable file is tried once and the set then starts
    // empty.
    loaded_ = true;
    if (path_.empty()) return;
    std::vector<uint8_t> b;
    std::string why;
    if (!files::read_bounded(path_, 8 + 8 * kMaxPages, b, why)) return;
    if (b.size() < 8 || std::memcmp(b.data(), kMagic, 8) != 0) return;  // not ours: start afresh
    // A tail shorter than 8 bytes is ignored.
    for (size_t at = 8; at + 8 <= b.size(); at += 8) {
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v |= uint64_t(b[at + size_t(i)]) << (8 * i);
        read_.insert(v);
    }
}

void ReadPages::store() const {
    if (path_.empty()) return;
    std::vector<uint8_t> b(kMagic, kMagic + 8);
    for (uint64_t v : read_)
        for (int i = 0; i < 8; ++i) b.push_back(uint8_t(v >> (8 * i)));
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), ec);
    // Whole or not at all: a temporary file renamed over the old one.
    std::string temp = path_ + ".XXXXXX";
    int fd = ::mkstemp(temp.data());
    if (fd < 0) return;
    size_t done = 0;
    while (done < b.size()) {
        // write may take fewer bytes than asked, so the loop goes on from where it stopped.
        ssize_t n = ::write(fd, b.data() + done, b.size() - done);
        if (n <= 0) break;
        done += size_t(n);
    }
    bool ok = ::close(fd) == 0 && done == b.size();
    if (!ok || ::rename(temp.c_str(), path_.c_str()) != 0) ::unlink(temp.c_str());
}

bool ReadPages::read(uint64_t position) {
    if (!loaded_) load();
    return read_.count(position) != 0;
}

bool ReadPages::visit(uint64_t position) {
    if (read(position)) return true;
    // The same limit sizes the read in load, so a file written here can be read back whole. Once
    // the set is full, a new position is not kept and visit returns false for it each time.
    if (read_.size() < kMaxPages) {
        read_.insert(position);
        store();
    }
    return false;
}

size_t ReadPages::size() {
    if (!loaded_) load();
    return read_.size();
}

}  // namespace host
