// The memory of a whole session, side by side in the real application
// (WebKitGTK under Xvfb: the application's process and every web-engine
// process it started) and in headless Chromium (the browser and all its
// processes): PSS, summed over the processes, from /proc/PID/smaps_rollup.
// Measured idle, after 1, 10 and 20 photo-like 6500 x 4875 JPEGs, after
// switching between the photos, after a slider's steps, and after detaching
// both panels.
//
// The photos are made before the engines start, in a browser of their own,
// and fetched by the page as files: a picture encoded in the measured
// program would leave the encoder's memory in it.
//
// Run with `npm run bench -- memory`, or alone: `node bench/memory.bench.mjs`
// (TONALITH_BENCH_ENGINES=webkitgtk or chromium runs one engine only).
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { chromium } from "playwright-core";
import { chromiumArgs } from "../e2e/uiServer.mjs";
import { eachEngine } from "./engines.mjs";
import { awaitFrame, importPhoto, install, makePhoto, painted, selectPhoto, step } from "./editor-measure.mjs";
import { serveFolder } from "./serve-folder.mjs";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const photos = 20;
const switches = 50;
const sliderSteps = 200;
const photoOf = (i) => ({ width: 6500, height: 4875, name: `photo-${String(i + 1).padStart(2, "0")}.jpg`, seed: i + 1, timeout: 180000 });

/** Writes the session's photos into `dir`, each made by the page's own generator in a headless Chromium. */
async function writePhotos(dir) {
  const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: chromiumArgs, headless: true });
  try {
    const page = await browser.newPage();
    for (let i = 0; i < photos; i++) {
      const photo = photoOf(i);
      await page.evaluate(({ source, arg }) => (0, eval)(`(${source})`)(arg), { source: makePhoto.toString(), arg: photo });
      const base64 = await page.evaluate(async () => {
        const bytes = new Uint8Array(await window.__tnPhoto.arrayBuffer());
        let text = "";
        for (let at = 0; at < bytes.length; at += 32768) text += String.fromCharCode(...bytes.subarray(at, at + 32768));
        return btoa(text);
      });
      writeFileSync(join(dir, photo.name), Buffer.from(base64, "base64"));
    }
  } finally {
    await browser.close();
  }
}

/** Lets the engine settle (decoding, previews, collection) for a few painted frames, then reads its memory. */
async function settled(engine) {
  for (let i = 0; i < 20; i++) await engine.run("main", painted);
  return engine.memory();
}

async function measure(engine, log, urlOf) {
  const rows = [];
  const take = async (what) => {
    const m = await settled(engine);
    rows.push({ what, pss: m.pssMiB, processes: m.processes.length });
    log(`${engine.name}: ${what}: PSS ${m.pssMiB.toFixed(0)} MiB (${m.processes.map((p) => `${p.name} ${p.pssMiB.toFixed(0)}`).join(", ")})`);
  };
  await take("idle");
  await engine.run("main", install);
  let bytes = 0;
  for (let i = 0; i < photos; i++) {
    const photo = { ...photoOf(i), url: urlOf(photoOf(i).name) };
    await engine.run("main", makePhoto, photo);
    // The program's own wait for the script outlasts the page's wait for the photo.
    bytes += (await engine.run("main", importPhoto, photo, photo.timeout + 30000)).bytes;
    if (i === 0) await take("1 photo");
    if (i === 9) await take("10 photos");
  }
  await take("20 photos");
  for (let i = 0; i < switches; i++) {
    const index = (i * 7) % photos;
    await engine.run("main", selectPhoto, { index, name: photoOf(index).name, timeout: 120000 });
  }
  await take(`after ${switches} switches`);
  let since = 0;
  let value = 0;
  for (let i = 0; i < sliderSteps; i++) {
    value = (i % 2 === 0 ? 1 : -1) * (4 + (i % 9));
    since = await engine.run("main", step, { label: "Exposure", value, pace: 30 });
  }
  await engine.run("main", awaitFrame, { key: "exposure", value, since, timeout: 60000 });
  await take(`after ${sliderSteps} slider steps`);
  await engine.detach("looks");
  await engine.detach("develop");
  await take("both panels detached");
  return { rows, fileMiB: bytes / 1048576 / photos };
}

export async function run(ctx = {}) {
  const log = typeof ctx.log === "function" ? ctx.log : console.log;
  const dir = mkdtempSync(join(tmpdir(), "tonalith-memory-bench-"));
  let server = null;
  try {
    await writePhotos(dir);
    server = await serveFolder(dir);
    const urlOf = (name) => `http://127.0.0.1:${server.address().port}/${name}`;
    const all = await eachEngine(root, log, (engine, l) => measure(engine, l, urlOf));
    report(all, log);
    return all;
  } finally {
    server?.close();
    rmSync(dir, { recursive: true, force: true });
  }
}

function report(all, log) {
  log(`\nsession memory, PSS of all processes (MiB; photos ${photos} x 6500 x 4875 JPEG)`);
  log(`${"".padEnd(26)}${all.map((r) => `| ${r.engine.padEnd(12)}`).join("")}`);
  for (let i = 0; i < all[0].rows.length; i++) {
    log(`${all[0].rows[i].what.padEnd(26)}${all.map((r) => `| ${r.rows[i].pss.toFixed(0).padStart(8).padEnd(12)}`).join("")}`);
  }
  for (const r of all) {
    const at = (w) => r.rows.find((x) => x.what === w).pss;
    const change = (w) => `${(((at(w) - at("20 photos")) / at("20 photos")) * 100).toFixed(1)} %`;
    log(
      `${r.engine}: each photo beyond the first costs ${((at("20 photos") - at("1 photo")) / (photos - 1)).toFixed(1)} MiB ` +
        `(its file ${r.fileMiB.toFixed(1)} MiB); ${switches} switches change the session by ${change(`after ${switches} switches`)}, ` +
        `then ${sliderSteps} slider steps leave it at ${change(`after ${sliderSteps} slider steps`)}`,
    );
  }
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? "").href) {
  run().catch((err) => {
    console.error(err);
    process.exit(1);
  });
}
