// A player killed at any moment of a save leaves a FLAG.DAT that is one of the states it saved.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <fcntl.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "script/story.h"
#include "shell/flags.h"
#include "shell/game_files.h"
#include "shell/player_process.h"
#include "support/player_fixture.h"

namespace {

using shell_test::fresh_dir;
using shell_test::read_file;
using shell_test::write_file;
using testing_support::PlayerTest;

// State k: its number in the first four bytes, every other byte derived from it, so that a file
// mixing two states or cut short is recognised.
void make_state(uint32_t k, uint8_t* out) {
    for (int i = 0; i < 4; ++i) out[i] = uint8_t(k >> (8 * i));
    uint32_t x = k * 2654435761u + 1;
    for (int i = 4; i < 256; ++i) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        out[i] = uint8_t(x);
    }
}

bool is_a_state(const std::string& file, uint32_t& k) {
    if (file.size() != 256) return false;
    k = 0;
    for (int i = 0; i < 4; ++i) k |= uint32_t(uint8_t(file[size_t(i)])) << (8 * i);
    uint8_t want[256];
    make_state(k, want);
    return file == std::string(reinterpret_cast<const char*>(want), 256);
}

class FlagCrashTest : public PlayerTest {};

TEST_F(FlagCrashTest, KillDuringASaveLoopNeverLeavesAMixedOrShortFile) {
    auto dir = fresh_dir("crash");
    pc98::MachineConfig cfg;
    cfg.game_dir = dir.string();
    boot("", cfg);
    uint8_t first[256];
    make_state(0, first);
    write_file(dir / "FLAG.DAT", std::string(reinterpret_cast<const char*>(first), 256));
    std::mt19937 rng(12345);
    uint32_t next = 1;  // each run saves states from here on
    int runs_with_saves = 0;
    for (int run = 0; run < 60; ++run) {
        uint32_t from = next;
        next += 1000000;
        int done[2];
        ASSERT_EQ(pipe(done), 0);
        pid_t pid = fork();
        if (pid == 0) {
            close(done[0]);
            for (uint32_t k = from;; ++k) {
                make_state(k, FlagBank);
                save_flags();
                if (write(done[1], "s", 1) != 1) _exit(1);  // one byte per finished save
            }
        }
        close(done[1]);
        // Every other run waits for a first finished save, so that some kills surely land in
        // later saves whatever the machine's load; the others may fall before the first one ends.
        bool saved = true;
        if (run % 2 == 1) {
            pollfd p{done[0], POLLIN, 0};
            saved = poll(&p, 1, 20000) == 1;
        }
        timespec t{0, long(std::uniform_int_distribution<int>(0, 3000)(rng)) * 1000};
        nanosleep(&t, nullptr);
        kill(pid, SIGKILL);
        int st = 0;
        waitpid(pid, &st, 0);
        close(done[0]);
        ASSERT_TRUE(saved) << "run " << run << ": no save finished";
        ASSERT_TRUE(WIFSIGNALED(st));

        auto file = read_file(dir / "FLAG.DAT");
        ASSERT_TRUE(file) << "run " << run << ": FLAG.DAT is gone";
        uint32_t k = 0;
        ASSERT_TRUE(is_a_state(*file, k)) << "run " << run << ": FLAG.DAT is no saved state ("
                                          << file->size() << " bytes)";
        // Either a state this run saved or the one the previous runs left.
        EXPECT_TRUE(k < from + 1000000) << "run " << run;
        if (k >= from) ++runs_with_saves;
    }
    EXPECT_GE(runs_with_saves, 30);
}

