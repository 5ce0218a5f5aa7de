/*
 * Shows the preferences as a column of rows and changes them from keys and the mouse. input keeps
 * the selected row in row_ and passes a change to step, which edits prefs_ and returns an Action
 * telling the caller whether something changed or the screen should close. Drawing and mouse hits
 * take their places from the same row_rect and arrow functions, so a change of layout there moves
 * both together.
 */
#include "comforts/preferences_screen.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace host {

namespace {
constexpr int kTop = 40, kRowH = 40, kLabelX = 24, kValueX = 272, kValueW = 320;

// The step of a list nearest to v, moved by `by` (stopping at the ends).
double stepped(const std::vector<double>& steps, double v, int by) {
    size_t at = 0;
    // A value between two steps goes to the nearer, and a tie keeps the earlier: 7 seconds lies as
    // far from 6 as from 8, so it counts as 6 and one step up gives 8. Off needs the isinf test,
    // since minus infinity less itself is NaN and no comparison with NaN holds.
    for (size_t i = 0; i < steps.size(); ++i)
        if (std::fabs(steps[i] - v) < std::fabs(steps[at] - v) || (std::isinf(v) && std::isinf(steps[i]))) at = i;
    const int to = std::clamp(int(at) + by, 0, int(steps.size()) - 1);
    return steps[size_t(to)];
}

std::string decimal(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
}
}  // namespace

const char* PreferencesScreen::label(Row r) {
    switch (r) {
    case text_row: return "文字の出かた";
    case auto_row: return "オートの待ち時間";
    case music_row: return "音楽の音量";
    case skip_row: return "スキップするページ";
    case fullscreen_row: return "全画面";
    case scale_row: return "拡大のしかた";
    case close_row: return "閉じる";
    case kRows: break;
    }
    return "";
}

std::string PreferencesScreen::value(Row r) const {
    switch (r) {
    case text_row: return prefs_.instant_text ? "すぐに全部" : "ゲームのとおり";
    case auto_row: return decimal(prefs_.auto_delay_s) + "秒";
    case music_row: {
        // A gain above zero gets a plus sign, as in "+6dB"; zero and below show as decimal gives
        // them, "0dB" or "-3dB".
        std::string v = prefs_.music_off() ? "なし"
                        : (prefs_.music_gain_db > 0 ? "+" : "") + decimal(prefs_.music_gain_db) + "dB";
        return music_present_ ? v : v + "（音楽なし）";
    }
    case skip_row: return prefs_.skip_all ? "すべて" : "読んだページだけ";
    case fullscreen_row: return prefs_.fullscreen ? "オン" : "オフ";
    case scale_row: return prefs_.whole_scale ? "整数倍だけ" : "画面いっぱい";
    case close_row: case kRows: break;
    }
    return "";
}

ui::Rect PreferencesScreen::row_rect(Row r) {
    // The close button is narrower than the value boxes and sits below six rows: 40 + 6 * 40 + 8
    // puts its top at 288.
    if (r == close_row) return {272, kTop + 6 * kRowH + 8, 96, 22};
    return {kValueX, kTop + r * kRowH, kValueW, 22};
}
ui::Rect PreferencesScreen::left_arrow(Row r) {
    const ui::Rect v = row_rect(r);
    return {v.x, v.y, 24, v.h};
}
ui::Rect PreferencesScreen::right_arrow(Row r) {
    const ui::Rect v = row_rect(r);
    return {v.x + v.w - 24, v.y, 24, v.h};
}

// Rows with two settings flip whichever way they are stepped; by matters just to the two rows with
// step lists. Those stop at their ends and still report a change there.
PreferencesScreen::Action PreferencesScreen::step(Row r, int by) {
    switch (r) {
    case text_row: prefs_.instant_text = !prefs_.instant_text; break;
    case auto_row: prefs_.auto_delay_s = stepped(auto_delay_steps(), prefs_.auto_delay_s, by); break;
    case music_row: prefs_.music_gain_db = stepped(music_gain_steps(), prefs_.music_gain_db, by); break;
    case skip_row: prefs_.skip_all = !prefs_.skip_all; break;
    case fullscreen_row: prefs_.fullscreen = !prefs_.fullscreen; break;
    case scale_row: prefs_.whole_scale = !prefs_.whole_scale; break;
    case close_row: return {Action::Kind::close};
    case kRows: return {};
    }
    return {Action::Kind::changed};
}

