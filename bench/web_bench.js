// The web player in headless Chromium: how long the demo site takes from the address to the
// title picture, and the page's main thread busy share while the player waits at the title, with
// and without music. Run by bench/web_bench.sh.
//   node web_bench.js SITE_DIR TITLE_PNG_RGB_FILE
"use strict";
const fs = require("fs");
const { serve, launch } = require("../tests/web/web_rig");

const [site, titleRaw] = process.argv.slice(2);
const title = fs.readFileSync(titleRaw);  // 640 x 400 RGB, the native title screen

async function screenIs(page, want) {
  return page.evaluate(function (b64) {
    const c = document.getElementById("canvas");
    if (c.width !== 640 || c.height !== 400) return false;
    const g = document.createElement("canvas");
    g.width = 640; g.height = 400;
    const ctx = g.getContext("2d");
    ctx.drawImage(c, 0, 0);
    const d = ctx.getImageData(0, 0, 640, 400).data, w = atob(b64);
    for (let i = 0, j = 0; i < d.length; i += 4, j += 3)
      if (d[i] !== w.charCodeAt(j) || d[i + 1] !== w.charCodeAt(j + 1) || d[i + 2] !== w.charCodeAt(j + 2)) return false;
    return true;
  }, want.toString("base64"));
}

async function run(browser, url, label) {
  const page = await browser.newPage();
  await page.setViewport({ width: 640, height: 400 });
  const cdp = await page.target().createCDPSession();
  await cdp.send("Performance.enable");
  const t0 = Date.now();
  await page.goto(url);
  await page.waitForFunction("window.quenPage && window.quenPage.ready", { timeout: 60000 });
  const ready = Date.now() - t0;
  await page.click("#start");
  while (!(await screenIs(page, title))) await new Promise(function (r) { setTimeout(r, 20); });
  const shown = Date.now() - t0;
  await new Promise(function (r) { setTimeout(r, 2000); });
  const metric = async function () {
    const m = (await cdp.send("Performance.getMetrics")).metrics;
    return m.find(function (x) { return x.name === "TaskDuration"; }).value;
  };
  const a = await metric(), ta = Date.now();
  await new Promise(function (r) { setTimeout(r, 10000); });
  const b = await metric(), tb = Date.now();
  const busy = (b - a) / ((tb - ta) / 1000);
  console.log(label.padEnd(12) + " ready " + String(ready).padStart(5) + " ms, title shown " +
              String(shown).padStart(5) + " ms, main thread busy at the title " + (100 * busy).toFixed(1) + " %");
  await page.close();
}

(async function () {
  const server = await serve(site);
  const url = "http://127.0.0.1:" + server.address().port + "/";
  const browser = await launch();
  try {
    for (let i = 0; i < 2; i++) {
      await run(browser, url, "music");
      await run(browser, url + "?music=none", "no music");
    }
  } finally {
    await browser.close();
    server.close();
  }
})().catch(function (e) { console.log("FAIL: " + (e.stack || e)); process.exit(1); });
