// The demo game played end to end by the real player on the headless host: every branch of every
// scenario to its ending, the flags each leaves in FLAG.DAT, the title menu after each story, the
// gallery opening exactly the pictures the flags unlock, and screenshots checked for the window's
// lattice, the text's place and the pictures' colours.
#include <png.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "game/demo_routes.h"
#include "shell/player_process.h"

namespace {

namespace fs = std::filesystem;
using shell_test::fresh_dir;
using shell_test::read_file;
using shell_test::run_player;
using shell_test::write_file;

using Rgb = std::array<uint8_t, 3>;

// A 640 x 400 image as colour indices and a palette (a screenshot is read into it as well: each
// pixel's own colour, the palette unused).
struct Image {
    int w = 0, h = 0;
    std::vector<Rgb> rgb;
    std::vector<uint8_t> index;  // MI3 files only
    std::vector<Rgb> palette;
    Rgb at(int x, int y) const { return rgb[size_t(y) * size_t(w) + size_t(x)]; }
    int index_at(int x, int y) const { return index[size_t(y) * size_t(w) + size_t(x)]; }
};

// Reads a PNG: an indexed one keeps its indices and palette, any other is read as RGB.
Image read_png_from(FILE* f) {
    Image img;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return Image{};
    }
    png_init_io(png, f);
    png_read_info(png, info);
    img.w = int(png_get_image_width(png, info));
    img.h = int(png_get_image_height(png, info));
    const int type = png_get_color_type(png, info);
    img.rgb.resize(size_t(img.w) * size_t(img.h));
    if (type == PNG_COLOR_TYPE_PALETTE) {
        png_colorp entries = nullptr;
        int count = 0;
        png_get_PLTE(png, info, &entries, &count);
        for (int i = 0; i < count; ++i) img.palette.push_back({entries[i].red, entries[i].green, entries[i].blue});
        png_set_packing(png);
        png_read_update_info(png, info);
        img.index.resize(img.rgb.size());
        for (int y = 0; y < img.h; ++y) png_read_row(png, img.index.data() + size_t(y) * size_t(img.w), nullptr);
        for (size_t i = 0; i < img.index.size(); ++i)
            img.rgb[i] = img.index[i] < img.palette.size() ? img.palette[img.index[i]] : Rgb{};
    } else {
        png_set_strip_16(png);
        png_set_strip_alpha(png);
        if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
        png_read_update_info(png, info);
        std::vector<uint8_t> row(size_t(img.w) * 3);
        for (int y = 0; y < img.h; ++y) {
            png_read_row(png, row.data(), nullptr);
            for (int x = 0; x < img.w; ++x)
                img.rgb[size_t(y) * size_t(img.w) + size_t(x)] = {row[3 * x], row[3 * x + 1], row[3 * x + 2]};
        }
    }
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return img;
}

Image read_png(const fs::path& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return Image{};
    Image img = read_png_from(f);
    std::fclose(f);
    return img;
}

// The machine shows 16 levels a channel: a picture's colour and the screen's agree to that.
bool near(Rgb a, Rgb b) {
    for (int i = 0; i < 3; ++i)
        if (std::abs(int(a[i]) - int(b[i])) > 9) return false;
    return true;
}

const fs::path kGame = fs::path(QUEN_BUILD_DIR) / "game";

const Image& picture(int n) {
    static std::map<int, Image> cache;
    auto it = cache.find(n);
    if (it == cache.end()) {
        char name[16];
        std::snprintf(name, sizeof name, "PIC%03d.MI3", n);
        it = cache.emplace(n, read_png(kGame / name)).first;
    }
    return it->second;
}

// The share of the pixels of a rectangle where the screen shows the picture.
double match(const Image& shot, const Image& pic, int x0, int y0, int x1, int y1) {
    int same = 0, all = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x, ++all) same += near(shot.at(x, y), pic.at(x, y));
    return all ? double(same) / all : 0;
}