// Starts the real player headless in dir with the input script, its output going to out_file.
pid_t start_player(const std::filesystem::path& dir, const std::filesystem::path& input,
                   const std::filesystem::path& out_file) {
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) {
        std::string v(*e);
        for (const char* drop : {"QUEN_", "DISPLAY=", "WAYLAND_DISPLAY=", "LC_ALL="})
            if (v.rfind(drop, 0) == 0) v.clear();
        if (!v.empty()) env_strings.push_back(v);
    }
    env_strings.insert(env_strings.end(), {"QUEN_VIDEO=headless", "QUEN_MUSIC=none", "LC_ALL=C",
                                           "QUEN_INPUT=" + input.string()});
    std::vector<char*> envp;
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string bin = QUEN_BINARY, out = out_file.string(), cwd = dir.string();
    char* argv[] = {bin.data(), nullptr};
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int null = open("/dev/null", O_RDONLY);
        if (fd < 0 || null < 0 || chdir(cwd.c_str()) != 0) _exit(126);
        dup2(null, 0), dup2(fd, 1), dup2(fd, 2);
        execve(bin.c_str(), argv, envp.data());
        _exit(127);
    }
    return pid;
}

// A game folder where two players save: story 1 sets flags 0 and 1 to 1, story 2 sets them to 2,
// over a FLAG.DAT whose other bytes follow a pattern, so that every whole file is one of three
// states. Player a plays story 1 again and again, player b story 2.
struct TwoPlayerFolder {
    std::filesystem::path dir, logs;
    std::string initial;
    int reads = 0, seen_a = 0, seen_b = 0;

    TwoPlayerFolder(const std::string& name, int plays_a, int plays_b, int pattern)
        : dir(shell_test::fresh_dir(name)), logs(shell_test::fresh_dir(name + "-logs")), initial(256, '\0') {
        using namespace shell_test;
        EXPECT_TRUE(write_picture(dir / "PIC000.MI3"));
        write_story(dir, 1, script({item::set_flag(0, 1), item::set_flag(1, 1), item::end()}));
        write_story(dir, 2, script({item::set_flag(0, 2), item::set_flag(1, 2), item::end()}));
        for (size_t i = 2; i < 256; ++i) initial[i] = char(i * size_t(pattern) + 3);
        write_file(dir / "FLAG.DAT", initial);
        std::string a, b;
        for (int r = 0; r < plays_a; ++r) a += choose(1);
        for (int r = 0; r < plays_b; ++r) b += choose(2);
        write_file(logs / "a.txt", a);
        write_file(logs / "b.txt", b);
    }
    std::string state(char v) const {
        std::string s = initial;
        s[0] = s[1] = v;
        return s;
    }
    pid_t start(const char* who) const {
        return start_player(dir, logs / (std::string(who) + ".txt"), logs / (std::string(who) + ".out"));
    }
    std::optional<std::string> output(const char* who) const {
        return shell_test::read_file(logs / (std::string(who) + ".out"));
    }
    // Reads FLAG.DAT as a reader would: it must be there and be one of the three whole states.
    ::testing::AssertionResult read_whole() {
        auto file = shell_test::read_file(dir / "FLAG.DAT");
        if (!file) return ::testing::AssertionFailure() << "FLAG.DAT is gone after " << reads << " reads";
        if (*file != initial && *file != state(1) && *file != state(2))
            return ::testing::AssertionFailure()
                   << "FLAG.DAT is no saved state (" << file->size() << " bytes) after " << reads << " reads";
        ++reads;
        seen_a += *file == state(1);
        seen_b += *file == state(2);
        return ::testing::AssertionSuccess();
    }
};

// Two players in one game folder, each playing its story again and again and saving after every
// play: every FLAG.DAT a reader sees meanwhile is a whole state one of them saved, and neither
// player is refused a save.
TEST(FlagConcurrencyTest, TwoPlayersSavingInOneFolderNeverBreakEachOther) {
    TwoPlayerFolder f("two-players", 400, 400, 7);
    pid_t pids[2] = {f.start("a"), f.start("b")};
    int statuses[2] = {-1, -1};
    int running = 2;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (running > 0 && std::chrono::steady_clock::now() < deadline) {
        ASSERT_TRUE(f.read_whole());
        for (int i = 0; i < 2; ++i) {
            int st = 0;
            if (pids[i] > 0 && waitpid(pids[i], &st, WNOHANG) == pids[i]) {
                statuses[i] = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
                pids[i] = -1;
                --running;
            }
        }
    }
    for (pid_t& p : pids)
        if (p > 0) kill(p, SIGKILL), waitpid(p, nullptr, 0);
    EXPECT_EQ(running, 0) << "the players did not finish";
    EXPECT_EQ(statuses[0], 0) << f.output("a").value_or("");
    EXPECT_EQ(statuses[1], 0) << f.output("b").value_or("");
    EXPECT_EQ(f.output("a"), "");
    EXPECT_EQ(f.output("b"), "");
    EXPECT_GT(f.seen_a, 0);
    EXPECT_GT(f.seen_b, 0);
    for (auto& e : std::filesystem::directory_iterator(f.dir))
        EXPECT_TRUE(e.path().filename() != "FLAG.DAT.new" &&
                    e.path().filename().string().find(".new") == std::string::npos)
            << e.path();
}

