// The explorer's report as a static web page: the route graph drawn by Graphviz as SVG, a picture
// of every page and choice as the player shows it, each node's source place, text and flags, and
// a contact sheet per story. Everything lies in one folder and opens from the file system.
#include <png.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <atomic>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "explorer.h"

namespace explore {

std::string place(const Report& r, int story, uint32_t pos, int line);
std::string flag_list(const Flags& f);

namespace {

namespace fs = std::filesystem;

// Writes one picture through libpng. rgb must hold 320 × 200 pixels of three bytes, 192000 in all,
// because the rows are read straight from it with no size check.
void write_thumb(const fs::path& path, const std::vector<uint8_t>& rgb) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot write " + path.string());
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // libpng reports an error by jumping back to this setjmp, which then returns nonzero, so a
    // failure in any png call below also lands in this branch. png_destroy_write_struct accepts
    // null pointers, so the same cleanup serves when one of the structs could not be made.
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        throw std::runtime_error("cannot write " + path.string());
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, 320, 200, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // A row is 960 bytes, so row 2 starts at byte 1920 of rgb.
    for (int y = 0; y < 200; ++y) png_write_row(png, rgb.data() + size_t(y) * 320 * 3);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

// Every node's picture as img/nN.png, on as many threads as there are cores: each file is made
// alone, so the pictures are the same whatever their number. The first failure is thrown.
void write_thumbs(const Report& r, const fs::path& img) {
    // The next node to take, shared by the threads. Each fetch hands out a different index, so no
    // two threads write the same file.
    std::atomic<size_t> next{0};
    std::exception_ptr failed;
    std::mutex failed_mutex;
    auto work = [&] {
        for (size_t i; (i = next++) < r.nodes.size();) {
            if (r.nodes[i].thumb.empty()) continue;
            // An exception that left a thread's function would end the program, so it is kept here
            // and thrown again by the calling thread.
            try {
                write_thumb(img / ("n" + std::to_string(i) + ".png"), r.nodes[i].thumb);
            } catch (...) {
                std::lock_guard<std::mutex> lock(failed_mutex);
                if (!failed) failed = std::current_exception();
                // Moving the counter to the end makes the other threads stop after the picture
                // they are working on.
                next = r.nodes.size();
            }
        }
    };
    // At least eight nodes per thread, and at least one thread even where the core count is
    // unknown and given as 0. With 8 cores, 40 nodes give 5 threads and 15 nodes give 1. The inner
    // max keeps the upper bound of clamp from falling below the lower one.
    const size_t n = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, std::max<size_t>(1, r.nodes.size() / 8));
    std::vector<std::thread> threads;
    // Counting starts at 1 because the calling thread does a share itself.
    for (size_t t = 1; t < n; ++t) threads.emplace_back(work);
    work();
    // The workers use next, failed and the mutex by reference, so all must have ended before
    // failed is read and these locals go away.
    for (std::thread& t : threads) t.join();
    if (failed) std::rethrow_exception(failed);
}

// Escapes text for element content and for attributes in double quotes; a single quote stays as it
// is, so attributes must not be delimited by it. Going byte by byte keeps UTF-8 whole, since bytes
// of a multibyte character never equal these ASCII signs.
std::string html(const std::string& s) {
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

// A quoted DOT string. A newline becomes backslash and n, which Graphviz shows as a line break in
// a label, while a backslash already in the text is doubled so that it shows as itself.
std::string dot_string(const std::string& s) {
    std::string o = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') o += '\\';
        if (c == '\n') {
            o += "\\n";
            continue;
        }
        o += c;
    }
    return o + "\"";
}

// The first n characters of UTF-8 text.
std::string first_chars(const std::string& s, size_t n) {
    size_t i = 0, count = 0;
    while (i < s.size() && count < n) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the character's length, so s must begin on a character boundary. For
        // three characters of three bytes each and n = 2, i stops at 6 and the result is those 6
        // bytes and the ellipsis; with n = 3 the text comes back unchanged.
        i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        ++count;
    }
    return i < s.size() ? s.substr(0, i) + "…" : s;
}

// These words are also the classes of the graph's nodes. The script at the end of the page counts
// endings by the class "ending", so that word and the script must change together.
const char* kind_word(NodeKind k) {
    switch (k) {
    case NodeKind::Start: return "start";
    case NodeKind::Page: return "page";
    case NodeKind::Choice: return "choice";
    case NodeKind::End: return "ending";
    case NodeKind::Quit: return "quit";
    case NodeKind::Failure: return "failure";
    }
    return "";
}

