/*
 * Creates uniquely named temporary files and clears old ones, with an flock on the open file as
 * the sign of a living writer. The system drops that lock when the descriptor is closed or the
 * process dies, so no cleanup by the writer is needed. Writing through the descriptor and renaming
 * are left to the caller of create_temporary.
 */
#include "files/temporary.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>

namespace files {

int create_temporary(const std::string& path, mode_t mode, std::string& temp) {
    static unsigned serial = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto t = std::chrono::steady_clock::now().time_since_epoch().count();
        char id[64];
        std::snprintf(id, sizeof id, ".%x-%x-%llx.new", unsigned(::getpid()), ++serial,
                      static_cast<unsigned long long>(t) & 0xFFFFFFFFull);
        temp = path + id;
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd >= 0) {
            (void)::flock(fd, LOCK_EX);
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

void remove_stale_temporaries(const std::string& path) {
    std::filesystem::path p(path);
    std::string dir = p.has_parent_path() ? p.parent_path().string() : ".", prefix = p.filename().string() + ".";
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
        std::string n = e.path().filename().string();
        // The shortest match shares its dot between prefix and suffix: for "save", "save.new" has
        // 8 characters, the prefix's 5 plus 3.
        if (n.size() < prefix.size() + 3 || n.compare(0, prefix.size(), prefix) != 0 ||
            n.compare(n.size() - 4, 4, ".new") != 0)
            continue;
        std::string left = dir + "/" + n;
        if (n == prefix + "new") {
            ::unlink(left.c_str());
            continue;
        }
        int fd = ::open(left.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            // With O_NOFOLLOW, ELOOP means that the name is itself a symbolic link.
            if (errno == ELOOP) ::unlink(left.c_str());
            continue;
        }
        struct stat st{}, now{};
        // LOCK_NB fails at once while a writer holds the lock. The final lstat confirms that the
        // name still belongs to the file that was locked and dated, so a newer file under it is
        // not unlinked.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            std::time(nullptr) - st.st_mtime > kStaleAfterSeconds &&
            ::lstat(left.c_str(), &now) == 0 && now.st_ino == st.st_ino && now.st_dev == st.st_dev)
            ::unlink(left.c_str());
        ::close(fd);
    }
}

}  // namespace files
