// Where the items of a compiled story went when its source was edited and compiled again: the
// source lines of the two versions are matched by a line diff, and each item of the old script is
// followed to the item its line compiles to now. A running game that is reloaded on the new
// script carries on from there (quen-game play --watch).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "story_compiler.h"

namespace story {

// For every line of the old source (index 0 is line 1), its line in the new source (1-based), or
// 0 when it was removed. Lines that a diff finds in both are matched; where lines were replaced,
// the old and new lines of one change are paired in order (a line edited in place is the same
// line), and old lines left over are removed.
std::vector<int> match_lines(std::string_view old_source, std::string_view new_source);

// The items at old offsets [from, to) lie at onto + (offset - from) in the new script; onto is
// empty for items whose line was removed.
struct ItemRun {
    uint32_t from = 0, to = 0;
    std::optional<uint32_t> onto;
    bool operator==(const ItemRun&) const = default;
};

// Follows each item of the old script to the new one: to the item at its column of the same line
// (or the line's last item, when the line is shorter now), or, for a line that compiles to no
// item now, to the first item of the nearest line before it that does; never to a page end, from
// which a page would start empty. The end of the old script maps to the end of the new one. The
// runs are in the old script's order, neighbours with the same shift merged.
std::vector<ItemRun> map_items(std::string_view old_source, const CompiledStory& old_story,
                               std::string_view new_source, const CompiledStory& new_story);

}  // namespace story
