#!/usr/bin/env python3
"""The window host measured from outside the process, in an X server of its own (Xvfb).

Starts the real quen on a tiny game (one picture as the title and the story's picture, three
lines of text at one glyph a frame, a page wait, a second page, a click wait) and measures,
with and without music, interleaved, medians over the runs:

  start     fork of quen to the first picture on the X display (fbwatch maps Xvfb's
            framebuffer and sees the marker colours the moment the server draws them)
  rss       resident memory at the page wait (VmRSS; VmHWM too)
  click     click to the next page's first glyph (fbwatch clicks with XTest and watches)
  threads   threads at the page wait
  cpu       CPU while waiting for a click, % of one core
  wakeups   times a thread got a CPU a second while waiting (schedstat, all threads)

The framebuffer watcher is the peers measuring kit's (fbwatch.c, copied beside this script).
Run by hand, never by ctest:

    python3 bench/window/window_bench.py [--build build] [--reps 5] [--quen OTHER_QUEN ...]

Needs Xvfb, gcc, libx11-dev and libxtst-dev, and for music the default SoundFont. Extra
--quen binaries (an older build, say) are measured in the same interleaved run.
"""
import argparse
import json
import os
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
CLK_TCK = os.sysconf("SC_CLK_TCK")
SCREEN_W, SCREEN_H = 1280, 1024
ROOT_RGB = "404060"  # no game pixel has it, so a black window shows up as a change
# Marker colours, exactly on the machine's 4-bit levels so that the converted picture keeps them.
SKY = (204, 68, 153)
SUN = (255, 204, 51)
GROUND = (51, 102, 34)
HILL = (85, 68, 119)
WHITE_TEXT = "170:255,170:255,170:255"
S = "\u3000"  # full-width space
PAGE1 = ["むかしむかし、ある山あいの小さな村に、", "ひとりの絵師が住んでいました。",
         "絵師は毎晩、月の光をたよりに絵を描いたそうです。"]
PAGE2 = ["ある夜、とんとんと戸をたたく音がしました。", "「……どなたですか？」"]


def log(*a):
    print(time.strftime("%H:%M:%S"), *a, flush=True)


# ---- the game --------------------------------------------------------------------------------

def write_png(path, rows):
    raw = b"".join(b"\0" + bytes(c for px in row for c in px) for row in rows)
    def chunk(t, d):
        return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xFFFFFFFF)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 640, 400, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def picture():
    rows = []
    for y in range(400):
        row = []
        for x in range(640):
            c = SKY
            if (x - 470) ** 2 + (y - 90) ** 2 < 44 ** 2:
                c = SUN
            elif y > 230 + abs((x % 320) - 160) // 3:
                c = HILL
            if y > 300:
                c = GROUND
            row.append(c)
        rows.append(row)
    return rows


def story_source():
    # As the peers kit's game: page 1 leaves text line 0 empty and fills lines 1-3, page 2
    # starts on line 0, so its first glyph is the first white there after the click.
    out = ["@story_number 1", "@window_style dark", "@char_delay 0", "@punctuation_delay 0",
           "@picture 1", "@music 1", S * 30]

    def text(t, pad):
        out.extend(["@char_delay 1", t])
        if pad:
            out.extend(["@char_delay 0", S * pad])
    for i, t in enumerate(PAGE1):
        text(t, 30 - len(t) if i < len(PAGE1) - 1 else 0)
    out.append("@page")
    text(PAGE2[0], 30 - len(PAGE2[0]))
    text(PAGE2[1], 0)
    out += ["@page", "*idle", "@page", "@jump idle", ""]
    return "\n".join(out)


def make_game(build, work):
    game = os.path.join(work, "game")
    os.makedirs(game)
    png = os.path.join(work, "pic.png")
    rows = picture()
    write_png(png, rows)
    pic = os.path.join(game, "PIC000.MI3")
    subprocess.run([os.path.join(build, "quen-pic"), png, pic], check=True, stdout=subprocess.DEVNULL)
    shutil.copy(pic, os.path.join(game, "PIC001.MI3"))
    shutil.copy(os.path.join(build, "game", "BGM01.PAI"), os.path.join(game, "BGM01.PAI"))
    src = os.path.join(work, "bench.story")
    with open(src, "w", encoding="utf-8") as f:
        f.write(story_source())
    subprocess.run([os.path.join(build, "quen-story"), "compile", src, "-o", game + "/"], check=True)
    counts = {name: sum(row.count(c) for row in rows) for name, c in (("sky", SKY), ("sun", SUN))}
    return game, counts


# ---- one run ---------------------------------------------------------------------------------

