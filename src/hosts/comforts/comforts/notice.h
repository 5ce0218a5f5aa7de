// A notice over the screen: one short line (a save, a load, a refusal, a screenshot) at the top
// in the player's 16-dot font, which fades after a few seconds. Drawn by every host over the
// emulated screen, never into it.
#pragma once

#include <optional>
#include <string>

#include "pc98/types.h"

namespace host {

class Notice {
public:
    static constexpr int64_t kShownNs = 3'000'000'000;  // fully there
    static constexpr int64_t kFadeNs = 1'000'000'000;   // then fading away

    void show(const std::string& utf8, pc98::Nanos now);
    bool visible(pc98::Nanos now) const { return !text_.empty() && now.ns < since_.ns + kShownNs + kFadeNs; }
    // When the picture of the notice changes next (a step of its fade, or its end), if it is up.
    std::optional<pc98::Nanos> next_change(pc98::Nanos now) const;
    // Draws the notice over frame as it looks at now.
    void draw(pc98::RgbFrame& frame, pc98::Nanos now) const;
    const std::string& text() const { return text_; }

private:
    std::string text_;  // UTF-8
    pc98::Nanos since_{};
};

// Text for the player's font: ASCII in its full-width forms (the font has no half-width
// letters), everything in Shift-JIS.
std::string font_text(const std::string& utf8);

}  // namespace host
