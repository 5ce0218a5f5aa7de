// The demo game's routes as its end-to-end tests play them, and the gallery's unlocks: what the
// route explorer must find in the demo too.
#pragma once

#include <map>
#include <ostream>

namespace demo_routes {

// Flag number -> value; flags not named are 0.
using Flags = std::map<int, int>;

struct Route {
    const char* name;
    int story;           // title menu entry (1 to 3)
    const char* steps;   // pages and answers from the title menu to the story's end
    Flags before;        // FLAG.DAT before the run (none: the reset file)
    Flags after;         // every byte that is not 0 afterwards
};

// Scenario 1: the flags 1 (endings), 10 (gallery), 20 (day), 21 (trust), 22 (scratch).
// Scenario 2: 2, 10, 30 (wrong picks), 31 (pick), 32 (clues), 33 (the right one, 7).
// Scenario 3 with its second half: 3, 10, 40 (stall), 41, 42 = 2, 43, 44 = 2, 45 = 1.
inline void PrintTo(const Route& r, std::ostream* os) { *os << r.name; }

const Route kRoutes[] = {
    {"s1_lighthouse_ask", 1, "R4 A0 R1 A0 R4", {}, {{1, 1}, {10, 3}, {20, 1}, {21, 2}, {22, 3}}},
    {"s1_lighthouse_give", 1, "R4 A0 R1 A1 R4", {}, {{1, 1}, {10, 3}, {20, 1}, {21, 1}, {22, 2}}},
    // Trust 0 - 1 wraps to 255, which the story takes as "gave it after all".
    {"s1_lighthouse_leave", 1, "R4 A0 R1 A2 R5", {}, {{1, 1}, {10, 3}, {20, 1}, {22, 1}}},
    {"s1_beach_desk", 1, "R4 A1 R1 A0 R3", {}, {{1, 2}, {10, 5}, {20, 1}}},
    {"s1_beach_keeper", 1, "R4 A1 R1 A1 R3", {}, {{1, 2}, {10, 5}, {20, 1}}},
    {"s1_beach_quiet", 1, "R4 A1 R1 A2 R3", {}, {{1, 2}, {10, 5}, {20, 1}}},
    {"s1_beach_sunset", 1, "R4 A1 R1 A3 R3", {}, {{1, 2}, {10, 5}, {20, 1}}},
    // A second ending keeps the first one's bits.
    {"s1_both_endings", 1, "R4 A1 R1 A0 R3", {{1, 1}, {10, 3}}, {{1, 3}, {10, 7}, {20, 1}}},
    {"s2_ask_right", 2, "R1 A0 R2 R1 A6 R4", {}, {{2, 1}, {10, 8}, {31, 7}, {32, 1}, {33, 7}}},
    {"s2_laugh_right", 2, "R1 A1 R1 R1 A6 R4", {}, {{2, 1}, {10, 8}, {31, 7}, {33, 7}}},
    {"s2_together_three_wrong", 2, "R1 A2 R1 R2 A0 R1 A1 R1 A8 R3", {},
     {{2, 2}, {10, 16}, {30, 3}, {31, 9}, {32, 2}, {33, 7}}},
    {"s2_teacher_wrong_right", 2, "R1 A3 R1 R2 A2 R1 A6 R4", {},
     {{2, 1}, {10, 8}, {30, 1}, {31, 7}, {32, 4}, {33, 7}}},
    {"s2_home_two_wrong_right", 2, "R1 A4 R1 R1 A3 R1 A4 R1 A6 R4", {},
     {{2, 1}, {10, 8}, {30, 2}, {31, 7}, {33, 7}}},
    {"s2_home_three_wrong", 2, "R1 A4 R1 R1 A5 R1 A7 R1 A3 R3", {},
     {{2, 2}, {10, 16}, {30, 3}, {31, 4}, {33, 7}}},
    // The picks start again at zero each time.
    {"s2_again", 2, "R1 A1 R1 R1 A0 R1 A6 R4", {{2, 2}, {10, 16}, {30, 3}, {31, 9}},
     {{2, 3}, {10, 24}, {30, 1}, {31, 7}, {33, 7}}},
};

// Scenario 3: every stall and every second-half answer; fresh flags have no extra pages.
struct Route3 {
    int stall, answer;
};
inline void PrintTo(const Route3& r, std::ostream* os) { *os << "stall " << r.stall << ", answer " << r.answer; }
// Steps: "R2 A<stall> R4 A<answer> R3"; the flags after: 3 = 1, 10 = 96, 40 = stall + 1, 42 = 2,
// 44 = 2, 45 = 1.
const Route3 kRoutes3[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {0, 6}, {1, 4}};

// The gallery: each of its seven entries, with the flag-10 bit that unlocks it and the picture it
// then shows; a locked one shows the gallery's own picture (10) with a note in the window.
struct GalleryEntry {
    int bit, picture;
};
const GalleryEntry kGallery[7] = {{1, 1}, {16, 2}, {8, 3}, {4, 4}, {32, 5}, {2, 6}, {64, 8}};

}  // namespace demo_routes
