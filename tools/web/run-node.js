// Runs the web player under node, like the native player: arguments, environment (QUEN_VIDEO=
// headless and the rest), the files of the current folder, and its exit status. With
// QUEN_WEB_SYNTH=FILE (the synthesizer's module, libfluidsynth-*.js) the music plays too.
//   node tools/web/run-node.js PLAYER_JS [ARGUMENTS...]
"use strict";
const fs = require("fs");
const path = require("path");
const vm = require("vm");
const player = path.resolve(process.argv[2]);
const createQuen = require(player);

// The synthesizer is a script for pages: it runs in a context of its own, on a Module object.
function loadSynth(file) {
  return new Promise(function (resolve) {
    const mod = { onRuntimeInitialized: function () { resolve(mod); } };
    const ctx = { Module: mod, console: console, setTimeout: setTimeout, clearTimeout: clearTimeout,
                  WebAssembly: WebAssembly, TextDecoder: TextDecoder, TextEncoder: TextEncoder,
                  performance: performance,
                  atob: function (s) { return Buffer.from(s, "base64").toString("binary"); } };
    vm.createContext(ctx);
    vm.runInContext(fs.readFileSync(file, "utf8"), ctx, { filename: file });
  });
}

(async function () {
  if (process.env.QUEN_WEB_SYNTH) globalThis.quenFluid = await loadSynth(process.env.QUEN_WEB_SYNTH);
  // The wasm file is handed over read: node's fetch takes no file paths.
  const wasmBinary = fs.readFileSync(player.replace(/\.js$/, ".wasm"));
  createQuen({ arguments: process.argv.slice(3), thisProgram: player, wasmBinary: wasmBinary });
})();
