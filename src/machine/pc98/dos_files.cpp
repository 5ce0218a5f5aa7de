// DOS file access: names of the game folder, found whatever their case on disk, as DOS did. Only
// plain names are accepted: no drive, no directory.
//
// A file written through a handle is committed whole when the handle closes: the bytes go to a
// temporary file of this writer's own beside it, reach the disk, and only then take the file's
// name, so that a crash, a power cut, a full disk or another player saving in the same folder
// leaves either the old file or a new one, never a cut-short mix.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "files/bounded_read.h"
#include "files/temporary.h"
#include "pc98/machine.h"

namespace pc98 {

namespace {
std::string upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}
bool plain_name(const char* name) {
    std::string s(name);
    return !s.empty() && s != "." && s != ".." && s.find_first_of("/\\:") == std::string::npos;
}

constexpr int kFirstHandle = 5;  // 0-4 are the standard handles

std::string folder_of(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}
std::string base_of(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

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

void sync_folder(const std::string& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        (void)::fsync(fd);
        ::close(fd);
    }
}

// Locks the folder of path for this writer, so that two players saving in one folder take turns:
// each write, from its create to its close, is done before the next one begins, and the last
// close wins whole. A writer that holds the lock for longer than kLockWaitSeconds (stopped, or not
// a player at all) is not waited for: the write goes ahead unlocked, still whole by its rename.
constexpr int kLockWaitSeconds = 10;
int lock_folder(const std::string& path) {
    int fd = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(kLockWaitSeconds);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() > give_up) {
            ::close(fd);
            return -1;
        }
        ::usleep(2000);
    }
    return fd;
}

}  // namespace

DosWriteFile::~DosWriteFile() {
    if (fd >= 0) ::close(fd);
    if (!temp.empty()) ::unlink(temp.c_str());
    if (folder_lock >= 0) ::close(folder_lock);  // the next writer's turn
}

namespace {
// The existing file of that DOS name in dir, whatever its case, else the name as given; found
// is set when it exists.
std::string path_in(const std::string& dir, const char* name, bool& found) {
    std::error_code ec;
    std::string want = upper(name);
    found = true;
    for (const auto& e : std::filesystem::directory_iterator(dir.empty() ? "." : dir, ec)) {
        std::string n = e.path().filename().string();
        if (upper(n) == want) return dir.empty() ? n : (std::filesystem::path(dir) / n).string();
    }
    found = false;
    return dir.empty() ? name : (std::filesystem::path(dir) / name).string();
}
}  // namespace

std::string Machine::dos_path(const char* name) const {
    bool found = false;
    if (!cfg_.save_dir.empty()) {
        std::string saved = path_in(cfg_.save_dir, name, found);
        if (found) return saved;
    }
    return path_in(cfg_.game_dir, name, found);
}

FILE* Machine::dos_fopen(const char* name, const char* mode) {
    if (!plain_name(name)) return nullptr;
    std::string path = dos_path(name);
    if (std::strcmp(mode, "rb") != 0) return std::fopen(path.c_str(), mode);
    // Opened without blocking and only if it is a regular file: a FIFO or a device in the game
    // folder is a file that cannot be opened, with a word on the error stream saying why.
    std::string why;
    FILE* f = files::fopen_regular(path, why);
    if (!f && why.find("not a regular file") != std::string::npos)
        std::fprintf(stderr, "quen: %s: %s\n", files::printable(base_of(path)).c_str(), why.c_str());
    if (f) {
        std::error_code ec;
        uint64_t size = std::filesystem::file_size(path, ec);
        last_opened_ = {name, ec ? 0 : size, last_opened_.serial + 1};
        ++opens_;
    }
    return f;
}