PreferencesScreen::Action PreferencesScreen::input(const ui::Input& in) {
    using ui::Key;
    using Kind = ui::Input::Kind;
    switch (in.kind) {
    case Kind::key:
        switch (in.key) {
        // Adding kRows first keeps the remainder from going negative, so up from row 0 wraps to
        // the last row.
        case Key::up: row_ = (row_ + kRows - 1) % kRows; return {};
        case Key::down: case Key::tab: row_ = (row_ + 1) % kRows; return {};
        // The close row ignores left and right, so that it closes on accept or a click and not on
        // a sideways key.
        case Key::left: return row_ == close_row ? Action{} : step(Row(row_), -1);
        case Key::right: return row_ == close_row ? Action{} : step(Row(row_), 1);
        case Key::accept: return step(Row(row_), 1);
        case Key::cancel: return {Action::Kind::close};
        default: return {};
        }
    case Kind::move:
        for (int r = 0; r < kRows; ++r) {
            const ui::Rect v = row_rect(Row(r));
            // The band reaches from the label to the value's right edge, with 8 pixels more above
            // and below. That makes 22 + 16 = 38 pixels, less than the row spacing of 40, so
            // neighbouring bands do not overlap.
            if (in.y >= v.y - 8 && in.y < v.y + v.h + 8 && in.x >= kLabelX && in.x < v.x + v.w) row_ = r;
        }
        return {};
    case Kind::click:
        for (int r = 0; r < kRows; ++r) {
            const Row row = Row(r);
            // The left arrow lies inside the row's rectangle, so it must be tested first;
            // otherwise a click on it would step forward. The rest of the box, not just the right
            // arrow, steps up.
            if (left_arrow(row).contains(in.x, in.y) && row != close_row) {
                row_ = r;
                return step(row, -1);
            }
            if (row_rect(row).contains(in.x, in.y)) {
                row_ = r;
                return step(row, 1);
            }
        }
        return {};
    case Kind::wheel:
        // Unlike the keys, the wheel stops at the first and last rows. A positive n moves up.
        row_ = std::clamp(row_ - in.n, 0, kRows - 1);
        return {};
    }
    return {};
}

void PreferencesScreen::draw(pc98::RgbFrame& f) const {
    if (!open_) return;
    ui::shade(f, {0, 0, pc98::kWidth, pc98::kHeight}, 1);
    ui::text(f, "【設定】", 8, 8, ui::kGold);
    for (int r = 0; r < close_row; ++r) {
        const Row row = Row(r);
        const bool sel = r == row_;
        const ui::Rect v = row_rect(row);
        ui::text(f, label(row), kLabelX, v.y + 3, sel ? ui::kGold : ui::kWhite);
        ui::fill(f, v, ui::kPanel);
        ui::frame(f, v, sel ? ui::kGold : ui::kGrey);
        ui::text_centred(f, "＜", left_arrow(row), sel ? ui::kGold : ui::kGrey);
        ui::text_centred(f, "＞", right_arrow(row), sel ? ui::kGold : ui::kGrey);
        // The value is centred between the arrows, so the box gives up 24 pixels on each side.
        ui::text_centred(f, value(row), {v.x + 24, v.y, v.w - 48, v.h}, ui::kWhite);
    }
    ui::button(f, row_rect(close_row), label(close_row), row_ == close_row);
    ui::text(f, "↑↓：選ぶ　←→・クリック：変える　Esc：閉じる", 8, pc98::kHeight - 22, ui::kGrey);
}

}  // namespace host