def proc_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def proc_status(pid):
    out = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            k, _, v = line.partition(":")
            if k in ("VmHWM", "VmRSS", "Threads"):
                out[k] = int(v.split()[0])
    return out


def proc_runs(pid):
    runs = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                runs += int(f.read().split()[2])
        except OSError:
            pass
    return runs


def stop(p):
    if p.poll() is not None:
        return
    p.send_signal(signal.SIGTERM)
    try:
        p.wait(5)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait(5)


def parse_watch(text):
    out = {}
    for line in text.splitlines():
        parts = line.split()
        if not parts:
            continue
        kv = dict(p.split("=", 1) for p in parts[1:] if "=" in p)
        key = parts[0] + kv.get("i", "") if parts[0] in ("match", "before") else parts[0]
        out[key] = kv
    return out


def start_xvfb(tmp, fbwatch):
    r, w = os.pipe()
    xv = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", f"{SCREEN_W}x{SCREEN_H}x24",
                           "-fbdir", tmp, "-nolisten", "tcp", "-noreset"],
                          pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    num = b""
    while not num.endswith(b"\n"):
        c = os.read(r, 1)
        if not c:
            raise RuntimeError("Xvfb did not report a display")
        num += c
    os.close(r)
    fb = os.path.join(tmp, "Xvfb_screen0")
    for _ in range(100):
        if os.path.exists(fb):
            break
        time.sleep(0.01)
    display = ":" + num.decode().strip()
    subprocess.run([fbwatch, "root", display, ROOT_RGB], check=True)
    return xv, display, fb


