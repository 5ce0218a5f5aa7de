// Real General MIDI files that are not ours, through the music driver: for each, a minute
// rendered headless as the player renders it now (gain staging and limiter) and as it rendered
// before (the synthesizer at unit gain, clipped at full scale), and FluidSynth's own rendering
// (fluidsynth -F, its default settings) beside them: peak, clipped samples, integrated loudness
// (ITU-R BS.1770, LUFS). Files over the player's buffer are first made to fit with quen-music's
// import: lossless where that is enough, else cut after the most bars that fit.
//
// Its setup takes the files from Debian's game-music packages (apt-get download, dpkg -x) into a
// cache folder: QUEN_BENCH_CACHE, default bench-cache in the build folder. Nothing is committed.
// Run: build/bench/quen_bench --benchmark_filter=RealMidi
#include <benchmark/benchmark.h>
#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "host/headless_host.h"
#include "music/music_compiler.h"
#include "music/smf_tools.h"
#include "pc98/machine.h"
#include "pc98/music_driver.h"
#include "run_command.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
constexpr int kRate = pc98::MusicDriver::kSampleRate;
constexpr int kSeconds = 60;
const char* const kPackages[] = {"openttd-openmsx", "planetblupi-music-midi"};

fs::path cache_dir() {
    const char* c = std::getenv("QUEN_BENCH_CACHE");
    return c ? fs::path(c) : fs::path(QUEN_BINARY_DIR) / "bench-cache";
}

Bytes read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The packages' MIDI files, fetched once into the cache.
std::vector<fs::path> real_files() {
    fs::path root = cache_dir() / "midi";
    if (!fs::exists(root / ".complete")) {
        fs::create_directories(root / "debs");
        for (const char* p : kPackages)
            if (bench::run_quietly({"apt-get", "download", "-q", p}, (root / "debs").string()) != 0) return {};
        for (const auto& e : fs::directory_iterator(root / "debs"))
            if (bench::run_quietly({"dpkg", "-x", e.path().string(), (root / "files").string()}) != 0) return {};
        std::ofstream(root / ".complete") << "1\n";
    }
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(root / "files")) {
        std::string ext = e.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
        if (e.is_regular_file() && ext == ".mid") files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The file as an author would give it to the player: as it is if it fits, else rewritten by
// import, cut after the most bars that fit if the lossless rewrite does not.
Bytes fitted(const Bytes& file, std::string& how) {
    if (file.size() <= pc98::MusicDriver::kBufferBytes) {
        how = "as is";
        return file;
    }
    music::ImportOptions o;
    auto r = music::import_smf(file, o);
    if (r.smf.size() <= pc98::MusicDriver::kBufferBytes) {
        how = "lossless";
        return r.smf;
    }
    int lo = 1, hi = 4096;
    Bytes best;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        o.bars = mid;
        try {
            auto c = music::import_smf(file, o);
            if (c.smf.size() <= pc98::MusicDriver::kBufferBytes) {
                best = c.smf;
                how = std::to_string(mid) + " bars";
                lo = mid + 1;
            } else {
                hi = mid - 1;
            }
        } catch (const music::ImportError&) {
            hi = mid - 1;
        }
    }
    return best;
}

struct Measure {
    double peak = 0;      // of full scale
    int64_t clipped = 0;  // samples at full scale
    double lufs = -HUGE_VAL;
    double limited = 0;   // share of the time the limiter lowered the gain (more than 0.1 dB)
    double least_db = 0;  // its deepest cut
};

Measure measure(const std::vector<int16_t>& s) {
    Measure m;
    ebur128_state* st = ebur128_init(2, kRate, EBUR128_MODE_I);
    ebur128_add_frames_short(st, s.data(), s.size() / 2);
    ebur128_loudness_global(st, &m.lufs);
    ebur128_destroy(&st);
    for (int16_t v : s) {
        m.peak = std::max(m.peak, std::abs(double(v)) / 32768.0);
        if (v >= 32767 || v <= -32768) ++m.clipped;
    }
    return m;
}

// A minute of the piece through the driver, headless; what the limiter did goes into m.
std::vector<int16_t> render(const Bytes& piece, bool output_stage, Measure* lim = nullptr) {
    host::HeadlessHost host{nullptr, ""};
    pc98::MachineConfig cfg;
    cfg.music_output_stage = output_stage;
    pc98::Machine m{host, cfg};
    if (m.music().presence() != 1) return {};
    uint8_t* buf = m.conventional(m.music().buffer(), pc98::MusicDriver::kBufferBytes);
    std::fill(buf, buf + pc98::MusicDriver::kBufferBytes, uint8_t(0));
    std::copy(piece.begin(), piece.end(), buf);
    m.music().start(0);
    std::vector<int16_t> out(size_t(kSeconds) * kRate * 2);
    for (size_t at = 0; at < out.size(); at += 2 * 4096)
        pc98::MusicDriver::render(&m.music(), out.data() + at, int(std::min<size_t>(4096, (out.size() - at) / 2)));
    if (lim) {
        lim->limited = double(m.music().limiter().limited_frames()) / double(out.size() / 2);
        lim->least_db = 20 * std::log10(m.music().limiter().least_gain());
    }
    return out;
}

