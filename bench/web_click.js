// The web player's answer to a key in headless Chromium, with run-ahead and without: from the key
// event (its own time stamp) to the first animation frame of the browser whose canvas shows the
// next page (its message window cleared). Scenario 1's pages, a key at a random moment after each
// is complete. Run by bench/web_bench.sh (after ./build.sh web).
//   node web_click.js SITE_DIR [KEYS]
"use strict";
const { serve, launch } = require("../tests/web/web_rig");

const [site, keysArg] = process.argv.slice(2);
const keys = Number(keysArg || 12);

// In the page: a watcher of the message window (x 72-567, y 312-391) at every animation frame,
// and the time stamp of the last key-down.
function watch() {
  const c = document.getElementById("canvas");
  const g = document.createElement("canvas");
  g.width = 496; g.height = 80;
  const ctx = g.getContext("2d", { willReadFrequently: true });
  const w = (window.quenWatch = { key: 0, changed: [], last: null, still: 0 });
  window.addEventListener("keydown", function (e) { w.key = e.timeStamp; }, true);
  function frame(t) {
    ctx.drawImage(c, 72, 312, 496, 80, 0, 0, 496, 80);
    const d = ctx.getImageData(0, 0, 496, 80).data;
    let sum = 0;
    for (let i = 0; i < d.length; i += 16) sum = (sum * 31 + d[i] + 7 * d[i + 1] + 13 * d[i + 2]) % 1000000007;
    if (w.last !== null && sum !== w.last) { w.changed.push(t); w.still = 0; } else w.still++;
    w.last = sum;
    requestAnimationFrame(frame);
  }
  requestAnimationFrame(frame);
}

async function run(browser, url, label) {
  const page = await browser.newPage();
  await page.setViewport({ width: 640, height: 400 });
  await page.goto(url);
  await page.waitForFunction("window.quenPage && window.quenPage.ready", { timeout: 60000 });
  await page.click("#start");
  await page.evaluate(watch);
  const sleep = function (ms) { return new Promise(function (r) { setTimeout(r, ms); }); };
  // The title menu's first entry, then page after page.
  await sleep(3000);
  const got = [];
  for (let k = 0; k <= keys; ++k) {
    // The page is complete once the window has not changed for half a second (30 frames).
    await page.waitForFunction("window.quenWatch.still > 30", { timeout: 60000, polling: 50 });
    await sleep(Math.random() * 50);
    const before = await page.evaluate("window.quenWatch.changed.length");
    await page.keyboard.down("Enter");
    await sleep(30);
    await page.keyboard.up("Enter");
    await page.waitForFunction("window.quenWatch.changed.length > " + before, { timeout: 10000, polling: 10 });
    const ms = await page.evaluate(function (n) { const w = window.quenWatch; return w.changed[n] - w.key; }, before);
    if (k > 0) got.push(ms);  // the first key leaves the title menu
  }
  await page.close();
  got.sort(function (a, b) { return a - b; });
  const med = got[Math.floor(got.length / 2)];
  console.log(label.padEnd(16) + " key to the next page on the canvas, " + got.length + " keys: min " +
              got[0].toFixed(1) + ", median " + med.toFixed(1) + ", max " + got[got.length - 1].toFixed(1) + " ms");
}

(async function () {
  const server = await serve(site);
  const url = "http://127.0.0.1:" + server.address().port + "/?music=none";
  const browser = await launch();
  try {
    for (let i = 0; i < 2; i++) {
      await run(browser, url, "run-ahead");
      await run(browser, url + "&runahead=off", "no run-ahead");
    }
  } finally {
    await browser.close();
    server.close();
  }
})().catch(function (e) {
  console.error(e);
  process.exit(1);
});
