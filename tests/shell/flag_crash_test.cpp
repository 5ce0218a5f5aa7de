// A player killed at any moment of a save leaves a FLAG.DAT that is one of the states it saved.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <random>
#include <string>

#include "script/story.h"
#include "shell/flags.h"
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
    boot();
    auto dir = fresh_dir("crash");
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
            if (chdir(dir.c_str()) != 0) _exit(1);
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

}  // namespace