// The picture (0 to 10) the screen shows above the message window, and how well.
std::pair<int, double> which_picture(const Image& shot, int x1 = 640) {
    int best = -1;
    double best_share = 0;
    for (int n = 0; n <= 10; ++n) {
        double s = match(shot, picture(n), 0, 0, x1, 300);
        if (s > best_share) best = n, best_share = s;
    }
    return {best, best_share};
}

// Whether a pixel of the shaded window keeps the picture: two pixels of each byte, staggered by
// two pixels from row to row.
bool lattice_keeps(int x, int y) { return (y & 1) ? (x % 4 == 0) : (x % 4 == 2); }

struct WindowCheck {
    int wrong = 0;                               // pixels that are neither shade, picture nor text
    int text = 0;                                // text pixels
    int min_x = 9999, min_y = 9999, max_x = -1, max_y = -1;  // where the text lies
};

// The message window (x 72-567, y 312-391) over picture pic in the dark or the light style:
// the shade colour (colour 0, or 15) on three pixels of four, the picture on the fourth, and text
// in the other colour.
WindowCheck check_window(const Image& shot, const Image& pic, bool dark) {
    WindowCheck c;
    const Rgb shade = pic.palette[dark ? 0 : 15], ink = pic.palette[dark ? 15 : 0];
    for (int y = 312; y < 392; ++y)
        for (int x = 72; x < 568; ++x) {
            const Rgb s = shot.at(x, y);
            const bool keep = lattice_keeps(x, y);
            if (!keep && near(s, shade)) continue;
            if (keep && near(s, pic.at(x, y)) && !(near(s, ink) && !near(pic.at(x, y), ink))) continue;
            if (near(s, ink)) {
                ++c.text;
                c.min_x = std::min(c.min_x, x), c.max_x = std::max(c.max_x, x);
                c.min_y = std::min(c.min_y, y), c.max_y = std::max(c.max_y, y);
                continue;
            }
            ++c.wrong;
        }
    return c;
}

// The title menu over the title picture: the picture everywhere above the panel, and the panel's
// top rows (x 248-391, y 280-287, above the entries) darkened to one pixel in four.
void expect_title(const Image& shot, const std::string& what) {
    SCOPED_TRACE(what);
    ASSERT_EQ(shot.w, 640) << "no screenshot";
    const Image& pic = picture(0);
    EXPECT_GT(match(shot, pic, 0, 0, 640, 270), 0.995);
    int wrong = 0;
    for (int y = 280; y < 288; ++y)
        for (int x = 248; x < 392; ++x)
            wrong += !near(shot.at(x, y), lattice_keeps(x, y) ? pic.at(x, y) : pic.palette[0]);
    EXPECT_EQ(wrong, 0) << "the panel's lattice";
}

// Input-script lines.
std::string keys(const std::string& name, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "key " + name + "\n";
    return s;
}
std::string pages(int n) { return keys("RETURN", n); }
std::string answer(int i) { return keys("DOWN", i) + "key RETURN\n"; }  // also a title menu entry
std::string shot(const std::string& name) { return "shot " + name + "\n"; }

// Route text: "R4" turns 4 pages, "A2" takes answer 2 (from 0) of a choice.
std::string route_keys(const std::string& route) {
    std::istringstream in(route);
    std::string step, s;
    while (in >> step) s += (step[0] == 'R' ? pages(std::stoi(step.substr(1))) : answer(std::stoi(step.substr(1))));
    return s;
}

// A copy of the built game's files in a fresh directory.
fs::path game_copy(const std::string& name) {
    fs::path dir = fresh_dir("demo-" + name);
    for (const auto& e : fs::directory_iterator(kGame)) {
        const std::string f = e.path().filename().string();
        const std::string ext = e.path().extension().string();
        if (ext == ".MI3" || ext == ".PAI" || ext == ".ADV" || ext == ".IDX") fs::copy_file(e.path(), dir / f);
    }
    fs::create_directory(dir / "shots");
    return dir;
}

