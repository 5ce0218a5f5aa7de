// The manual's web pages: the HTML that cmark-gfm makes of a page's Markdown source, made a page
// of the site. Headings get the anchors a forge gives them, links between the sources point to
// the pages made of them, and each page gets the site's frame (title, style, the list of pages).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace manual {

// A page of the site, as the list of pages at the top of each page names it.
struct NavEntry {
    std::string source;  // its Markdown source, relative to the site's root ("doc/player.md")
    std::string label;   // what the list calls it ("Playing")
};

// The anchor of a heading whose text is text: letters lower case, spaces as "-", punctuation
// left out, other scripts kept as they are ("Real MIDI files: check and import" gives
// "real-midi-files-check-and-import").
std::string heading_anchor(std::string_view text);

// Every <h1> to <h6> of html with an id, its heading's anchor; a second heading of the same text
// gets "-1", a third "-2", as on a forge.
std::string add_heading_ids(std::string_view html);

// A link's target with the pages' names for the sources': "player.md#keys" gives
// "player.html#keys", "../README.md" gives "../index.html" (the README is the site's front
// page). Anything else (another scheme, an anchor in the page, a picture) is left as it is.
std::string page_link(std::string_view target);

// Every href of html through page_link.
std::string rewrite_links(std::string_view html);

// The page at source (relative to the site's root) made of its fragment: title from its first
// <h1>, the site's style sheet and icon, the list of pages with this one marked.
std::string make_page(std::string_view fragment, const std::string& source, const std::vector<NavEntry>& nav);

}  // namespace manual
