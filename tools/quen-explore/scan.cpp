// The stories read without running them.
#include "scan.h"

#include <iconv.h>

#include <set>

namespace explore {

namespace {

// Operand bytes of each command number after the two bytes 22h and the number (the choice
// record has its own length).
int operand_bytes(uint8_t cmd) {
    switch (cmd) {
    case 1: return 2;
    case 2: case 3: case 7: case 9: case 10: case 11: case 13: case 14: case 15: case 16: return 1;
    case 4: return 3;
    case 5: return 5;
    default: return 0;
    }
}

uint16_t label_target(const std::vector<uint8_t>& idx, const std::vector<uint8_t>& adv, uint32_t at) {
    if (at + 1 >= adv.size()) return 0xFFFF;
    uint32_t label = adv[at] + 256u * adv[at + 1];
    if (2 * label + 1 >= idx.size()) return 0xFFFF;
    return uint16_t(idx[2 * label] | (idx[2 * label + 1] << 8));
}

}  // namespace

std::optional<ChoiceRecord> read_choice(const std::vector<uint8_t>& s, uint32_t at) {
    ChoiceRecord c;
    uint32_t p = at + 2;
    if (p >= s.size()) return std::nullopt;
    c.answers = s[p++];
    if (c.answers < 1 || c.answers > 9) return std::nullopt;
    for (int i = 0; i < c.answers; ++i) {
        std::vector<uint8_t> t;
        for (;;) {
            if (p + 1 >= s.size()) return std::nullopt;
            if (s[p] == 0xFF || s[p + 1] == 0xFF) break;
            t.push_back(s[p]);
            t.push_back(s[p + 1]);
            p += 2;
        }
        p += 2;
        c.texts.push_back(std::move(t));
    }
    p += 2 * uint32_t(c.answers);
    c.length = p - at;
    return c;
}

std::string sjis_to_utf8(const std::vector<uint8_t>& in) {
    static iconv_t cd = iconv_open("UTF-8", "CP932");
    if (cd == iconv_t(-1) || in.empty()) return {};
    std::string src(in.begin(), in.end()), out(in.size() * 2 + 8, '\0');
    char* sp = src.data();
    char* dp = out.data();
    size_t sl = src.size(), dl = out.size();
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    while (sl > 0) {
        if (iconv(cd, &sp, &sl, &dp, &dl) == size_t(-1)) {
            if (sl < 2 || dl < 3) break;
            sp += 2, sl -= 2;  // a code the table lacks
            *dp++ = '?', --dl;
        }
    }
    out.resize(out.size() - dl);
    return out;
}

// Walks the item stream from its start and notes pages, choices and the labels that are used.
void scan_story(StoryFile& sf) {
    const auto& s = sf.adv;
    uint32_t p = 0;
    std::set<uint32_t> targets;
    while (p < s.size()) {
        StoryFile::Item it;
        it.at = p;
        uint32_t len = 2;
        bool falls = true;
        if (s[p] == kCommand && p + 1 < s.size()) {
            uint8_t cmd = s[p + 1];
            len = cmd == kChoice ? 0 : 2 + uint32_t(operand_bytes(cmd));
            if (p + len > s.size()) {
                it.all = true;
                sf.items.push_back(it);
                break;
            }
            auto go = [&](uint32_t label_at) {
                uint16_t t = label_target(sf.idx, s, label_at);
                if (t < s.size()) targets.insert(t), it.next.push_back(t);
                else it.all = true;
            };
            const int a = len > 2 ? s[p + 2] : 0;
            switch (cmd) {
            case kChoice: {
                auto c = read_choice(s, p);
                if (!c) {
                    it.all = true;
                    sf.items.push_back(it);
                    p = uint32_t(s.size());
                    continue;
                }
                for (int i = 0; i < c->answers; ++i) go(p + c->length - 2 * uint32_t(c->answers - i));
                sf.choices[p] = *c;
                len = c->length;
                it.all = true;  // a wait: ending the story there keeps every flag
                falls = false;
                break;
            }
            case kJump: go(p + 2); falls = false; break;
            case kBranch: {
                const int op = s[p + 3], b = s[p + 4];
                if (op >= 1 && op <= 12) {
                    it.uses.set(size_t(a));
                    if (op % 2 == 0) it.uses.set(size_t(b));
                    go(p + 5);
                }
                break;
            }
            case kFlag: {
                const int op = s[p + 3], b = s[p + 4];
                if (op >= 1 && op <= 10) sf.flag_writes.push_back({p, uint8_t(a), uint8_t(op), uint8_t(b)});
                if (op == 1 || (op == 5 && b == 255)) it.defs.set(size_t(a));
                else if (op == 2) it.uses.set(size_t(b)), it.defs.set(size_t(a));
                else if ((op == 6 || op == 10) && a == b) it.defs.set(size_t(a));
                else if (op >= 3 && op <= 10) {
                    it.uses.set(size_t(a));
                    if (op % 2 == 0) it.uses.set(size_t(b));
                }
                break;
            }
            case kStory: it.story_change = a; falls = false; break;
            case kEnd: it.all = true; falls = false; break;
            case kShowNumber: it.all = true; break;  // its digits may fill a page: a wait
            default: break;
            }
        } else {
            if (s[p] == 0xFF && p + 1 < s.size() && s[p + 1] == 0xFF) sf.pages.push_back(p);
            it.all = true;  // a page break, or a character that may fill the page: a wait
        }
        if (falls) {
            if (p + len < s.size()) it.next.push_back(p + len);
            else it.all = true;  // past the end the story ends
        }
        sf.item_at[p] = sf.items.size();
        sf.items.push_back(it);
        p += len;
    }
    for (uint32_t t : targets)
        if (!sf.labels.count(t)) sf.labels[t] = "";
}

// Which flags may still matter after each item, over all stories: a flag that every way on
// overwrites before anything reads it (and before any wait, where ending the story keeps every
// flag) does not, so two situations that differ only in such flags lead to the same play.
void compute_liveness(std::map<int, StoryFile>& stories) {
    std::bitset<256> all;
    all.set();
    auto live_in_at = [&](StoryFile& sf, uint32_t at) -> std::bitset<256> {
        auto it = sf.item_at.find(at);
        return it == sf.item_at.end() ? all : sf.items[it->second].live_in;
    };
    for (bool changed = true; changed;) {
        changed = false;
        for (auto& [n, sf] : stories)
            for (size_t i = sf.items.size(); i-- > 0;) {
                StoryFile::Item& it = sf.items[i];
                std::bitset<256> out;
                for (uint32_t t : it.next) out |= live_in_at(sf, t);
                if (it.story_change >= 0) {
                    auto other = stories.find(it.story_change);
                    out |= other == stories.end() ? all : live_in_at(other->second, 0);
                }
                std::bitset<256> in = it.all ? all : (it.uses | (out & ~it.defs));
                if (in != it.live_in || out != it.live_out) {
                    it.live_in = in;
                    it.live_out = out;
                    changed = true;
                }
            }
    }
}

}  // namespace explore
