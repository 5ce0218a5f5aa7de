// The flag file: loading short and long files, saving by replacement, and every way a save can
// fail leaving the old file as it was.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "script/story.h"
#include "shell/fatal.h"
#include "shell/flags.h"
#include "shell/player_process.h"
#include "support/player_fixture.h"

namespace {

using shell_test::fresh_dir;
using shell_test::read_file;
using shell_test::run_in_child;
using shell_test::RunOptions;
using shell_test::write_file;
using testing_support::PlayerTest;

std::string pattern(size_t n, int seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char(i * 13 + size_t(seed));
    return s;
}

std::string flag_bank() { return std::string(reinterpret_cast<const char*>(FlagBank), 256); }

class FlagFileTest : public PlayerTest {
protected:
    // The flag file's folder is one that the unprivileged user may enter.
    void SetUp() override { use_folder(fresh_dir(::testing::UnitTest::GetInstance()->current_test_info()->name())); }
    // A fresh machine on the folder d.
    void use_folder(const std::filesystem::path& d) {
        dir_ = d;
        pc98::MachineConfig cfg;
        cfg.game_dir = d.string();
        boot("", cfg);
    }
    // Runs fn and returns the fatal error it ended in, or nullopt.
    static std::optional<FatalExit> fatal_of(void (*fn)()) {
        try {
            fn();
        } catch (const FatalExit& e) {
            return e;
        }
        return std::nullopt;
    }
    // A save in a child process under the options; 0 when it succeeded, 1 on the write error.
    int save_in_child(const RunOptions& opt) {
        return run_in_child([] {
            try {
                save_flags();
            } catch (const FatalExit& e) {
                return e.code == 0 && std::string(e.message) == "Flag file can not write open." ? 1 : 2;
            }
            return 0;
        }, opt);
    }
    std::filesystem::path dir_;
};

TEST_F(FlagFileTest, LoadTakesAtMostTheFirst256BytesAndLeavesTheRest) {
    struct Case { size_t size; };
    for (size_t size : {size_t(0), size_t(10), size_t(255), size_t(256), size_t(300)}) {
        SCOPED_TRACE(size);
        std::memset(FlagBank, 0xEE, sizeof FlagBank);
        std::string file = pattern(size, 1);
        write_file(dir_ / "FLAG.DAT", file);
        load_flags();
        for (size_t i = 0; i < 256; ++i)
            ASSERT_EQ(FlagBank[i], i < size ? uint8_t(file[i]) : 0xEE) << "flag " << i;
    }
}

TEST_F(FlagFileTest, MissingOrUnreadableFileIsTheReadError) {
    auto e = fatal_of(load_flags);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code, 0);
    EXPECT_EQ(e->message, "Flag file can not read open.");
    std::filesystem::create_directory(dir_ / "FLAG.DAT");
    e = fatal_of(load_flags);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->message, "Flag file can not read open.");
}

TEST_F(FlagFileTest, SaveWritesExactly256BytesAndCutsALongFile) {
    for (size_t before : {size_t(0), size_t(10), size_t(300)}) {
        SCOPED_TRACE(before);
        if (before) write_file(dir_ / "FLAG.DAT", pattern(before, 5));
        for (int i = 0; i < 256; ++i) FlagBank[i] = uint8_t(255 - i);
        save_flags();
        EXPECT_EQ(read_file(dir_ / "FLAG.DAT"), flag_bank());
        std::filesystem::remove(dir_ / "FLAG.DAT");
    }
    // Read back after a long file: its first 256 bytes, then the save cuts it to 256.
    write_file(dir_ / "FLAG.DAT", pattern(300, 9));
    load_flags();
    save_flags();
    EXPECT_EQ(read_file(dir_ / "FLAG.DAT"), pattern(300, 9).substr(0, 256));
}

