// Start-up and shutdown of the machine, and the fatal exit before, during and after them.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "graphics/picture.h"
#include "hw.h"
#include "input/keyboard.h"
#include "input/mouse.h"
#include "pc98/mouse_driver.h"
#include "script/story.h"
#include "shell/entry.h"
#include "shell/fatal.h"
#include "shell/machine_state.h"
#include "shell/player_process.h"
#include "support/player_fixture.h"

// From shell/flags.h, which cannot be included beside hw.h (two different save_flags).
void load_flags();

namespace {

using testing_support::PlayerTest;
using testing_support::TestHost;

// Counts the display mode settings: the SDL host opens its window at the first.
class ModeHost : public TestHost {
public:
    using TestHost::TestHost;
    void graphics_mode_set(pc98::Machine&) override { ++mode_sets; }
    int mode_sets = 0;
};

void dos_handler() {}

// The first n lines of a text page dump.
std::string first_lines(const std::string& dump, int n) {
    size_t at = 0;
    for (int i = 0; i < n && at != std::string::npos; ++i) at = dump.find('\n', at + (i ? 1 : 0));
    return dump.substr(0, at == std::string::npos ? dump.size() : at + 1);
}

class MachineStateTest : public PlayerTest {
protected:
    // A machine as DOS leaves it: its own keyboard vector, a prompt on text page 0.
    void boot_dos(pc98::MachineConfig cfg = {}, const std::string& script = "") {
        cfg = game.config(cfg);
        boot(script, cfg);
        auto s = std::make_unique<host::InputScript>(host::InputScript::parse(script, "test"));
        attach_machine(nullptr);
        m.reset();
        host = std::make_unique<ModeHost>(std::move(s), ::testing::TempDir());
        m = std::make_unique<pc98::Machine>(*host, cfg);
        attach_machine(m.get());
        testing_support::reset_player_globals();
        m->dos_set_vector(0x09, pc98::Vector{dos_handler});
        m->text().put("A>quen\r\n");
        m->text().put("A>");
    }
    ModeHost& mode_host() { return static_cast<ModeHost&>(*host); }
    // Fills both graphics pages with something.
    void draw_on_both_pages() {
        for (int page = 0; page < 2; ++page)
            for (int p = 0; p < 4; ++p) std::memset(m->plane(page, p), 0x5A + page + p, 32000);
    }
    bool pages_clear() const {
        for (int page = 0; page < 2; ++page)
            for (int p = 0; p < 4; ++p)
                for (int i = 0; i < 32000; ++i)
                    if (m->plane(page, p)[i]) return false;
        return true;
    }
    // The checks of a machine put back after start-up.
    void expect_restored() {
        EXPECT_EQ(m->dos_get_vector(0x09).handler, &dos_handler);
        EXPECT_TRUE(pages_clear());
        EXPECT_EQ(m->access_page(), 0);
        EXPECT_EQ(m->display_page(), 0);
        EXPECT_EQ(m->text().shown_page, 0);
        EXPECT_TRUE(m->text().cursor_display);
        EXPECT_TRUE(m->text().page_blank(1));
        EXPECT_EQ(m->text().pages[1].attribute & 0xE0, 0xE0);
        EXPECT_EQ(ScriptImage, nullptr);
        EXPECT_EQ(PictureBuffer, 0);
        EXPECT_FALSE(m->mouse().pointer_visible());
        // Keys go to DOS again.
        uint8_t keys = KeyState;
        m->post_key(0x1C);
        m->sync();
        EXPECT_EQ(KeyState, keys);
    }
    static std::optional<FatalExit> fatal_of(const std::function<void()>& fn) {
        try {
            fn();
        } catch (const FatalExit& e) {
            return e;
        }
        return std::nullopt;
    }
    std::filesystem::path dir_ = game.path();
};

TEST_F(MachineStateTest, StartPutsTheMachineInPlayState) {
    pc98::MachineConfig cfg;
    cfg.caps_locked = true;
    boot_dos(cfg);
    std::string dos_screen = m->text().dump(0);
    machine_start();
    EXPECT_EQ(mode_host().mode_sets, 1);
    EXPECT_TRUE(m->graphics_on());
    EXPECT_EQ(PaletteArea, (pc98::FarPtr{pc98::kGraphicsWorkSeg, 0x31}));
    EXPECT_EQ(m->dos_get_vector(0x09).handler, &keyboard_hook);
    EXPECT_EQ(KeyState, key_caps);  // probed before the hook took over
    ASSERT_NE(ScriptImage, nullptr);
    ScriptImage[script_image_size - 1] = 1;  // all 64,000 bytes are there
    ASSERT_NE(PictureBuffer, 0);
    EXPECT_EQ(m->dos_block_bytes(PictureBuffer), 64000u);
    EXPECT_EQ(MouseState.present, 1);
    EXPECT_TRUE(m->mouse().pointer_visible());
    // Text page 1 over the graphics, empty, whole screen, no cursor; DOS's page 0 kept.
    const pc98::TextScreen& t = m->text();
    EXPECT_EQ(t.shown_page, 1);
    EXPECT_FALSE(t.cursor_display);
    EXPECT_TRUE(t.page_blank(1));
    EXPECT_EQ(t.window_left, 1);
    EXPECT_EQ(t.window_top, 1);
    EXPECT_EQ(t.window_right, 80);
    EXPECT_EQ(t.window_bottom, 25);
    EXPECT_EQ(t.cursor_address, pc98::TextScreen::kPage1Start);
    EXPECT_EQ(t.dump(0), dos_screen);
    machine_stop();
}

TEST_F(MachineStateTest, StopUndoesTheStartUpAndGivesDosItsScreenBack) {
    boot_dos();
    std::string dos_screen = m->text().dump(0);
    machine_start();
    draw_on_both_pages();
    m->text().put("left on page 1");
    m->text().pages[1].attribute = 0x45;
    uint16_t block = PictureBuffer;
    machine_stop();
    expect_restored();
    EXPECT_EQ(m->text().pages[1].attribute, 0xE5);  // the colour bits set, the low five kept
    EXPECT_EQ(m->dos_block_bytes(block), 0u);
    EXPECT_EQ(m->text().dump(0), dos_screen);
    EXPECT_EQ(m->text().pages[0].cursor_x, 2);
    EXPECT_EQ(m->text().pages[0].cursor_y, 1);
    EXPECT_EQ(m->text().cursor_address, 2 * (80 + 2));
    EXPECT_TRUE(m->graphics_on());  // the display stays on, with both pages cleared
    // Only once.
    m->dos_set_vector(0x09, pc98::Vector{[] {}});
    machine_stop();
    EXPECT_NE(m->dos_get_vector(0x09).handler, &dos_handler);
}

TEST_F(MachineStateTest, RefusedPictureBlockIsFatalWithCodeTwoAfterTheMachineIsRestored) {
    pc98::MachineConfig cfg;
    cfg.dos_free_paragraphs = 3999;
    boot_dos(cfg);
    auto e = fatal_of(machine_start);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code, 2);
    EXPECT_EQ(e->message, "Memory allocate error.");
    expect_restored();
    // The message went to the DOS screen at its cursor once that screen was back.
    EXPECT_EQ(first_lines(m->text().dump(0), 3), "A>quen\nA>Memory allocate error.(2)\n\n");
    EXPECT_EQ(m->text().pages[0].cursor_y, 2);
    EXPECT_EQ(m->text().pages[0].cursor_x, 0);
}

