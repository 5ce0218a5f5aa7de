// The starter project of "quen-game new": a title picture and a second one drawn here, title
// music, the five stories of the title menu with a short sample each, and a README that says
// which file is which.
#include <algorithm>
#include <cmath>
#include <string>

#include "files/replace_file.h"
#include "host/png_writer.h"
#include "project.h"

namespace fs = std::filesystem;

namespace quengame {

namespace {

// Written out unchanged as the project file, so its # lines reach the author as help. The sources
// listed must be the names write_starter gives its files; a story renamed in one place only would
// leave a new project naming a source that is not there. The title and name lines begin with #, so
// the defaults hold until the author removes that sign.
const char* kProject = R"(# game.quen: how "quen-game build" makes this game. One setting a line; # starts a comment.
# Paths are relative to this folder; a name with blanks goes in double quotes: "art/my room.png".

# The playable folder: everything the player needs, and nothing else. Give this folder away.
output game

# picture N SOURCE [quen-pic options]: PICnnn.MI3 from a PNG or JPEG picture. Picture 0 is the
# title picture. The options are quen-pic's ("quen-pic --help"): --fit, --crop, --at X,Y,
# --dither MODE, --strength N, --palette LIST, --free-colours.
picture 0 art/title.png --fit
picture 1 art/scene.png --fit

# music N SOURCE: BGMnn.PAI from a quen-music source. Music 1 is the title music.
music 1 music/title.txt

# story SOURCE: STORYnn.ADV and STORYnn.IDX; nn is the source's @story_number. The title menu's
# entries play stories 1 to 5: three scenarios, the notices and the CG gallery.
story stories/story01.story
story stories/story02.story
story stories/story03.story
story stories/story04.story
story stories/story05.story

# title TEXT: the game's title, shown in the window's and the web page's title (default: the
# game folder's name). name NAME: the game's identity, which keeps its players' saved states and
# flags apart from other games' (letters, digits, ".", "_" and "-"; default: the game folder's
# place on the disk). record FLAGS bits|max: flags that record what a player earned.
# title My first game
# name my-first-game
)";

// A raw string ends at the first closing parenthesis directly followed by a double quote, here as
// in the other texts, so wording added to them must not contain that pair.
const char* kReadme = R"(This is a game for quen, made with "quen-game new".

    quen-game build      converts, compiles and checks everything into game/
    quen-game play       builds, then plays game/ (its FLAG.DAT is made the first time)
    quen-game play --watch
                         builds and plays, and builds again each file you save while it plays:
                         the window shows the change at the page you are reading (Alt+R there
                         builds and draws the page again); a source that does not build shows
                         its error over the screen until you save it mended
    quen-game serve      the same in a web browser, at http://127.0.0.1:8000/

Which file is which:

    game.quen                 the project: which source becomes which file of game/
    art/title.png             picture 0, the title picture          -> game/PIC000.MI3
    art/scene.png             picture 1, used by the stories        -> game/PIC001.MI3
    music/title.txt           music 1, the title music              -> game/BGM01.PAI
    stories/story01.story     story 1, the title menu's scenario 1  -> game/STORY01.ADV, .IDX
    stories/story02.story     story 2, scenario 2                   -> game/STORY02.ADV, .IDX
    stories/story03.story     story 3, scenario 3                   -> game/STORY03.ADV, .IDX
    stories/story04.story     story 4, the notices (its flags are never saved)
    stories/story05.story     story 5, the CG gallery
    game/FLAG.DAT             the players' progress: 256 story flags ("quen /i" resets it)

Replace the pictures with your own (PNG or JPEG, any size: --fit scales them to 640 x 400), add a
line "picture N SOURCE" to game.quen for each further picture and show it with "@picture N" in a
story; the same for music ("music N SOURCE", "@music N").

quen's manual tells the rest: its author's guide (doc/author.html), the story language
(doc/story.html), pictures (doc/pictures.html) and music (doc/music.html). With quen's Debian
package it is installed in /usr/share/doc/quen (share/doc/quen of another prefix): start at
index.html; each page's Markdown source (doc/*.md) lies beside it. In a build of quen it is in the
build folder's manual/ (manual/index.html).

To give the game away, give the folder game/ (without FLAG.DAT, or with a fresh one). Players
start it with "quen" in that folder, or from anywhere with QUEN_GAME=/path/to/game quen.
)";

