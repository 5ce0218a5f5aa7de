/*
 * Turns jobs, events, replies, pictures and saved states into byte messages and back. A message
 * begins with one byte for its Type, followed by its fields in a fixed order, so an encoder and
 * its decoder must change together. The decoders of a fixed kind go through open, which checks and
 * skips the type byte, and end with done, which refuses left-over bytes; a mismatch is thrown as
 * StateError. The put_ and get_ helpers are paired in the same way and are shared between
 * messages.
 */
#include "wire.h"

#include <xxhash.h>

namespace explore {

// A 128-bit XXH3 hash: equal bytes give equal fingerprints, and different bytes almost surely
// different ones. It is a fast hash, not a cryptographic one.
Fp fingerprint(std::span<const uint8_t> bytes) {
    const XXH128_hash_t h = XXH3_128bits(bytes.data(), bytes.size());
    return Fp{h.low64, h.high64};
}

namespace wire {

namespace {

using W = pc98::StateWriter;
using R = pc98::StateReader;

// 64 MiB, the limit for a single block unless the caller gives a smaller one.
constexpr size_t kMaxBlock = 64u << 20;

void put_bytes(W& w, std::span<const uint8_t> b) { w.block(b); }
std::vector<uint8_t> get_bytes(R& r, size_t max = kMaxBlock) {
    auto b = r.block(max);
    return {b.begin(), b.end()};
}
void put_text(W& w, const std::string& s) {
    w.block(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
}
std::string get_text(R& r) {
    auto b = r.block(kMaxBlock);
    return {b.begin(), b.end()};
}
void put_fp(W& w, const Fp& f) { w.fields(f.a, f.b); }
Fp get_fp(R& r) {
    Fp f;
    r.fields(f.a, f.b);
    return f;
}
void put_flags(W& w, const Flags& f) { w.bytes(f); }
Flags get_flags(R& r) {
    Flags f;
    r.bytes(f);
    return f;
}

// Used by both Job and StateMsg, so a change to the record alters both messages. The fields must
// stand in the same order as in get_record.
void put_record(W& w, const RunRecord& x) {
    w.fields(x.answered, x.title_seen, x.normalize, x.music, x.last_pos, x.text_since_wait, x.quiet_idles,
             x.picture, x.clear_story, x.clear_pos, x.clear_mode, x.full_before);
    x.sym.write(w);
    put_bytes(w, x.page_text);
    put_bytes(w, x.keys);
}
RunRecord get_record(R& r) {
    RunRecord x;
    r.fields(x.answered, x.title_seen, x.normalize, x.music, x.last_pos, x.text_since_wait, x.quiet_idles,
             x.picture, x.clear_story, x.clear_pos, x.clear_mode, x.full_before);
    x.sym = PackedSym::read(r);
    x.page_text = get_bytes(r);
    x.keys = get_bytes(r);
    return x;
}

// The number of elements as 32 bits, then each element as the callback writes it.
template <class T, class F>
void put_list(W& w, const std::vector<T>& v, F each) {
    w.put(uint32_t(v.size()));
    for (const T& x : v) each(x);
}
template <class T, class F>
void get_list(R& r, std::vector<T>& v, F each) {
    const uint32_t n = r.get<uint32_t>();
    // An element takes at least one byte, so a count above the bytes left cannot be true. Testing
    // it before the resize keeps a damaged count from asking for gigabytes: a count of 4000000000
    // with 40 bytes left throws here.
    if (n > r.left()) throw pc98::StateError("a list longer than its message");
    v.resize(n);
    for (T& x : v) each(x);
}

void put_acc(W& w, const Acc& a) {
    put_list(w, a.reached, [&](uint32_t x) { w.put(x); });
    for (const auto* v : {&a.written, &a.read, &a.observed}) put_bytes(w, *v);
    put_list(w, a.pictures, [&](const auto& p) { w.fields(p.first, p.second); });
    put_list(w, a.found, [&](const Found& f) {
        w.fields(f.kind, f.story, f.pos, f.key, f.node, f.answered);
        put_text(w, f.what);
        put_text(w, f.node_text);
    });
}
Acc get_acc(R& r) {
    Acc a;
    get_list(r, a.reached, [&](uint32_t& x) { r.get(x); });
    // These three are limited to 256 bytes each, far below the usual block limit.
    for (auto* v : {&a.written, &a.read, &a.observed}) *v = get_bytes(r, 256);
    get_list(r, a.pictures, [&](auto& p) { r.fields(p.first, p.second); });
    get_list(r, a.found, [&](Found& f) {
        r.fields(f.kind, f.story, f.pos, f.key, f.node, f.answered);
        f.what = get_text(r);
        f.node_text = get_text(r);
    });
    return a;
}

// Every encoder begins here, so that the type is the first byte, where type_of looks for it.
W start(Type t) {
    W w;
    w.put(uint8_t(t));
    return w;
}
R open(std::span<const uint8_t> m, Type t) {
    if (type_of(m) != t) throw pc98::StateError("a message of another kind");
    R r(m);
    // Steps over the type byte that type_of has just checked.
    r.get<uint8_t>();
    return r;
}
// Called after the last field. Bytes left over mean that the two sides disagree about the layout,
// even if each field could be read.
void done(R& r) {
    if (r.left()) throw pc98::StateError("a message longer than what it holds");
}

}  // namespace

// Looks at the first byte without consuming anything, so a receiver can choose the decoder by it.
// The byte is not compared with the known types.
Type type_of(std::span<const uint8_t> m) {
    if (m.empty()) throw pc98::StateError("an empty message");
    return Type(m[0]);
}

std::vector<uint8_t> encode(const Job& j) {
    W w = start(Type::job);
    w.fields(j.run, j.entry, j.char_delay, j.punctuation_delay, j.thumbnails, j.compress, j.from_state, j.state_id, j.ref_id);
    put_flags(w, j.title);
    put_bytes(w, j.answers);
    put_bytes(w, j.reference);
    put_bytes(w, j.state);
    put_record(w, j.record);
    // The writer is local and done with, so its buffer is moved out instead of copied.
    return std::move(w.data());
}
Job decode_job(std::span<const uint8_t> m) {
    R r = open(m, Type::job);
    Job j;
    r.fields(j.run, j.entry, j.char_delay, j.punctuation_delay, j.thumbnails, j.compress, j.from_state, j.state_id, j.ref_id);
    j.title = get_flags(r);
    j.answers = get_bytes(r);
    j.reference = get_bytes(r);
    j.state = get_bytes(r);
    j.record = get_record(r);
    done(r);
    return j;
}

// The acc part comes first, ahead of the event's own fields, and decode_event reads it first too.
std::vector<uint8_t> encode(const Event& e) {
    W w = start(Type::event);
    put_acc(w, e.acc);
    w.fields(e.kind, e.story, e.pos, e.choice, e.replaying, e.loop, e.char_delay, e.punctuation_delay, e.outcome,
             e.node_kind, e.report);
    put_fp(w, e.key);
    put_fp(w, e.quit_key);
    put_fp(w, e.loop_key);
    put_bytes(w, e.page_text);
    put_flags(w, e.flags);
    e.sym.write(w);
    put_text(w, e.message);
    return std::move(w.data());
}
Event decode_event(std::span<const uint8_t> m) {
    R r = open(m, Type::event);
    Event e;
    e.acc = get_acc(r);
    r.fields(e.kind, e.story, e.pos, e.choice, e.replaying, e.loop, e.char_delay, e.punctuation_delay, e.outcome,
             e.node_kind, e.report);
    // Refuses kinds numbered above restarted; a kind added after it needs this bound moved.
    if (e.kind > EventKind::restarted) throw pc98::StateError("an event of no known kind");
    e.key = get_fp(r);
    e.quit_key = get_fp(r);
    e.loop_key = get_fp(r);
    e.page_text = get_bytes(r);
    e.flags = get_flags(r);
    e.sym = PackedSym::read(r);
    e.message = get_text(r);
    done(r);
    return e;
}

std::vector<uint8_t> encode(const Reply& x) {
    W w = start(Type::reply);
    w.fields(x.stop, x.thumb);
    return std::move(w.data());
}
Reply decode_reply(std::span<const uint8_t> m) {
    R r = open(m, Type::reply);
    Reply x;
    r.fields(x.stop, x.thumb);
    done(r);
    return x;
}

std::vector<uint8_t> encode_thumb(const std::vector<uint8_t>& rgb) {
    W w = start(Type::thumb);
    put_bytes(w, rgb);
    return std::move(w.data());
}
std::vector<uint8_t> decode_thumb(std::span<const uint8_t> m) {
    R r = open(m, Type::thumb);
    auto t = get_bytes(r);
    done(r);
    return t;
}

// Takes the parts of a StateMsg separately, so the caller need not copy the two byte vectors into
// one first. The ids go in the order state, reference, as decode_state reads them.
std::vector<uint8_t> encode_state(uint64_t state_id, const std::vector<uint8_t>& packed, uint64_t ref_id,
                                  const std::vector<uint8_t>& ref, const RunRecord& rec) {
    W w = start(Type::state);
    w.fields(state_id, ref_id);
    put_bytes(w, packed);
    put_bytes(w, ref);
    put_record(w, rec);
    return std::move(w.data());
}
StateMsg decode_state(std::span<const uint8_t> m) {
    R r = open(m, Type::state);
    StateMsg s;
    r.fields(s.state_id, s.ref_id);
    s.packed = get_bytes(r);
    s.reference = get_bytes(r);
    s.record = get_record(r);
    done(r);
    return s;
}

// A message that is only text, under whatever type the caller gives.
std::vector<uint8_t> encode_plain(Type t, const std::string& text) {
    W w = start(t);
    put_text(w, text);
    return std::move(w.data());
}
// The counterpart of encode_plain. It skips the type byte without comparing it, because the layout
// is the same for each type sent that way; the caller has to tell them apart with type_of.
std::string decode_text(std::span<const uint8_t> m) {
    R r(m);
    r.get<uint8_t>();
    std::string s = get_text(r);
    done(r);
    return s;
}

}  // namespace wire
}  // namespace explore
