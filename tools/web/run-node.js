// Runs the web player under node, like the native player: arguments, environment (QUEN_VIDEO=
// headless and the rest), the files of the current folder, and its exit status.
//   node tools/web/run-node.js PLAYER_JS [ARGUMENTS...]
"use strict";
const fs = require("fs");
const path = require("path");
const player = path.resolve(process.argv[2]);
const createQuen = require(player);
// The wasm file is handed over read: node's fetch takes no file paths.
const wasmBinary = fs.readFileSync(player.replace(/\.js$/, ".wasm"));
createQuen({ arguments: process.argv.slice(3), thisProgram: player, wasmBinary: wasmBinary });