// The heading of a node in the endings table, the contact sheets and the node list. Start and quit
// nodes are named by their story alone, without a source place. The result is plain text, which
// the caller escapes.
std::string node_title(const Report& r, int id) {
    const Node& n = r.nodes[size_t(id)];
    if (n.kind == NodeKind::Start) return "title entry " + std::to_string(n.story);
    if (n.kind == NodeKind::Quit) return "story " + std::to_string(n.story) + ": quit from the in-game menu";
    return std::string(kind_word(n.kind)) + " at " + place(r, n.story, n.pos, n.line);
}

// Builds the DOT text: the start nodes first, outside any box, then one box per story with its
// other nodes, then the edges. A node's index in r.nodes is its name here, and edges refer to
// nodes by that same index.
std::string graph_dot(const Report& r) {
    std::ostringstream d;
    d << "digraph routes {\n  rankdir=TB; bgcolor=\"white\";\n"
         "  node [fontname=\"sans-serif\", fontsize=10, style=filled, fillcolor=white];\n"
         "  edge [fontname=\"sans-serif\", fontsize=9];\n";
    // An ordered map, so the stories come out in ascending number and the same report gives the
    // same text.
    std::map<int, std::vector<int>> by_story;
    for (size_t i = 0; i < r.nodes.size(); ++i)
        if (r.nodes[i].kind != NodeKind::Start) by_story[r.nodes[i].story].push_back(int(i));
    auto node_line = [&](int id) {
        const Node& n = r.nodes[size_t(id)];
        std::string label, shape = "box", fill = "white", cls = kind_word(n.kind);
        switch (n.kind) {
        case NodeKind::Start: label = "entry " + std::to_string(n.story); shape = "oval"; fill = "#cfe3ff"; break;
        case NodeKind::Page:
            label = (n.line ? "L" + std::to_string(n.line) : "@" + std::to_string(n.pos)) + "\n" + first_chars(n.text, 8);
            break;
        case NodeKind::Choice:
            label = (n.line ? "L" + std::to_string(n.line) : "@" + std::to_string(n.pos)) + " ?\n" +
                    std::to_string(n.answers.size()) + " answers";
            shape = "diamond";
            fill = "#fff5c0";
            break;
        case NodeKind::End:
            label = "END\n" + (n.line ? "L" + std::to_string(n.line) : "@" + std::to_string(n.pos));
            shape = "doubleoctagon";
            fill = "#b8f0b8";
            break;
        case NodeKind::Quit: label = "quit"; shape = "oval"; fill = "#e0e0e0"; break;
        case NodeKind::Failure: label = "FAIL\n" + first_chars(n.message, 24); shape = "octagon"; fill = "#ffb0b0"; break;
        }
        // A second class beside the kind, which the page's style sheet also knows.
        if (n.problem) cls += " problem";
        // The URL must match the id "node-N" that write_web_report gives the node's entry, or a
        // click in the graph leads nowhere. The colours go through dot_string because a value
        // starting with # must be quoted in DOT.
        d << "    n" << id << " [id=\"g" << id << "\", class=" << dot_string(cls) << ", label=" << dot_string(label)
          << ", shape=" << shape << ", fillcolor=" << dot_string(fill) << ", URL=\"#node-" << id
          << "\", tooltip=" << dot_string(first_chars(n.text.empty() ? n.message : n.text, 60))
          << (n.problem ? ", color=red, penwidth=3" : "") << "];\n";
    };
    for (size_t i = 0; i < r.nodes.size(); ++i)
        if (r.nodes[i].kind == NodeKind::Start) node_line(int(i));
    for (const auto& [story, ids] : by_story) {
        auto src = r.story_sources.find(story);
        // Graphviz draws a box around a subgraph only if its name begins with "cluster".
        d << "  subgraph cluster_s" << story << " {\n    label="
          << dot_string("story " + std::to_string(story) + (src != r.story_sources.end() ? " (" + src->second + ")" : ""))
          << "; style=rounded; color=\"#9090b0\";\n";
        for (int id : ids) node_line(id);
        d << "  }\n";
    }
    for (const Edge& e : r.edges) {
        d << "  n" << e.from << " -> n" << e.to;
        // Edges labelled exactly "quit" are dashed and gray, so that leaving by the menu stands
        // back behind the answers.
        if (!e.label.empty()) d << " [label=" << dot_string(e.label) << (e.label == "quit" ? ", style=dashed, color=gray" : "") << "]";
        d << ";\n";
    }
    d << "}\n";
    return d.str();
}