using demo_routes::Flags;
using demo_routes::Route;
using demo_routes::Route3;
using demo_routes::kRoutes;
using demo_routes::kRoutes3;
using demo_routes::kGallery;

std::string flag_bytes(const Flags& f) {
    std::string s(256, '\0');
    for (auto [a, v] : f) s[size_t(a)] = char(v);
    return s;
}

// Plays a script in dir (after the reset run when it has no FLAG.DAT yet); returns the exit status.
int play(const fs::path& dir, const std::string& script) {
    if (!fs::exists(dir / "FLAG.DAT")) {
        auto r = run_player(dir, {"/i"}, {});
        if (r.status != 0) return -100;
    }
    write_file(dir / "play.txt", script);
    auto r = run_player(dir, {}, {{{"QUEN_INPUT", (dir / "play.txt").string()},
                                   {"QUEN_SHOTS", (dir / "shots").string()},
                                   {"QUEN_MUSIC", "none"}}});
    if (!r.err.empty()) ADD_FAILURE() << r.err;
    return r.status;
}

void expect_flags(const fs::path& dir, const Flags& want) {
    auto got = read_file(dir / "FLAG.DAT");
    ASSERT_TRUE(got);
    ASSERT_EQ(got->size(), 256u);
    const std::string w = flag_bytes(want);
    for (int a = 0; a < 256; ++a)
        EXPECT_EQ(int(uint8_t((*got)[size_t(a)])), int(uint8_t(w[size_t(a)]))) << "flag " << a;
}

void play_route(const std::string& name, int story, const std::string& steps, const Flags& before,
                const Flags& after) {
    SCOPED_TRACE(name + ": " + steps);
    fs::path dir = game_copy(name);
    if (!before.empty()) write_file(dir / "FLAG.DAT", flag_bytes(before));
    const std::string script = answer(story - 1) + shot("first.png") + route_keys(steps) +
                               shot("end.png") + answer(5) + pages(1) + shot("after-quit.png");
    EXPECT_EQ(play(dir, script), 0);
    expect_flags(dir, after);
    // The story's first picture, and the title menu back after its end.
    const int first = story == 1 ? 1 : story == 2 ? 2 : 5;
    auto [pic, share] = which_picture(read_png(dir / "shots/first.png"));
    EXPECT_EQ(pic, first);
    EXPECT_GT(share, 0.99);
    expect_title(read_png(dir / "shots/end.png"), "the title menu after the story");
    EXPECT_FALSE(fs::exists(dir / "shots/after-quit.png")) << "the player went on after the quit entry";
}

class DemoRoute : public ::testing::TestWithParam<Route> {};

TEST_P(DemoRoute, EndsWithTheseFlagsAndTheTitleMenu) {
    const Route& r = GetParam();
    play_route(r.name, r.story, r.steps, r.before, r.after);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, DemoRoute, ::testing::ValuesIn(kRoutes),
                         [](const auto& info) { return std::string(info.param.name); });

class DemoRoute3 : public ::testing::TestWithParam<Route3> {};

TEST_P(DemoRoute3, EndsWithTheseFlagsAndTheTitleMenu) {
    const Route3& r = GetParam();
    const std::string steps = "R2 A" + std::to_string(r.stall) + " R4 A" + std::to_string(r.answer) + " R3";
    play_route("s3_" + std::to_string(r.stall) + "_" + std::to_string(r.answer), 3, steps, {},
               {{3, 1}, {10, 96}, {40, r.stall + 1}, {42, 2}, {44, 2}, {45, 1}});
}

INSTANTIATE_TEST_SUITE_P(Scenario3, DemoRoute3, ::testing::ValuesIn(kRoutes3),
                         [](const auto& info) {
                             return "stall" + std::to_string(info.param.stall) + "_answer" +
                                    std::to_string(info.param.answer);
                         });

