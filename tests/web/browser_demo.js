// The demo site (tools/web/build-web.sh) in Debian's Chromium, headless, served from 127.0.0.1 by
// a server of this test's own: from the title into scenario 1 and through its first choice with
// paced keys and a click, the canvas reaching the native player's screenshot of the same state
// after each; the music's level measured in the page; FLAG.DAT surviving a reload.
//   node browser_demo.js SITE_DIR REFERENCE_DIR OUT_DIR
// REFERENCE_DIR holds the native screenshots (browser_demo.sh makes them); OUT_DIR gets the
// canvas at each step, and report.json.
"use strict";
const fs = require("fs");
const path = require("path");
const { serve, launch, stepper, key } = require("./web_rig");

const [site, refs, out] = process.argv.slice(2);
fs.mkdirSync(out, { recursive: true });
const report = { steps: [] };
const step = stepper(refs, out, report);

(async function () {
  const server = await serve(site);
  const url = "http://127.0.0.1:" + server.address().port + "/";
  const browser = await launch();
  let failed = false;
  try {
    const page = await browser.newPage();
    await page.setViewport({ width: 640, height: 400 });
    page.on("pageerror", function (e) { console.log("page error: " + e.message); failed = true; });
    const t0 = Date.now();
    await page.goto(url);
    await page.waitForFunction("window.quenPage && window.quenPage.ready", { timeout: 60000 });
    report.load_ms = Date.now() - t0;
    // Level meter: everything the player sends to the audio context passes an analyser.
    await page.evaluate(function () {
      const Orig = window.AudioContext;
      window.AudioContext = function () {
        const ctx = new Orig();
        const an = ctx.createAnalyser();
        an.fftSize = 2048;
        an.connect(ctx.destination);
        const connect = AudioNode.prototype.connect;
        AudioNode.prototype.connect = function (dest) {
          if (dest === ctx.destination && this !== an) return connect.call(this, an);
          return connect.apply(this, arguments);
        };
        let peak = 0, sum = 0, n = 0;
        const buf = new Float32Array(2048);
        setInterval(function () {
          an.getFloatTimeDomainData(buf);
          for (const v of buf) { peak = Math.max(peak, Math.abs(v)); sum += v * v; n++; }
        }, 40);
        window.quenLevel = function () { return { peak, rms: n ? Math.sqrt(sum / n) : 0 }; };
        return ctx;
      };
    });
    await page.click("#start");
    await page.waitForFunction(function () {
      const c = document.getElementById("canvas");
      return c.width >= 640;
    }, { timeout: 30000 });
    let bad = 0;
    bad += await step(page, "title", "title.png");
    report.title_ms = Date.now() - t0;
    // Scenario 1, and its pages to the first choice.
    for (let i = 1; i <= 5; i++) {
      await key(page, "Enter");
      bad += await step(page, "page" + i, "page" + i + ".png");
      if (bad) break;
    }
    // The second answer by the pointer: over it (the machine's pointer follows), then a click.
    const box = await page.evaluate(function () {
      const r = document.getElementById("canvas").getBoundingClientRect();
      return { x: r.x, y: r.y, w: r.width, h: r.height };
    });
    const answer = JSON.parse(fs.readFileSync(path.join(refs, "answer.json"), "utf8"));
    await page.mouse.move(box.x + answer.x * box.w / 640, box.y + answer.y * box.h / 400, { steps: 8 });
    await new Promise(function (r) { setTimeout(r, 300); });
    await page.mouse.down();
    await new Promise(function (r) { setTimeout(r, 120); });
    await page.mouse.up();
    await page.mouse.move(box.x + 4, box.y + 4, { steps: 4 });  // the pointer out of the picture
    bad += await step(page, "after-click", "after-click.png");
    report.level = await page.evaluate(function () { return window.quenLevel ? window.quenLevel() : null; });
    console.log("audio level: " + JSON.stringify(report.level));
    if (!report.level || report.level.peak < 0.01) { console.log("FAIL: no music reached the page's output"); failed = true; }
    // To the end of the scenario (a page, the first answer of the next choice, three pages) and
    // back at the title menu: the flags are written.
    for (let i = 1; i <= 5; i++) {
      await key(page, "Enter");
      bad += await step(page, "end" + i, "end" + i + ".png");
      if (bad) break;
    }
    const stored = await page.evaluate(function () {
      return new Promise(function (resolve) {
        const req = indexedDB.open("quen", 1);
        req.onsuccess = function () {
          const g = req.result.transaction("files").objectStore("files").get("quen-demo/FLAG.DAT");
          g.onsuccess = function () { resolve(g.result ? Array.from(g.result) : null); };
          g.onerror = function () { resolve(null); };
        };
        req.onerror = function () { resolve(null); };
      });
    });
    const native = Array.from(fs.readFileSync(path.join(refs, "FLAG.DAT")));
    report.flags_match_native = !!stored && stored.join() === native.join();
    if (!report.flags_match_native) { console.log("FAIL: FLAG.DAT in IndexedDB is not the native player's"); failed = true; }
    // After a reload the player starts with the stored flags.
    await page.reload();
    await page.waitForFunction("window.quenPage && window.quenPage.ready", { timeout: 60000 });
    await page.click("#start");
    bad += await step(page, "reloaded", "title.png");
    // A larger page: the canvas fills it and shows the screen at twice its size, centred.
    await page.setViewport({ width: 1400, height: 900 });
    bad += await step(page, "resized", "title.png");
    const size = report.steps[report.steps.length - 1].canvas.join("x");
    if (size !== "1400x900") { console.log("FAIL: the canvas is " + size + " in a page of 1400x900"); failed = true; }
    const reloaded = await page.evaluate(function () {
      try { return Array.from(window.quenPage.module.FS.readFile("/game/FLAG.DAT")); } catch (e) { return null; }
    });
    const nonzero = stored ? stored.filter(function (v) { return v; }).length : 0;
    report.flags_set = nonzero;
    report.flags_after_reload_match = !!stored && !!reloaded && stored.join() === reloaded.join();
    console.log("FLAG.DAT in IndexedDB: " + (stored ? stored.length + " bytes, " + nonzero + " set" : "none") +
                (report.flags_match_native ? ", the native player's" : ", not the native player's") +
                "; after a reload the player's FLAG.DAT is " + (report.flags_after_reload_match ? "the same" : "different"));
    if (!stored || nonzero === 0 || !report.flags_after_reload_match) failed = true;
    // A hidden page: the sound stops and the machine's clock stands still; both go on after.
    const hidden = await page.evaluate(async function () {
      const m = window.quenPage.module, wait = function (ms) { return new Promise(function (r) { setTimeout(r, ms); }); };
      const set = function (h) {
        Object.defineProperty(document, "hidden", { configurable: true, get: function () { return h; } });
        document.dispatchEvent(new Event("visibilitychange"));
      };
      set(true);
      await wait(1500);
      const r = { state: m.SDL2.audioContext.state, hidden_ms: m.quen.hiddenMs() };
      set(false);
      await wait(500);
      r.state_after = m.SDL2.audioContext.state;
      r.hidden_ms_after = m.quen.hiddenMs();
      return r;
    });
    report.hidden = hidden;
    console.log("hidden page: audio " + hidden.state + ", hidden " + Math.round(hidden.hidden_ms) +
                " ms; visible again: audio " + hidden.state_after);
    if (hidden.state !== "suspended" || hidden.state_after !== "running" || hidden.hidden_ms < 1400 ||
        hidden.hidden_ms_after > hidden.hidden_ms + 100) { console.log("FAIL: a hidden page"); failed = true; }
    report.log = await page.evaluate(function () { return window.quenPage.log; });
    if (bad) { console.log("FAIL: the canvas differs from the native screenshots"); failed = true; }
  } finally {
    fs.writeFileSync(path.join(out, "report.json"), JSON.stringify(report, null, 1));
    await browser.close();
    server.close();
  }
  process.exit(failed ? 1 : 0);
})().catch(function (e) { console.log("FAIL: " + (e.stack || e)); process.exit(1); });