// FluidSynth's own rendering of the piece, its default settings, the first minute of it.
std::vector<int16_t> fluidsynth_render(const Bytes& piece, const fs::path& work) {
    fs::path mid = work.string() + ".mid", wav = work.string() + ".wav";
    std::ofstream(mid, std::ios::binary).write(reinterpret_cast<const char*>(piece.data()), std::streamsize(piece.size()));
    if (bench::run_quietly({"fluidsynth", "-q", "-n", "-i", "-r", "44100", "-F", wav.string(), QUEN_BENCH_SOUNDFONT,
                            mid.string()}) != 0)
        return {};
    Bytes w = read_file(wav);
    fs::remove(mid);
    fs::remove(wav);
    if (w.size() < 44) return {};
    std::vector<int16_t> s(std::min<size_t>((w.size() - 44) / 2, size_t(kSeconds) * kRate * 2));
    std::memcpy(s.data(), w.data() + 44, s.size() * 2);
    return s;
}

struct Row {
    std::string name, how;
    size_t bytes = 0;
    Measure before, after, fluid;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void BM_RealMidiLoudness(benchmark::State& state) {
    std::vector<std::pair<std::string, Bytes>> pieces;
    for (int n = 1; n <= 4; ++n) {
        std::ifstream in(std::string(QUEN_SOURCE_DIR) + "/game/music/bgm0" + std::to_string(n) + ".txt");
        std::stringstream s;
        s << in.rdbuf();
        pieces.emplace_back("demo BGM0" + std::to_string(n), music::compile_music(s.str()));
    }
    std::vector<fs::path> files = real_files();
    if (files.empty()) return state.SkipWithError("the Debian MIDI packages could not be fetched");
    for (const fs::path& f : files) pieces.emplace_back(f.stem().string(), read_file(f));
    bool have_fluidsynth = bench::run_quietly({"fluidsynth", "--version"}) == 0;
    fs::path work = cache_dir() / "work";
    fs::create_directories(work);

    std::vector<Row> rows(pieces.size());
    for (auto _ : state) {
        std::vector<std::future<void>> jobs;
        for (size_t i = 0; i < pieces.size(); ++i) {
            jobs.push_back(std::async(std::launch::async, [&, i] {
                Row& r = rows[i];
                r.name = pieces[i].first;
                r.bytes = pieces[i].second.size();
                Bytes p = fitted(pieces[i].second, r.how);
                r.before = measure(render(p, false));
                Measure lim;
                r.after = measure(render(p, true, &lim));
                r.after.limited = lim.limited;
                r.after.least_db = lim.least_db;
                if (have_fluidsynth) r.fluid = measure(fluidsynth_render(p, work / std::to_string(i)));
            }));
            if (jobs.size() == 4) {  // a few at a time: the machine is shared
                for (auto& j : jobs) j.get();
                jobs.clear();
            }
        }
        for (auto& j : jobs) j.get();
    }

    std::printf("\n%-24s %8s %-10s | %-25s | %-25s %-14s | %-14s\n", "piece", "bytes", "played",
                "before: peak clipped LUFS", "after: peak clipped LUFS", "limited  at most", "fluidsynth -F");
    std::vector<double> before, after, fluid;
    int64_t clipped_before = 0, clipped_after = 0, files_clipping = 0;
    for (const Row& r : rows) {
        std::printf("%-24s %8zu %-10s | %5.3f %9lld %7.1f   | %5.3f %9lld %7.1f   %6.2f%% %5.1f dB | %5.3f %7.1f\n",
                    r.name.c_str(), r.bytes, r.how.c_str(), r.before.peak, (long long)r.before.clipped, r.before.lufs,
                    r.after.peak, (long long)r.after.clipped, r.after.lufs, 100 * r.after.limited, r.after.least_db,
                    r.fluid.peak, r.fluid.lufs);
        if (r.name.starts_with("demo")) continue;
        before.push_back(r.before.lufs);
        after.push_back(r.after.lufs);
        fluid.push_back(r.fluid.lufs);
        clipped_before += r.before.clipped;
        clipped_after += r.after.clipped;
        files_clipping += r.before.clipped > 0;
    }
    auto spread = [](const std::vector<double>& v) {
        return *std::max_element(v.begin(), v.end()) - *std::min_element(v.begin(), v.end());
    };
    std::printf("%zu real files: median LUFS before %.1f, after %.1f, fluidsynth -F %.1f (spread %.1f / %.1f / %.1f LU); "
                "clipped samples before %lld in %lld files, after %lld\n\n",
                before.size(), median(before), median(after), median(fluid), spread(before), spread(after),
                spread(fluid), (long long)clipped_before, (long long)files_clipping, (long long)clipped_after);
    state.counters["median_lufs_after"] = median(after);
    state.counters["clipped_after"] = double(clipped_after);
    state.counters["clipped_before"] = double(clipped_before);
}
BENCHMARK(BM_RealMidiLoudness)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
