/*
 * Reads files through a descriptor that open_regular has already checked, so the type test and the
 * size test apply to the very file being read and not to whatever its name points at later. Both
 * read_bounded overloads share read_into, while read_head takes the size and a prefix; all of them
 * loop in read_fully. Failures come back as false, -1 or nullptr with the reason in why. printable
 * and with_commas make text fit for such messages.
 */
#include "files/bounded_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>

namespace files {

namespace {
const char* kind_of(mode_t m) {
    if (S_ISDIR(m)) return "a folder";
    if (S_ISFIFO(m)) return "a FIFO";
    if (S_ISCHR(m)) return "a character device";
    if (S_ISBLK(m)) return "a block device";
    if (S_ISSOCK(m)) return "a socket";
    return "not a file";
}

// Reads up to n bytes at p, as many as come before the end of the file. false with why on an error.
bool read_fully(int fd, char* p, size_t n, size_t& got, std::string& why) {
    got = 0;
    // read may return fewer bytes than asked for, so the loop goes on until n bytes or the end of
    // the file. A signal that interrupts it costs only a retry.
    while (got < n) {
        ssize_t r = ::read(fd, p + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            why = std::strerror(errno);
            return false;
        }
        if (r == 0) break;
        got += size_t(r);
    }
    return true;
}

// Bytes is std::vector<uint8_t> or std::string. Whenever this returns false, out is empty, so no
// partial content gets out.
template <class Bytes>
bool read_into(const std::string& path, size_t limit, Bytes& out, std::string& why) {
    out.clear();
    int fd = open_regular(path, why);
    if (fd < 0) return false;
    struct stat st{};
    if (::fstat(fd, &st) != 0 || uint64_t(st.st_size) > limit) {
        why = "larger than " + with_commas(limit) + " bytes";
        ::close(fd);
        return false;
    }
    out.resize(size_t(st.st_size));
    // Fetches the pointer anew on each use, because the resize in the loop below can move the
    // buffer.
    auto data = [&] { return reinterpret_cast<char*>(out.data()); };
    size_t got = 0;
    bool ok = read_fully(fd, data(), out.size(), got, why);
    // One byte more than the limit allows is asked for, to see a file that grew meanwhile.
    while (ok && got == out.size() && out.size() <= limit) {
        // With a limit of 100 and a file of 40 bytes, the buffer grows from 40 to 101, the next
        // read adds nothing and 40 < 101 ends the loop. Had the file grown, got could reach 101,
        // which is the proof that it is over the limit.
        out.resize(std::min(limit + 1, out.size() + 65536));
        size_t more = 0;
        ok = read_fully(fd, data() + got, out.size() - got, more, why);
        got += more;
    }
    ::close(fd);
    if (!ok) {
        out.clear();
        return false;
    }
    if (got > limit) {
        why = "larger than " + with_commas(limit) + " bytes";
        out.clear();
        return false;
    }
    // Drops the unused tail that the last growth added.
    out.resize(got);
    return true;
}
}  // namespace

int open_regular(const std::string& path, std::string& why) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        why = errno == ENOENT ? "no such file" : std::strerror(errno);
        return -1;
    }
    // Asks the descriptor, not the path, so swapping the file after the open cannot change the
    // answer.
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        why = std::strerror(errno);
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        why = std::string(kind_of(st.st_mode)) + ", not a regular file";
        ::close(fd);
        return -1;
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

FILE* fopen_regular(const std::string& path, std::string& why) {
    int fd = open_regular(path, why);
    if (fd < 0) return nullptr;
    FILE* f = ::fdopen(fd, "rb");
    if (!f) {
        // errno is turned into text before close, which may overwrite it. On success the stream
        // owns the descriptor, and fclose closes it.
        why = std::strerror(errno);
        ::close(fd);
    }
    return f;
}

bool read_bounded(const std::string& path, size_t limit, std::vector<uint8_t>& out, std::string& why) {
    return read_into(path, limit, out, why);
}
bool read_bounded(const std::string& path, size_t limit, std::string& out, std::string& why) {
    return read_into(path, limit, out, why);
}

bool read_head(const std::string& path, size_t limit, std::vector<uint8_t>& out, uint64_t& size, std::string& why) {
    out.clear();
    int fd = open_regular(path, why);
    if (fd < 0) return false;
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        why = std::strerror(errno);
        ::close(fd);
        return false;
    }
    // size can exceed out.size(): a limit of 16 on a file of 1000 bytes gives 16 bytes and a size
    // of 1000.
    size = uint64_t(st.st_size);
    out.resize(std::min<uint64_t>(limit, size));
    size_t got = 0;
    bool ok = read_fully(fd, reinterpret_cast<char*>(out.data()), out.size(), got, why);
    ::close(fd);
    out.resize(ok ? got : 0);
    return ok;
}

std::string printable(const std::string& s, size_t max_chars) {
    std::string out;
    size_t chars = 0;
    auto hex = [&](uint8_t b) {
        static const char* d = "0123456789ABCDEF";
        out += "\\x";
        out += d[b >> 4];
        out += d[b & 15];
    };
    for (size_t i = 0; i < s.size();) {
        // Tested before the next character is taken, so a string of exactly max_chars characters
        // gets no "...". A whole UTF-8 sequence or one \xNN escape counts as one character.
        if (chars == max_chars) {
            out += "...";
            break;
        }
        auto b = uint8_t(s[i]);
        // The lead byte's high bits give the length: 0xE3 >> 4 is 14, so 3 bytes. A stray
        // continuation byte such as 0x80 gives 0 and is escaped.
        size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        bool ok = len > 0 && i + len <= s.size();
        for (size_t k = 1; ok && k < len; ++k) ok = (uint8_t(s[i + k]) & 0xC0) == 0x80;
        if (ok && len > 1) {
            // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
            uint32_t cp = b & (0x7F >> len);
            // C3 A9 gives 3 << 6 | 0x29 = 0xE9, which passes. C0 AF gives 0x2F, below the 0x80
            // that two bytes must reach, and is refused.
            for (size_t k = 1; k < len; ++k) cp = cp << 6 | (uint8_t(s[i + k]) & 0x3F);
            static const uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
            ok = cp >= least[len] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
        }
        if (!ok) {
            // Only the one bad byte is consumed, so a valid character right after it still shows:
            // E3 41 becomes \xE3A.
            hex(b);
            ++i;
        } else if (len == 1 && (b < 0x20 || b == 0x7F)) {
            hex(b);
            ++i;
        } else {
            out.append(s, i, len);
            i += len;
        }
        ++chars;
    }
    return out;
}

std::string with_commas(uint64_t n) {
    std::string d = std::to_string(n), out;
    for (size_t i = 0; i < d.size(); ++i) {
        // A comma goes in where a multiple of three digits remains: 1048576 gets one before index
        // 1 (6 left) and index 4 (3 left). Testing i keeps 123 from starting with one.
        if (i && (d.size() - i) % 3 == 0) out += ',';
        out += d[i];
    }
    return out;
}

}  // namespace files