// Both parts are eight bars of four quarter notes, rests included, so they reach their end
// together; a bar added to one needs a bar in the other.
const char* kMusic = R"(# Music 1, the title music: plays while the title menu is shown, in a loop.
title Title
tempo 84
time 4/4

part melody channel 1 program 0 volume 110 pan 64 reverb 60
v96 q95
o4 c4 e4 g4 e4 | o4 f4 a4 g2 | o4 e4 g4 o5 c4 o4 b4 | o5 c2. r4 |
o4 a4 g4 f4 e4 | o4 d4 f4 e2 | o4 c4 e4 d4 o3 b4 | o4 c2. r4 |

part bass channel 2 program 32 volume 96 pan 64
v88 q90
o2 c2 g2 | o2 f2 c2 | o2 c2 e2 | o2 f2 g2 |
o2 f2 c2 | o2 g2 c2 | o2 f2 g2 | o2 c2. r4 |
)";

// The number n serves as menu entry, story number and flag, so the three scenarios keep separate
// flags; kanji_number must be the same number, as the Japanese text shows it. With n = 1 the sea
// ending holds "@flag 1 or 1", the bit that the gallery's @branch tests. Each ending has its own
// @end, so the sea text does not run on into the home text.
std::string scenario(int n, const char* kanji_number) {
    std::string s = "# Scenario " + std::to_string(n) + ": entry " + std::to_string(n) +
                    " of the title menu. The flags it changes are saved in FLAG.DAT.\n"
                    "@story_number " + std::to_string(n) + "\n" +
                    "@window_style dark\n"
                    "@picture 1\n"
                    "これはシナリオ" + kanji_number + "の見本です。ここに、あなたの物語を書いてください。\n"
                    "@page\n"
                    "どちらへ行きますか？\n"
                    "@choice\n"
                    "- 海へ行く -> sea\n"
                    "- 家に帰る -> home\n"
                    "*sea\n"
                    "海は、青く光っていた。\n"
                    "@flag " + std::to_string(n) + " or 1   # flag " + std::to_string(n) + ": this scenario's sea ending was seen\n"
                    "@page\n"
                    "@end\n"
                    "*home\n"
                    "あなたは、家に帰った。\n"
                    "@page\n"
                    "@end\n";
    return s;
}

const char* kNotices = R"(# The notices: entry 4 of the title menu. Flags changed here are never saved.
@story_number 4
@window_style light
@picture 0
【お知らせ】　　　　　　　　　　　　　　　　　　　　　　　　
このゲームは　ｑｕｅｎ　で作りました。ここに、遊び方や作者からのお知らせを書いてください。
@page
@end
)";

// The @branch jumps to locked while flag 1 lacks the bit and otherwise falls through to picture 1.
// The @end before *locked keeps a reader who has earned the picture from also getting the locked
// text.
const char* kGallery = R"(# The CG gallery: entry 5 of the title menu. It can show the pictures whose flags the
# scenarios set (here: flag 1, set by scenario 1's sea ending).
@story_number 5
@window_style light
@picture 0
ＣＧギャラリーです。
@page
@branch 1 no_bits 1 locked
@picture 1
シナリオ１の海の絵です。
@page
@end
*locked
まだ見ていない絵があります。
@page
@end
)";