TEST_F(FlagFileTest, SaveKeepsTheNameCasePermissionsAndALinkedFile) {
    write_file(dir_ / "Flag.Dat", pattern(256, 2));
    ::chmod((dir_ / "Flag.Dat").c_str(), 0604);
    FlagBank[7] = 77;
    save_flags();
    EXPECT_EQ(read_file(dir_ / "Flag.Dat"), flag_bank());
    EXPECT_FALSE(std::filesystem::exists(dir_ / "FLAG.DAT") &&
                 !std::filesystem::equivalent(dir_ / "FLAG.DAT", dir_ / "Flag.Dat"));
    struct stat st{};
    ASSERT_EQ(::stat((dir_ / "Flag.Dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    std::filesystem::remove(dir_ / "Flag.Dat");

    // A FLAG.DAT that links to a file elsewhere stays a link; the file it names is replaced.
    auto elsewhere = fresh_dir("flags-elsewhere");
    write_file(elsewhere / "saved.dat", pattern(256, 3));
    std::filesystem::create_symlink(elsewhere / "saved.dat", dir_ / "FLAG.DAT");
    FlagBank[8] = 88;
    save_flags();
    EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "FLAG.DAT"));
    EXPECT_EQ(read_file(elsewhere / "saved.dat"), flag_bank());
}

TEST_F(FlagFileTest, LeftoverOfAnInterruptedSaveIsReplacedNotFollowed) {
    write_file(dir_ / "FLAG.DAT", pattern(256, 4));
    auto elsewhere = fresh_dir("flags-victim");
    write_file(elsewhere / "victim", "keep");
    std::filesystem::create_symlink(elsewhere / "victim", dir_ / "FLAG.DAT.new");
    FlagBank[0] = 1;
    save_flags();
    EXPECT_EQ(read_file(dir_ / "FLAG.DAT"), flag_bank());
    EXPECT_EQ(read_file(elsewhere / "victim"), "keep");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "FLAG.DAT.new"));
}

// Each save writes a temporary file of its own, locked while it is written. What a killed save
// left is taken away once it is old and unlocked; another player's file, locked or just made,
// stays.
TEST_F(FlagFileTest, StaleTemporaryFilesGoAndOtherPlayersFilesStay) {
    write_file(dir_ / "FLAG.DAT", pattern(256, 4));
    auto elsewhere = fresh_dir("flags-stale-victim");
    write_file(elsewhere / "victim", "keep");
    for (const char* n : {"FLAG.DAT.dead.new", "FLAG.DAT.fresh.new", "FLAG.DAT.live.new", "OTHER.DAT.old.new"})
        write_file(dir_ / n, "partial");
    std::filesystem::create_symlink(elsewhere / "victim", dir_ / "FLAG.DAT.link.new");
    const timespec old_times[2] = {{::time(nullptr) - 60, 0}, {::time(nullptr) - 60, 0}};
    for (const char* n : {"FLAG.DAT.dead.new", "FLAG.DAT.live.new", "OTHER.DAT.old.new"})
        ASSERT_EQ(::utimensat(AT_FDCWD, (dir_ / n).c_str(), old_times, 0), 0);
    int live = ::open((dir_ / "FLAG.DAT.live.new").c_str(), O_RDONLY);
    ASSERT_EQ(::flock(live, LOCK_EX), 0);
    FlagBank[0] = 9;
    save_flags();
    ::close(live);
    EXPECT_EQ(read_file(dir_ / "FLAG.DAT"), flag_bank());
    EXPECT_EQ(read_file(elsewhere / "victim"), "keep");
    std::vector<std::string> left;
    for (auto& e : std::filesystem::directory_iterator(dir_)) left.push_back(e.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"FLAG.DAT", "FLAG.DAT.fresh.new", "FLAG.DAT.live.new",
                                              "OTHER.DAT.old.new"}));
}

TEST_F(FlagFileTest, FailedSaveLeavesTheOldFileUntouched) {
    struct Case {
        const char* name;
        void (*prepare)(const std::filesystem::path& dir);
        RunOptions opt;
        bool needs_other_user = false;  // a folder of root's that the user may not write to
    };
    const Case cases[] = {
        // A full disk: the new file takes 100 bytes, then the write fails.
        {"full disk", [](const std::filesystem::path&) {}, RunOptions{{}, false, 100}},
        // A read-only FLAG.DAT in a writable directory: a rename could replace it, but the file
        // refuses writing as it always did.
        {"read-only FLAG.DAT",
         [](const std::filesystem::path& d) {
             ::chmod(d.c_str(), 0777);
             ::chmod((d / "FLAG.DAT").c_str(), 0444);
         },
         RunOptions{{}, true, -1}},
        // A read-only directory and no FLAG.DAT: nothing to write in place.
        {"read-only directory, no FLAG.DAT",
         [](const std::filesystem::path& d) { std::filesystem::remove(d / "FLAG.DAT"); }, RunOptions{{}, true, -1},
         true},
    };
    std::string skipped;
    for (const Case& c : cases) {
        if (c.needs_other_user && !shell_test::other_user_available()) {
            skipped += std::string(skipped.empty() ? "" : ", ") + c.name;
            continue;
        }
        SCOPED_TRACE(c.name);
        use_folder(fresh_dir("failed-save"));
        std::string old = pattern(256, 6);
        write_file(dir_ / "FLAG.DAT", old);
        c.prepare(dir_);
        std::memset(FlagBank, 0x5A, sizeof FlagBank);
        bool had_file = std::filesystem::exists(dir_ / "FLAG.DAT");
        EXPECT_EQ(save_in_child(c.opt), 1);
        EXPECT_EQ(read_file(dir_ / "FLAG.DAT"), had_file ? std::optional<std::string>(old) : std::nullopt);
        for (auto& e : std::filesystem::directory_iterator(dir_)) EXPECT_EQ(e.path().filename(), "FLAG.DAT");
    }
    // The same directory and file without the obstacle: the save goes through.
    use_folder(fresh_dir("failed-save"));
    ::chmod(dir_.c_str(), 0777);
    write_file(dir_ / "FLAG.DAT", pattern(256, 6));
    ::chmod((dir_ / "FLAG.DAT").c_str(), 0666);
    std::memset(FlagBank, 0x5A, sizeof FlagBank);
    EXPECT_EQ(save_in_child(RunOptions{{}, true, -1}), 0);
    EXPECT_EQ(read_file(dir_ / "FLAG.DAT"), std::string(256, '\x5A'));
    if (!skipped.empty()) GTEST_SKIP() << skipped << ": " << shell_test::kNeedsOtherUser;
}

