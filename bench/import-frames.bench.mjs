// The page's frames while a picture at the edge of the size limits opens, in
// the real application (WebKitGTK under Xvfb) and in headless Chromium: the
// longest gap between two frames of the main window, from the moment the
// file is handed to the file input until the photo's first preview has been
// painted, watched by the frame-gap monitor the tests use (e2e/frame-gaps.js).
// Each picture opens in a freshly loaded editor, so one import's leftovers do
// not weigh on the next.
//
// Run with `npm run bench -- import-frames`, or alone:
// `node bench/import-frames.bench.mjs`; pinned to one core:
// `taskset -c 0 node bench/import-frames.bench.mjs`
// (TONALITH_BENCH_ENGINES=webkitgtk or chromium runs one engine only).
import { spawnSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { loadavg } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { largeDir, makeLargeFixtures } from "../e2e/fixtures/make-fixtures.mjs";
import { chromiumEngine, webkitEngine } from "./engines.mjs";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const gapWatch = readFileSync(join(root, "e2e", "frame-gaps.js"), "utf8");

const only = process.env.TONALITH_BENCH_PICTURES?.split(",");
const allPictures = [
  { name: "square-16384.png", size: "6500 × 6500 px" },
  { name: "strip-65496.jpg", size: "6500 × 406 px" },
  { name: "square-16383.webp", size: "6500 × 6500 px" },
];
const pictures = allPictures.filter((p) => !only || only.includes(p.name));
const rounds = Number(process.env.TONALITH_BENCH_ROUNDS ?? 3);

/**
 * In the page: waits until the fresh editor has stopped starting up, that is
 * until 30 frames in a row each came within 50 ms (at most 15 s). On one
 * core the engine is still loading the face, compiling and painting for a
 * second after the editor shows, and an import begun then had that work's
 * gap of 250-400 ms counted as its own. Answers whether it settled.
 */
async function settle() {
  const end = performance.now() + 15000;
  let calm = 0;
  let last = performance.now();
  while (calm < 30 && performance.now() < end) {
    await new Promise((r) => requestAnimationFrame(r));
    const now = performance.now();
    calm = now - last < 50 ? calm + 1 : 0;
    last = now;
  }
  return calm >= 30;
}

/** In the page: a fresh editor, a moment after this answers. */
function reload() {
  window.__oldPage = true;
  setTimeout(() => location.reload(), 50);
  return true;
}

/**
 * In the page: imports the file while the frames are watched; the watch ends
 * two frames after the photo is shown. The result goes back as text: the
 * program's bridge carries plain values only.
 */
async function importWatched({ b64, name, size, watch, timeout }) {
  const open = async () => {
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const file = new File([bytes], name);
    const input = document.querySelector("input[type=file]");
    const dt = new DataTransfer();
    dt.items.add(file);
    (0, eval)(watch);
    const t0 = performance.now();
    // When each of the import's workers spoke: a gap that ends before the
    // last answer fell while the picture was decoded, one after it while the
    // page took the answer and painted the photo.
    const answers = [];
    const Native = window.Worker;
    window.Worker = class extends Native {
      constructor(...args) {
        super(...args);
        this.addEventListener("message", () => answers.push(Math.round(performance.now() - t0)));
      }
    };
    input.files = dt.files;
    input.dispatchEvent(new Event("change", { bubbles: true }));
    const end = t0 + timeout;
    const q = (s) => document.querySelector(s)?.textContent;
    while (performance.now() < end) {
      if (/^Could not open|^Unable/.test(q(".foot .msg"))) {
        window.__frameGaps.stop();
        return { refused: q(".foot .msg") };
      }
      if (q(".worktop h1") === name && q(".foot .format") === size) break;
      await new Promise((r) => setTimeout(r, 20));
    }
    const seconds = (performance.now() - t0) / 1000;
    for (let i = 0; i < 2; i++) await new Promise((r) => requestAnimationFrame(r));
    window.Worker = Native;
    return { seconds, answers, ...window.__frameGaps.stop() };
  };
  return JSON.stringify(await open().catch((e) => ({ refused: String(e) })));
}

/** How many of the long gaps ended before the picture's decoder answered, and how many after. */
function phases(long, answers) {
  if (answers.length === 0) return "no worker answered";
  const answered = answers[answers.length - 1];
  const before = long.filter(([end]) => end <= answered).length;
  return `${before} before the decoder answered at ${answered} ms, ${long.length - before} after`;
}

async function measure(engine, log) {
  const out = {};
  for (const p of pictures) {
    const b64 = readFileSync(join(largeDir, p.name)).toString("base64");
    out[p.name] = [];
    let retries = 0;
    for (let i = 0; i < rounds; i++) {
      // The page may go before its answer arrives.
      await engine.run("main", reload).catch(() => true);
      // The reload's new page answers once its editor is on screen.
      for (let t = 0; t < 600; t++) {
        const ready = await engine
          .run("main", () => !window.__oldPage && document.readyState === "complete" && document.querySelector("input[type=file]") !== null)
          .catch(() => false);
        if (ready) break;
        await new Promise((r) => setTimeout(r, 100));
      }
      if (!(await engine.run("main", settle).catch(() => false))) log(`${engine.name}: ${p.name}: the editor never settled; importing all the same`);
      let r;
      try {
        r = JSON.parse(await engine.run("main", importWatched, { b64, name: p.name, size: p.size, watch: gapWatch, timeout: 150000 }));
      } catch (err) {
        if (++retries > 3) throw err;
        // WebKitGTK now and then loses the answer of a script that ran across a reload; that round is run again.
        log(`${engine.name}: ${p.name}: no answer (${err.message}); once more`);
        i--;
        continue;
      }
      if (r.refused) {
        log(`${engine.name}: ${p.name}: refused: ${r.refused}`);
        continue;
      }
      out[p.name].push(r);
      log(
        `${engine.name}: ${p.name}: longest frame gap ${r.maxGapMs} ms over ${r.frames} frames, ${r.over250} over 250 ms ${JSON.stringify(r.long)}` +
          ` (${phases(r.long, r.answers)}), open in ${r.seconds.toFixed(1)} s (load ${loadavg()[0].toFixed(1)})`,
      );
    }
  }
  return out;
}

export async function run(ctx = {}) {
  const log = typeof ctx.log === "function" ? ctx.log : console.log;
  await makeLargeFixtures();
  if (!existsSync(resolve(root, "dist/index.html"))) {
    const made = spawnSync("npm", ["run", "build", "--silent"], { cwd: root, stdio: "inherit" });
    if (made.status !== 0) throw new Error("`npm run build` failed");
  }
  const wanted = (process.env.TONALITH_BENCH_ENGINES ?? "webkitgtk,chromium").split(",");
  const all = {};
  for (const [name, start] of [["webkitgtk", () => webkitEngine(log)], ["chromium", () => chromiumEngine(root)]]) {
    if (!wanted.includes(name)) continue;
    const engine = await start();
    try {
      all[name] = await measure(engine, log);
    } finally {
      await engine.close();
    }
  }
  log(`\nlongest frame gap while a picture opens (ms, ${rounds} imports each; worst, median)`);
  for (const p of pictures) {
    const cells = Object.entries(all).map(([engine, r]) => {
      const gaps = r[p.name].map((x) => x.maxGapMs).sort((a, b) => a - b);
      if (gaps.length === 0) return `${engine} (refused)`;
      return `${engine} ${gaps[gaps.length - 1]}, ${gaps[Math.floor((gaps.length - 1) / 2)]}`;
    });
    log(`${p.name.padEnd(20)} ${cells.join(" | ")}`);
  }
  return all;
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? "").href) {
  run().catch((err) => {
    console.error(err);
    process.exit(1);
  });
}
