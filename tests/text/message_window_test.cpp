#include "text/message_window.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "graphics/display.h"
#include "host/headless_host.h"
#include "hw.h"
#include "input/mouse.h"
#include "pc98/mouse_driver.h"
#include "support/player_fixture.h"
#include "text/glyph.h"
#include "text/vram_pictures.h"

namespace {

using testing_support::PlayerTest;
using text_test::mixed_colour;
using text_test::paint;

class MessageWindowTest : public PlayerTest {};

bool in_window(int x, int y) { return x >= 72 && x <= 567 && y >= 312 && y <= 391; }

// On even screen rows pixels with x mod 4 = 2 keep the picture, on odd rows those with x mod 4 = 0.
bool lattice(int x, int y) { return x % 4 == (y % 2 == 0 ? 2 : 0); }

std::vector<uint8_t> snapshot(pc98::Machine& m, int page) {
    std::vector<uint8_t> v;
    for (int p = 0; p < 4; ++p) v.insert(v.end(), m.plane(page, p), m.plane(page, p) + pc98::kPlaneBytes);
    return v;
}

TEST_F(MessageWindowTest, ShadesThePictureInALatticeInBothStyles) {
    const struct {
        uint8_t shade;
        int picture;  // one colour everywhere on page 1
        int shaded;   // what the pixels off the lattice become
    } cases[] = {
        {0x00, 15, 0},  {0xFF, 0, 15},   // the two cases of the lattice
        {0x00, 9, 0},   {0xFF, 9, 15},   // the lattice keeps any colour
        {0x00, 0, 0},   {0xFF, 15, 15},  // nothing to see
        {0x01, 6, 15},                   // any style but 0 is light
    };
    for (const auto& c : cases) {
        boot();
        paint(*m, 1, [&](int, int) { return c.picture; });
        paint(*m, 0, [](int x, int y) { return mixed_colour(x, y); });
        ShadeMode = c.shade;
        WindowShown = 0;
        draw_message_window();
        for (int y = 0; y < 400; ++y)
            for (int x = 0; x < 640; ++x) {
                const int want = !in_window(x, y) ? mixed_colour(x, y)
                                 : lattice(x, y)  ? c.picture
                                                  : c.shaded;
                ASSERT_EQ(m->pixel(0, x, y), want)
                    << "style " << int(c.shade) << " picture " << c.picture << " at " << x << "," << y;
            }
        EXPECT_EQ(WindowShown, 1);
        EXPECT_EQ(m->access_page(), 0);
        EXPECT_TRUE(m->interrupts_enabled());
    }
}

TEST_F(MessageWindowTest, EachCallStartsAgainFromPage1) {
    for (uint8_t shade : {uint8_t(0x00), uint8_t(0xFF)}) {
        boot();
        paint(*m, 1, mixed_colour);
        paint(*m, 0, mixed_colour);
        const auto back = snapshot(*m, 1);
        ShadeMode = shade;
        draw_message_window();
        const auto once = snapshot(*m, 0);
        // Text drawn into the window is erased by the next call, and shading twice is shading once.
        TextColour = shade ? 0x00 : 0xFF;
        const uint8_t text[] = {0x82, 0xA0, 0x8A, 0xBF, 0x82, 0x50, 0};
        draw_string(text, 25610);
        EXPECT_NE(snapshot(*m, 0), once);
        WindowShown = 1;
        draw_message_window();
        EXPECT_EQ(snapshot(*m, 0), once) << "style " << int(shade);
        draw_message_window();
        EXPECT_EQ(snapshot(*m, 0), once) << "style " << int(shade);
        EXPECT_EQ(snapshot(*m, 1), back) << "page 1 is only read";
        EXPECT_EQ(WindowShown, 1);
    }
}

TEST_F(MessageWindowTest, AfterAClearThePictureOfPage1ShowsThrough) {
    boot();
    paint(*m, 0, mixed_colour);
    paint(*m, 1, mixed_colour);
    clear_graphics();
    ShadeMode = 0;
    draw_message_window();
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 640; ++x) {
            const int want = in_window(x, y) && lattice(x, y) ? mixed_colour(x, y) : 0;
            ASSERT_EQ(m->pixel(0, x, y), want) << x << "," << y;
        }
}

