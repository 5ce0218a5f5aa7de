/*
 * Turns the HTML fragment of one Markdown page into a finished site page by scanning text, without
 * building a tree. make_page drives it: add_heading_ids runs over the fragment, rewrite_links over
 * its result, and the body is set into a frame with title, page list, style sheet and icon. Both
 * scanners keep a position up to which the input has been copied, and append whatever follows the
 * last match unchanged. page_link serves the links in the body and those of the page list, so both
 * name a page's file by the same rule.
 */
#include "page.h"

#include <cctype>
#include <filesystem>
#include <map>

namespace manual {

namespace {

namespace fs = std::filesystem;

// The text of a piece of HTML: its tags left out, and its character references too unless kept
// (the characters they stand for are punctuation, which an anchor leaves out anyway).
std::string text_of(std::string_view html, bool keep_references = false) {
    std::string out;
    for (size_t i = 0; i < html.size(); ++i) {
        char c = html[i];
        if (c == '<') {
            size_t end = html.find('>', i);
            // A tag or reference that is never closed ends the text: the rest is dropped, not
            // taken for text.
            if (end == std::string_view::npos) break;
            i = end;
        } else if (c == '&' && !keep_references) {
            size_t end = html.find(';', i);
            if (end == std::string_view::npos) break;
            i = end;
        } else {
            out += c;
        }
    }
    return out;
}

// One pass over the input, so the & of an entity just written is not escaped again. Text that
// already holds entities would be escaped twice, which is why make_page does not put the title
// through it.
std::string escaped(std::string_view s) {
    std::string o;
    for (char c : s) {
        switch (c) {
        case '&': o += "&amp;"; break;
        case '<': o += "&lt;"; break;
        case '>': o += "&gt;"; break;
        case '"': o += "&quot;"; break;
        default: o += c;
        }
    }
    return o;
}

// The path from the folder of page from to to, both relative to the site's root.
std::string relative(const std::string& from, const std::string& to) {
    // From doc/player.md, README.md becomes "../README.md" and doc/manual.css becomes
    // "manual.css".
    return fs::path(to).lexically_relative(fs::path(from).parent_path()).generic_string();
}

}  // namespace

std::string heading_anchor(std::string_view text) {
    std::string a;
    for (char ch : text) {
        // isdigit, isalpha and tolower are undefined for negative values, which a plain char can
        // hold for UTF-8 bytes.
        unsigned char c = static_cast<unsigned char>(ch);
        if (c >= 0x80 || std::isdigit(c) || c == '-' || c == '_') a += ch;
        else if (std::isalpha(c)) a += static_cast<char>(std::tolower(c));
        else if (c == ' ') a += '-';
    }
    return a;
}

std::string add_heading_ids(std::string_view html) {
    std::string out;
    std::map<std::string, int> seen;
    size_t pos = 0;
    while (true) {
        size_t open = html.find("<h", pos);
        if (open == std::string_view::npos || open + 3 >= html.size()) break;
        char level = html[open + 2];
        if (level < '1' || level > '6' || html[open + 3] != '>') {
            // Not a bare heading tag, as with <hr /> or a heading that has attributes: copy
            // through "<h" and search on behind it, so that the loop moves forward.
            out.append(html.substr(pos, open + 2 - pos));
            pos = open + 2;
            continue;
        }
        std::string close = std::string("</h") + level + ">";
        size_t end = html.find(close, open);
        if (end == std::string_view::npos) break;
        std::string anchor = heading_anchor(text_of(html.substr(open + 4, end - open - 4)));
        // Counted under the anchor without its number: "keys" finds 0 and stays, the next "keys"
        // finds 1 and becomes "keys-1".
        int n = seen[anchor]++;
        if (n > 0) anchor += "-" + std::to_string(n);
        out.append(html.substr(pos, open - pos));
        out += std::string("<h") + level + " id=\"" + escaped(anchor) + "\">";
        // Only the opening tag, four characters, is passed over; the heading's content and closing
        // tag are copied with the next piece.
        pos = open + 4;
    }
    out.append(html.substr(pos));
    return out;
}

std::string page_link(std::string_view target) {
    size_t colon = target.find(':'), slash = target.find('/');
    // A colon counts as a scheme's only before the first slash: "mailto:x" has one, "doc/a:b.md"
    // has none.
    bool scheme = colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash);
    if (scheme || target.empty() || target.front() == '#' || target.front() == '/') return std::string(target);
    size_t hash = target.find('#');
    std::string path(target.substr(0, hash));
    std::string fragment(hash == std::string_view::npos ? "" : target.substr(hash));
    // The length test comes first, since size() - 3 would wrap around for a shorter path.
    if (path.size() < 3 || path.compare(path.size() - 3, 3, ".md") != 0) return std::string(target);
    fs::path p(path);
    p = p.filename() == "README.md" ? p.parent_path() / "index.html" : p.replace_extension(".html");
    return p.generic_string() + fragment;
}

std::string rewrite_links(std::string_view html) {
    std::string out;
    size_t pos = 0;
    const std::string_view key = "href=\"";
    while (true) {
        size_t at = html.find(key, pos);
        if (at == std::string_view::npos) break;
        size_t start = at + key.size(), end = html.find('"', start);
        if (end == std::string_view::npos) break;
        out.append(html.substr(pos, start - pos));
        out += page_link(html.substr(start, end - start));
        // Stops on the closing quote, which the next append copies.
        pos = end;
    }
    out.append(html.substr(pos));
    return out;
}

std::string make_page(std::string_view fragment, const std::string& source, const std::vector<NavEntry>& nav) {
    std::string body = rewrite_links(add_heading_ids(fragment));
    std::string title = "quen";  // the first heading's text, its character references kept
    // Searched in fragment, not in body, where the heading already carries an id and "<h1>" would
    // not match.
    if (size_t h1 = fragment.find("<h1>"); h1 != std::string_view::npos) {
        size_t end = fragment.find("</h1>", h1);
        if (end != std::string_view::npos) title = text_of(fragment.substr(h1 + 4, end - h1 - 4), true);
    }
    std::string list;
    for (const NavEntry& e : nav) {
        std::string href = escaped(page_link(relative(source, e.source)));
        // The current page is found by comparing strings, so source must be spelled exactly as in
        // nav.
        list += e.source == source ? "<li><a href=\"" + href + "\" aria-current=\"page\">"
                                   : "<li><a href=\"" + href + "\">";
        list += escaped(e.label) + "</a></li>";
    }
    std::string page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    page += "<title>" + title + "</title>\n";  // HTML already, as cmark-gfm wrote it
    page += "<link rel=\"stylesheet\" href=\"" + escaped(relative(source, "doc/manual.css")) + "\">\n";
    page += "<link rel=\"icon\" type=\"image/svg+xml\" href=\"" + escaped(relative(source, "doc/quen.svg")) + "\">\n";
    page += "</head>\n<body>\n<nav><ul>" + list + "</ul></nav>\n<main>\n" + body + "</main>\n</body>\n</html>\n";
    return page;
}

}  // namespace manual
