// The play loop between the title menu and the stories: which story runs, when the flag file is
// read and written, and how a story's end, an in-game quit and a fatal error come back.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "input/keyboard.h"
#include "pc98/mouse_driver.h"
#include "script/story.h"
#include "shell/entry.h"
#include "shell/fatal.h"
#include "shell/game_files.h"
#include "shell/player_process.h"
#include "support/player_fixture.h"

namespace {

using namespace shell_test;
using testing_support::PlayerTest;

std::string bytes(size_t n, char c) { return std::string(n, c); }

class PlayLoopTest : public PlayerTest {
protected:
    void SetUp() override { ASSERT_TRUE(write_picture(dir_ / "PIC000.MI3")); }
    // How a run of the player ended.
    struct Outcome {
        bool returned = false;  // player_main returned (not switched off by the script's end)
        int status = -1;
        std::optional<FatalExit> fatal;
    };
    // Plays with the input script on a fresh machine without music; no argument.
    Outcome play(const std::string& script) {
        pc98::MachineConfig cfg;
        cfg.music = false;
        boot(script, cfg);
        Outcome o;
        char prog[] = "quen";
        char* argv[] = {prog, nullptr};
        try {
            o.status = player_main(1, argv);
            o.returned = true;
        } catch (const FatalExit& e) {
            o.fatal = e;
        } catch (const pc98::PowerOff&) {
        }
        return o;
    }
    std::optional<std::string> flag_file() { return read_file(dir_ / "FLAG.DAT"); }
    std::filesystem::path dir_ = game.path();
};

TEST_F(PlayLoopTest, EachEntryRunsItsStoryWithOrWithoutTheFlagFile) {
    for (int n = 1; n <= 5; ++n) write_story(dir_, n, script({item::set_flag(uint8_t(n), uint8_t(n)), item::end()}));
    const std::string before = bytes(256, '\xE0');
    for (int r = 1; r <= 5; ++r) {
        SCOPED_TRACE(r);
        write_file(dir_ / "FLAG.DAT", before);
        Outcome o = play(choose(r) + choose(6));
        ASSERT_TRUE(o.returned) << (o.fatal ? o.fatal->message : "switched off");
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(LoadedStory, r);
        std::string want = before;
        if (r != 4) want[size_t(r)] = char(r);  // loaded, changed, saved
        EXPECT_EQ(flag_file(), want);
        // The notices ran on the flags in memory, all zero in a fresh run.
        if (r == 4) {
            EXPECT_EQ(FlagBank[4], 4);
            EXPECT_EQ(FlagBank[5], 0);
        }
    }
}

TEST_F(PlayLoopTest, QuitRestoresTheMachineAndReturnsZero) {
    Outcome o = play(choose(6));
    ASSERT_TRUE(o.returned);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(m->dos_get_vector(0x09), pc98::Vector{});
    EXPECT_EQ(m->text().shown_page, 0);
    EXPECT_TRUE(m->text().cursor_display);
    EXPECT_FALSE(flag_file().has_value());
}

TEST_F(PlayLoopTest, NoticesNeedNoFlagFileButAScenarioDoes) {
    write_story(dir_, 4, script({item::set_flag(9, 99), item::end()}));
    write_story(dir_, 1, script({item::set_flag(1, 1), item::end()}));
    Outcome o = play(choose(4) + choose(6));
    ASSERT_TRUE(o.returned);
    EXPECT_EQ(o.status, 0);
    EXPECT_FALSE(flag_file().has_value());

    o = play(choose(4) + choose(1));
    ASSERT_TRUE(o.fatal);
    EXPECT_EQ(o.fatal->message, "Flag file can not read open.");
    EXPECT_EQ(o.fatal->code, 0);
    EXPECT_FALSE(flag_file().has_value());

    o = play(choose(1));
    ASSERT_TRUE(o.fatal);
    EXPECT_EQ(o.fatal->message, "Flag file can not read open.");
}

TEST_F(PlayLoopTest, NoticesFlagsReachTheNextScenarioOnlyBeyondTheFileEnd) {
    // The notices set flags 9 and 200; scenario 1 loads the file, sets flag 1 and saves.
    write_story(dir_, 4, script({item::set_flag(9, 99), item::set_flag(200, 99), item::end()}));
    write_story(dir_, 1, script({item::set_flag(1, 1), item::end()}));
    struct Case { size_t size; char flag9, flag200; size_t saved_size; };
    const Case cases[] = {
        {256, 0, 0, 256},    // the whole bank comes from the file
        {10, 0, 99, 256},    // a short file leaves flag 200 as the notices set it
        {300, 0, 0, 256},    // a long file gives its first 256 bytes and is cut to 256
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        write_file(dir_ / "FLAG.DAT", bytes(c.size, '\0'));
        Outcome o = play(choose(4) + choose(1) + choose(6));
        ASSERT_TRUE(o.returned);
        auto f = flag_file();
        ASSERT_TRUE(f);
        EXPECT_EQ(f->size(), c.saved_size);
        EXPECT_EQ((*f)[1], 1);
        EXPECT_EQ((*f)[9], c.flag9);
        EXPECT_EQ((*f)[200], c.flag200);
    }
}

TEST_F(PlayLoopTest, StoryLeftThroughTheInGameMenuStillSavesItsFlags) {
    // Scenario 2 sets flag 3, waits at a page break, and would set flag 4 after it.
    write_story(dir_, 2, script({item::set_flag(3, 33), item::text(0x82A0), item::page_break(),
                                 item::set_flag(4, 44), item::end()}));
    write_file(dir_ / "FLAG.DAT", bytes(256, '\x01'));
    // At the page break: STOP opens the in-game menu, its second entry ends the game.
    Outcome o = play(choose(2) + "key STOP\nkey DOWN\nkey RETURN\n" + choose(6));
    ASSERT_TRUE(o.returned) << (o.fatal ? o.fatal->message : "switched off");
    auto f = flag_file();
    ASSERT_TRUE(f);
    EXPECT_EQ((*f)[3], 33);
    EXPECT_EQ((*f)[4], 1);  // never reached
    EXPECT_EQ(LoadedStory, 2);
}

TEST_F(PlayLoopTest, FatalErrorInMidStoryRestoresTheMachineBeforeTheMessage) {
    // Text draws the message window over the picture, then a bad window style ends the program.
    write_story(dir_, 1, script({item::text(0x82A0), item::text(0x82A2), item::window_style(2)}));
    write_file(dir_ / "FLAG.DAT", bytes(256, '\x07'));
    bool drew = false;
    Outcome o;
    {
        pc98::MachineConfig cfg;
        cfg.music = false;
        boot(choose(1), cfg);
        char prog[] = "quen";
        char* argv[] = {prog, nullptr};
        try {
            player_main(1, argv);
        } catch (const FatalExit& e) {
            o.fatal = e;
            // At this moment, before main prints anything, the machine is already put back.
            for (int page = 0; page < 2; ++page)
                for (int p = 0; p < 4; ++p)
                    for (int i = 0; i < 32000; ++i) drew |= m->plane(page, p)[i] != 0;
        }
    }
    ASSERT_TRUE(o.fatal);
    EXPECT_EQ(o.fatal->message, "Color code is bad.");
    EXPECT_EQ(o.fatal->code, 2);
    EXPECT_FALSE(drew) << "a graphics page was not cleared";
    EXPECT_EQ(m->dos_get_vector(0x09), pc98::Vector{});  // the keyboard is DOS's again
    EXPECT_EQ(m->display_page(), 0);
    EXPECT_EQ(m->text().shown_page, 0);
    EXPECT_TRUE(m->text().cursor_display);
    EXPECT_TRUE(m->text().page_blank(1));
    EXPECT_EQ(m->text().dump(0).substr(0, 22), "Color code is bad.(2)\n");
    EXPECT_FALSE(m->mouse().pointer_visible());
    EXPECT_EQ(flag_file(), bytes(256, '\x07'));  // no save after a fatal error
}

// The real program, with an input script file.
class PlayerBinaryTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fresh_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        ASSERT_TRUE(write_picture(dir_ / "PIC000.MI3"));
    }
    RunResult run(const std::string& input) {
        write_file(dir_ / "input.txt", input);
        RunOptions opt;
        opt.env = {{"QUEN_INPUT", (dir_ / "input.txt").string()}, {"QUEN_MUSIC", "none"}, {"LC_ALL", "C"}};
        return run_player(dir_, {}, opt);
    }
    std::filesystem::path dir_;
};

