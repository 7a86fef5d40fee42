// Opening very large photos, each three times in one session, in the real
// application (WebKitGTK under Xvfb, the file chosen in the toolkit's own
// dialog) and in headless Chromium (through the file input): the time from
// the file being chosen to its working image on screen, the web engine's
// CPU time meanwhile, its peak memory above the idle process and where its
// memory settles 3 and 10 s later.
//
// The files: a 16384 x 16384 PNG, a photo-like 16000 x 12000 8-bit RGB LZW
// TIFF and a 12000 x 9000 16-bit RGB LZW TIFF with the horizontal predictor.
// The TIFFs are made once into $TMPDIR/tonalith-tiff-bench (over 1 GB;
// delete it afterwards).
//
// Run with `npm run bench -- large-import` (TONALITH_BENCH_ENGINES=webkitgtk
// or chromium runs one engine only; TONALITH_BENCH_FILES=png,tiff8,tiff16
// picks the files; TONALITH_BENCH_IMPORTS=1 opens each once).
import { readFileSync, readdirSync } from "node:fs";
import { cpus, tmpdir } from "node:os";
import { basename, dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, rmSync, symlinkSync } from "node:fs";
import { chromiumEngine, webkitEngine } from "./engines.mjs";
import { makeLargeTiff } from "./large-tiff.mjs";
import { largeDir, makeLargeFixtures } from "../e2e/fixtures/make-fixtures.mjs";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const imports = Number(process.env.TONALITH_BENCH_IMPORTS ?? 3);
const tiffDir = join(tmpdir(), "tonalith-tiff-bench");

const filesWanted = (process.env.TONALITH_BENCH_FILES ?? "png,tiff8,tiff16").split(",");

async function files() {
  mkdirSync(tiffDir, { recursive: true });
  const out = [];
  if (filesWanted.includes("png")) {
    await makeLargeFixtures();
    out.push({ label: "16384 x 16384 PNG", path: join(largeDir, "square-16384.png"), pixels: 16384 * 16384 });
  }
  if (filesWanted.includes("tiff8")) {
    const path = makeLargeTiff(join(tiffDir, "photo-16000x12000-lzw.tif"), { width: 16000, height: 12000, depth: 8, compression: "lzw" });
    out.push({ label: "16000 x 12000 8-bit LZW TIFF", path, pixels: 16000 * 12000 });
  }
  if (filesWanted.includes("tiff16")) {
    const path = makeLargeTiff(join(tiffDir, "photo-12000x9000-16bit-lzw.tif"), { width: 12000, height: 9000, depth: 16, compression: "lzw:2" });
    out.push({ label: "12000 x 9000 16-bit LZW TIFF", path, pixels: 12000 * 9000 });
  }
  return out;
}

/** In the page: starts watching for the next chosen file, `name`. */
function arm(name) {
  const input = document.querySelector("input[type=file]");
  const watch = { name, before: document.querySelectorAll(".thumbs .thumb").length, chosen: null };
  window.__largeImport = watch;
  input.addEventListener("change", () => (watch.chosen = performance.now()), { once: true });
  return true;
}

/** In the page: the outcome once the chosen file's working image is shown or the file is refused. */
function outcome() {
  const watch = window.__largeImport;
  const msg = document.querySelector(".foot .msg")?.textContent ?? "";
  const size = document.querySelector(".foot .format")?.textContent ?? "";
  const refused = /^Could not open|^Unable/.test(msg) && msg.includes(watch.name);
  const opened =
    document.querySelectorAll(".thumbs .thumb").length > watch.before && size.includes("px") && document.querySelector(".worktop h1")?.textContent === watch.name;
  if (!refused && !opened) return null;
  watch.done ??= performance.now();
  return { text: refused ? msg : size, seconds: watch.chosen === null ? null : (watch.done - watch.chosen) / 1000 };
}

/** In the page: back to an editor without photos. */
function reload() {
  window.__oldPage = true;
  setTimeout(() => location.reload(), 0);
  return true;
}

/** In the page: whether a fresh editor is ready for a file. */
function ready() {
  return !window.__oldPage && document.readyState === "complete" && !!document.querySelector("input[type=file]");
}

async function untilReady(engine) {
  for (let i = 0; i < 600; i++) {
    if (await engine.run("main", ready).catch(() => false)) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`${engine.name}: the editor did not come back after a reload`);
}

