// The manual's pages: the anchors of their headings, as a forge makes them (the sources' links
// name them so), and the links between the sources made links between the pages.
#include <gtest/gtest.h>

#include "page.h"

namespace {

// Letters are lower-cased, each blank becomes a hyphen and punctuation is dropped, while hyphens,
// underscores and the Japanese letters stay: in "files: check" the colon goes and its blank leaves
// one hyphen, "files-check".
TEST(ManualPage, HeadingAnchors) {
    struct Case {
        const char* text;
        const char* anchor;
    } cases[] = {
        {"Keys", "keys"},
        {"Real MIDI files: check and import", "real-midi-files-check-and-import"},
        {"The project: game.quen", "the-project-gamequen"},
        {"Raw bytes (for hand-made and decompiled files)", "raw-bytes-for-hand-made-and-decompiled-files"},
        {"Exploring every route: quen-explore", "exploring-every-route-quen-explore"},
        {"QUEN_GAME and 汐見町", "quen_game-and-汐見町"},
    };
    for (const Case& c : cases) EXPECT_EQ(manual::heading_anchor(c.text), c.anchor) << c.text;
}

TEST(ManualPage, HeadingIdsFromTheirTextWithSecondsNumbered) {
    // The id comes from the text without its tags and with &amp; read as "&". That sign is then
    // dropped, but the blanks on both sides of it each leave a hyphen, hence "quen-pic--layers".
    // Of three equal headings the first keeps the bare anchor and the next get -1 and -2; <hr />
    // also starts with "<h" but must stay as it is.
    EXPECT_EQ(manual::add_heading_ids("<h1>Pictures</h1>\n<h2><code>quen-pic</code> &amp; layers</h2>\n"
                                      "<h3>Notes</h3><h3>Notes</h3><h3>Notes</h3><hr />"),
              "<h1 id=\"pictures\">Pictures</h1>\n<h2 id=\"quen-pic--layers\"><code>quen-pic</code> &amp; layers</h2>\n"
              "<h3 id=\"notes\">Notes</h3><h3 id=\"notes-1\">Notes</h3><h3 id=\"notes-2\">Notes</h3><hr />");
}

TEST(ManualPage, LinksToSourcesLeadToTheirPages) {
    struct Case {
        const char* target;
        const char* page;
    } cases[] = {
        {"player.md", "player.html"},
        {"player.md#saved-states", "player.html#saved-states"},
        {"doc/author.md#on-a-web-site", "doc/author.html#on-a-web-site"},
        {"../README.md", "../index.html"},
        {"README.md#the-two-commands", "index.html#the-two-commands"},
        {"#keys", "#keys"},
        {"shots/title.png", "shots/title.png"},
        {"demo-report/index.html", "demo-report/index.html"},
        {"https://example.org/a.md", "https://example.org/a.md"},
        {"mailto:someone@example.org", "mailto:someone@example.org"},
    };
    // A full address keeps its .md, since only links between the sources are changed; README turns
    // into index in whichever folder the link names, and a fragment is carried over.
    for (const Case& c : cases) EXPECT_EQ(manual::page_link(c.target), c.page) << c.target;
    EXPECT_EQ(manual::rewrite_links("<a href=\"story.md#layout\">Layout</a> <img src=\"shots/a.png\" />"),
              "<a href=\"story.html#layout\">Layout</a> <img src=\"shots/a.png\" />");
}

TEST(ManualPage, AFrameWithTheListOfPagesRelativeToEachPage) {
    // Paths here start from the front page's folder, so each page must turn them into links from
    // its own place.
    std::vector<manual::NavEntry> nav = {{"README.md", "quen"}, {"doc/player.md", "Playing"}};
    std::string front = manual::make_page("<h1>quen</h1>\n", "README.md", nav);
    EXPECT_NE(front.find("<title>quen</title>"), std::string::npos);
    EXPECT_NE(front.find("href=\"doc/manual.css\""), std::string::npos);
    // The entry for the page being made is marked as the current one.
    EXPECT_NE(front.find("<a href=\"index.html\" aria-current=\"page\">quen</a>"), std::string::npos);
    EXPECT_NE(front.find("<a href=\"doc/player.html\">Playing</a>"), std::string::npos);
    std::string player = manual::make_page("<h1>Playing &amp; more</h1>\n", "doc/player.md", nav);
    // The heading is already escaped HTML, so its &amp; must not be escaped again in the title.
    EXPECT_NE(player.find("<title>Playing &amp; more</title>"), std::string::npos);
    // This page lies in doc/ beside the stylesheet, so the prefix goes, and the front page is one
    // folder up.
    EXPECT_NE(player.find("href=\"manual.css\""), std::string::npos);
    EXPECT_NE(player.find("<a href=\"../index.html\">quen</a>"), std::string::npos);
}

}  // namespace