def run_once(quen, music, game, counts, fbwatch, args):
    rec = {}
    tmp = tempfile.mkdtemp(prefix="quen-window-bench-")
    xv = proc = None
    try:
        xv, display, fb = start_xvfb(tmp, fbwatch)
        scale = max(1, min(SCREEN_W // 640, SCREEN_H // 400))
        k = scale * scale / 4 * 0.5  # half of each marker, sampled every 2nd pixel
        matches = [",".join(map(str, SKY)) + f",8,{int(counts['sky'] * k)}",
                 ",".join(map(str, SUN)) + f",8,{int(counts['sun'] * k)}"]
        watch = subprocess.Popen([fbwatch, "wait", fb, "20000", "2", "all"] + matches,
                                 stdout=subprocess.PIPE, text=True)
        assert watch.stdout.readline().startswith("ready")
        env = dict(os.environ, DISPLAY=display, SDL_AUDIODRIVER="disk",
                   SDL_DISKAUDIOFILE=os.path.join(tmp, "audio.raw"), SDL_VIDEODRIVER="x11")
        env.pop("WAYLAND_DISPLAY", None)
        for v in ("QUEN_VIDEO", "QUEN_INPUT", "QUEN_SHOTS", "QUEN_MOUSE", "QUEN_MUSIC"):
            env.pop(v, None)
        if not music:
            env["QUEN_MUSIC"] = "none"
        # The player's own files (saved states, read pages, preferences) in the run's folder, never
        # the user's.
        env["XDG_DATA_HOME"] = os.path.join(tmp, "data")
        env["XDG_CONFIG_HOME"] = os.path.join(tmp, "config")
        env.update(kv.split("=", 1) for kv in args.env)
        game_copy = os.path.join(tmp, "game")
        shutil.copytree(game, game_copy)
        subprocess.run([quen, "/i"], cwd=game_copy, check=True, stdout=subprocess.DEVNULL)
        t0 = time.monotonic_ns()
        proc = subprocess.Popen([quen], cwd=game_copy, env=env, stdout=subprocess.DEVNULL,
                                stderr=open(os.path.join(tmp, "quen.log"), "w"))
        out, _ = watch.communicate(timeout=30)
        w = parse_watch(out)
        if "hit" not in w:
            rec["error"] = "picture not seen"
            return rec
        rec["start_ms"] = (max(int(w["match0"]["t"]), int(w["match1"]["t"])) - t0) / 1e6
        x0, y0 = map(int, w["hit"]["bbox"].split(",")[:2])

        def sq(r):
            return (f"{x0 + r[0] * scale},{y0 + r[1] * scale},"
                    f"{x0 + r[2] * scale + scale - 1},{y0 + r[3] * scale + scale - 1}")
        # The title menu's first entry, then the story's page 1 (text line 1 left of the panel).
        time.sleep(1.0)
        cl = subprocess.run([fbwatch, "click", fb, display, str(x0 + 320 * scale), str(y0 + 295 * scale),
                             "button1", "10000", str(scale), sq([0, 0, 639, 399]),
                             f"@{sq([80, 336, 247, 351])};{WHITE_TEXT},20"],
                            capture_output=True, text=True, timeout=30)
        if "hit" not in parse_watch(cl.stdout):
            rec["error"] = "story not seen"
            return rec
        time.sleep(args.settle)  # page 1 typed out: the page wait
        st = proc_status(proc.pid)
        rec["rss_mib"] = st["VmRSS"] / 1024
        rec["hwm_mib"] = st["VmHWM"] / 1024
        rec["threads"] = st["Threads"]
        c0, r0, ta = proc_ticks(proc.pid), proc_runs(proc.pid), time.monotonic()
        time.sleep(args.window)
        c1, r1, tb = proc_ticks(proc.pid), proc_runs(proc.pid), time.monotonic()
        rec["cpu_pct"] = (c1 - c0) / CLK_TCK / (tb - ta) * 100
        rec["wakeups_s"] = (r1 - r0) / (tb - ta)
        # Click: page 2's first glyph in text line 0, which page 1 left empty.
        cl = subprocess.run([fbwatch, "click", fb, display, str(x0 + 540 * scale), str(y0 + 385 * scale),
                             "button1", "10000", str(scale), sq([0, 0, 639, 399]),
                             f"@{sq([80, 320, 559, 335])};{WHITE_TEXT},20"],
                            capture_output=True, text=True, timeout=30)
        c = parse_watch(cl.stdout)
        if "match0" in c:
            rec["click_ms"] = (int(c["match0"]["t"]) - int(c["event"]["t0"])) / 1e6
        else:
            rec["error"] = "page 2 not seen"
        return rec
    finally:
        if proc is not None:
            stop(proc)
        if xv is not None:
            stop(xv)
        shutil.rmtree(tmp, ignore_errors=True)


FIGURES = [("start_ms", "start to first picture, ms", "%.1f"),
           ("rss_mib", "resident memory at the page wait, MiB", "%.1f"),
           ("hwm_mib", "peak resident memory by then, MiB", "%.1f"),
           ("click_ms", "click to the next page's first glyph, ms", "%.1f"),
           ("threads", "threads", "%.0f"),
           ("cpu_pct", "CPU while waiting for a click, %", "%.2f"),
           ("wakeups_s", "wake-ups a second while waiting", "%.1f")]


def main():
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", default="build", help="quen's build folder (quen-pic, quen-story, game/)")
    ap.add_argument("--quen", nargs="*", default=[], help="more quen binaries to measure beside it")
    ap.add_argument("--reps", type=int, default=5)
    ap.add_argument("--settle", type=float, default=4.0, help="seconds from page 1's start to the page wait")
    ap.add_argument("--window", type=float, default=5.0, help="seconds of idle CPU measurement")
    ap.add_argument("--json", help="append every run to this file")
    ap.add_argument("--env", nargs="*", default=[], metavar="NAME=VALUE", help="more environment for quen")
    ap.add_argument("--no-music", action="store_true", help="only the runs without music")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    work = tempfile.mkdtemp(prefix="quen-window-bench-game-")
    try:
        fbwatch = os.path.join(work, "fbwatch")
        subprocess.run(["gcc", "-O2", "-o", fbwatch, os.path.join(HERE, "fbwatch.c"), "-lX11", "-lXtst"],
                       check=True)
        game, counts = make_game(build, work)
        binaries = [os.path.join(build, "quen")] + [os.path.abspath(q) for q in args.quen]
        configs = [(b, m) for b in binaries for m in ((False,) if args.no_music else (False, True))]
        results = {c: [] for c in configs}
        for rep in range(-1, args.reps):  # one warm-up round first
            for quen, music in configs:
                rec = run_once(quen, music, game, counts, fbwatch, args)
                log(os.path.basename(os.path.dirname(quen)) or quen, "music" if music else "no music",
                    "warm-up" if rep < 0 else f"run {rep}", {k: round(v, 2) for k, v in rec.items()
                                                               if isinstance(v, (int, float))},
                    rec.get("error", ""))
                if args.json:
                    with open(args.json, "a") as f:
                        f.write(json.dumps(dict(rec, quen=quen, music=music, rep=rep)) + "\n")
                if rep >= 0:
                    results[(quen, music)].append(rec)  # what was measured before any failure
        names = [f"{q} {'music' if m else 'no music'}" for q, m in configs]
        print("| figure | " + " | ".join(names) + " |")
        print("|---|" + "---|" * len(configs))
        for key, label, fmt in FIGURES:
            cells = []
            for c in configs:
                vals = [r[key] for r in results[c] if key in r]
                cells.append(fmt % statistics.median(vals) if vals else "n/a")
            print(f"| {label} | " + " | ".join(cells) + " |")
        print("| runs (failed) | " + " | ".join(
            f"{len(results[c])} ({sum('error' in r for r in results[c])})" for c in configs) + " |")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
