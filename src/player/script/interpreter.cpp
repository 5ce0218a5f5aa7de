#include "script/interpreter.h"

#include "graphics/display.h"
#include "hw.h"
#include "input/keyboard.h"
#include "input/mouse.h"
#include "script/commands.h"
#include "script/story.h"
#include "shell/saved_state.h"
#include "story/story_code.h"
#include "text/game_menu.h"
#include "text/glyph.h"
#include "text/message_window.h"

uint16_t TextOffset = text_offset_at_start;
uint16_t TextLine = 0;
uint16_t TextColumn = 0;
uint16_t CharDelay = 0;
uint16_t PunctuationDelay = 12;

namespace {

constexpr uint16_t last_line = story::kPageLines - 1;

void reset_interpreter_state() {
    TextOffset = text_offset_at_start;
    TextLine = 0;
    TextColumn = 0;
    CharDelay = 0;
    PunctuationDelay = 12;
}

void start_page() {
    TextOffset = text_origin;
    TextLine = 0;
    TextColumn = 0;
}

bool is_pause_punctuation(uint8_t lead, uint8_t trail) {
    return lead == 0x81 && (trail == 0x41 || trail == 0x42);  // 、 and 。
}

void wait_release() {
    while (MouseState.left_button || MouseState.right_button || (KeyState & key_select))
        mouse_poll();
}

}  // namespace
QUEN_STATE(reset_interpreter_state, TextOffset, TextLine, TextColumn, CharDelay, PunctuationDelay);

bool skip_held() {
    return (KeyState & key_caps) || MouseState.left_button || MouseState.right_button ||
           (KeyState & key_select);
}

bool wait_page_turn(bool savable) {
    if (auto* tap = story_tap()) tap->waiting(pc98::StoryTap::Wait::page);
    bool quit = false;
    if (auto* tap = story_tap()) tap->page_waiting();
    if (!resume_wait(WaitPlace::page)) wait_release();
    while (!MouseState.left_button && !(KeyState & key_select)) {
        if (MouseState.right_button || (KeyState & key_esc)) {
            peek_back_page();
        } else if (KeyState & key_stop) {
            int16_t r = run_game_menu();
            mouse_set_blank_shape();
            if (r == 1) {
                quit = true;
                break;
            }
        }
        if (savable) savable_poll(WaitPlace::page);
        else mouse_poll();
    }
    wait_release();
    if (auto* tap = story_tap()) tap->page_turned();
    return quit;
}

bool put_text_char(uint8_t lead, uint8_t trail, bool story_character) {
    // A state loaded at the page end this character filled resumes in its wait: the character
    // is drawn already.
    bool page_full = resuming();
    if (!page_full) {
        mouse_hide();
        draw_glyph(lead, trail, TextOffset);
        mouse_show();
        if (auto* tap = story_tap()) tap->text(lead, trail, TextLine, TextColumn);
        if (story_character && is_pause_punctuation(lead, trail)) {
            mouse_poll();
            if (!skip_held()) wait_frames(int16_t(PunctuationDelay));
        }
        TextOffset += 2;
        TextColumn += 1;
        if (TextColumn == story::kLineChars) {
            TextColumn = 0;
            if (TextLine < last_line) {
                TextOffset = uint16_t(text_origin + (TextLine + 1) * glyph_line_bytes);
                TextLine += 1;
            } else {
                page_full = true;
            }
        }
    }
    bool quit = false;
    if (page_full) {
        start_page();
        // A state is taken at a page end of the story text, not inside a number being shown.
        quit = wait_page_turn(story_character);
        // A number being shown stops at once; story text redraws the window first.
        if (quit && !story_character) return true;
        open_page();
    }
    mouse_poll();
    if (!skip_held()) wait_frames(int16_t(CharDelay));
    return quit;
}

void open_page() {
    draw_message_window();
    start_page();
    if (auto* tap = story_tap()) tap->page_cleared();
}

void reset_text_screen() {
    pc98::TextScreen& t = machine().text();
    t.set_window(1, 1, pc98::TextScreen::kCols, pc98::TextScreen::kRows);
    t.clear_window();
    t.set_colour(0xE0);  // white
    if (auto* tap = story_tap()) tap->page_cleared();
}

namespace {

bool story_character() {
    if (!script_has(2)) {
        reset_text_screen();
        return false;
    }
    if (!WindowShown) open_page();
    uint8_t lead = uint8_t(ScriptImage[ScriptPos] + story::kLeadDisplacement);
    uint8_t trail = uint8_t(ScriptImage[ScriptPos + 1] + story::kTrailDisplacement);
    bool quit = put_text_char(lead, trail, true);
    ScriptPos += 2;
    return !quit;
}

bool page_break() {
    bool quit = wait_page_turn();
    open_page();
    ScriptPos += 2;
    return !quit;
}

}  // namespace

void run_script() {
    bool running = true;
    // A loaded state runs the item it was saved in first, from its start, up to its wait; a
    // reloaded story starts the page after it afresh.
    if (resuming()) {
        ScriptPos = resumed_item();
        if (resume_page_start()) open_page();
    } else {
        mouse_move_to(320, 399);
    }
    while (running) {
        // One item is one stretch of work for the machine, so that no script loop goes unseen.
        if (!resuming()) machine().step();
        ItemPos = ScriptPos;
        // Past the loaded bytes the story ends as the end command ends it.
        if (!script_has(1)) {
            reset_text_screen();
            break;
        }
        if (auto* tap = story_tap()) tap->item();
        uint8_t b = ScriptImage[ScriptPos];
        if (b == story::kCommandMark) running = run_command();
        else if (script_has(2) && story::is_page_end(b, ScriptImage[ScriptPos + 1])) running = page_break();
        else running = story_character();
    }
    mouse_move_to(320, 200);
}
