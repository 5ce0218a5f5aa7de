// The flag file FLAG.DAT: the raw 256-byte image of FlagBank in the current directory.
#include "shell/flags.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hw.h"
#include "script/story.h"
#include "shell/fatal.h"

namespace {
constexpr const char* kFlagFile = "FLAG.DAT";
constexpr const char* kWriteError = "Flag file can not write open.";

bool write_all(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

// Replaces FLAG.DAT with the 256 bytes of FlagBank so that a crash, a power cut or a full disk
// at any moment leaves either the old file or the new one, never a cut-short mix: the bytes go
// to a new file beside it, reach the disk, and only then take FLAG.DAT's name. Any failure
// leaves the old file as it was and ends the program. before_write runs once the new file is
// open (the reset clears the flags only then).
void replace_flag_file(void (*before_write)()) {
    std::string path = machine().dos_path(kFlagFile);  // the existing file, whatever its case
    struct stat st{};
    bool exists = ::lstat(path.c_str(), &st) == 0;
    if (exists && S_ISLNK(st.st_mode)) {
        // A FLAG.DAT that links elsewhere stays a link: the file it names is the one replaced.
        char* real = ::realpath(path.c_str(), nullptr);
        if (!real) fatal_error(0, kWriteError);
        path = real;
        std::free(real);
        exists = ::lstat(path.c_str(), &st) == 0;
    }
    if (exists) {
        // The file must be one that could be opened for writing: a read-only FLAG.DAT refuses
        // the save as it always did, although a rename would get past it.
        if (!S_ISREG(st.st_mode)) fatal_error(0, kWriteError);
        int probe = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
        if (probe < 0) fatal_error(0, kWriteError);
        ::close(probe);
    }
    // A fixed name, so that what an interrupted save leaves behind is reused, not piled up.
    std::string temp = path + ".new";
    ::unlink(temp.c_str());
    mode_t mode = exists ? (st.st_mode & 07777) : 0666;
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) fatal_error(0, kWriteError);
    if (exists) {
        // The new file takes the old one's owner (where allowed) and permissions, as a rewrite in
        // place would have kept them.
        (void)::fchown(fd, st.st_uid, st.st_gid);
        (void)::fchmod(fd, mode);
    }
    if (before_write) before_write();
    bool ok = write_all(fd, FlagBank, sizeof FlagBank) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (ok) ok = std::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        fatal_error(0, kWriteError);
    }
    // The rename itself reaches the disk with the directory.
    size_t slash = path.rfind('/');
    std::string dir_path = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    int dir = ::open(dir_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
}

void clear_flags() { std::memset(FlagBank, 0, sizeof FlagBank); }
}  // namespace

void load_flags() {
    FILE* f = machine().dos_fopen(kFlagFile, "rb");
    if (!f) fatal_error(0, "Flag file can not read open.");
    // One read of up to 256 bytes: a short file leaves the later flags as they are, a longer
    // one gives only its first 256 bytes.
    (void)std::fread(FlagBank, 1, sizeof FlagBank, f);
    std::fclose(f);
}

void save_flags() { replace_flag_file(nullptr); }

void reset_flag_file() { replace_flag_file(clear_flags); }