// Scenario 3 after the others: the pages that depend on earlier endings come in (one more page
// before the last choice), and the flags computed from them.
TEST(DemoScenario3, VariantsAfterOtherEndings) {
    struct Case {
        const char* name;
        Flags before;
        const char* steps;
        Flags added;
    };
    const Case cases[] = {
        // The beach seen and the shrine solved: the lighthouse page, and Nagisa is there.
        {"beach_solved", {{1, 2}, {2, 1}, {10, 13}}, "R2 A0 R5 A0 R3", {{41, 2}, {10, 109}}},
        // Only the shrine solved: the shrine page, and Misaki remembers.
        {"solved_only", {{2, 1}, {10, 8}}, "R2 A0 R5 A1 R3", {{10, 104}}},
        // Both scenario 1 endings and the shrine: everyone together, 43 = 3 - 1.
        {"all_together", {{1, 3}, {2, 1}, {10, 15}}, "R2 A1 R5 A5 R3", {{41, 2}, {43, 2}, {10, 111}, {40, 2}}},
    };
    for (const auto& c : cases) {
        Flags after = c.before;
        for (auto [a, v] : Flags{{3, 1}, {40, 1}, {42, 2}, {44, 2}, {45, 1}}) after[a] = v;
        for (auto [a, v] : c.added) after[a] = v;
        play_route(std::string("s3_") + c.name, 3, c.steps, c.before, after);
    }
}

// The gallery: each of its seven entries, with the flag-10 bits that unlock it and the picture it
// then shows; a locked one shows the gallery's own picture with a note in the window.
std::string gallery_script() {
    std::string s = answer(4) + pages(1);
    for (int k = 0; k < 7; ++k) s += answer(k) + shot("g" + std::to_string(k) + ".png") + pages(1);
    return s + answer(7) + shot("end.png") + answer(5);
}

void expect_gallery(const fs::path& dir, int unlocked) {
    for (int k = 0; k < 7; ++k) {
        SCOPED_TRACE("gallery entry " + std::to_string(k));
        const Image s = read_png(dir / ("shots/g" + std::to_string(k) + ".png"));
        ASSERT_EQ(s.w, 640);
        if (unlocked & kGallery[k].bit) {
            // The whole picture, with no window over it.
            EXPECT_GT(match(s, picture(kGallery[k].picture), 0, 0, 640, 400), 0.995);
            EXPECT_EQ(which_picture(s).first, kGallery[k].picture);
        } else {
            EXPECT_GT(match(s, picture(10), 0, 0, 640, 300), 0.99);
            auto w = check_window(s, picture(10), true);
            EXPECT_EQ(w.wrong, 0);
            EXPECT_GT(w.text, 200);
        }
    }
    expect_title(read_png(dir / "shots/end.png"), "the title menu after the gallery");
}

TEST(DemoGallery, OpensExactlyTheUnlockedPictures) {
    for (int bits : {0, 0x55, 0x2A, 0x7F}) {
        SCOPED_TRACE("flag 10 = " + std::to_string(bits));
        fs::path dir = game_copy("gallery" + std::to_string(bits));
        write_file(dir / "FLAG.DAT", flag_bytes({{10, bits}}));
        EXPECT_EQ(play(dir, gallery_script()), 0);
        expect_gallery(dir, bits);
        // The gallery counts its pictures in flag 50 and changes no other flag.
        int count = 0;
        for (int b = bits; b; b >>= 1) count += b & 1;
        Flags want{{10, bits}};
        if (count) want[50] = count;
        expect_flags(dir, want);
    }
}

// Endings reached in one run unlock pictures in the next.
TEST(DemoGallery, UnlocksAcrossRuns) {
    fs::path dir = game_copy("across");
    EXPECT_EQ(play(dir, answer(0) + route_keys("R4 A1 R1 A0 R3") + answer(1) +
                            route_keys("R1 A1 R1 R1 A0 R1 A1 R1 A2 R3") + answer(5)),
              0);
    EXPECT_EQ(play(dir, gallery_script()), 0);
    expect_gallery(dir, 1 | 4 | 16);  // station, beach, classroom
}