TEST_F(PlayerBinaryTest, GameStartsPlaysAScenarioAndQuits) {
    write_story(dir_, 3, script({item::set_flag(0, 0x33), item::end()}));
    write_file(dir_ / "FLAG.DAT", bytes(256, '\0'));
    auto r = run(choose(3) + choose(6));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir_ / "FLAG.DAT"), "\x33" + bytes(255, '\0'));
}

TEST_F(PlayerBinaryTest, FatalErrorsPrintTheirMessageAndEndWithStatusOne) {
    struct Case { const char* name; bool flag_file; std::vector<uint8_t> story; const char* err; };
    const Case cases[] = {
        {"scenario without FLAG.DAT", false, script({item::end()}), "Flag file can not read open.(0)\r\n"},
        {"bad window style", true, script({item::text(0x82A0), item::window_style(7)}), "Color code is bad.(7)\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dir_ / "FLAG.DAT");
        if (c.flag_file) write_file(dir_ / "FLAG.DAT", bytes(256, '\0'));
        write_story(dir_, 1, c.story);
        auto r = run(choose(1) + choose(6));
        EXPECT_EQ(r.out, "");
        // The message comes first, exactly; a line naming the file may follow it.
        EXPECT_EQ(r.err.substr(0, std::string(c.err).size()), c.err);
        EXPECT_EQ(r.status, 1);
    }
}

}  // namespace