// Graphviz's dot, given its arguments as they are (no shell: any folder name works as it is).
std::string run_dot(const fs::path& dot_file, const fs::path& svg_file) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("cannot run Graphviz 'dot'");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, out[1], 2);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::string a0 = "dot", a1 = "-Tsvg", a2 = dot_file.string(), a3 = "-o", a4 = svg_file.string();
    // The arguments must be writable char pointers, so they point into the named strings above,
    // which have to live until the spawn call returns.
    char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), a4.data(), nullptr};
    pid_t pid = -1;
    // posix_spawnp returns the error number itself rather than setting errno. It is looked at only
    // after both pipe ends are closed, so a failed start leaks no descriptor.
    const int err = posix_spawnp(&pid, "dot", &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    // The parent's write end has to be closed before this loop, or the read would never see the
    // end of the output.
    std::string said;
    char buf[256];
    // The pipe is read to its end before waitpid: a child blocked on a full pipe would never exit.
    // Beyond 4096 bytes the output is still read but no longer kept.
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR);)
        if (n > 0 && said.size() < 4096) said.append(buf, size_t(n));
    ::close(out[0]);
    if (err != 0)
        throw std::runtime_error(std::string("cannot run Graphviz 'dot' (") + std::strerror(err) +
                                 "): is the graphviz package installed?");
    int st = 0;
    // A signal can interrupt the wait; only then is it tried again.
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0 || !fs::exists(svg_file))
        throw std::runtime_error("Graphviz 'dot' failed: " + said);
    std::ifstream in(svg_file);
    std::string svg((std::istreambuf_iterator<char>(in)), {});
    // The XML declaration and doctype that come before the svg element do not belong inside an
    // HTML body, so they are cut off.
    size_t at = svg.find("<svg");
    return at == std::string::npos ? svg : svg.substr(at);
}

