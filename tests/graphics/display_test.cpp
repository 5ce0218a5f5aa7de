#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "graphics/display.h"
#include "hw.h"
#include "input/keyboard.h"
#include "input/mouse.h"
#include "support/player_fixture.h"

namespace {

using testing_support::PlayerTest;
using pc98::kFrameNs;
using pc98::kRetraceNs;

class DisplayTest : public PlayerTest {
protected:
    // Lets machine time run to t (from the program's point of view, a stretch of computing).
    void run_to(int64_t t) {
        host->wait_until(pc98::Nanos{t});
        m->sync();
    }
};

TEST_F(DisplayTest, WaitFramesWithNoPositiveCountNeverReadsTheStatusPort) {
    boot();
    for (int16_t n : {int16_t(0), int16_t(-1), int16_t(-32768)}) {
        uint64_t reads = m->status_reads();
        pc98::Frames before = m->frame_count();
        wait_frames(n);
        EXPECT_EQ(m->status_reads(), reads) << "n = " << n;
        EXPECT_EQ(m->frame_count(), before) << "n = " << n;
        EXPECT_TRUE(m->interrupts_enabled());
    }
}

TEST_F(DisplayTest, WaitFramesReturnsAtTheStartOfTheNthRetrace) {
    for (int16_t n : {int16_t(1), int16_t(2), int16_t(7)}) {
        boot();  // machine time 0: the start of a frame's display period
        wait_frames(n);
        int64_t edge = n * kFrameNs - kRetraceNs;
        EXPECT_GE(m->now().ns, edge) << "n = " << n;
        EXPECT_LT(m->now().ns, edge + 100'000) << "n = " << n;
        EXPECT_TRUE(m->interrupts_enabled()) << "n = " << n;
    }
}

TEST_F(DisplayTest, WaitVsyncReturnsAtTheNextLeadingEdgeWithInterruptsDisabled) {
    constexpr int64_t F = kFrameNs, R = kRetraceNs;
    struct Case {
        const char* what;
        int64_t enter;  // machine time at the call
        int64_t edge;   // the leading edge it must return at
    };
    const Case cases[] = {
        {"start of the display period", F, 2 * F - R},
        {"just before a retrace", 2 * F - R - 5000, 2 * F - R},
        {"at the leading edge of a retrace", 2 * F - R, 3 * F - R},
        {"in the middle of a retrace", 2 * F - R / 2, 3 * F - R},
        {"at the end of a retrace", 2 * F - 2000, 3 * F - R},
    };
    for (const auto& c : cases) {
        boot();
        run_to(c.enter);
        ASSERT_EQ(m->now().ns, c.enter);
        wait_vsync();
        EXPECT_FALSE(m->interrupts_enabled()) << c.what;
        EXPECT_TRUE(m->in_retrace(m->now())) << c.what;
        EXPECT_GE(m->now().ns, c.edge) << c.what;
        EXPECT_LT(m->now().ns, c.edge + 100'000) << c.what;
        enable();
    }
}

TEST_F(DisplayTest, WaitVsyncLeavesSavedFlagsAsTheyWere) {
    // Entered with interrupts disabled, the wait never enables them (a keyboard interrupt that
    // comes in meanwhile waits), and it still returns at the edge.
    boot();
    install_keyboard_hook();
    m->post_key(pc98::key::kReturn);
    disable();
    wait_vsync();
    EXPECT_FALSE(m->interrupts_enabled());
    EXPECT_EQ(KeyState, 0);
    enable();
    EXPECT_EQ(KeyState, key_select);
}

TEST_F(DisplayTest, ClearGraphicsClearsTheAccessPageOnly) {
    for (int page : {0, 1}) {
        boot();
        for (int pg = 0; pg < 2; ++pg)
            for (int p = 0; p < 4; ++p) std::fill_n(m->plane(pg, p), pc98::kPlaneBytes, uint8_t(0xA5 + pg));
        select_access_page(VramPage(page));
        clear_graphics();
        int other = 1 - page;
        for (int p = 0; p < 4; ++p) {
            const uint8_t* cleared = m->plane(page, p);
            const uint8_t* kept = m->plane(other, p);
            EXPECT_EQ(std::count(cleared, cleared + pc98::kPlaneBytes, 0), pc98::kPlaneBytes)
                << "page " << page << " plane " << p;
            EXPECT_EQ(std::count(kept, kept + pc98::kPlaneBytes, uint8_t(0xA5 + other)), pc98::kPlaneBytes)
                << "page " << other << " plane " << p;
        }
        EXPECT_EQ(m->grcg_mode(), grcg_off);
        EXPECT_EQ(m->access_page(), page);
        EXPECT_EQ(m->display_page(), 0);
        EXPECT_TRUE(m->interrupts_enabled());
    }
}

// peek_back_page, entered with the press that calls it up still held: page 1 stays shown after
// that press is let go, CAPS and a key with no bit of its own do not end it, a new press brings
// page 0 back, and it returns only once that press is let go.
TEST_F(DisplayTest, PeekBackPageWaitsForANewPressAndItsRelease) {
    struct Case {
        const char* enter;  // the held press that called it up
        const char* end;    // the new press
        bool mouse = true;
    };
    const Case cases[] = {
        {"RBUTTON", "RBUTTON"}, {"RBUTTON", "LBUTTON"}, {"RBUTTON", "SPACE"},
        {"RBUTTON", "STOP"},    {"RBUTTON", "ESC"},     {"ESC", "LBUTTON"},
        {"ESC", "RETURN"},      {"ESC", "KP2"},         {"ESC", "RETURN", false},
    };
    for (const auto& c : cases) {
        std::string what = std::string(c.enter) + " then " + c.end + (c.mouse ? "" : ", no mouse");
        std::string script = std::string("press ") + c.enter + "\n"   // idle 0, before the call
                             "release " + c.enter + "\n"               // idle 1
                             "frames 3\n"                             // idle 2
                             "caps on\n"                              // idle 3
                             "key A\n"                                // idles 4 and 5
                             "frames 3\n"                             // idle 6
                             "press " + c.end + "\n"                  // idle 7
                             "frames 2\n"                             // idle 8
                             "release " + c.end + "\n";               // idle 9
        pc98::MachineConfig cfg;
        cfg.mouse = c.mouse;
        boot(script, cfg);
        install_keyboard_hook();
        mouse_reset();
        std::vector<int> shown, accessed;
        std::vector<uint8_t> keys;
        host->on_idle = [&](pc98::Machine& mm, int) {
            shown.push_back(mm.display_page());
            accessed.push_back(mm.access_page());
            keys.push_back(uint8_t(KeyState));
        };
        while (!(KeyState & key_esc) && !MouseState.right_button) mouse_poll();
        ASSERT_EQ(host->idle_count, 1) << what;
        bool powered_off = testing_support::runs_to_power_off([] { peek_back_page(); });
        EXPECT_FALSE(powered_off) << what << ": it polled on after the release";
        EXPECT_EQ(host->idle_count, 10) << what;
        ASSERT_EQ(shown.size(), 10u) << what;
        for (int i = 1; i <= 7; ++i) EXPECT_EQ(shown[size_t(i)], 1) << what << ", idle " << i;
        EXPECT_EQ(shown[8], 0) << what;
        EXPECT_EQ(shown[9], 0) << what;
        for (int a : accessed) EXPECT_EQ(a, 0) << what;
        EXPECT_EQ(keys[6], key_caps) << what << ": CAPS locked while page 1 is shown";
        EXPECT_EQ(m->display_page(), 0) << what;
        EXPECT_TRUE(m->interrupts_enabled()) << what;
        EXPECT_EQ(KeyState & key_any, 0) << what;
        EXPECT_EQ(MouseState.left_button | MouseState.right_button, 0) << what;
    }
}

}  // namespace