// Screenshots of story pages in both window styles and of a choice.
// "until page" and "until choice" wait for the next page end or choice, so a script takes one
// screenshot per page without counting the idle points: the same screens as counted keys give.
TEST(DemoScreens, UntilPageAndChoiceStopAtEachWait) {
    fs::path dir = game_copy("until");
    std::string waited = answer(0), counted = answer(0);
    for (int k = 1; k <= 4; ++k) {
        waited += "until page\n" + shot("u" + std::to_string(k) + ".png") + "key RETURN\n";
        counted += shot("c" + std::to_string(k) + ".png") + pages(1);
    }
    waited += "until choice\n" + shot("u5.png");
    counted += shot("c5.png");
    ASSERT_EQ(play(dir, waited), 0);
    ASSERT_EQ(play(dir, counted), 0);
    for (int k = 1; k <= 5; ++k) {
        auto u = read_file(dir / "shots" / ("u" + std::to_string(k) + ".png"));
        auto c = read_file(dir / "shots" / ("c" + std::to_string(k) + ".png"));
        ASSERT_TRUE(u && c) << k;
        EXPECT_TRUE(*u == *c) << "screen " << k;
    }
    // Where the program already waits there, with no key given since, an until goes on at once:
    // the title menu at the script's start, a page where a loaded state stands.
    const std::string page2 = answer(0) + pages(1) + "save " + (dir / "p2").string() + "\n";
    ASSERT_EQ(play(dir, page2), 0);
    ASSERT_EQ(play(dir, "until choice\n" + shot("t1.png") + answer(0) + "load " +
                            (dir / "p2").string() + "\nuntil page\n" + shot("t2.png")),
              0);
    ASSERT_EQ(play(dir, shot("t1c.png") + answer(0) + pages(1) + shot("t2c.png")), 0);
    for (const char* k : {"t1", "t2"}) {
        auto u = read_file(dir / "shots" / (std::string(k) + ".png"));
        auto c = read_file(dir / "shots" / (std::string(k) + "c.png"));
        ASSERT_TRUE(u && c) << k;
        EXPECT_TRUE(*u == *c) << k;
    }
    // A wait that never comes stops the run with a message.
    write_file(dir / "never.txt", answer(0) + "until choice\n");
    auto r = run_player(dir, {}, {{{"QUEN_INPUT", (dir / "never.txt").string()}, {"QUEN_MUSIC", "none"}}});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("until choice"), std::string::npos) << r.err;
}

