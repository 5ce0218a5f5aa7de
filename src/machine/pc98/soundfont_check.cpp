/*
 * Checks a SoundFont by its RIFF framing alone, without judging the samples or presets inside. The
 * file must carry the RIFF and sfbk marks and be as long as its header claims; then a walk over
 * the top-level chunks notes which lists appear. Each refusal after the open sets why and closes
 * the descriptor.
 */
#include "pc98/soundfont_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "files/bounded_read.h"

namespace pc98 {

namespace {
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
}  // namespace

bool soundfont_looks_whole(const std::string& path, std::string& why) {
    int fd = files::open_regular(path, why);
    if (fd < 0) return false;
    struct stat st{};
    bool ok = ::fstat(fd, &st) == 0;
    uint64_t size = ok ? uint64_t(st.st_size) : 0;
    uint8_t h[12];
    auto read_at = [&](uint64_t at, uint8_t* out, size_t n) {
        return at + n <= size && ::pread(fd, out, n, off_t(at)) == ssize_t(n);
    };
    if (!ok || !read_at(0, h, 12) || std::memcmp(h, "RIFF", 4) != 0 || std::memcmp(h + 8, "sfbk", 4) != 0) {
        why = "not a SoundFont 2 file";
        ::close(fd);
        return false;
    }
    // The RIFF size leaves out the first 8 bytes, so a field of 100 means 108 bytes. Bytes after
    // end are tolerated and not walked.
    uint64_t end = 8 + uint64_t(le32(h + 4));
    if (end > size) {
        why = "cut short (" + files::with_commas(size) + " of its " + files::with_commas(end) + " bytes)";
        ::close(fd);
        return false;
    }
    // The form's chunks, each inside it; the three lists a SoundFont consists of must be there.
    bool info = false, sdta = false, pdta = false;
    for (uint64_t at = 12; at + 8 <= end;) {
        uint8_t c[12];
        if (!read_at(at, c, 8)) break;
        // Chunks are padded to even length: len 5 at offset 12 gives 12 + 8 + 5 + 1 = 26. The
        // check below leaves out the pad, so a last chunk without it still passes.
        uint64_t len = le32(c + 4), next = at + 8 + len + (len & 1);
        if (at + 8 + len > end) {
            why = "damaged (a chunk runs past the end of the file)";
            ::close(fd);
            return false;
        }
        if (std::memcmp(c, "LIST", 4) == 0 && len >= 4 && read_at(at + 8, c + 8, 4)) {
            info = info || std::memcmp(c + 8, "INFO", 4) == 0;
            sdta = sdta || std::memcmp(c + 8, "sdta", 4) == 0;
            pdta = pdta || std::memcmp(c + 8, "pdta", 4) == 0;
        }
        at = next;
    }
    ::close(fd);
    if (!info || !sdta || !pdta) {
        why = "damaged (it lacks its INFO, sdta or pdta part)";
        return false;
    }
    return true;
}

}  // namespace pc98