TEST_F(MachineStateTest, FatalErrorInPlayRestoresTheMachineBeforeItsMessage) {
    boot_dos();
    machine_start();
    draw_on_both_pages();
    m->text().put("story text");
    // No FLAG.DAT here: the load that comes before a scenario fails.
    auto e = fatal_of([] { load_flags(); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->message, "Flag file can not read open.");
    EXPECT_EQ(e->code, 0);
    expect_restored();
    EXPECT_EQ(first_lines(m->text().dump(0), 3), "A>quen\nA>Flag file can not read open.(0)\n\n");
}

TEST_F(MachineStateTest, FatalErrorBeforeStartUpPutsBackNothing) {
    boot_dos();
    draw_on_both_pages();
    auto e = fatal_of([] { fatal_error(0, "Flag file can not write open."); });
    ASSERT_TRUE(e);
    EXPECT_EQ(m->dos_get_vector(0x09).handler, &dos_handler);  // no vector that was never saved
    EXPECT_FALSE(pages_clear());
    EXPECT_FALSE(m->graphics_on());
    EXPECT_EQ(mode_host().mode_sets, 0);
    EXPECT_EQ(first_lines(m->text().dump(0), 3), "A>quen\nA>Flag file can not write open.(0)\n\n");
}

TEST_F(MachineStateTest, FlagResetPathLeavesTheMachineAlone) {
    for (bool can_write : {true, false}) {
        SCOPED_TRACE(can_write ? "reset done" : "reset failed");
        boot_dos();
        std::filesystem::remove_all(dir_ / "FLAG.DAT");
        if (!can_write) std::filesystem::create_directory(dir_ / "FLAG.DAT");
        char prog[] = "quen", opt[] = "/i";
        char* argv[] = {prog, opt, nullptr};
        std::string dos_screen = m->text().dump(0);
        ::testing::internal::CaptureStdout();
        auto e = fatal_of([&] { EXPECT_EQ(player_main(2, argv), 0); });
        std::fflush(stdout);
        std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.empty(), false);
        EXPECT_EQ(e.has_value(), !can_write);
        // No display mode (so no window), no hook, no memory, no mouse call.
        EXPECT_EQ(mode_host().mode_sets, 0);
        EXPECT_FALSE(m->graphics_on());
        EXPECT_EQ(m->dos_get_vector(0x09).handler, &dos_handler);
        EXPECT_EQ(m->dos_alloc(0x9000 - 0x1000).value_or(0), 0x1000);  // all DOS memory still free
        EXPECT_EQ(m->mouse().show_counter(), -1);
        EXPECT_EQ(MouseState.present, 0);
        if (can_write) {
            EXPECT_EQ(m->text().dump(0), dos_screen);
        }
    }
}

}  // namespace