// The class names here are those that write_web_report puts on its elements. Contact sheets show
// the 320 × 200 pictures at half size, the node list at full size, and :target highlights the
// entry that a link has just led to.
const char* kStyle = R"(body{font-family:sans-serif;margin:1em 2em;color:#222}
h1{font-size:1.4em}h2{font-size:1.2em;border-bottom:1px solid #ccc;margin-top:2em}
table{border-collapse:collapse}td,th{border:1px solid #ccc;padding:2px 6px;text-align:left;vertical-align:top}
.problem{color:#b00000}.warning{color:#805000}.graph{overflow:auto;border:1px solid #ccc;max-height:80vh}
.sheet{display:flex;flex-wrap:wrap;gap:8px}.sheet a{display:block;width:160px;font-size:11px;color:#222;text-decoration:none}
.sheet img{width:160px;height:100px;border:1px solid #999}
.node{border:1px solid #ddd;margin:8px 0;padding:6px;display:flex;gap:12px}.node:target{background:#fffbe0}
.node img{width:320px;height:200px;border:1px solid #999}.text{white-space:pre-wrap}
code{font-size:12px})";

}  // namespace

// Makes the folder, the graph and the pictures first and index.html last, so a failure in dot or
// in a picture is thrown before the page is written. Files already in the folder under the same
// names are overwritten.
void write_web_report(const Report& r, const std::string& dir) {
    const fs::path out(dir);
    // Creates dir as well, and does not mind folders that exist.
    fs::create_directories(out / "img");
    // The temporary stream is closed at the end of this statement, so the file is complete when
    // dot reads it.
    std::ofstream(out / "graph.dot") << graph_dot(r);
    const std::string svg = run_dot(out / "graph.dot", out / "graph.svg");
    write_thumbs(r, out / "img");

    std::ostringstream h;
    h << "<!DOCTYPE html>\n<html lang=\"ja\"><head><meta charset=\"utf-8\"><title>quen-explore: " << html(r.game_dir)
      << "</title><style>" << kStyle << "</style></head><body>\n";
    // The question mark stays until the script at the end of the page puts in the number of
    // endings found in the SVG; a number unlike the first one shows that graph and report
    // disagree.
    h << "<h1>Routes of " << html(r.game_dir) << "</h1>\n<p><span id=\"endings\">" << r.endings.size()
      << "</span> endings (<span id=\"graph-endings\">?</span> in the graph), <span id=\"problems\">" << r.problems.size()
      << "</span> problems; " << r.runs << " plays, " << r.states << " situations, " << r.flag_states
      << " FLAG.DAT states followed.</p>\n";

    // One list for problems and warnings, which differ only in the class. A place is left out for
    // the two kinds tested below, and a negative node means that there is no entry to link to.
    auto list = [&](const std::vector<Problem>& v, const char* cls) {
        h << "<ul>\n";
        for (const Problem& p : v) {
            h << "<li class=\"" << cls << "\">" << html(p.what);
            if (p.kind != ProblemKind::FlagReadNeverWritten && p.kind != ProblemKind::Bound)
                h << " — " << html(place(r, p.story, p.pos, p.line));
            if (p.node >= 0) h << " (<a href=\"#node-" << p.node << "\">node</a>)";
            if (!p.route.empty()) h << "<br>route: <code>" << html(route_text(p.route)) << "</code>";
            h << "</li>\n";
        }
        h << "</ul>\n";
    };
    h << "<h2>Problems</h2>\n";
    if (r.problems.empty()) h << "<p>None.</p>\n";
    else list(r.problems, "problem");
    if (!r.warnings.empty()) {
        h << "<h2>Warnings</h2>\n";
        list(r.warnings, "warning");
    }
    if (!r.notes.empty()) {
        h << "<h2>Notes</h2><ul>\n";
        for (const Note& n : r.notes) h << "<li>" << html(n.what) << "</li>\n";
        h << "</ul>\n";
    }

    h << "<h2>Endings</h2>\n<table><tr><th>ending</th><th>routes</th><th>start states</th><th>flags it leaves</th>"
         "<th>shortest route</th></tr>\n";
    for (const Ending& e : r.endings) {
        h << "<tr><td><a href=\"#node-" << e.node << "\">" << html(node_title(r, e.node)) << "</a></td><td>" << e.routes
          << "</td><td>" << e.start_states << "</td><td>";
        // At most three sets of flags are written out, and the total follows when there are more:
        // with 12 states, three sets and then "… 12 in all".
        for (size_t i = 0; i < e.leaves.size() && i < 3; ++i) h << "<code>" << html(flag_list(e.leaves[i])) << "</code><br>";
        if (e.flag_states > 3) h << "… " << e.flag_states << " in all";
        h << "</td><td><code>" << html(route_text(e.shortest)) << "</code></td></tr>\n";
    }
    h << "</table>\n";

    // The SVG goes in unescaped, as markup. Being part of this document, its "#node-N" links reach
    // the entries below and the script can query it.
    h << "<h2>Route graph</h2>\n<p>A node per page and choice, an edge per answer; endings green, failures red, "
         "problems outlined in red. Click a node for its page.</p>\n<div class=\"graph\">" << svg << "</div>\n";

    h << "<h2>Contact sheets</h2>\n";
    // Only nodes with a picture, the same test as in write_thumbs, so each image named here has
    // its file.
    std::map<int, std::vector<int>> sheets;
    for (size_t i = 0; i < r.nodes.size(); ++i)
        if (!r.nodes[i].thumb.empty()) sheets[r.nodes[i].story].push_back(int(i));
    for (auto& [story, ids] : sheets) {
        // By offset in the story rather than by node number, which puts the pictures in the order
        // of the script.
        std::sort(ids.begin(), ids.end(), [&](int a, int b) { return r.nodes[size_t(a)].pos < r.nodes[size_t(b)].pos; });
        h << "<h3>Story " << story << "</h3>\n<div class=\"sheet\">\n";
        for (int id : ids)
            h << "<a href=\"#node-" << id << "\"><img src=\"img/n" << id << ".png\" alt=\"\">"
              << html(node_title(r, id)) << "</a>\n";
        h << "</div>\n";
    }

    h << "<h2>Nodes</h2>\n";
    // Nodes without a picture get an entry too, since the graph, the problems and the endings link
    // to entries by number.
    for (size_t i = 0; i < r.nodes.size(); ++i) {
        const Node& n = r.nodes[i];
        h << "<div class=\"node" << (n.problem ? " problem" : "") << "\" id=\"node-" << i << "\">";
        if (!n.thumb.empty()) h << "<img src=\"img/n" << i << ".png\" alt=\"\">";
        h << "<div><b>" << html(node_title(r, int(i))) << "</b>";
        if (!n.message.empty()) h << "<br>" << html(n.message);
        if (!n.text.empty()) h << "<div class=\"text\">" << html(n.text) << "</div>";
        if (!n.answers.empty()) {
            h << "<ol>";
            for (const std::string& a : n.answers) h << "<li>" << html(a) << "</li>";
            h << "</ol>";
        }
        // One set of flags is shown and the rest only counted: flag_states = 4 gives "(and 3 other
        // flag states)", 1 gives no addition.
        if (n.flag_states)
            h << "<p>flags: <code>" << html(flag_list(n.flags)) << "</code>"
              << (n.flag_states > 1 ? " (and " + std::to_string(n.flag_states - 1) + " other flag states)" : "") << "</p>";
        if (!n.shortest.empty()) h << "<p>reached by: <code>" << html(route_text(n.shortest)) << "</code></p>";
        h << "</div></div>\n";
    }
    // The count of endings drawn in the graph, as a check that the graph is there.
    h << "<script>document.getElementById('graph-endings').textContent = "
         "document.querySelectorAll('svg g.node.ending').length;</script>\n</body></html>\n";
    std::ofstream f(out / "index.html");
    f << h.str();
    // A file that could not be opened leaves the stream in a failed state, so that case is
    // reported here too.
    if (!f) throw std::runtime_error("cannot write " + (out / "index.html").string());
}

}  // namespace explore
