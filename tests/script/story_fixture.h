// A headless machine ready to play stories made in the test: the keyboard hook and the mouse as
// start-up leaves them, a script buffer, and a fresh game folder for the story files.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/player_fixture.h"

namespace story_test {

struct Seen {               // the interpreter's state at one idle point
    uint16_t pos, offset, line, column;
    int64_t frame;
};

class StoryTest : public testing_support::PlayerTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // Boots the machine with the input script; every idle point is recorded in seen.
    void start(const std::string& input = "", pc98::MachineConfig cfg = {});
    // Compiles source (the story number line is added) into STORYnn.ADV/.IDX in dir.
    void write_story(int n, const std::string& body);
    void write_files(int n, const std::vector<uint8_t>& adv, const std::vector<uint8_t>& idx);
    // load_story, ScriptPos 0, run_script. true when it returned (not switched off).
    bool play(int n);
    // The colour indices of the 16 x 16 text cell at a plane offset of page 0.
    std::vector<uint8_t> cell(uint16_t offset) const;
    // The same cell on a fresh machine after draw_message_window and draw_glyph of code there.
    std::vector<uint8_t> reference_cell(uint16_t code, uint16_t offset);
    std::vector<Seen> seen;
    std::filesystem::path dir;  // the game folder
};

// n story characters (あいう... cycling through 40 kana).
std::string kana(int n);

}  // namespace story_test
