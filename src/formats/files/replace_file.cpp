/*
 * Writes the new bytes to a hidden sibling of the target and renames it into place once it is
 * written and closed; on a failure the sibling is unlinked. The sibling's name carries the
 * writer's process id, which remove_dead_temporaries gets back through writer_of to tell a dead
 * writer's file from a living one's. The name format in create_beside and the parsing in writer_of
 * must therefore change together.
 */
#include "files/replace_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace files {

namespace {

// A new file beside path that nobody else has: O_EXCL with O_NOFOLLOW refuses any name that
// already exists, a link planted there included.
int create_beside(const std::string& path, std::string& temp) {
    // dir keeps its slash and the temporary file stays in the target's folder, because rename
    // cannot cross file systems.
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    static unsigned serial = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto t = std::chrono::steady_clock::now().time_since_epoch().count();
        char id[48];
        std::snprintf(id, sizeof id, ".%x-%x-%llx.new", unsigned(::getpid()), ++serial,
                      static_cast<unsigned long long>(t) & 0xFFFFFFFFull);
        temp = dir + "." + base + id;
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        // Only a name already taken is worth another try with a new serial; other errors return at
        // once with errno intact.
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

bool write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        // A write that makes no progress counts as a failure, so the loop cannot spin.
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

// The process that made a temporary file ".NAME.PID-SERIAL-TIME.new", or 0 for any other name.
pid_t writer_of(const std::string& name) {
    if (name.size() < 8 || name[0] != '.' || name.compare(name.size() - 4, 4, ".new") != 0) return 0;
    // For ".a.txt.1f-2-abc.new" the search starts before the final ".new" and finds the dot at
    // index 6; the id is "1f-2-abc" and the process 0x1f, or 31.
    size_t dot = name.rfind('.', name.size() - 5);
    if (dot == std::string::npos || dot == 0) return 0;
    std::string id = name.substr(dot + 1, name.size() - 4 - dot - 1);
    size_t dash1 = id.find('-'), dash2 = dash1 == std::string::npos ? dash1 : id.find('-', dash1 + 1);
    if (dash2 == std::string::npos || id.find_first_not_of("0123456789abcdef-") != std::string::npos) return 0;
    return pid_t(std::strtoul(id.substr(0, dash1).c_str(), nullptr, 16));
}

}  // namespace

void remove_dead_temporaries(const std::string& dir) {
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return;
    while (dirent* e = ::readdir(d)) {
        pid_t pid = writer_of(e->d_name);
        // Signal 0 delivers nothing and only tests for the process. Just ESRCH means it is gone;
        // EPERM means it lives under another user, so its file stays. A pid of 0 would address the
        // caller's own process group.
        if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH) ::unlinkat(::dirfd(d), e->d_name, 0);
    }
    ::closedir(d);
}

bool replace_file(const std::string& path, const void* data, size_t n, std::string& why) {
    struct stat st{};
    // lstat looks at the name itself, so a link to a folder is not taken for a folder and gets
    // replaced.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        why = "a folder";
        return false;
    }
    std::string temp;
    int fd = create_beside(path, temp);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    bool ok = write_all(fd, static_cast<const char*>(data), n);
    // Saved now because close and unlink may overwrite errno. close can itself report a late write
    // error, which counts only if the writing had succeeded.
    int err = errno;
    if (::close(fd) != 0 && ok) ok = false, err = errno;
    // rename() replaces whatever has the name, a link included, and leaves what a link named alone.
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) ok = false, err = errno;
    if (!ok) {
        ::unlink(temp.c_str());
        why = std::strerror(err);
    }
    return ok;
}

bool replace_file(const std::string& path, const std::string& bytes, std::string& why) {
    return replace_file(path, bytes.data(), bytes.size(), why);
}

}  // namespace files
