// quen-pic's command line: the options of the first picture, then its layers and an inset, each
// with the options that follow it.
#include <cmath>
#include <stdexcept>

#include "convert.h"

namespace quenpic {

namespace {

// Turns an argument list into a Command in one left-to-right pass, followed by checks that need
// the whole line. The small parsers return false on bad text, and the loop turns that into a
// thrown std::runtime_error naming the option. A target moves from the first picture to a layer to
// the inset and decides where placing options are stored, so argument order matters. Arguments
// that are not options, a lone "-" among them, are collected as files without moving the target.
[[noreturn]] void fail(const std::string& msg) { throw std::runtime_error(msg); }

bool parse_int(const std::string& s, int& v, bool sign = false) {
    const size_t digits = sign && !s.empty() && s[0] == '-' ? 1 : 0;
    // At most six digits keeps std::stoi within int. With sign set, "-12" has its digits from
    // index 1 and passes, while a lone "-" is refused for having none. On failure v is left
    // untouched.
    if (s.size() <= digits || s.size() > 6 + digits || s.find_first_not_of("0123456789", digits) != std::string::npos)
        return false;
    v = std::stoi(s);
    return true;
}

bool parse_pair(const std::string& v, int& x, int& y, bool sign) {
    const size_t comma = v.find(',');
    // The split is at the first comma, so "1,2,3" hands "2,3" to the second parse, which refuses
    // it. x may already be written when y fails.
    return comma != std::string::npos && parse_int(v.substr(0, comma), x, sign) && parse_int(v.substr(comma + 1), y, sign);
}

// A percentage, whole or with decimals: "50", "55.5556", "50%".
bool parse_percent(std::string v, double& out) {
    if (!v.empty() && v.back() == '%') v.pop_back();
    const size_t dot = v.find('.');
    const std::string whole = v.substr(0, dot), part = dot == std::string::npos ? "" : v.substr(dot + 1);
    // Digits are needed before the point, and after it if there is one: ".5" and "5." are both
    // refused.
    if (whole.empty() || whole.size() > 4 || whole.find_first_not_of("0123456789") != std::string::npos) return false;
    if (dot != std::string::npos && (part.empty() || part.size() > 6 || part.find_first_not_of("0123456789") != std::string::npos))
        return false;
    out = std::stod(v);
    // The length test alone would let "1000.5" or "0" through; the range is settled here, after
    // out has been written.
    return out > 0 && out <= 1000;
}

bool parse_scale(const std::string& v, double& percent, int& box_w, int& box_h) {
    // Clearing all three leaves just one form set: "50" gives 50 with a 0 x 0 box, "320x200" gives
    // percent 0 with that box.
    percent = 0, box_w = box_h = 0;
    const size_t by = v.find('x');
    if (by == std::string::npos) return parse_percent(v, percent);
    return parse_int(v.substr(0, by), box_w) && parse_int(v.substr(by + 1), box_h) && box_w >= 1 && box_h >= 1;
}

}  // namespace

Command parse_command_line(const std::vector<std::string>& args) {
    Command cmd;
    Options& o = cmd.options;
    bool placed = false, fit = false, crop = false, strength = false, on = false;
    // What the placing options apply to: the first picture, the last --layer or the --inset.
    enum class Target { First, Layer, Inset } target = Target::First;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Steps i past the value so that the loop does not read it as an option. The reference a
        // still names the option afterwards, so messages can use it.
        auto value = [&]() -> std::string {
            if (i + 1 >= args.size()) fail(a + " needs a value");
            return args[++i];
        };
        // Looked up afresh for each argument, because push_back on the layers may move them in
        // memory.
        Layer* layer = target == Target::Layer ? &o.layers.back() : nullptr;
        if (a == "--fit") o.geometry = Geometry::Fit, fit = true;
        else if (a == "--crop") o.geometry = Geometry::Crop, crop = true;
        else if (a == "--at" || a == "--source-at") {
            const std::string v = value();
            const bool source = a == "--source-at";
            int x = 0, y = 0;
            // Negative coordinates are accepted for a layer or the inset, but not for the first
            // picture.
            if (!parse_pair(v, x, y, target != Target::First))
                fail(a + " wants X,Y such as 120,80" + std::string(target != Target::First ? " (either may be negative)" : ""));
            if (source && target != Target::Layer) fail("--source-at goes with a --layer: it places the layer in the first picture's own pixels");
            if (target == Target::First) o.x = x, o.y = y, placed = true;
            else if (layer) layer->x = x, layer->y = y, layer->source_at = source;
            else o.inset->x = x, o.inset->y = y;
        } else if (a == "--scale") {
            if (target == Target::Inset) fail("--scale: an inset is scaled as the layer it lies on");
            double percent = 0;
            int bw = 0, bh = 0;
            if (!parse_scale(value(), percent, bw, bh))
                fail("--scale wants a percentage such as 50 or 55.5556, or a size such as 320x200");
            // All three are stored together, so a later --scale replaces an earlier one of the
            // other form.
            if (layer) layer->scale = percent, layer->box_w = bw, layer->box_h = bh;
            else o.scale = percent, o.box_w = bw, o.box_h = bh;
        } else if (a == "--layer") {
            if (o.inset) fail("--layer after --inset: give the layers first, then the inset");
            o.layers.push_back({});
            o.layers.back().file = value();
            target = Target::Layer;
        } else if (a == "--name") {
            if (!layer) fail("--name goes with a --layer: it names that layer for --inset ... --on NAME");
            const std::string v = value();
            // The layer itself is skipped, so repeating its own name is no clash.
            for (const Layer& l : o.layers)
                if (&l != layer && l.name == v) fail("--name " + v + ": two layers of that name");
            layer->name = v;
        } else if (a == "--weight") {
            int v = 0;
            if (!parse_int(value(), v) || v < 1 || v > 255) fail("--weight wants a number from 1 to 255");
            if (target == Target::Inset) fail("--weight goes with the first picture or a --layer");
            (layer ? layer->weight : o.weight) = v;
        } else if (a == "--inset") {
            if (o.inset) fail("a second --inset: one picture holds one inset");
            o.inset = Inset{value(), "", 0, 0};
            // The target stays here for the rest of the line, since a further --layer or --inset
            // is refused.
            target = Target::Inset;
        } else if (a == "--on") {
            if (target != Target::Inset) fail("--on goes with an --inset: the layer it lies on");
            // Whether a layer bears this name is not checked here.
            o.inset->on = value();
            on = true;
        } else if (a == "--background") {
            const std::vector<Colour> c = parse_palette_list(value(), "--background");
            // The list parser accepts up to 16 colours, hence the count. "F80" becomes the levels
            // 15, 8, 0.
            if (c.size() != 1) fail("--background wants one colour of three hex levels such as 000 or F80");
            o.background = c[0];
        } else if (a == "--nearest") o.nearest = true;
        else if (a == "--dither") {
            std::string v = value();
            if (v == "auto") o.dither = Dither::Auto;
            else if (v == "ordered") o.dither = Dither::Ordered;
            else if (v == "diffusion") o.dither = Dither::Diffusion;
            else if (v == "none") o.dither = Dither::None;
            else fail("--dither: auto, ordered, diffusion or none");
        } else if (a == "--strength") {
            if (!parse_int(value(), o.strength) || o.strength > 100)
                fail("--strength wants a percentage from 0 to 100");
            // Records that the option was given, since the value alone cannot tell it from a
            // default.
            strength = true;
        } else if (a == "--palette") o.palette = parse_palette(value());
        else if (a == "--free-colours") o.reserve_black_white = false;
        else if (a == "--no-simplify") o.simplify = false;
        else if (a == "-h" || a == "--help") cmd.help = true;
        else if (a.size() > 1 && a[0] == '-') fail("unknown option " + a);
        else cmd.files.push_back(a);
    }
    // Options that contradict each other are refused rather than one of them quietly ignored.
    if (fit && crop) fail("--fit and --crop contradict each other: give one of them");
    // Only the first picture's scale counts, not a layer's. Testing box_w is enough, as
    // parse_scale demands both sides be at least 1.
    const bool scaled = o.scale > 0 || o.box_w > 0;
    if ((placed || scaled) && o.geometry != Geometry::AsIs)
        fail(std::string(placed ? "--at" : "--scale") + " goes with neither --fit nor --crop, which fill the whole screen");
    // Tested after the loop, so --strength may come before or after its --dither.
    if (strength && o.dither != Dither::Ordered && o.dither != Dither::Diffusion)
        fail("--strength goes with --dither ordered or --dither diffusion (the automatic choice "
             "searches the strength itself)");
    if (o.inset && !on) fail("--inset " + o.inset->file + " needs --on NAME: the layer whose place it takes");
    // --help does not cut the parse short: a line with it must still pass every check above.
    return cmd;
}

}  // namespace quenpic
