// The story code: the item stream of STORYnn.ADV and the label table of STORYnn.IDX, described
// once for the player that runs them and for the tools that write, read and check them.
//
// A script is a stream of two-byte units. A unit that starts with the command mark is a command
// item: the mark, the command's number, then its operands. FF FF is a page end. Any other unit is
// a story character.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace story {

// ---- The two files ---------------------------------------------------------------------------

inline constexpr size_t kMaxScriptBytes = 64000;  // the script image the player loads into
// The label table: little-endian script offsets, in banks of 256 labels.
inline constexpr size_t kLabelBanks = 4;
inline constexpr size_t kLabelsPerBank = 256;
inline constexpr size_t kMaxLabels = kLabelBanks * kLabelsPerBank;
inline constexpr size_t kMaxTableBytes = 2 * kMaxLabels;

// ---- Units ------------------------------------------------------------------------------------

inline constexpr uint8_t kCommandMark = 0x22;
inline constexpr size_t kCommandHeadBytes = 2;  // the mark and the command's number
inline constexpr uint8_t kPageEndByte = 0xFF;   // both bytes of a page end
// Stored story characters: Shift-JIS lead byte minus 80h, trail byte minus 20h (8-bit).
inline constexpr uint8_t kLeadDisplacement = 0x80;
inline constexpr uint8_t kTrailDisplacement = 0x20;

inline constexpr bool is_page_end(uint8_t first, uint8_t second) {
    return first == kPageEndByte && second == kPageEndByte;
}

// A label operand: its entry in the bank, then the bank. A bank past the table is a broken file.
inline constexpr size_t kLabelOperandBytes = 2;
inline constexpr bool label_bank_ok(uint8_t bank) { return bank < kLabelBanks; }
inline constexpr unsigned label_number(uint8_t entry, uint8_t bank) {
    return bank * unsigned(kLabelsPerBank) + entry;
}

// ---- The text page ----------------------------------------------------------------------------

// Story characters fill the message window in lines of 30; the 120th waits for the reader.
inline constexpr int kLineChars = 30;
inline constexpr int kPageLines = 4;
inline constexpr int kPageChars = kLineChars * kPageLines;

// ---- The choice record ------------------------------------------------------------------------

// After the choice command: the answer count, each answer's characters (plain Shift-JIS) ended
// by a unit with an FFh byte, then one label operand per answer in the answers' order.
inline constexpr int kMaxAnswers = 9;
inline constexpr int kMaxAnswerChars = 12;
inline constexpr uint8_t kAnswerEndByte = 0xFF;
inline constexpr bool ends_answer(uint8_t first, uint8_t second) {
    return first == kAnswerEndByte || second == kAnswerEndByte;
}

// ---- The commands -----------------------------------------------------------------------------

enum class Op : uint8_t {
    jump = 1,
    picture,
    clear,
    flag,
    branch,
    choice,
    story,
    nop,
    music,
    window_style,
    char_delay,
    end,
    show_number,
    darken,
    punctuation_delay,
    palette_level,
};

// Where the story goes on after a command: the next item, a label, the next item or a label,
// the label of an answer, or not in this script at all.
enum class Flow : uint8_t { fall, jump, branch, choice, stop };

// Operand shapes, one letter per operand:
//   n  a byte                     a  a flag number        b  a value or a flag number
//   o  a flag operation           c  a comparison         w  a window style
//   L  a label (two bytes)        r  the choice record (its count byte; the rest varies)
struct Command {
    Op op;
    const char* name;
    const char* operands;
    Flow flow;
};

// Numbered from 1, in order; other numbers are skipped by the player as two bytes.
inline constexpr Command kCommands[] = {
    {Op::jump, "jump", "L", Flow::jump},
    {Op::picture, "picture", "n", Flow::fall},
    {Op::clear, "clear", "n", Flow::fall},
    {Op::flag, "flag", "aob", Flow::fall},
    {Op::branch, "branch", "acbL", Flow::branch},
    {Op::choice, "choice", "r", Flow::choice},
    {Op::story, "story", "n", Flow::stop},
    {Op::nop, "nop", "", Flow::fall},
    {Op::music, "music", "n", Flow::fall},
    {Op::window_style, "window_style", "w", Flow::fall},
    {Op::char_delay, "char_delay", "n", Flow::fall},
    {Op::end, "end", "", Flow::stop},
    {Op::show_number, "show_number", "a", Flow::fall},
    {Op::darken, "darken", "n", Flow::fall},
    {Op::punctuation_delay, "punctuation_delay", "n", Flow::fall},
    {Op::palette_level, "palette_level", "n", Flow::fall},
};
inline constexpr size_t kCommandCount = sizeof kCommands / sizeof kCommands[0];

inline constexpr size_t operand_bytes(char shape) { return shape == 'L' ? kLabelOperandBytes : 1; }

// The bytes of a command item, mark and number included; of the choice, up to its count byte.
inline constexpr size_t fixed_bytes(const Command& c) {
    size_t n = kCommandHeadBytes;
    for (const char* o = c.operands; *o; ++o) n += operand_bytes(*o);
    return n;
}
// Whether the item goes on past its fixed bytes (the choice's record).
inline constexpr bool has_record(const Command& c) {
    return std::string_view(c.operands).find('r') != std::string_view::npos;
}

inline constexpr const Command* command_by_number(uint8_t number) {
    return number >= 1 && number <= kCommandCount ? &kCommands[number - 1] : nullptr;
}
inline constexpr const Command* command_by_name(std::string_view name) {
    for (const Command& c : kCommands)
        if (name == c.name) return &c;
    return nullptr;
}

namespace detail {
inline constexpr bool numbered_in_order() {
    for (size_t i = 0; i < kCommandCount; ++i)
        if (size_t(kCommands[i].op) != i + 1) return false;
    return true;
}
}  // namespace detail
static_assert(detail::numbered_in_order(), "kCommands is indexed by command number - 1");

// Operation and comparison codes of the flag and branch commands, from 1 in this order. Odd codes
// take the operand as a value, even codes (the _flag forms) take the flag it names.
inline constexpr const char* kFlagOperations[] = {
    "set", "set_flag", "or", "or_flag", "clear_bits", "clear_bits_flag",
    "add", "add_flag", "subtract", "subtract_flag"};
inline constexpr const char* kComparisons[] = {
    "eq", "eq_flag", "ne", "ne_flag", "lt", "lt_flag",
    "gt", "gt_flag", "all_bits", "all_bits_flag", "no_bits", "no_bits_flag"};
inline constexpr bool takes_flag_operand(uint8_t code) { return (code & 1) == 0; }

// The window style operand: 0 dark, 1 light.
inline constexpr const char* kWindowStyles[] = {"dark", "light"};

}  // namespace story
