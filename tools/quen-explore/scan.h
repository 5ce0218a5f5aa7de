// The stories of a game read without running them: their items, pages, choices and labels, where
// the story may go from each item, and which flags may still matter there.
#pragma once

#include <algorithm>
#include <bitset>
#include <climits>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace explore {

inline constexpr uint8_t kCommand = 0x22;
enum Cmd : uint8_t {
    kJump = 1, kPicture = 2, kClear = 3, kFlag = 4, kBranch = 5, kChoice = 6, kStory = 7,
    kMusic = 9, kWindowStyle = 10, kEnd = 12, kShowNumber = 13,
};

struct ChoiceRecord {
    int answers = 0;
    std::vector<std::vector<uint8_t>> texts;  // Shift-JIS
    uint32_t length = 0;                      // bytes from the command's first byte
};
std::optional<ChoiceRecord> read_choice(const std::vector<uint8_t>& s, uint32_t at);

std::string sjis_to_utf8(const std::vector<uint8_t>& in);

struct StoryFile {
    int number = 0;
    std::vector<uint8_t> adv, idx;
    std::vector<uint32_t> pages;                    // page-break items
    std::map<uint32_t, ChoiceRecord> choices;       // choice items
    std::map<uint32_t, std::string> labels;         // target offset -> name
    std::map<uint32_t, int> label_lines;            // target offset -> line of the label
    std::vector<std::pair<uint32_t, int>> lines;    // item offset -> source line
    std::string source;
    std::vector<uint8_t> temporary_flags;           // flags for one play (from the source)
    struct FlagWrite {
        uint32_t at;
        uint8_t flag, op, operand;
    };
    std::vector<FlagWrite> flag_writes;             // every flag command that changes a flag
    // Flag liveness: for each item, what it reads and overwrites and where the story goes next;
    // live_out: the flags whose values may still matter after the item.
    struct Item {
        uint32_t at;
        std::bitset<256> uses, defs;
        std::vector<uint32_t> next;  // offsets in this story
        int story_change = -1;       // goes on at offset 0 of this story
        bool all = false;            // every flag matters (a wait, the end, a place not understood)
        std::bitset<256> live_in, live_out;
    };
    std::vector<Item> items;
    std::map<uint32_t, size_t> item_at;

    int line_of(uint32_t pos) const {
        auto it = std::upper_bound(lines.begin(), lines.end(), std::make_pair(pos, INT_MAX));
        return it == lines.begin() ? 0 : std::prev(it)->second;
    }
    // The flags that may still matter after the item at pos (all of them where it is unknown).
    std::bitset<256> live_after(uint32_t pos) const {
        auto it = item_at.find(pos);
        if (it == item_at.end()) return std::bitset<256>().set();
        return items[it->second].live_out;
    }
};

// Walks the item stream from its start and notes pages, choices and the labels that are used.
void scan_story(StoryFile& sf);
// Which flags may still matter after each item, over all stories.
void compute_liveness(std::map<int, StoryFile>& stories);

}  // namespace explore