// A sunset over the sea, in smooth gradients that quen-pic dithers down to 16 colours.
pc98::RgbFrame draw(bool title) {
    // The loops write every pixel, three bytes each, row by row; the last byte is (399 * 640 +
    // 639) * 3 + 2 = 767999, so px must hold 768000.
    pc98::RgbFrame f;
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 640; ++x) {
            double r, g, b;
            const double horizon = title ? 250 : 200;
            if (y < horizon) {
                // t runs from 0 at the top to just under 1 at the horizon. In the title picture
                // row 125 has t = 0.5, which gives the colour 140, 115, 130.
                double t = y / horizon;
                r = 40 + 200 * t, g = 60 + 110 * t, b = 150 - 40 * t;
                // The sun is tested in the sky branch only, so the horizon cuts it: the title's
                // sun, centred on row 210 with radius 45, would reach row 254 but stops at row
                // 249. The scene's sun ends above its horizon.
                double dx = x - (title ? 320 : 470), dy = y - (title ? 210 : 150);
                if (dx * dx + dy * dy < 45 * 45) r = 255, g = 220, b = 120;  // the sun
            } else {
                double t = (y - horizon) / (400 - horizon);
                // A ripple between 0 and 1 that repeats about every 57 pixels across; the y term
                // shifts it by some 6 pixels a row, which slants the waves. The factor 1 - t below
                // fades it out towards the bottom edge.
                double wave = 0.5 + 0.5 * std::sin(x / 9.0 + y * 0.7);
                r = 30 + 40 * (1 - t) * wave, g = 70 + 50 * (1 - t), b = 120 + 60 * (1 - t) * wave;
            }
            uint8_t* o = &f.px[(size_t(y) * 640 + size_t(x)) * 3];
            // The formulas above stay within 0 to 255 as they are; the clamp matters when their
            // constants change, since converting a double outside the range of uint8_t is
            // undefined.
            o[0] = uint8_t(std::clamp(r, 0.0, 255.0)), o[1] = uint8_t(std::clamp(g, 0.0, 255.0));
            o[2] = uint8_t(std::clamp(b, 0.0, 255.0));
        }
    return f;
}

// A new file in place of whatever has the name (a link is replaced, never written through).
bool put(const fs::path& p, const std::string& text, std::string& err) {
    std::string why;
    if (!files::replace_file(p.string(), text, why)) {
        err = p.string() + ": cannot be written: " + why;
        return false;
    }
    return true;
}

}  // namespace

// Refuses a folder that already holds a project file, before anything is written. Otherwise it
// stops at the first failure with err set and leaves what it has written so far; as the project
// file is not there yet, the command can be run again on the same folder.
bool write_starter(const fs::path& dir, std::string& err) {
    std::error_code ec;
    if (fs::exists(dir / kProjectFile, ec)) {
        err = (dir / kProjectFile).string() + " exists already: this is a project; \"quen-game build " +
              dir.string() + "\" builds it";
        return false;
    }
    // Makes dir itself too when it is missing; a folder that exists already is no error.
    for (const char* sub : {"art", "music", "stories"}) {
        fs::create_directories(dir / sub, ec);
        if (ec) {
            err = (dir / sub).string() + ": cannot be made (" + ec.message() + ")";
            return false;
        }
    }
    // The empty entry at 0 lets the scenario's number be the index.
    static const char* kNumbers[] = {"", "１", "２", "３"};
    // The && chain stops at the first file that fails, so err keeps that file's message and no
    // later write replaces it.
    bool ok = put(dir / "README.txt", kReadme, err) && put(dir / "music/title.txt", kMusic, err) &&
              put(dir / "stories/story04.story", kNotices, err) && put(dir / "stories/story05.story", kGallery, err);
    for (int n = 1; ok && n <= 3; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "stories/story%02d.story", n);
        ok = put(dir / name, scenario(n, kNumbers[n]), err);
    }
    ok = ok && host::write_png((dir / "art/title.png").string(), draw(true), err) &&
         host::write_png((dir / "art/scene.png").string(), draw(false), err);
    // The project file last: a folder that holds it is a whole project.
    return ok && put(dir / kProjectFile, kProject, err);
}

}  // namespace quengame