// The same with the second player killed at random moments and started again, over and over:
// whatever moment a kill falls on, a reader only ever sees whole states, and the player that is
// left alone is never refused a save (a lock left by the killed one goes with it).
TEST(FlagConcurrencyTest, APlayerKilledAtRandomMomentsNeverBreaksTheOther) {
    TwoPlayerFolder f("killed-player", 300, 2000, 5);
    pid_t a = f.start("a");
    pid_t b = f.start("b");
    std::mt19937 rng(777);
    auto next_kill = std::chrono::steady_clock::now();
    int status_a = -1, kills = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (a > 0 && std::chrono::steady_clock::now() < deadline) {
        ASSERT_TRUE(f.read_whole());
        if (std::chrono::steady_clock::now() >= next_kill) {
            kill(b, SIGKILL);
            waitpid(b, nullptr, 0);
            ++kills;
            b = f.start("b");
            next_kill = std::chrono::steady_clock::now() +
                        std::chrono::microseconds(std::uniform_int_distribution<int>(0, 30000)(rng));
        }
        int st = 0;
        if (waitpid(a, &st, WNOHANG) == a) {
            status_a = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            a = -1;
        }
    }
    if (a > 0) kill(a, SIGKILL), waitpid(a, nullptr, 0);
    kill(b, SIGKILL);
    waitpid(b, nullptr, 0);
    EXPECT_EQ(a, -1) << "the player left alone did not finish";
    EXPECT_EQ(status_a, 0) << f.output("a").value_or("");
    EXPECT_EQ(f.output("a"), "");
    EXPECT_GT(kills, 10);
    EXPECT_GT(f.seen_a, 0);
    auto file = shell_test::read_file(f.dir / "FLAG.DAT");
    ASSERT_TRUE(file);
    EXPECT_TRUE(*file == f.state(1) || *file == f.state(2)) << file->size() << " bytes";
}

// While another writer holds the folder's lock, a save waits its turn: FLAG.DAT stays as it was,
// and once the lock is let go the waiting save goes through whole.
TEST_F(FlagCrashTest, ASaveWaitsWhileAnotherWriterHoldsTheFolder) {
    auto dir = fresh_dir("lock-turn");
    pc98::MachineConfig cfg;
    cfg.game_dir = dir.string();
    boot("", cfg);
    uint8_t before[256], mine[256];
    make_state(1, before);
    make_state(2, mine);
    write_file(dir / "FLAG.DAT", std::string(reinterpret_cast<const char*>(before), 256));
    int folder = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folder, 0);
    ASSERT_EQ(flock(folder, LOCK_EX), 0);
    pid_t pid = fork();
    if (pid == 0) {
        std::memcpy(FlagBank, mine, 256);
        save_flags();
        _exit(0);
    }
    timespec t{0, 400 * 1000 * 1000};
    nanosleep(&t, nullptr);
    uint32_t k = 0;
    auto file = read_file(dir / "FLAG.DAT");
    ASSERT_TRUE(file && is_a_state(*file, k));
    EXPECT_EQ(k, 1u) << "the save did not wait for the lock";
    flock(folder, LOCK_UN);
    close(folder);
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    file = read_file(dir / "FLAG.DAT");
    ASSERT_TRUE(file && is_a_state(*file, k));
    EXPECT_EQ(k, 2u);
}

}  // namespace
