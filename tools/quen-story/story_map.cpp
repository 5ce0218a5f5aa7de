/*
 * Carries offsets of an old script over to a new one in two stages. match_lines sets aside the
 * equal lines at both ends of the sources and aligns the rest with a longest-common-subsequence
 * table. map_items sends each old item through that line table, picks an item offset in the new
 * script and joins neighbouring results into runs. Each story must be compiled from the source
 * passed beside it, and its spots must be in offset order.
 */
#include "story_map.h"

#include <algorithm>
#include <functional>
#include <map>
#include <string_view>

namespace story {

namespace {

// The views point into s, which must outlive them. A final newline adds no empty line: "a\nb\n"
// and "a\nb" both give two lines.
std::vector<std::string_view> split_lines(std::string_view s) {
    std::vector<std::string_view> lines;
    size_t at = 0;
    while (at < s.size()) {
        size_t end = s.find('\n', at);
        if (end == std::string_view::npos) end = s.size();
        lines.push_back(s.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// The longest common subsequence of the middle parts is found by a table of lengths; beyond this
// many cells (a source rewritten from top to bottom) the middle counts as replaced line by line.
constexpr size_t kMaxCells = size_t(16) << 20;

}  // namespace

std::vector<int> match_lines(std::string_view old_source, std::string_view new_source) {
    const auto a = split_lines(old_source), b = split_lines(new_source);
    std::vector<int> to(a.size(), 0);
    size_t head = 0;
    while (head < a.size() && head < b.size() && a[head] == b[head]) {
        to[head] = int(head + 1);
        ++head;
    }
    size_t tail = 0;
    // Bounded by what head left over, so no line is matched twice: from "x" to "x", "x", the head
    // takes the only old line and the tail finds none.
    while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) {
        to[a.size() - 1 - tail] = int(b.size() - tail);
        ++tail;
    }
    const size_t n = a.size() - head - tail, m = b.size() - head - tail;
    // Old and new lines of one change, paired in order.
    auto pair_up = [&](size_t i0, size_t i1, size_t j0, size_t j1) {
        for (size_t k = 0; i0 + k < i1 && j0 + k < j1; ++k) to[head + i0 + k] = int(head + j0 + k + 1);
    };
    if (n == 0 || m == 0) return to;
    // 5000 by 5000 changed lines make 25,000,000 cells, over the limit of 16,777,216. Below it the
    // shorter side has at most 4096 lines, so a length fits in uint16_t.
    if (n * m > kMaxCells) {
        pair_up(0, n, 0, m);
        return to;
    }
    std::hash<std::string_view> hash;
    std::vector<size_t> ha(n), hb(m);
    for (size_t i = 0; i < n; ++i) ha[i] = hash(a[head + i]);
    for (size_t j = 0; j < m; ++j) hb[j] = hash(b[head + j]);
    // The hashes settle most unequal pairs cheaply; the text is still compared because different
    // lines can share a hash.
    auto same = [&](size_t i, size_t j) { return ha[i] == hb[j] && a[head + i] == b[head + j]; };
    // len[i][j]: the longest common subsequence of a[i..] and b[j..] (of the middle parts).
    std::vector<uint16_t> len((n + 1) * (m + 1), 0);
    auto at = [&](size_t i, size_t j) -> uint16_t& { return len[i * (m + 1) + j]; };
    // Runs backwards because a cell needs its neighbours below and to the right; the extra last
    // row and column stay 0.
    for (size_t i = n; i-- > 0;)
        for (size_t j = m; j-- > 0;)
            at(i, j) = same(i, j) ? uint16_t(at(i + 1, j + 1) + 1) : std::max(at(i + 1, j), at(i, j + 1));
    // i0 and j0 mark the first lines after the last match. Each new match pairs up the gap before
    // it, and the call after the loop pairs the rest.
    size_t i = 0, j = 0, i0 = 0, j0 = 0;
    while (i < n && j < m) {
        if (same(i, j) && at(i, j) == at(i + 1, j + 1) + 1) {
            pair_up(i0, i, j0, j);
            to[head + i] = int(head + j + 1);
            i0 = ++i;
            j0 = ++j;
        } else if (at(i + 1, j) >= at(i, j + 1)) {
            ++i;
        } else {
            ++j;
        }
    }
    pair_up(i0, n, j0, m);
    return to;
}

std::vector<ItemRun> map_items(std::string_view old_source, const CompiledStory& old_story,
                               std::string_view new_source, const CompiledStory& new_story) {
    const std::vector<int> line_to = match_lines(old_source, new_source);
    // The new script's items by line, in script order.
    std::map<int, std::vector<const SourceSpot*>> by_line;
    for (const SourceSpot& s : new_story.spots) by_line[s.line].push_back(&s);
    const auto& adv = new_story.adv;
    auto page_end_at = [&](size_t off) { return off + 1 < adv.size() && is_page_end(adv[off], adv[off + 1]); };
    // Strictly after off, so skipping page ends always moves forward and stops at the script's end
    // at the latest.
    auto next_item = [&](size_t off) -> std::optional<uint32_t> {
        auto it = std::upper_bound(new_story.spots.begin(), new_story.spots.end(), off,
                                   [](size_t o, const SourceSpot& s) { return o < s.offset; });
        if (it == new_story.spots.end()) return uint32_t(adv.size());
        return uint32_t(it->offset);
    };
    auto onto = [&](const SourceSpot& s) -> std::optional<uint32_t> {
        if (s.line < 1 || size_t(s.line) > line_to.size() || line_to[size_t(s.line) - 1] == 0) return std::nullopt;
        const int line = line_to[size_t(s.line) - 1];
        std::optional<uint32_t> off;
        if (auto it = by_line.find(line); it != by_line.end()) {
            for (const SourceSpot* n : it->second)
                if (n->column >= s.column) {
                    off = uint32_t(n->offset);
                    break;
                }
            if (!off) off = uint32_t(it->second.back()->offset);
        } else {
            // No item on the line now (a comment, a label): the nearest line before that has one.
            auto before = by_line.lower_bound(line);
            if (before == by_line.begin()) return uint32_t(0);
            off = uint32_t((--before)->second.front()->offset);
        }
        while (page_end_at(*off)) off = next_item(*off);
        return off;
    };
    std::vector<ItemRun> runs;
    auto add = [&](uint32_t from, uint32_t to, std::optional<uint32_t> where) {
        if (from >= to) return;
        if (!runs.empty() && runs.back().to == from) {
            ItemRun& last = runs.back();
            const bool both_gone = !last.onto && !where;
            // Signed, since a shift can be negative. Items at 10 and 12 that go to 14 and 18 shift
            // by 4 and 6, so they stay separate runs.
            const bool same_shift = last.onto && where && int64_t(*where) - from == int64_t(*last.onto) - last.from;
            if (both_gone || same_shift) {
                last.to = to;
                return;
            }
        }
        runs.push_back({from, to, where});
    };
    const auto& spots = old_story.spots;
    for (size_t k = 0; k < spots.size(); ++k) {
        const uint32_t from = uint32_t(spots[k].offset);
        // An item reaches to the next one's offset, the last to the end of the script.
        const uint32_t to = k + 1 < spots.size() ? uint32_t(spots[k + 1].offset) : uint32_t(old_story.adv.size());
        add(from, to, onto(spots[k]));
    }
    // The end of the script: the story ends there in both.
    add(uint32_t(old_story.adv.size()), uint32_t(old_story.adv.size()) + 1, uint32_t(adv.size()));
    return runs;
}

}  // namespace story
