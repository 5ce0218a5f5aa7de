// The explorer's report as text, for the terminal and an author's CI.
#include <string>

#include "explorer.h"

namespace explore {

namespace {

// Three kinds share "never reached", so the problem's own text has to tell a label from a page or
// a choice. A kind without a case gives an empty name.
const char* kind_name(ProblemKind k) {
    switch (k) {
    case ProblemKind::Failure: return "failing route";
    case ProblemKind::TextTakenAway: return "text taken away";
    case ProblemKind::LoopNoChoice: return "loop with no choice";
    case ProblemKind::LabelUnreached: return "never reached";
    case ProblemKind::PageUnreached: return "never reached";
    case ProblemKind::ChoiceUnreached: return "never reached";
    case ProblemKind::FlagReadNeverWritten: return "flag";
    case ProblemKind::Bound: return "bound";
    case ProblemKind::Colours: return "colours";
    case ProblemKind::ClearedScreen: return "cleared screen";
    case ProblemKind::OrphanPage: return "orphan page";
    case ProblemKind::RecordLowered: return "record";
    }
    return "";
}

}  // namespace

// "STORY01 line 42" with sources, "STORY01 @1A4" without.
std::string place(const Report& r, int story, uint32_t pos, int line) {
    // The source form needs both a known source and a line above 0. Otherwise the position is
    // given in hex, at least four digits: story 1 at 0x1A4 becomes "STORY01.ADV @01A4".
    char b[64];
    auto src = r.story_sources.find(story);
    if (src != r.story_sources.end() && line > 0) return src->second + ":" + std::to_string(line);
    std::snprintf(b, sizeof b, "STORY%02d.ADV @%04X", story, unsigned(pos));
    return b;
}

// Lists just the flags that are not 0, by rising number: flag 3 at 1 and flag 10 at 2 give "3=1
// 10=2".
std::string flag_list(const Flags& f) {
    std::string s;
    for (int i = 0; i < 256; ++i)
        if (f[size_t(i)]) s += (s.empty() ? "" : " ") + std::to_string(i) + "=" + std::to_string(f[size_t(i)]);
    return s.empty() ? "(all 0)" : s;
}

// Builds the whole report in one string. The Endings and Problems headings always appear, so an
// empty result is still visible; pictures, warnings and notes get a heading when there are some.
std::string text_report(const Report& r) {
    std::string o;
    o += "quen-explore: " + r.game_dir + "\n";
    o += std::to_string(r.endings.size()) + " endings, " + std::to_string(r.problems.size()) + " problems; " +
         std::to_string(r.runs) + " plays, " + std::to_string(r.states) + " situations, " +
         std::to_string(r.flag_states) + " FLAG.DAT states followed, " + std::to_string(r.explorations) +
         " stories played and " + std::to_string(r.reused) + " computed from them\n";
    o += "\nEndings\n";
    for (const Ending& e : r.endings) {
        // An ending stores an index into r.nodes, not the place itself; it is used unchecked, so
        // it must be valid for this same report.
        const Node& n = r.nodes[size_t(e.node)];
        o += "  story " + std::to_string(n.story) + " end at " + place(r, n.story, n.pos, n.line) + ": " +
             std::to_string(e.routes) + (e.routes == 1 ? " route" : " routes") + ", from " +
             std::to_string(e.start_states) + " start state" + (e.start_states == 1 ? "" : "s") + ", leaves " +
             std::to_string(e.flag_states) + " flag state" + (e.flag_states == 1 ? "" : "s") + "\n";
        o += "    shortest: " + route_text(e.shortest) + "\n";
        // At most three flag states are written out. The remainder is counted from flag_states,
        // not from the size of leaves: 7 states end with "... and 4 more".
        for (size_t i = 0; i < e.leaves.size() && i < 3; ++i) o += "    leaves: " + flag_list(e.leaves[i]) + "\n";
        if (e.flag_states > 3) o += "    ... and " + std::to_string(e.flag_states - 3) + " more\n";
    }
    if (!r.pictures.empty()) {
        o += "\nPictures shown\n";
        for (const auto& [story, pics] : r.pictures) {
            o += "  story " + std::to_string(story) + ":";
            for (int p : pics) o += " " + std::to_string(p);
            o += "\n";
        }
    }
    // Shared by problems and warnings so both read alike; it appends to o directly, so the heading
    // must be added before the call.
    auto list = [&](const std::vector<Problem>& v) {
        for (const Problem& p : v) {
            o += "  ";
            o += kind_name(p.kind);
            // These two kinds are printed without a place, as "flag: ..." or "bound: ..."; the
            // others name where they occur before the colon.
            if (p.kind != ProblemKind::FlagReadNeverWritten && p.kind != ProblemKind::Bound)
                o += " at " + place(r, p.story, p.pos, p.line);
            o += ": " + p.what + "\n";
            if (!p.route.empty()) o += "    route: " + route_text(p.route) + "\n";
        }
    };
    o += "\nProblems\n";
    // Says so outright, so that a run without problems is not mistaken for a report cut short.
    if (r.problems.empty()) o += "  none\n";
    list(r.problems);
    if (!r.warnings.empty()) {
        o += "\nWarnings\n";
        list(r.warnings);
    }
    if (!r.notes.empty()) {
        o += "\nNotes\n";
        for (const Note& n : r.notes) o += "  " + n.what + "\n";
    }
    return o;
}

}  // namespace explore