TEST(DemoScreens, WindowLatticeTextPlaceAndPictureColours) {
    fs::path dir = game_copy("screens");
    // Scenario 1: its first page (dark), the lighthouse choice, the ending page (light).
    EXPECT_EQ(play(dir, answer(0) + shot("dark.png") + pages(4) + answer(0) + pages(1) +
                            shot("choice.png") + answer(0) + pages(2) + shot("dusk.png") + pages(1) +
                            shot("light.png") + pages(1) + answer(0) + pages(4) + answer(1) + pages(1) +
                            answer(0) + pages(1) + shot("dim.png") + pages(2) + answer(5)),
              0);
    struct Page {
        const char* file;
        int picture;
        bool dark;
    };
    for (const Page& p : {Page{"dark.png", 1, true}, Page{"light.png", 6, false}}) {
        SCOPED_TRACE(p.file);
        const Image s = read_png(dir / "shots" / p.file);
        ASSERT_EQ(s.w, 640);
        EXPECT_GT(match(s, picture(p.picture), 0, 0, 640, 312), 0.995) << "the picture above the window";
        auto w = check_window(s, picture(p.picture), p.dark);
        EXPECT_EQ(w.wrong, 0) << "pixels of the window that are neither shade, picture nor text";
        EXPECT_GT(w.text, 300);
        EXPECT_GE(w.min_x, 80);
        EXPECT_LE(w.min_x, 81);
        EXPECT_GE(w.min_y, 320);
        EXPECT_LE(w.min_y, 322);
        EXPECT_LT(w.max_x, 560);
        EXPECT_LT(w.max_y, 384);
    }
    // Above the window: the lighthouse darkened by 8 of 16 levels (colour 15 kept), and the beach
    // at a palette level of 20 %.
    auto expect_colours = [&](const char* file, int n, const std::function<Rgb(int, Rgb)>& colour) {
        SCOPED_TRACE(file);
        const Image s = read_png(dir / "shots" / file);
        ASSERT_EQ(s.w, 640);
        const Image& pic = picture(n);
        int wrong = 0;
        for (int y = 0; y < 312; ++y)
            for (int x = 0; x < 640; ++x) wrong += !near(s.at(x, y), colour(pic.index_at(x, y), pic.at(x, y)));
        EXPECT_EQ(wrong, 0);
    };
    expect_colours("dusk.png", 6, [](int i, Rgb c) {
        if (i == 15) return c;
        for (auto& v : c) v = uint8_t(std::max(0, (v + 8) / 17 - 8) * 17);
        return c;
    });
    expect_colours("dim.png", 4, [](int, Rgb c) {
        for (auto& v : c) v = uint8_t(v * 20 / 100);
        return c;
    });
    // The choice: the lighthouse with its window; the answers' box to the right of the text.
    const Image c = read_png(dir / "shots/choice.png");
    ASSERT_EQ(c.w, 640);
    EXPECT_GT(match(c, picture(6), 0, 0, 400, 300), 0.995);
    EXPECT_LT(match(c, picture(6), 430, 210, 630, 270), 0.5) << "no answers' box";
}

// The in-game menu and peeking on a story page: going on and peeking leave the page exactly as it
// was, and the story still ends as before; the menu's quit entry ends the story there, keeping the
// flags set so far, and the title menu comes back.
TEST(DemoInGameMenu, GoOnPeekAndQuit) {
    fs::path dir = game_copy("ingame");
    EXPECT_EQ(play(dir, answer(0) + shot("page.png") + keys("STOP", 1) + shot("menu.png") + pages(1) +
                            shot("back.png") + keys("ESC", 1) + shot("peek.png") + pages(1) +
                            shot("back2.png") + route_keys("R4 A1 R1 A0 R3") + shot("end.png") + answer(5)),
              0);
    expect_flags(dir, {{1, 2}, {10, 5}, {20, 1}});
    const Image page = read_png(dir / "shots/page.png"), menu = read_png(dir / "shots/menu.png");
    ASSERT_EQ(page.w, 640);
    ASSERT_EQ(menu.w, 640);
    EXPECT_EQ(read_png(dir / "shots/back.png").rgb, page.rgb) << "the page after going on";
    EXPECT_EQ(read_png(dir / "shots/back2.png").rgb, page.rgb) << "the page after peeking";
    EXPECT_GT(match(read_png(dir / "shots/peek.png"), picture(1), 0, 0, 640, 400), 0.995) << "peeking";
    // The menu is a small box over the page, clear of the message window.
    int min_x = 640, min_y = 400, max_x = -1, max_y = -1;
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 640; ++x)
            if (menu.at(x, y) != page.at(x, y))
                min_x = std::min(min_x, x), max_x = std::max(max_x, x), min_y = std::min(min_y, y),
                max_y = std::max(max_y, y);
    ASSERT_GE(max_x, 0) << "no menu";
    EXPECT_LT(max_x - min_x, 200);
    EXPECT_LT(max_y - min_y, 64);
    EXPECT_LT(max_y, 312);
    expect_title(read_png(dir / "shots/end.png"), "after the story");

    // Quit from the menu on the first page: the title menu, and the flags set before that page.
    fs::path q = game_copy("ingame-quit");
    EXPECT_EQ(play(q, answer(0) + keys("STOP", 1) + answer(1) + shot("title.png") + answer(5)), 0);
    expect_title(read_png(q / "shots/title.png"), "after quitting the story");
    expect_flags(q, {{20, 1}});
}

}  // namespace
