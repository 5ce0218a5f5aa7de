/*
 * Gives story tests a booted headless machine and a way to run scripts on it. A test calls start
 * first, then write_story or write_files to put the story into the game folder, then play to load
 * and run it. At idle points the handler set by start copies the interpreter's globals into seen,
 * so a test can check where the story waited. cell and reference_cell let it compare drawn glyphs
 * pixel by pixel.
 */
#include "script/story_fixture.h"

#include <cstdlib>

#include "hw.h"
#include "input/keyboard.h"
#include "input/mouse.h"
#include "script/interpreter.h"
#include "script/story.h"
#include "story_compiler.h"
#include "text/glyph.h"
#include "text/message_window.h"

namespace story_test {

void StoryTest::SetUp() { dir = game.path(); }

void StoryTest::TearDown() {
    if (m) remove_keyboard_hook();
    // Shutdown after a fatal error may have freed it already (and cleared the pointer).
    std::free(ScriptImage);
    // start frees ScriptImage before allocating, so a stale pointer here would be freed twice by
    // the next test.
    ScriptImage = nullptr;
    PlayerTest::TearDown();
}

void StoryTest::start(const std::string& input, pc98::MachineConfig cfg) {
    boot(input, cfg);
    probe_caps_lock();
    install_keyboard_hook();
    mouse_reset();
    // The script buffer as start-up allocates it.
    std::free(ScriptImage);
    ScriptImage = static_cast<uint8_t*>(std::calloc(script_image_size, 1));
    seen.clear();
    // A test that assigns on_idle after start replaces this recorder.
    host->on_idle = [this](pc98::Machine& mach, int) {
        seen.push_back(Seen{ScriptPos, TextOffset, TextLine, TextColumn, mach.frame_count().n});
    };
}

void StoryTest::write_story(int n, const std::string& body) {
    // The interpreter's tests place every character themselves.
    auto r = story::compile("@story_number " + std::to_string(n) + "\n@layout exact\n" + body,
                            "fixture.story");
    ASSERT_TRUE(r.ok()) << story::format(r.diagnostics[0]);
    write_files(n, r.story.adv, r.story.idx);
}

void StoryTest::write_files(int n, const std::vector<uint8_t>& adv,
                            const std::vector<uint8_t>& idx) {
    ASSERT_TRUE(game.write(story::adv_name(n), adv));
    ASSERT_TRUE(game.write(story::idx_name(n), idx));
}

bool StoryTest::play(int n) {
    return !testing_support::runs_to_power_off([&] {
        load_story(uint8_t(n));
        ScriptPos = 0;
        run_script();
    });
}

std::vector<uint8_t> StoryTest::cell(uint16_t offset) const {
    std::vector<uint8_t> px;
    // A plane row is 80 bytes of 8 pixels: offset 25610 gives x0 = 80, y0 = 320.
    int x0 = offset % 80 * 8, y0 = offset / 80;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) px.push_back(uint8_t(m->pixel(0, x0 + x, y0 + y)));
    return px;
}

std::vector<uint8_t> StoryTest::reference_cell(uint16_t code, uint16_t offset) {
    host::HeadlessHost h(nullptr, "");
    pc98::MachineConfig cfg;
    cfg.music = false;
    pc98::Machine other(h, cfg);
    attach_machine(&other);
    draw_message_window();
    draw_glyph(uint8_t(code >> 8), uint8_t(code), offset);
    std::vector<uint8_t> px;
    int x0 = offset % 80 * 8, y0 = offset / 80;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) px.push_back(uint8_t(other.pixel(0, x0 + x, y0 + y)));
    // The drawing code works on the attached machine; without this it would be left with other,
    // which is destroyed on return.
    attach_machine(m.get());
    return px;
}

std::string kana(int n) {
    static const char* k[] = {"あ", "い", "う", "え", "お", "か", "き", "く", "け", "こ",
                              "さ", "し", "す", "せ", "そ", "た", "ち", "つ", "て", "と",
                              "な", "に", "ぬ", "ね", "の", "は", "ひ", "ふ", "へ", "ほ",
                              "ま", "み", "む", "め", "も", "や", "ゆ", "よ", "ら", "り"};
    std::string s;
    // The list wraps after 40, so kana(41) ends in あ again.
    for (int i = 0; i < n; ++i) s += k[i % 40];
    return s + "\n";
}

}  // namespace story_test
