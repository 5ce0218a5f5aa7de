// The route explorer on small games made here with known answers, and on the demo game, whose
// routes its end-to-end tests know.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "explorer.h"
#include "game/demo_routes.h"
#include "story_compiler.h"
#include "support/menu_support.h"

namespace {

namespace fs = std::filesystem;
using explore::NodeKind;
using explore::ProblemKind;
using explore::Report;
using explore::Step;

// A game folder: the title picture and music, pictures 1 and 2, and stories 1 to 5 (those not
// given end at once).
fs::path make_game(const std::string& name, std::map<int, std::string> sources) {
    fs::path dir = fs::path(::testing::TempDir()) / ("explore-" + name);
    fs::remove_all(dir);
    fs::create_directories(dir / "src");
    menu_test::write_title_picture((dir / "PIC000.MI3").string());
    menu_test::write_picture((dir / "PIC001.MI3").string(), menu_test::picture_colour, menu_test::visible_palette());
    menu_test::write_picture((dir / "PIC002.MI3").string(), menu_test::scene_colour, menu_test::scene_palette());
    menu_test::write_title_music((dir / "BGM01.PAI").string());
    for (int n = 1; n <= 5; ++n)
        if (!sources.count(n)) sources[n] = "@story_number " + std::to_string(n) + "\n@end\n";
    for (const auto& [n, src] : sources) {
        auto r = story::compile(src, "s" + std::to_string(n) + ".story");
        EXPECT_TRUE(r.ok()) << (r.diagnostics.empty() ? "" : story::format(r.diagnostics[0]));
        std::ofstream(dir / story::adv_name(n), std::ios::binary)
            .write(reinterpret_cast<const char*>(r.story.adv.data()), std::streamsize(r.story.adv.size()));
        std::ofstream(dir / story::idx_name(n), std::ios::binary)
            .write(reinterpret_cast<const char*>(r.story.idx.data()), std::streamsize(r.story.idx.size()));
        std::ofstream(dir / "src" / ("s" + std::to_string(n) + ".story")) << src;
    }
    return dir;
}

Report explore_game(const fs::path& dir, size_t max_runs = 2000000) {
    explore::Options o;
    o.max_runs = max_runs;
    o.game_dir = dir.string();
    o.sources_dir = (dir / "src").string();
    return explore::explore(o);
}

std::vector<const explore::Problem*> problems_of(const Report& r, ProblemKind k) {
    std::vector<const explore::Problem*> v;
    for (const auto& p : r.problems)
        if (p.kind == k) v.push_back(&p);
    return v;
}

std::string all_problems(const Report& r) { return explore::text_report(r); }

std::vector<const explore::Ending*> endings_of(const Report& r, int story) {
    std::vector<const explore::Ending*> v;
    for (const auto& e : r.endings)
        if (r.nodes[size_t(e.node)].story == story) v.push_back(&e);
    return v;
}

Step entry(int n) { return Step{Step::Entry, n}; }
Step answer(int a) { return Step{Step::Answer, a}; }
bool same(const explore::Route& a, const explore::Route& b) {
    return explore::route_text(a) == explore::route_text(b);
}

// A branch that never holds leaves its label and page unreached; a flag is written and never
// read (a note), another read and never written (a problem).
TEST(Explore, DeadBranchAndFlagsNeverReadOrWritten) {
    Report r = explore_game(make_game("dead", {{1, R"(@story_number 1
@flag 1 set 2
@flag 7 set 1
@picture 1
はじめ
@page
@branch 1 eq 5 dead
@branch 9 eq 1 dead
おわり
@page
@end
*dead
ここには来ない
@page
@end
)"}}));
    SCOPED_TRACE(all_problems(r));
    auto labels = problems_of(r, ProblemKind::LabelUnreached);
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_EQ(labels[0]->line, 12);
    EXPECT_NE(labels[0]->what.find("*dead"), std::string::npos);
    auto pages = problems_of(r, ProblemKind::PageUnreached);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0]->line, 14);
    auto flags = problems_of(r, ProblemKind::FlagReadNeverWritten);
    ASSERT_EQ(flags.size(), 1u);
    EXPECT_EQ(flags[0]->pos, 9u);
    EXPECT_EQ(r.problems.size(), 3u);
    ASSERT_EQ(r.notes.size(), 1u);
    EXPECT_NE(r.notes[0].what.find("flag 7 "), std::string::npos);
    EXPECT_EQ(endings_of(r, 1).size(), 1u);
}

// A picture missing on one route only: that route fails with the player's message and is named
// by its answers; the other one ends.
TEST(Explore, MissingPictureOnOneRouteOnly) {
    Report r = explore_game(make_game("missing", {{1, R"(@story_number 1
@picture 1
どちらへ？
@choice
- 右 -> right
- 左 -> left
*right
@picture 2
右へ
@page
@end
*left
@picture 50
左へ
@page
@end
)"}}));
    SCOPED_TRACE(all_problems(r));
    // The failure, and the page behind it that no route now reaches.
    ASSERT_EQ(r.problems.size(), 2u);
    EXPECT_EQ(r.problems[1].kind, ProblemKind::PageUnreached);
    EXPECT_EQ(r.problems[1].line, 15);
    const auto& p = r.problems[0];
    EXPECT_EQ(p.kind, ProblemKind::Failure);
    EXPECT_EQ(p.what, "CG file draw error.(50)");
    EXPECT_EQ(p.line, 13);
    EXPECT_TRUE(same(p.route, {entry(1), answer(1)})) << explore::route_text(p.route);
    auto ends = endings_of(r, 1);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0]->routes, 1u);
    EXPECT_TRUE(same(ends[0]->shortest, {entry(1), answer(0)}));
}

// Endings that only another story's ending, or quitting another story from the in-game menu,
// makes reachable: FLAG.DAT is followed from story to story.
TEST(Explore, EndingOnlyAfterAnotherStory) {
    struct Case {
        const char* name;
        const char* story1;
        int flag;
        explore::Route secret;  // the shortest route to story 2's secret ending
    };
    const Case cases[] = {
        {"after_ending", "@story_number 1\n@flag 3 set 1\nいち\n@page\n@end\n", 3, {entry(1), entry(2)}},
        // The flag is set for the first page only: ending the story there from the menu keeps it.
        {"after_quit", "@story_number 1\n@flag 4 set 1\nいち\n@page\n@flag 4 set 0\nに\n@page\n@end\n", 4,
         {entry(1), Step{Step::Quit, 0}, entry(2)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Report r = explore_game(make_game(c.name, {{1, c.story1},
                                                   {2, "@story_number 2\n@branch " + std::to_string(c.flag) +
                                                           " eq 1 secret\nふつう\n@page\n@end\n*secret\nひみつ\n@page\n@end\n"}}));
        SCOPED_TRACE(all_problems(r));
        EXPECT_TRUE(r.problems.empty());
        auto ends = endings_of(r, 2);
        ASSERT_EQ(ends.size(), 2u);
        const explore::Ending* secret = nullptr;
        for (auto* e : ends)
            if (r.nodes[size_t(e->node)].line == 9) secret = e;
        ASSERT_NE(secret, nullptr);
        EXPECT_TRUE(same(secret->shortest, c.secret)) << explore::route_text(secret->shortest);
        EXPECT_EQ(secret->start_states, 1u);
    }
}

// A flag for one play is no part of what a story leaves: the play that ends the story from the
// in-game menu while it is set leaves it 0, as the story's next play finds it.
TEST(Explore, FlagsForOnePlayAreNotLeft) {
    const std::string body = "@flag 4 set 1\n@flag 5 set 1\nいち\n@page\n@end\n";
    for (bool temporary : {false, true}) {
        SCOPED_TRACE(temporary);
        Report r = explore_game(make_game(temporary ? "temporary" : "kept",
                                          {{1, "@story_number 1\n" +
                                                   std::string(temporary ? "@temporary_flags 4\n" : "") + body}}));
        SCOPED_TRACE(all_problems(r));
        const explore::Node* quit = nullptr;
        for (const auto& n : r.nodes)
            if (n.story == 1 && n.kind == NodeKind::Quit) quit = &n;
        ASSERT_NE(quit, nullptr);
        EXPECT_EQ(quit->flags[4], temporary ? 0 : 1);
        EXPECT_EQ(quit->flags[5], 1);
        auto ends = endings_of(r, 1);
        ASSERT_EQ(ends.size(), 1u);
        EXPECT_EQ(ends[0]->leaves.at(0)[4], temporary ? 0 : 1);  // the compiler clears it at @end
    }
}

// A loop with no choice in it is a problem; one with a choice is a loop the player leaves, and
// the second time round it is the same situation, merged with the first.
TEST(Explore, LoopsWithAndWithoutAChoice) {
    Report r = explore_game(make_game("loops", {{1, R"(@story_number 1
*top
ぐるぐる
@page
@jump top
)"},
                                               {2, R"(@story_number 2
*menu
どれ？
@choice
- もう一度 -> again
- おわり -> done
*again
もう一度。
@page
@jump menu
*done
@end
)"}}));
    SCOPED_TRACE(all_problems(r));
    auto loops = problems_of(r, ProblemKind::LoopNoChoice);
    ASSERT_EQ(loops.size(), 1u);
    EXPECT_EQ(loops[0]->story, 1);
    EXPECT_TRUE(same(loops[0]->route, {entry(1)}));
    EXPECT_EQ(r.problems.size(), 1u);
    auto ends = endings_of(r, 2);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0]->routes, 1u);  // round the loop is not another route
    int menus = 0;
    for (const auto& n : r.nodes) menus += n.story == 2 && n.kind == NodeKind::Choice;
    EXPECT_EQ(menus, 1);
}

// Two answers that lead to the same situation: played once after the merge, counted as two
// routes to the ending.
TEST(Explore, TwoRoutesMergeIntoOneSituation) {
    Report r = explore_game(make_game("merge", {{1, R"(@story_number 1
@picture 1
どちら？
@choice
- 右 -> right
- 左 -> left
*right
@jump both
*left
*both
いっしょ
@page
@end
)"}}));
    SCOPED_TRACE(all_problems(r));
    EXPECT_TRUE(r.problems.empty());
    auto ends = endings_of(r, 1);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0]->routes, 2u);
    EXPECT_EQ(ends[0]->flag_states, 1u);
    // Story 1 is played twice (each answer once, the second stopping at the shared page), the
    // four empty stories once each.
    EXPECT_EQ(r.runs, 6u);
    int pages = 0;
    for (const auto& n : r.nodes)
        if (n.story == 1 && n.kind == NodeKind::Page) {
            ++pages;
            EXPECT_EQ(n.text, "どちら？いっしょ");  // the text goes on in the window of the question
            EXPECT_TRUE(same(n.shortest, {entry(1), answer(0)}));
        }
    EXPECT_EQ(pages, 1);
}

// A flag that the rest of the story overwrites before reading it does not make a situation new:
// the second question is played once although the two first answers leave flag 5 different. Ending
// the story at the merged question still keeps each route's own flag 5, which story 2 tests.
TEST(Explore, FlagsOverwrittenBeforeTheyAreReadDoNotSplitASituation) {
    Report r = explore_game(make_game("dead_flag", {{1, R"(@story_number 1
@picture 1
いち
@choice
- あ -> a
- い -> b
*a
@flag 5 set 1
@jump ask
*b
@flag 5 set 2
*ask
に
@choice
- う -> c
- え -> c
*c
@flag 5 set 3
さん
@page
@end
)"},
                                                    {2, "@story_number 2\n@branch 5 eq 2 secret\nふつう\n@page\n@end\n"
                                                        "*secret\nひみつ\n@page\n@end\n"}}));
    SCOPED_TRACE(all_problems(r));
    EXPECT_TRUE(r.problems.empty());
    int questions = 0;
    for (const auto& n : r.nodes) questions += n.story == 1 && n.kind == NodeKind::Choice;
    EXPECT_EQ(questions, 2);
    auto ends = endings_of(r, 1);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0]->routes, 4u);
    auto secret = endings_of(r, 2);
    ASSERT_EQ(secret.size(), 2u);
    const explore::Ending* s = r.nodes[size_t(secret[0]->node)].line == 8 ? secret[0] : secret[1];
    EXPECT_TRUE(same(s->shortest, {entry(1), answer(1), Step{Step::Quit, 0}, entry(2)}))
        << explore::route_text(s->shortest);
    // Story 1: the first answer to the end, the second answer up to the merged question, the
    // second question's other answer up to the merged end; then story 2 from each FLAG.DAT state
    // (the zero state, 5 = 1, 5 = 2 and 5 = 3) and the three empty stories once.
    EXPECT_EQ(r.runs, 3u + 4u + 3u);
    size_t story1 = 0;
    for (const auto& fr : r.first_routes) story1 += fr.entry == 1;
    EXPECT_EQ(story1, 4u);
}

// Stopped at the bound of plays: the bound is the problem, and what was not played yet is not
// called unreachable.
TEST(Explore, BoundOfPlays) {
    Report r = explore_game(make_game("bound", {{1, "@story_number 1\n@picture 1\nどれ？\n@choice\n- あ -> a\n- い -> b\n"
                                                    "*a\nあ\n@page\n@end\n*b\nい\n@page\n@end\n"}}),
                            1);
    ASSERT_EQ(r.problems.size(), 1u) << all_problems(r);
    EXPECT_EQ(r.problems[0].kind, ProblemKind::Bound);
    EXPECT_EQ(r.runs, 1u);
}

// Text that goes before a page wait lets the player read it.
TEST(Explore, TextTakenAwayBeforeItCanBeRead) {
    struct Case {
        const char* name;
        const char* body;
        const char* what;
    };
    const Case cases[] = {
        {"picture", "よむまえに\n@picture 2\nつぎ\n@page\n@end\n", "text taken away by a picture"},
        {"style", "よむまえに\n@window_style light\nつぎ\n@page\n@end\n", "text taken away by a window style"},
        {"end", "さいごのことば\n@end\n", "the story ends before its last text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Report r = explore_game(make_game(std::string("taken_") + c.name,
                                          {{1, std::string("@story_number 1\n@picture 1\n") + c.body}}));
        ASSERT_EQ(r.problems.size(), 1u) << all_problems(r);
        EXPECT_EQ(r.problems[0].kind, ProblemKind::TextTakenAway);
        EXPECT_EQ(r.problems[0].what.rfind(c.what, 0), 0u) << r.problems[0].what;
        EXPECT_EQ(r.problems[0].line, 4);
    }
}

// The command: exit status 1 and the problem on standard output; a web report with a picture of
// each page.
TEST(Explore, CommandExitStatusAndWebReport) {
    fs::path dir = make_game("command", {{1, "@story_number 1\n@picture 1\nあ\n@page\n@branch 1 eq 1 x\n@end\n*x\n@end\n"}});
    fs::path out = dir / "report";
    const std::string cmd = std::string(QUEN_BUILD_DIR) + "/quen-explore '" + dir.string() + "' -s '" +
                            (dir / "src").string() + "' -o '" + out.string() + "' -j 2 > '" + (dir / "out.txt").string() + "'";
    int st = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 1);
    std::ifstream in(dir / "out.txt");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("label *x is never reached"), std::string::npos) << text;
    EXPECT_NE(text.find("flag 1 is read but no story writes it"), std::string::npos) << text;
    EXPECT_TRUE(fs::exists(out / "index.html"));
    EXPECT_TRUE(fs::exists(out / "graph.svg"));
    int pictures = 0;
    for (const auto& e : fs::directory_iterator(out / "img")) pictures += e.path().extension() == ".png";
    EXPECT_EQ(pictures, 1);  // the one page

    st = std::system((std::string(QUEN_BUILD_DIR) + "/quen-explore > /dev/null 2>&1").c_str());
    EXPECT_EQ(WEXITSTATUS(st), 2) << "no game folder";
}

// Everything a report holds, pictures included, as text to compare.
std::string whole_report(const Report& r) {
    std::ostringstream o;
    o << explore::text_report(r) << r.runs << ' ' << r.states << ' ' << r.flag_states << '\n';
    for (const auto& n : r.nodes) {
        o << n.story << ' ' << int(n.kind) << ' ' << n.pos << ' ' << n.text << ' ' << n.message << ' '
          << n.flag_states << ' ' << explore::route_text(n.shortest) << ' ' << n.problem << ' '
          << std::hash<std::string>()(std::string(n.thumb.begin(), n.thumb.end()));
        for (const auto& a : n.answers) o << " / " << a;
        for (int f : n.flags) o << ',' << f;
        o << '\n';
    }
    for (const auto& e : r.edges) o << e.from << '>' << e.to << ' ' << e.label << '\n';
    for (const auto& e : r.endings) o << e.node << ' ' << e.routes << ' ' << e.flag_states << ' ' << e.start_states << '\n';
    for (const auto& fr : r.first_routes) {
        o << fr.entry << ':';
        for (int a : fr.answers) o << ' ' << a;
        o << " -> " << fr.node << '\n';
    }
    for (const auto& ep : r.entry_pictures) {
        o << ep.entry << ':';
        for (int p : ep.pictures) o << ' ' << p;
        o << '\n';
    }
    return o.str();
}

// Later answers of a choice start from the state taken there: every result, pictures of the
// pages included, is what playing each route from the start finds. The game has choices within
// choices, a route that fails, a loop back to a question, text that goes on past a question and
// flags carried to another story.
TEST(Explore, RoutesFromAChoicesStateFindWhatReplaysFind) {
    fs::path dir = make_game("resume", {{1, R"(@story_number 1
@picture 1
はじめ
@page
*ask
どちら？
@choice
- 右 -> right
- 左 -> left
- 上 -> up
*right
@flag 3 set 1
みぎ
@choice
- もう一度 -> ask
- さき -> further
*further
@picture 2
さき
@page
@choice
- あ -> done
- い -> bad
*bad
@picture 60
だめ
@page
@end
*left
@flag 4 set 1
ひだり
@page
*done
おわり
@page
@end
*up
@branch 3 eq 1 done
@flag 5 set 2
うえ
@choice
- え -> done
- お -> left
)"},
                                        {2, "@story_number 2\n@branch 4 eq 1 secret\nふつう\n@page\n@end\n"
                                            "*secret\nひみつ\n@page\n@end\n"}});
    explore::Options o;
    o.game_dir = dir.string();
    o.sources_dir = (dir / "src").string();
    o.thumbnails = true;
    const Report resumed = explore::explore(o);
    // On several players (each run merged in its turn, whatever came first) the same again.
    o.jobs = 3;
    const Report resumed3 = explore::explore(o);
    o.jobs = 1;
    o.replay_routes = true;
    const Report replayed = explore::explore(o);
    EXPECT_EQ(whole_report(resumed), whole_report(replayed));
    EXPECT_EQ(whole_report(resumed), whole_report(resumed3));
    EXPECT_EQ(problems_of(resumed, ProblemKind::Failure).size(), 1u) << all_problems(resumed);
    EXPECT_EQ(endings_of(resumed, 2).size(), 2u);
}

// Stories that never wait for the player: a story that changes to itself, stories that change to
// each other in a circle, a loop that counts a flag round and one too long for the bound of items
// without a wait. Each is a problem at its place, and the exploration ends.
TEST(Explore, StoriesThatNeverWaitAreStopped) {
    struct Case {
        const char* name;
        std::map<int, std::string> sources;
        int story, line;
        const char* what;
    };
    const Case cases[] = {
        {"itself", {{1, "@story_number 1\n@picture 1\n@story 1\n"}}, 1, 3, "goes round this loop for ever"},
        {"circle",
         {{1, "@story_number 1\n@story 6\n"}, {6, "@story_number 6\n@story 7\n"}, {7, "@story_number 7\n@story 6\n"}},
         6, 2, "goes round this loop for ever"},
        {"counting", {{1, "@story_number 1\n*a\n@flag 5 add 1\n@jump a\n"}}, 1, 4, "goes round this loop for ever"},
        {"long",
         {{1, "@story_number 1\n*a\n@flag 5 add 1\n@branch 5 ne 0 a\n@flag 6 add 1\n@branch 6 ne 0 a\n@flag 7 add 1\n"
              "@jump a\n"}},
         1, 0, "items without waiting for the player"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        explore::Options o;
        o.game_dir = make_game(std::string("nowait_") + c.name, c.sources).string();
        o.sources_dir = o.game_dir + "/src";
        o.max_items_without_wait = 20000;
        const Report r = explore::explore(o);
        auto loops = problems_of(r, ProblemKind::LoopNoChoice);
        ASSERT_EQ(loops.size(), 1u) << all_problems(r);
        EXPECT_EQ(loops[0]->story, c.story);
        if (c.line) {
            EXPECT_EQ(loops[0]->line, c.line);
        }
        EXPECT_NE(loops[0]->what.find(c.what), std::string::npos) << loops[0]->what;
        EXPECT_TRUE(same(loops[0]->route, {entry(1)})) << explore::route_text(loops[0]->route);
    }
}

// A story source of k yes-or-no questions, each setting its own flag, every flag shown at the end:
// 2^k situations that never merge.
std::string questions(int k) {
    std::string s = "@story_number 1\n@picture 1\n";
    for (int i = 1; i <= k; ++i) {
        const std::string n = std::to_string(i);
        s += "問" + n + "\n@choice\n- はい -> y" + n + "\n- いいえ -> n" + n + "\n*y" + n + "\n@flag " + n +
             " set 1\n@jump c" + n + "\n*n" + n + "\n@flag " + n + " set 0\n*c" + n + "\n";
    }
    s += "@page\n";
    for (int i = 1; i <= k; ++i) s += "@show_number " + std::to_string(i) + "\n";
    return s + "@page\n@end\n";
}

// At the bound of memory the exploration stops with what it found so far, says so, and calls
// nothing unreachable.
TEST(Explore, MemoryBoundStopsWithWhatWasFound) {
    const fs::path dir = make_game("memory", {{1, questions(12)}});
    for (unsigned jobs : {1u, 2u}) {
        SCOPED_TRACE(jobs);
        explore::Options o;
        o.game_dir = dir.string();
        o.jobs = jobs;
        o.max_memory = 1;
        const Report r = explore::explore(o);
        ASSERT_EQ(r.problems.size(), 1u) << all_problems(r);
        EXPECT_EQ(r.problems[0].kind, ProblemKind::Bound);
        EXPECT_NE(r.problems[0].what.find("--max-memory"), std::string::npos) << r.problems[0].what;
        EXPECT_LT(r.runs, 4096u);
    }
}

// Text that shows, but not as its author meant: over a picture whose colour 15 is black, after a
// screen clear that leaves the last picture in the window, a few characters spilled onto a page
// of their own. Warnings, with their lines, and no problem (exit status 0).
TEST(Explore, WarningsOfTextThatDoesNotShowAsMeant) {
    auto chars = [](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += "あ";
        return s;
    };
    struct Case {
        const char* name;
        std::string body;  // after @story_number 1 (line 1)
        std::vector<std::pair<ProblemKind, int>> warnings;
        const char* what;
    };
    const Case cases[] = {
        {"colours", "@picture 3\nくらい\n@page\n@end\n", {{ProblemKind::Colours, 3}}, "picture 3, whose colour 0 is #000 and colour 15 #000"},
        {"cleared", "@picture 1\nあ\n@page\n@clear 2\nい\n@page\n@end\n", {{ProblemKind::ClearedScreen, 6}},
         "after @clear 2 (line 5) shows picture 1"},
        {"cleared_then_picture", "@picture 1\nあ\n@page\n@clear 2\n@picture 2\nい\n@page\n@end\n", {}, ""},
        {"orphan", "@picture 1\n" + chars(120) + "おわり。\n@page\n@end\n", {{ProblemKind::OrphanPage, 4}},
         "only 4 characters spill onto a page of their own: \"おわり。\""},
        {"long_enough", "@picture 1\n" + chars(150) + "\n@page\n@end\n", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = make_game(std::string("warn_") + c.name, {{1, "@story_number 1\n" + c.body}});
        pc98::Palette dark = menu_test::visible_palette();
        dark[15] = {};
        menu_test::write_picture((dir / "PIC003.MI3").string(), menu_test::picture_colour, dark);
        const Report r = explore_game(dir);
        EXPECT_TRUE(r.problems.empty()) << all_problems(r);
        std::vector<std::pair<ProblemKind, int>> got;
        for (const auto& w : r.warnings) got.emplace_back(w.kind, w.line);
        EXPECT_EQ(got, c.warnings) << all_problems(r);
        if (!r.warnings.empty()) {
            EXPECT_NE(r.warnings[0].what.find(c.what), std::string::npos) << r.warnings[0].what;
        }
    }
}

// Records: the game declares some in GAME.INF; flags only ever OR-ed or added to that it does not
// declare are named, with the lines to declare them; a declared one that a story lowers is a
// warning at that line.
TEST(Explore, RecordsDeclaredAndFlagsThatLookLikeRecords) {
    const fs::path dir = make_game("records", {{1, "@story_number 1\n@picture 1\n@flag 5 or 1\n@flag 6 or 2\n"
                                                   "@flag 7 add 1\n@flag 8 set 0\n@flag 9 set 3\n@show_number 5\n"
                                                   "@show_number 6\n@show_number 7\n@show_number 8\n@show_number 9\n"
                                                   "@page\n@end\n"}});
    std::ofstream(dir / "GAME.INF") << "record 5 bits\nrecord 8 max\n";
    const Report r = explore_game(dir);
    EXPECT_TRUE(r.problems.empty()) << all_problems(r);
    ASSERT_EQ(r.notes.size(), 1u) << all_problems(r);
    EXPECT_NE(r.notes[0].what.find("flags 6 and 7 are only ever OR-ed or added to"), std::string::npos) << r.notes[0].what;
    EXPECT_NE(r.notes[0].what.find("(record 6 bits; record 7 max)"), std::string::npos) << r.notes[0].what;
    ASSERT_EQ(r.warnings.size(), 1u) << all_problems(r);
    EXPECT_EQ(r.warnings[0].kind, ProblemKind::RecordLowered);
    EXPECT_EQ(r.warnings[0].line, 6);
    EXPECT_NE(r.warnings[0].what.find("flag 8 is a record (max in GAME.INF)"), std::string::npos) << r.warnings[0].what;
}

// The web report's folder is given to Graphviz as it is: a name with an apostrophe (or one that
// would be a shell command) is a folder like any other.
TEST(Explore, WebReportFolderIsNeverAShellCommand) {
    const fs::path dir = make_game("quoted", {{1, "@story_number 1\n@picture 1\nあ\n@page\n@end\n"}});
    const fs::path out = dir / "it's'; touch F; echo '";
    auto quoted = [](const std::string& s) {
        std::string q = "'";
        for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return q + "'";
    };
    const std::string cmd = "cd " + quoted(dir.string()) + " && " + std::string(QUEN_BUILD_DIR) + "/quen-explore . -j 2 -o " +
                            quoted(out.string()) + " > out.txt 2>&1";
    const int st = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
    EXPECT_TRUE(fs::exists(out / "index.html"));
    EXPECT_TRUE(fs::exists(out / "graph.svg"));
    EXPECT_FALSE(fs::exists(dir / "F"));
}

// ---- The demo game ----------------------------------------------------------------------------

std::vector<int> answers_of(const std::string& steps) {
    std::istringstream in(steps);
    std::vector<int> a;
    for (std::string s; in >> s;)
        if (s[0] == 'A') a.push_back(std::stoi(s.substr(1)));
    return a;
}

explore::Flags flag_bytes(const demo_routes::Flags& f) {
    explore::Flags b{};
    for (auto [a, v] : f) b[size_t(a)] = uint8_t(v);
    return b;
}

// Every end command of the demo's sources, as "storyNN.story:line".
std::set<std::string> end_commands() {
    std::set<std::string> s;
    for (const auto& e : fs::directory_iterator(fs::path(QUEN_SOURCE_DIR) / "game/stories")) {
        std::ifstream in(e.path());
        int line = 0;
        for (std::string l; std::getline(in, l);)
            if (++line, l.rfind("@end", 0) == 0) s.insert(e.path().filename().string() + ":" + std::to_string(line));
    }
    return s;
}

// The first line where two reports differ.
std::string first_difference(const std::string& a, const std::string& b) {
    std::istringstream x(a), y(b);
    std::string p, q;
    for (int line = 1;; ++line) {
        const bool more_a = bool(std::getline(x, p)), more_b = bool(std::getline(y, q));
        if (!more_a && !more_b) return "none";
        if (p != q || more_a != more_b) return "line " + std::to_string(line) + ": \"" + p + "\" / \"" + q + "\"";
    }
}

// The demo on one, two and fifteen players: the same report, pictures included; and the command's
// on fifteen prints the same text.
TEST(ExploreDemo, ReportIsTheSameForAnyNumberOfPlayers) {
    explore::Options o;
    o.game_dir = std::string(QUEN_BUILD_DIR) + "/game";
    o.sources_dir = std::string(QUEN_SOURCE_DIR) + "/game/stories";
    o.thumbnails = true;
    o.max_memory = uint64_t(1) << 40;  // fifteen players of a sanitizer's build take a few gigabytes
    std::string one;
    for (unsigned jobs : {1u, 2u, 15u}) {
        SCOPED_TRACE(jobs);
        o.jobs = jobs;
        const std::string r = whole_report(explore::explore(o));
        if (jobs == 1) {
            one = r;
        } else {
            EXPECT_TRUE(r == one) << "the report on " << jobs << " players differs from the one on one: "
                                  << first_difference(one, r);
        }
    }
    const fs::path out = fs::path(::testing::TempDir()) / "explore-demo-j15.txt";
    const std::string cmd = std::string(QUEN_BUILD_DIR) + "/quen-explore '" + o.game_dir + "' -s '" + o.sources_dir +
                            "' -j 15 --max-memory 1024G > '" + out.string() + "'";
    const int st = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
    std::ifstream in(out);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    o.jobs = 1;
    o.thumbnails = false;
    EXPECT_EQ(text, explore::text_report(explore::explore(o)));
}

TEST(ExploreDemo, FindsTheRoutesEndingsAndUnlocksItsTestsKnow) {
    explore::Options o;
    o.game_dir = std::string(QUEN_BUILD_DIR) + "/game";
    o.sources_dir = std::string(QUEN_SOURCE_DIR) + "/game/stories";
    const Report r = explore::explore(o);
    EXPECT_TRUE(r.problems.empty()) << explore::text_report(r);

    // Every end command is an ending that some route reaches, and there is no other.
    std::set<std::string> found;
    for (const auto& e : r.endings) {
        const auto& n = r.nodes[size_t(e.node)];
        found.insert(r.story_sources.at(n.story) + ":" + std::to_string(n.line));
    }
    EXPECT_EQ(found, end_commands());

    // The routes from fresh flags: the answers the end-to-end tests give, and the flags they leave.
    auto find = [&](int entry, const std::vector<int>& answers) -> const explore::FirstRoute* {
        for (const auto& fr : r.first_routes)
            if (fr.entry == entry && fr.answers == answers) return &fr;
        return nullptr;
    };
    for (const auto& route : demo_routes::kRoutes) {
        if (!route.before.empty()) continue;
        SCOPED_TRACE(route.name);
        const auto* fr = find(route.story, answers_of(route.steps));
        ASSERT_NE(fr, nullptr);
        EXPECT_EQ(fr->flags, flag_bytes(route.after));
    }
    for (const auto& route : demo_routes::kRoutes3) {
        SCOPED_TRACE(::testing::PrintToString(route));
        const auto* fr = find(3, {route.stall, route.answer});
        ASSERT_NE(fr, nullptr);
        EXPECT_EQ(fr->flags, flag_bytes({{3, 1}, {10, 96}, {40, route.stall + 1}, {42, 2}, {44, 2}, {45, 1}}));
    }
    // Scenario 1 has exactly its seven routes (three to the lighthouse, four to the beach), and
    // scenario 3 six stalls times seven companions.
    size_t s1 = 0, s3 = 0;
    for (const auto& fr : r.first_routes) s1 += fr.entry == 1, s3 += fr.entry == 3;
    EXPECT_EQ(s1, 7u);
    EXPECT_EQ(s3, 42u);
    std::multiset<uint64_t> s1_routes;
    for (const auto* e : endings_of(r, 1)) s1_routes.insert(e->routes);
    EXPECT_EQ(s1_routes, (std::multiset<uint64_t>{3, 4}));

    // The gallery, from every FLAG.DAT state the stories leave: its own picture and exactly the
    // pictures whose bits of flag 10 are set; and every picture is unlocked in some state.
    std::set<int> unlocked;
    size_t gallery_states = 0;
    for (const auto& ep : r.entry_pictures) {
        if (ep.entry != 5) continue;
        ++gallery_states;
        std::vector<int> want{10};
        for (const auto& g : demo_routes::kGallery)
            if (ep.start[10] & g.bit) want.push_back(g.picture), unlocked.insert(g.picture);
        std::sort(want.begin(), want.end());
        EXPECT_EQ(ep.pictures, want) << "flag 10 = " << int(ep.start[10]);
    }
    EXPECT_EQ(gallery_states, r.flag_states);
    EXPECT_EQ(unlocked.size(), std::size(demo_routes::kGallery));
}

}  // namespace
