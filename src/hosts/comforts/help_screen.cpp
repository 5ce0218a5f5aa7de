/*
 * Holds the help screen's two tables of controls, keyboard and gamepad, and turns the player's
 * input into a change of list, a move of the focus or an Action for the caller to carry out.
 * Drawing and hit tests both take their places from rect(), so what is seen is what a click hits.
 * list_ picks the table shown and focus_ the control that accept presses; input changes them and
 * draw only reads them.
 */
#include "comforts/help_screen.h"

namespace host {

namespace {
// Keys have 288 dots before the second column, 18 full-width characters. Rows must end above the
// buttons at y 374: the keyboard's 19th row starts at 26 + 18 * 18 = 350 and ends at 366, so a
// 20th would run into them.
constexpr int kListY = 26, kRow = 18, kKeyX = 8, kWhatX = 296;
}  // namespace

const std::vector<std::pair<std::string, std::string>>& HelpScreen::lines(List l) {
    static const std::vector<std::pair<std::string, std::string>> keyboard = {
        {"Return・Space・クリック", "ページを送る・選ぶ"},
        {"Esc・右クリック", "絵だけを見る"},
        {"↑↓（テンキー８・２）", "メニューで選ぶ"},
        {"Pause・F12", "ゲームメニュー"},
        {"Caps Lock", "文字をすぐに出す（かけている間）"},
        {"ホイール上・Alt+←", "前のページに戻る"},
        {"ホイール下・Alt+→", "先のページへ進む"},
        {"`・中ボタン（押す間）", "読んだページをスキップ"},
        {"Num Lock", "オート（自動でページを送る）"},
        {"Menu", "これまでの文章"},
        {"Shift+Menu", "読み上げ"},
        {"Alt+S・Alt+L", "クイックセーブ・クイックロード"},
        {"Alt+M", "セーブ・ロードの画面"},
        {"Alt+P", "設定の画面"},
        {"F1", "この画面"},
        {"Scroll Lock", "スクリーンショット"},
        {"Alt+R", "作り直して同じページへ（作者用）"},
#ifdef __EMSCRIPTEN__
        {"右上のボタン", "全画面"},
        {"ページを閉じる", "終わる"},
#else
        {"Alt+Enter・F11", "全画面"},
        {"ウィンドウを閉じる", "終わる"},
#endif
    };
    // A row with an empty second text is a heading, drawn in gold; a row with both empty leaves a
    // gap.
    static const std::vector<std::pair<std::string, std::string>> gamepad = {
        {"Ａ（下のボタン）", "ページを送る・選ぶ"},
        {"Ｂ（右のボタン）", "絵だけを見る"},
        {"十字キー", "メニューで選ぶ"},
        {"Start", "ゲームメニュー"},
        {"Back", "これまでの文章"},
        {"LB（押す間）", "読んだページをスキップ"},
        {"RB", "オート（自動でページを送る）"},
        {"Ｘ（左のボタン）", "セーブ・ロードの画面"},
        {"Ｙ（上のボタン）", "この画面"},
        {"", ""},
        {"この画面や設定・セーブの画面で", ""},
        {"十字キー", "選ぶ・変える"},
        {"Ａ・Ｂ", "決める・戻る"},
        {"LB・RB", "ページを変える"},
    };
    return l == List::keyboard ? keyboard : gamepad;
}

ui::Rect HelpScreen::rect(Control c) {
    switch (c) {
    case keyboard_tab: return {4, 2, 176, 18};
    case gamepad_tab: return {184, 2, 128, 18};
    case preferences_button: return {156, 374, 96, 22};
    case slots_button: return {262, 374, 176, 22};
    case close_button: return {448, 374, 96, 22};
    case kControls: break;
    }
    // An empty rectangle contains no point, so kControls, the count, can never be hit.
    return {};
}

const char* HelpScreen::label(Control c) {
    switch (c) {
    case keyboard_tab: return "キーボード・マウス";
    case gamepad_tab: return "ゲームパッド";
    case preferences_button: return "設定";
    case slots_button: return "セーブ・ロード";
    case close_button: return "閉じる";
    case kControls: break;
    }
    return "";
}

// Accept and click both end here. The tabs take effect at once and return an empty Action; the
// other buttons change nothing here and leave the work to the caller.
HelpScreen::Action HelpScreen::press(Control c) {
    switch (c) {
    case keyboard_tab: list_ = List::keyboard; return {};
    case gamepad_tab: list_ = List::gamepad; return {};
    case preferences_button: return {Action::Kind::preferences};
    case slots_button: return {Action::Kind::slots};
    case close_button: return {Action::Kind::close};
    case kControls: break;
    }
    return {};
}

HelpScreen::Action HelpScreen::input(const ui::Input& in) {
    using ui::Key;
    using Kind = ui::Input::Kind;
    // With two lists, next and previous are the same switch, so the wheel's direction and step
    // count are not looked at.
    const auto other_list = [&] { list_ = list_ == List::keyboard ? List::gamepad : List::keyboard; };
    switch (in.kind) {
    case Kind::key:
        switch (in.key) {
        // Adding kControls before subtracting keeps the remainder from going negative: from 0 the
        // focus wraps to kControls - 1.
        case Key::left: case Key::up: focus_ = (focus_ + kControls - 1) % kControls; return {};
        case Key::right: case Key::down: focus_ = (focus_ + 1) % kControls; return {};
        case Key::tab: case Key::page_prev: case Key::page_next: other_list(); return {};
        case Key::accept: return press(Control(focus_));
        case Key::cancel: return {Action::Kind::close};
        default: return {};
        }
    // Off every control the focus stays where it was, so the keys carry on from there.
    case Kind::move:
        for (int c = 0; c < kControls; ++c)
            if (rect(Control(c)).contains(in.x, in.y)) focus_ = c;
        return {};
    case Kind::click:
        for (int c = 0; c < kControls; ++c)
            if (rect(Control(c)).contains(in.x, in.y)) {
                focus_ = c;
                return press(Control(c));
            }
        return {};
    case Kind::wheel:
        other_list();
        return {};
    }
    return {};
}

void HelpScreen::draw(pc98::RgbFrame& f) const {
    if (!open_) return;
    ui::shade(f, {0, 0, pc98::kWidth, pc98::kHeight}, 1);
    for (int c = 0; c < kControls; ++c) {
        // The inverted tab marks the list shown; the gold frame marks the focus, which may be on
        // another control.
        const bool current = (c == keyboard_tab && list_ == List::keyboard) || (c == gamepad_tab && list_ == List::gamepad);
        ui::button(f, rect(Control(c)), label(Control(c)), current);
        // Two dots outside the button on each side: the keyboard tab's frame starts at (2, 0),
        // just inside the screen.
        if (c == focus_) ui::frame(f, [&] {
            ui::Rect r = rect(Control(c));
            return ui::Rect{r.x - 2, r.y - 2, r.w + 4, r.h + 4};
        }(), ui::kGold);
    }
    ui::text(f, "【操作】", 336, 3, ui::kGold);
    int y = kListY;
    for (const auto& [key, what] : lines(list_)) {
        ui::text(f, key, kKeyX, y, what.empty() ? ui::kGold : ui::kWhite);
        ui::text(f, what, kWhatX, y, ui::kWhite);
        y += kRow;
    }
}

}  // namespace host