// A game installed read-only with a writable FLAG.DAT: the folder takes no new file, so the saves
// rewrite the file in place (the first one says so on the error stream, once), and a longer file
// is cut to 256 bytes as a replacement would have left it.
TEST_F(FlagFileTest, WritableFileInAFolderThatTakesNoNewFileIsSavedInPlace) {
    use_folder(fresh_dir("in-place"));
    auto errors = fresh_dir("in-place-errors");
    ::chmod(errors.c_str(), 0777);
    write_file(dir_ / "FLAG.DAT", pattern(300, 7));
    ::chmod((dir_ / "FLAG.DAT").c_str(), 0666);
    // The folder is root's, so the unprivileged user may make no file in it; without root, the
    // folder itself is made read-only.
    if (::getuid() != 0) ::chmod(dir_.c_str(), 0555);
    struct stat before{};
    ASSERT_EQ(::stat((dir_ / "FLAG.DAT").c_str(), &before), 0);
    std::string err_file = (errors / "err").string();
    int status = run_in_child([&] {
        if (!std::freopen(err_file.c_str(), "w", stderr)) return 3;
        try {
            std::memset(FlagBank, 0x11, sizeof FlagBank);
            save_flags();
            std::memset(FlagBank, 0x22, sizeof FlagBank);
            save_flags();
        } catch (const FatalExit&) {
            return 1;
        }
        return 0;
    }, RunOptions{{}, true, -1});
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_file(dir_ / "FLAG.DAT"), std::string(256, '\x22'));
    struct stat after{};
    ASSERT_EQ(::stat((dir_ / "FLAG.DAT").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(read_file(errors / "err"),
              "quen: FLAG.DAT: its folder takes no new file, so it is written in place\n");
    for (auto& e : std::filesystem::directory_iterator(dir_)) EXPECT_EQ(e.path().filename(), "FLAG.DAT");

    // Written in place, a short file on a full disk is refused before any byte of it changes.
    write_file(dir_ / "FLAG.DAT", pattern(10, 8));
    std::memset(FlagBank, 0x5A, sizeof FlagBank);
    EXPECT_EQ(save_in_child(RunOptions{{}, true, 100}), 1);
    EXPECT_EQ(read_file(dir_ / "FLAG.DAT"), pattern(10, 8));
    if (::getuid() != 0) ::chmod(dir_.c_str(), 0755);
}

TEST_F(FlagFileTest, ResetClearsTheFlagsOnlyOnceTheFileCanBeWritten) {
    std::memset(FlagBank, 0x11, sizeof FlagBank);
    std::filesystem::create_directory(dir_ / "FLAG.DAT");
    auto e = fatal_of(reset_flag_file);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->message, "Flag file can not write open.");
    EXPECT_EQ(e->code, 0);
    EXPECT_EQ(FlagBank[0], 0x11);
    std::filesystem::remove(dir_ / "FLAG.DAT");
    reset_flag_file();
    EXPECT_EQ(flag_bank(), std::string(256, '\0'));
    EXPECT_EQ(read_file(dir_ / "FLAG.DAT"), std::string(256, '\0'));
}

}  // namespace
