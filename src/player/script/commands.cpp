#include "script/commands.h"

#include "graphics/palette.h"
#include "graphics/picture.h"
#include "script/interpreter.h"
#include "script/story.h"
#include "shell/fatal.h"
#include "sound/bgm.h"
#include "story/story_code.h"
#include "text/choice_menu.h"
#include "text/glyph.h"
#include "text/message_window.h"

namespace {

uint8_t operand(uint16_t k) { return ScriptImage[uint16_t(ScriptPos + k)]; }

void flag_operation(uint8_t a, uint8_t op, uint8_t b) {
    // The _flag operations take flag b, read before flag a is written.
    uint8_t v = story::takes_flag_operand(op) ? FlagBank[b] : b;
    uint8_t& x = FlagBank[a];
    switch (op) {
    case 1: case 2: x = v; break;                       // set, set_flag
    case 3: case 4: x = uint8_t(x | v); break;          // or, or_flag
    case 5: case 6: x = uint8_t(x & ~v); break;         // clear_bits, clear_bits_flag
    case 7: case 8: x = uint8_t(x + v); break;          // add, add_flag
    case 9: case 10: x = uint8_t(x - v); break;         // subtract, subtract_flag
    default: break;                                     // unknown: nothing
    }
}

bool comparison(uint8_t a, uint8_t op, uint8_t b) {
    uint8_t x = FlagBank[a];
    uint8_t v = story::takes_flag_operand(op) ? FlagBank[b] : b;
    switch (op) {
    case 1: case 2: return x == v;                      // eq
    case 3: case 4: return x != v;                      // ne
    case 5: case 6: return x < v;                       // lt
    case 7: case 8: return x > v;                       // gt
    case 9: case 10: return (x & v) == v;               // all_bits
    case 11: case 12: return (x & v) == 0;              // no_bits
    default: return false;                              // unknown: never holds
    }
}

// The choice record lies in the loaded bytes.
bool choice_record_fits() {
    uint32_t p = ScriptPos;
    if (p >= ScriptLength) return false;
    unsigned count = ScriptImage[p++];
    for (unsigned i = 0; i < count; ++i) {
        for (;;) {
            if (p + 2 > ScriptLength) return false;
            bool end = story::ends_answer(ScriptImage[p], ScriptImage[p + 1]);
            p += 2;
            if (end) break;
        }
    }
    return p + story::kLabelOperandBytes * count <= ScriptLength;
}

// Returns false when the player ended the game at a page end inside the number.
bool show_number(uint8_t a) {
    uint8_t v = FlagBank[a];
    // Before any story text the position is outside the text area: the number then starts a
    // window of its own, as a story character would.
    if (TextOffset == text_offset_at_start) open_page();
    uint8_t digits[3];
    int n = 0;
    if (v >= 100) digits[n++] = uint8_t(v / 100);
    if (v >= 10) digits[n++] = uint8_t(v % 100 / 10);
    digits[n++] = uint8_t(v % 10);
    for (int i = 0; i < n; ++i)
        if (put_text_char(0x82, uint8_t(0x4F + digits[i]), false)) return false;
    return true;
}

}  // namespace

bool script_has(uint32_t len) { return uint32_t(ScriptPos) + len <= ScriptLength; }

uint16_t label_target(uint16_t at) {
    uint8_t entry = ScriptImage[at];
    uint8_t bank = ScriptImage[uint16_t(at + 1)];
    // A bank past the table is a broken story file.
    if (!story::label_bank_ok(bank)) fatal_error(LoadedStory, "Can not read story files.");
    unsigned k = 2u * story::label_number(entry, bank);
    return uint16_t(LabelTable[k] | LabelTable[k + 1] << 8);
}

bool run_command() {
    if (!script_has(story::kCommandHeadBytes)) {
        reset_text_screen();
        return false;
    }
    uint8_t number = ScriptImage[ScriptPos + 1];
    // A command cut off by the end of the loaded bytes ends the story there.
    const story::Command* command = story::command_by_number(number);
    if (command && !script_has(story::fixed_bytes(*command))) {
        reset_text_screen();
        return false;
    }
    // The operands' bytes, which the commands that go on to the next item step over.
    const uint16_t operand_length =
        command ? uint16_t(story::fixed_bytes(*command) - story::kCommandHeadBytes) : 0;
    ScriptPos += story::kCommandHeadBytes;
    using story::Op;
    switch (Op(number)) {
    case Op::jump:
        ScriptPos = label_target(ScriptPos);
        break;
    case Op::picture: {
        uint8_t n = operand(0);
        ScriptPos += operand_length;
        show_picture(n);
        break;
    }
    case Op::clear: {
        uint8_t n = operand(0);
        ScriptPos += operand_length;
        clear_screen(n);
        break;
    }
    case Op::flag:
        flag_operation(operand(0), operand(1), operand(2));
        ScriptPos += operand_length;
        break;
    case Op::branch:
        // The label is the last operand.
        if (comparison(operand(0), operand(1), operand(2)))
            ScriptPos = label_target(uint16_t(ScriptPos + operand_length - story::kLabelOperandBytes));
        else
            ScriptPos += operand_length;
        break;
    case Op::choice:
        if (!choice_record_fits()) {
            reset_text_screen();
            return false;
        }
        if (run_choice_menu() != 0) {
            reset_text_screen();
            return false;
        }
        break;
    case Op::story: {
        uint8_t n = operand(0);
        load_story(n);
        ScriptPos = 0;
        break;
    }
    case Op::nop:
        break;
    case Op::music: {
        uint8_t n = operand(0);
        ScriptPos += operand_length;
        play_bgm(n);
        break;
    }
    case Op::window_style: {
        uint8_t n = operand(0);
        ScriptPos += operand_length;
        if (n == 0) {
            ShadeMode = 0;
            TextColour = 0xFF;
        } else if (n == 1) {
            ShadeMode = 0xFF;
            TextColour = 0x00;
        } else {
            fatal_error(n, "Color code is bad.");
        }
        WindowShown = 0;
        break;
    }
    case Op::char_delay:
        CharDelay = operand(0);
        ScriptPos += operand_length;
        break;
    case Op::end:
        reset_text_screen();
        return false;
    case Op::show_number: {
        uint8_t a = operand(0);
        ScriptPos += operand_length;
        return show_number(a);
    }
    case Op::darken: {
        uint8_t n = operand(0);
        ScriptPos += operand_length;
        darken_palette(n);
        break;
    }
    case Op::punctuation_delay:
        PunctuationDelay = operand(0);
        ScriptPos += operand_length;
        break;
    case Op::palette_level: {
        uint8_t n = operand(0);
        ScriptPos += operand_length;
        set_palette_level(n);
        break;
    }
    default:  // a number outside the table: the next item follows it
        break;
    }
    return true;
}