int Machine::dos_create(const char* name) {
    if (!plain_name(name)) return -1;
    bool found = false;
    // The existing file, whatever its case
    std::string path = cfg_.save_dir.empty() ? dos_path(name) : path_in(cfg_.save_dir, name, found);
    struct stat st{};
    bool exists = ::lstat(path.c_str(), &st) == 0;
    if (exists && S_ISLNK(st.st_mode)) {
        // A name that links elsewhere stays a link: the file it names is the one replaced.
        char* real = ::realpath(path.c_str(), nullptr);
        if (!real) return -1;
        path = real;
        std::free(real);
        exists = ::lstat(path.c_str(), &st) == 0;
    }
    if (exists) {
        // The file must be one that could be opened for writing: a read-only file refuses the
        // write as it always did, although a rename would get past it.
        if (!S_ISREG(st.st_mode)) return -1;
        int probe = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
        if (probe < 0) return -1;
        ::close(probe);
    }
    auto file = std::make_unique<DosWriteFile>();
    file->path = path;
    file->folder_lock = lock_folder(path);
    files::remove_stale_temporaries(path);
    mode_t mode = exists ? (st.st_mode & 07777) : 0666;
    file->fd = files::create_temporary(path, mode, file->temp);
    if (file->fd >= 0) {
        if (exists) {
            // The new file takes the old one's owner (where allowed) and permissions, as a
            // rewrite in place would have kept them.
            (void)::fchown(file->fd, st.st_uid, st.st_gid);
            (void)::fchmod(file->fd, mode);
        }
    } else if (exists && (errno == EACCES || errno == EPERM)) {
        // The folder takes no new file but the file itself is writable (a game installed
        // read-only with a writable flag file): it is rewritten in place, as DOS wrote it.
        file->temp.clear();
        file->fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (file->fd < 0) file->fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
        if (file->fd < 0) return -1;
        if (!dos_said_in_place_) {
            std::fprintf(stderr, "quen: %s: its folder takes no new file, so it is written in place\n",
                         base_of(path).c_str());
            dos_said_in_place_ = true;
        }
    } else {
        file->temp.clear();
        return -1;
    }
    for (size_t i = 0; i < dos_writes_.size(); ++i)
        if (!dos_writes_[i]) {
            dos_writes_[i] = std::move(file);
            return kFirstHandle + int(i);
        }
    dos_writes_.push_back(std::move(file));
    return kFirstHandle + int(dos_writes_.size() - 1);
}

bool Machine::dos_write(int handle, const void* data, size_t n) {
    if (handle == kDosStdout) {
        dos_console_write(static_cast<const char*>(data), n);
        return true;
    }
    size_t i = size_t(handle - kFirstHandle);
    if (handle < kFirstHandle || i >= dos_writes_.size() || !dos_writes_[i]) return false;
    auto* p = static_cast<const uint8_t*>(data);
    dos_writes_[i]->bytes.insert(dos_writes_[i]->bytes.end(), p, p + n);
    return true;
}

bool Machine::dos_close(int handle) {
    size_t i = size_t(handle - kFirstHandle);
    if (handle < kFirstHandle || i >= dos_writes_.size() || !dos_writes_[i]) return false;
    std::unique_ptr<DosWriteFile> f = std::move(dos_writes_[i]);
    host_.file_committing(*this, f->path, f->bytes);
    const uint8_t* p = f->bytes.data();
    size_t n = f->bytes.size();
    if (f->temp.empty()) {
        // In place: the new bytes over the old ones, the file cut to their length, on the disk.
        // The space is taken first, so that a full disk refuses the write before any old byte
        // is overwritten.
        int r = n ? ::posix_fallocate(f->fd, 0, off_t(n)) : 0;
        if (r == ENOSPC || r == EFBIG || r == EDQUOT || r == EIO) return false;
        bool ok = ::lseek(f->fd, 0, SEEK_SET) == 0 && write_all(f->fd, p, n) &&
                  ::ftruncate(f->fd, off_t(n)) == 0 && ::fsync(f->fd) == 0;
        ok = ::close(f->fd) == 0 && ok;
        f->fd = -1;
        return ok;
    }
    // The rename happens while the temporary file is still open and locked, so that nobody takes
    // it for a leftover; once its bytes are on the disk a late close changes nothing.
    if (!write_all(f->fd, p, n) || ::fsync(f->fd) != 0 || std::rename(f->temp.c_str(), f->path.c_str()) != 0)
        return false;  // the destructor removes the temporary file
    f->temp.clear();
    ::close(f->fd);
    f->fd = -1;
    sync_folder(folder_of(f->path));  // the rename itself reaches the disk with the folder
    return true;
}

}  // namespace pc98
