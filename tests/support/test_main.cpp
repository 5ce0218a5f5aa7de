// The test program's main. Each run gets a fresh temporary folder of its own, made under TMPDIR
// (or /tmp), and every test of the run puts its files there: it becomes TMPDIR and TEST_TMPDIR,
// which ::testing::TempDir(), std::filesystem::temp_directory_path(), mktemp and every program a
// test starts all follow. So no two runs meet on a file name, whether they run side by side or one
// after another as different users (a root run's files would refuse a later user's), and nothing
// is left behind.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string make_run_folder() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/quen-tests-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) {
        std::perror(("quen_tests: cannot make a temporary folder " + tmpl).c_str());
        std::exit(1);
    }
    // Root's tests run the player as another user there: open to everybody then, as a folder
    // made in /tmp is. A user's stay private.
    if (::getuid() == 0) ::chmod(buf.data(), 0755);
    return buf.data();
}

// Tests leave read-only folders behind (the flag file's failures): made writable again first, so
// that a user who is not root can remove them.
void remove_run_folder(const fs::path& dir) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
    }
    ::chmod(dir.c_str(), 0700);
    fs::remove_all(dir, ec);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const std::string dir = make_run_folder();
    ::setenv("TMPDIR", dir.c_str(), 1);
    ::setenv("TEST_TMPDIR", dir.c_str(), 1);
    int status = RUN_ALL_TESTS();
    remove_run_folder(dir);
    return status;
}