/** Chromium's figures are its processes' resident memory; its CPU time is theirs too. */
function chromiumCpu() {
  let ticks = 0;
  const walk = (pid) => {
    for (const name of readdirSync("/proc")) {
      if (!/^\d+$/.test(name)) continue;
      try {
        const stat = readFileSync(`/proc/${name}/stat`, "utf8");
        const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
        if (Number(fields[1]) !== pid) continue;
        ticks += Number(fields[11]) + Number(fields[12]);
        walk(Number(name));
      } catch {
        // gone meanwhile
      }
    }
  };
  walk(process.pid);
  return ticks / 100;
}

const webRss = (engine, m) => (engine.name === "webkitgtk" ? m.webRssMiB : m.rssMiB);

async function measure(engine, file, log) {
  const rows = [];
  const first = webRss(engine, await engine.memory());
  for (let i = 1; i <= imports; i++) {
    // Each import under a name of its own, so that its outcome is told from the one before.
    const name = `import-${i}-${basename(file.path)}`;
    const path = join(tiffDir, name);
    rmSync(path, { force: true });
    symlinkSync(file.path, path);
    await engine.resetPeak();
    const idle = await engine.memory();
    const cpu0 = engine.name === "webkitgtk" ? idle.webCpuSeconds : chromiumCpu();
    await engine.run("main", arm, name);
    // A dialog on a loaded machine may miss the typed path once; a second try is the user's too.
    await engine.choose(path).catch(() => engine.choose(path));
    let peak = webRss(engine, idle);
    let result = null;
    const end = Date.now() + 180_000;
    while (!result && Date.now() < end) {
      const m = await engine.memory();
      peak = Math.max(peak, webRss(engine, m), engine.name === "webkitgtk" ? m.webPeakMiB : 0);
      result = await engine.run("main", outcome);
      if (!result) await new Promise((r) => setTimeout(r, 100));
    }
    if (!result) throw new Error(`${file.label} did not open within 180 s in ${engine.name}`);
    const done = await engine.memory();
    peak = Math.max(peak, webRss(engine, done), engine.name === "webkitgtk" ? done.webPeakMiB : 0);
    const cpu = (engine.name === "webkitgtk" ? done.webCpuSeconds : chromiumCpu()) - cpu0;
    const settled = [];
    for (const wait of [3000, 7000]) {
      await new Promise((r) => setTimeout(r, wait));
      settled.push(webRss(engine, await engine.memory()));
    }
    rmSync(path, { force: true });
    const base = webRss(engine, idle);
    const row = {
      i,
      text: result.text,
      seconds: result.seconds,
      cpu,
      idle: base,
      peak: peak - base,
      after3: settled[0] - first,
      after10: settled[1] - first,
    };
    rows.push(row);
    log(
      `${engine.name}: ${file.label} #${i}: ${row.text} in ${row.seconds?.toFixed(1)} s (web engine CPU ${cpu.toFixed(1)} s); ` +
        `resident above the import's start (${base.toFixed(0)} MiB): peak ${row.peak.toFixed(0)} MiB ` +
        `(${((row.peak * 2 ** 20) / file.pixels).toFixed(2)} B/px); above the first import's start (${first.toFixed(0)} MiB): ` +
        `peak ${(peak - first).toFixed(0)} MiB, after 3 s ${(settled[0] - first).toFixed(0)} MiB, after 10 s ${(settled[1] - first).toFixed(0)} MiB`,
    );
  }
  // The next file starts from an editor without photos.
  await engine.run("main", reload);
  await untilReady(engine);
  return rows;
}

export async function run(ctx = {}) {
  const log = typeof ctx.log === "function" ? ctx.log : console.log;
  if (!existsSync(resolve(root, "dist/index.html"))) {
    const made = spawnSync("npm", ["run", "build", "--silent"], { cwd: root, stdio: "inherit" });
    if (made.status !== 0) throw new Error("`npm run build` failed");
  }
  const list = await files();
  const wanted = (process.env.TONALITH_BENCH_ENGINES ?? "webkitgtk,chromium").split(",");
  log(`machine: ${cpus().length} cores, load average at start ${readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ")}`);
  for (const [name, start] of [["webkitgtk", () => webkitEngine(log)], ["chromium", () => chromiumEngine(root)]]) {
    if (!wanted.includes(name)) continue;
    const engine = await start();
    try {
      for (const file of list) {
        log(`${name}: ${basename(file.path)}`);
        await untilReady(engine);
        await measure(engine, file, log);
      }
    } finally {
      await engine.close();
    }
  }
  log(`load average at end ${readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ")}`);
}
