#include "text/choice_menu.h"

#include <span>
#include <string>

#include "graphics/display.h"
#include "hw.h"
#include "input/keyboard.h"
#include "input/mouse.h"
#include "script/commands.h"
#include "script/story.h"
#include "shell/fatal.h"
#include "shell/saved_state.h"
#include "story/story_code.h"
#include "text/game_menu.h"
#include "text/glyph.h"
#include "text/message_window.h"

uint16_t ChoiceBoxRows = 0;

namespace {

// The box: x 432 to the right edge, from y 208, one row of 16 pixels per answer plus 8 rows of
// shading above and below.
constexpr uint16_t box_offset = 16694;   // y 208, byte 54
constexpr uint16_t box_words = 13;
constexpr uint16_t answer_offset = 17335;  // y 216, byte 55
constexpr uint16_t answer_step = glyph_line_bytes;
constexpr uint16_t bar_words = 12;
constexpr uint16_t bar_rows = 16;
constexpr int16_t answer_y0 = 216;

// Limits of the record: the box's save area holds 9 answers, the bar 12 characters, and the label
// table 4 banks.
constexpr uint8_t max_answers = story::kMaxAnswers;
constexpr int max_answer_chars = story::kMaxAnswerChars;

// The answers while the menu runs: characters then a 0 byte.
uint8_t answer_slots[10][30];

void reset_choice_state() { ChoiceBoxRows = 0; }
QUEN_STATE(reset_choice_state, ChoiceBoxRows, answer_slots);

[[noreturn]] void refuse_record() { fatal_error(int16_t(LoadedStory), "Can not read story files."); }

// A byte of the record; a record that runs past the script image is refused like any other
// malformed one.
uint8_t record_byte(uint32_t pos) {
    if (ScriptImage == nullptr || pos >= script_image_size) refuse_record();
    return ScriptImage[pos];
}

void wait_released() {
    while (MouseState.left_button == 1 || MouseState.right_button == 1 || (KeyState & key_any))
        mouse_poll();
}

void invert_bar(int16_t answer) {
    invert_box(uint16_t(answer_offset + answer_step * answer), bar_words, bar_rows);
}

void leave_menu() {
    mouse_set_limits(0, 0, 639, 399);
    mouse_move_to(320, 399);
    mouse_set_blank_shape();
}

}  // namespace

void draw_choice_box(uint16_t n) {
    ChoiceBoxRows = uint16_t(16 * n + 16);
    copy_back_rect(box_offset, box_words, ChoiceBoxRows, true);
}

void remove_choice_box() { copy_back_rect(box_offset, box_words, ChoiceBoxRows, false); }

int16_t run_choice_menu() {
    // Read and check the whole record before anything of the box is drawn.
    uint32_t pos = ScriptPos;
    uint8_t n = record_byte(pos++);
    if (n == 0 || n > max_answers) refuse_record();
    for (uint8_t i = 0; i < n; ++i) {
        int chars = 0;
        for (;;) {
            uint8_t hi = record_byte(pos), lo = record_byte(pos + 1);
            if (story::ends_answer(hi, lo)) break;  // the end mark; the whole unit is skipped
            if (chars == max_answer_chars) refuse_record();
            answer_slots[i][2 * chars] = hi;
            answer_slots[i][2 * chars + 1] = lo;
            ++chars;
            pos += 2;
        }
        answer_slots[i][2 * chars] = 0;
        pos += 2;
    }
    for (uint8_t i = 0; i < n; ++i)
        if (!story::label_bank_ok(record_byte(pos + 2 * i + 1))) refuse_record();
    ScriptPos = uint16_t(pos);  // at label 1

    int16_t current = 0;
    int16_t previous = -1;  // none highlighted yet
    // The host hears of the question and of the wait for its answer.
    auto tell_host = [n] {
        if (auto* tap = story_tap()) {
            std::string answers[max_answers];
            for (uint8_t i = 0; i < n; ++i)
                for (int k = 0; answer_slots[i][2 * k] != 0; ++k)
                    answers[i].append({char(answer_slots[i][2 * k]), char(answer_slots[i][2 * k + 1])});
            tap->question(std::span<const std::string>(answers, n));
            tap->waiting(pc98::StoryTap::Wait::choice);
        }
    };
    // A state loaded at this menu has its box drawn already.
    if (resume_wait(WaitPlace::choice, &current, &previous)) {
        tell_host();
    } else {
        draw_choice_box(n);
        mouse_hide();
        for (uint8_t i = 0; i < n; ++i)
            for (int k = 0; answer_slots[i][2 * k] != 0; ++k)
                draw_glyph(answer_slots[i][2 * k], answer_slots[i][2 * k + 1],
                           uint16_t(answer_offset + answer_step * i + 2 * k));
        mouse_show();
        mouse_set_arrow();
        mouse_set_limits(432, answer_y0, 639, int16_t(16 * n + 215));
        mouse_move_to(512, 224);
        tell_host();
        wait_released();
    }
    while (MouseState.left_button == 0 && !(KeyState & key_select)) {
        current = int16_t((MouseState.pointer_y - answer_y0) / 16);
        if (MouseState.right_button == 1 || (KeyState & key_esc)) peek_back_page();
        if (KeyState & key_stop) {
            if (run_game_menu() != 0) {
                leave_menu();
                remove_choice_box();
                if (auto* tap = story_tap()) tap->answered(-1);
                return 1;
            }
            // Go on: the in-game menu has put the pointer back, and its box lies clear of ours.
        }
        if (current != previous) {
            if (previous != -1) invert_bar(previous);
            invert_bar(current);
            previous = current;
        }
        savable_poll(WaitPlace::choice, &current, &previous);
    }
    wait_released();
    leave_menu();

    ScriptPos = label_target(uint16_t(ScriptPos + story::kLabelOperandBytes * current));
    remove_choice_box();
    if (auto* tap = story_tap()) tap->answered(current);
    return 0;
}