TEST_F(MessageWindowTest, CopyBackRectCopiesShadedOrPlain) {
    const struct {
        uint16_t offset, words, rows;
        bool shaded;
        int x, y, w, h;
    } cases[] = {
        {16694, 13, 48, true, 432, 208, 208, 48},    // a choice box of 2 answers
        {16694, 13, 160, false, 432, 208, 208, 160},  // removing one of 9
        {18592, 8, 48, false, 256, 232, 128, 48},    // removing the in-game menu box
        {0, 40, 400, true, 0, 0, 640, 400},          // the whole screen
        {0, 40, 2000, false, 0, 0, 640, 400},        // more rows than the buffers hold: cut
    };
    for (const auto& c : cases) {
        boot();
        mouse_reset();
        mouse_show();
        ASSERT_TRUE(m->mouse().pointer_visible());
        paint(*m, 1, mixed_colour);
        paint(*m, 0, [](int x, int y) { return (x / 8 + y) % 3 + 1; });
        ShadeMode = 0xFF;
        copy_back_rect(c.offset, c.words, c.rows, c.shaded);
        for (int y = 0; y < 400; ++y)
            for (int x = 0; x < 640; ++x) {
                const bool inside = x >= c.x && x < c.x + c.w && y >= c.y && y < c.y + c.h;
                const int want = !inside                       ? (x / 8 + y) % 3 + 1
                                 : !c.shaded || lattice(x, y) ? mixed_colour(x, y)
                                                               : 15;
                ASSERT_EQ(m->pixel(0, x, y), want) << c.offset << " at " << x << "," << y;
            }
        EXPECT_TRUE(m->mouse().pointer_visible());
        EXPECT_EQ(m->access_page(), 0);
        EXPECT_TRUE(m->interrupts_enabled());
    }
}

// Looks at the window on page 0 before every store and port access of the program: when it first
// changes, and whether interrupts stay disabled until its last byte is written.
class WatchingHost : public host::HeadlessHost {
public:
    WatchingHost() : HeadlessHost(nullptr, ::testing::TempDir()) {}
    pc98::Machine* m = nullptr;
    static constexpr int first = 24969, last = 24969 + 79 * 80 + 61;
    uint8_t first_before = 0, last_final = 0;
    bool changed = false, done = false;
    bool first_in_retrace = false, first_with_interrupts = true;
    int64_t first_after_edge_ns = -1;
    int burst_with_interrupts = 0;

    void spend(pc98::Nanos d) override {
        if (m) watch();
        HeadlessHost::spend(d);
    }
    void watch() {
        if (!changed && m->plane(0, 0)[first] != first_before) {
            changed = true;
            first_with_interrupts = m->interrupts_enabled();
            const pc98::Nanos t = now();
            first_in_retrace = m->in_retrace(t);
            // The edge the retrace began with: the last change of the bit before t.
            const int64_t phase = t.ns % pc98::kFrameNs;
            first_after_edge_ns = phase - (pc98::kFrameNs - pc98::kRetraceNs);
        }
        if (changed && !done) {
            if (m->plane(0, 3)[last] == last_final) done = true;
            else if (m->interrupts_enabled()) ++burst_with_interrupts;
        }
    }
};

TEST_F(MessageWindowTest, WritesThePageInOneBurstFromTheLeadingEdgeOfARetrace) {
    attach_machine(nullptr);
    auto watcher = std::make_unique<WatchingHost>();
    auto machine = std::make_unique<pc98::Machine>(*watcher);
    attach_machine(machine.get());
    testing_support::reset_player_globals();
    paint(*machine, 0, [](int, int) { return 5; });
    paint(*machine, 1, [](int, int) { return 15; });
    mouse_reset();
    mouse_show();
    const int counter = machine->mouse().show_counter();
    // Start well away from a retrace, so that the window has to wait for one.
    watcher->wait_until(pc98::Nanos{pc98::kFrameNs * 3 + pc98::kFrameNs / 4});
    watcher->first_before = machine->plane(0, 0)[WatchingHost::first];
    watcher->last_final = 0x88;  // an odd row, dark style, over colour 15
    watcher->m = machine.get();
    ShadeMode = 0;
    draw_message_window();
    watcher->watch();  // after the last store
    watcher->m = nullptr;

    EXPECT_TRUE(watcher->changed && watcher->done);
    EXPECT_TRUE(watcher->first_in_retrace);
    EXPECT_GE(watcher->first_after_edge_ns, 0);
    EXPECT_LT(watcher->first_after_edge_ns, 50000) << "the burst starts at the leading edge";
    EXPECT_FALSE(watcher->first_with_interrupts);
    EXPECT_EQ(watcher->burst_with_interrupts, 0);
    EXPECT_TRUE(machine->interrupts_enabled());
    EXPECT_EQ(machine->mouse().show_counter(), counter);
    EXPECT_EQ(machine->plane(0, 3)[WatchingHost::last], 0x88);
    attach_machine(nullptr);
}

}  // namespace
