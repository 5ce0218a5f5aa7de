// Runs the real player binary in a directory of its own, headless, and collects what it printed.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace shell_test {

// An environment value that takes the variable away.
inline constexpr const char* kUnset = "<unset>";

struct RunOptions {
    std::vector<std::pair<std::string, std::string>> env;  // on top of QUEN_VIDEO=headless (kUnset: removed)
    bool as_unprivileged_user = false;  // run as "nobody", so that permissions apply (tests run as root)
    long file_size_limit = -1;          // RLIMIT_FSIZE in bytes: writes beyond it fail, as on a full disk
};

struct RunResult {
    std::string out, err;
    int status = -1;  // exit status, or -1 if it did not exit normally
    long peak_kb = 0; // the largest resident size it reached
};



inline constexpr uid_t kNobody = 65534;

// Whether a run can be made as another user ("nobody"), to whom the test's folders do not belong:
// only root can switch users. A test that needs one skips with this reason without it.
inline bool other_user_available() { return getuid() == 0; }
inline constexpr const char* kNeedsOtherUser =
    "needs another user to run the player as (nobody): run the tests as root for this one";

// The directories made by fresh_dir, removed when the test program ends.
inline std::vector<std::filesystem::path>& made_dirs() {
    static std::vector<std::filesystem::path> dirs;
    static const bool cleanup = (std::atexit([] {
        std::error_code ec;
        for (const auto& d : made_dirs()) std::filesystem::remove_all(d, ec);
    }), true);
    (void)cleanup;
    return dirs;
}

// A fresh, empty directory under the test's temporary directory, private to this process (tests
// run in parallel).
inline std::filesystem::path fresh_dir(const std::string& name) {
    std::filesystem::path d = std::filesystem::path(::testing::TempDir()) /
                              ("quen-shell-" + std::to_string(getpid()) + "-" + name);
    std::error_code ec;
    std::filesystem::remove_all(d, ec);
    std::filesystem::create_directories(d);
    made_dirs().push_back(d);
    return d;
}

inline std::optional<std::string> read_file(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    if (!f) return std::nullopt;
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), std::streamsize(bytes.size()));
}

// The player binary as an unprivileged user can run it: the build tree may lie in a folder that
// only root can enter, so a copy goes into a folder of its own that everybody may read.
inline std::string binary_for_unprivileged_user() {
    static const std::string path = [] {
        std::filesystem::path d = fresh_dir("binary");
        std::filesystem::path b = d / "quen";
        std::filesystem::copy_file(QUEN_BINARY, b, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::permissions(d, std::filesystem::perms(0755));
        std::filesystem::permissions(b, std::filesystem::perms(0755));
        return b.string();
    }();
    return path;
}

// Runs a program of the build with these arguments in cwd, headless, with no input script and no
// display.
inline RunResult run_program(std::string bin, const std::filesystem::path& cwd,
                             const std::vector<std::string>& args, const RunOptions& opt) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]), close(out[1]), close(err[0]), close(err[1]);
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        if (chdir(cwd.c_str()) != 0) _exit(126);
        setenv("QUEN_VIDEO", "headless", 1);
        unsetenv("QUEN_INPUT");
        unsetenv("DISPLAY");
        for (const auto& [k, v] : opt.env) {
            if (v == kUnset) unsetenv(k.c_str());
            else setenv(k.c_str(), v.c_str(), 1);
        }
        if (opt.file_size_limit >= 0) {
            signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
            rlimit r{rlim_t(opt.file_size_limit), rlim_t(opt.file_size_limit)};
            setrlimit(RLIMIT_FSIZE, &r);
        }
        if (opt.as_unprivileged_user && getuid() == 0) {
            if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(125);
        }
        std::vector<char*> argv;
        argv.push_back(bin.data());
        std::vector<std::string> copy = args;
        for (auto& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(bin.c_str(), argv.data());
        _exit(127);
    }
    close(out[1]), close(err[1]);
    RunResult r;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open_fds = 2;
    while (open_fds > 0) {
        if (poll(fds, 2, 60000) <= 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            } else {
                (i == 0 ? r.out : r.err).append(buf, size_t(n));
            }
        }
    }
    int st = 0;
    rusage use{};
    wait4(pid, &st, 0, &use);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.peak_kb = use.ru_maxrss;
    return r;
}

// Runs the player with these arguments in cwd, with no input script and no display.
inline RunResult run_player(const std::filesystem::path& cwd, const std::vector<std::string>& args,
                            const RunOptions& opt) {
    std::string bin = opt.as_unprivileged_user && getuid() == 0 ? binary_for_unprivileged_user()
                                                                 : std::string(QUEN_BINARY);
    return run_program(bin, cwd, args, opt);
}

// Runs fn in a forked copy of the test process, under the options' limits and user, and returns
// fn's result as the exit status (-1 if the child did not exit normally).
inline int run_in_child(const std::function<int()>& fn, const RunOptions& opt = {}) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (opt.file_size_limit >= 0) {
            signal(SIGXFSZ, SIG_IGN);
            rlimit r{rlim_t(opt.file_size_limit), rlim_t(opt.file_size_limit)};
            setrlimit(RLIMIT_FSIZE, &r);
        }
        if (opt.as_unprivileged_user && getuid() == 0) {
            if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(125);
        }
        int status = 124;
        try {
            status = fn();
        } catch (...) {
        }
        std::fflush(nullptr);
        _exit(status);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

}  // namespace shell_test
