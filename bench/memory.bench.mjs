// The memory of a whole session, side by side in the real application
// (WebKitGTK under Xvfb: the application's process and every web-engine
// process it started) and in headless Chromium (the browser and all its
// processes): PSS, summed over the processes, from /proc/PID/smaps_rollup.
// Measured idle, after 1, 10 and 20 photo-like 6500 x 4875 JPEGs, after
// switching between the photos, and after detaching both panels.
//
// Run with `npm run bench -- memory`, or alone: `node bench/memory.bench.mjs`
// (TONALITH_BENCH_ENGINES=webkitgtk or chromium runs one engine only).
import { dirname, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { eachEngine } from "./engines.mjs";
import { importPhoto, painted, selectPhoto } from "./editor-measure.mjs";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const photos = 20;
const switches = 50;
const photoOf = (i) => ({ width: 6500, height: 4875, name: `photo-${String(i + 1).padStart(2, "0")}.jpg`, seed: i + 1, timeout: 180000 });

/** Lets the engine settle (decoding, previews, collection) for a few painted frames, then reads its memory. */
async function settled(engine) {
  for (let i = 0; i < 20; i++) await engine.run("main", painted);
  return engine.memory();
}

async function measure(engine, log) {
  const rows = [];
  const take = async (what) => {
    const m = await settled(engine);
    rows.push({ what, pss: m.pssMiB, processes: m.processes.length });
    log(`${engine.name}: ${what}: PSS ${m.pssMiB.toFixed(0)} MiB (${m.processes.map((p) => `${p.name} ${p.pssMiB.toFixed(0)}`).join(", ")})`);
  };
  await take("idle");
  let bytes = 0;
  for (let i = 0; i < photos; i++) {
    bytes += (await engine.run("main", importPhoto, photoOf(i))).bytes;
    if (i === 0) await take("1 photo");
    if (i === 9) await take("10 photos");
  }
  await take("20 photos");
  for (let i = 0; i < switches; i++) {
    const index = (i * 7) % photos;
    await engine.run("main", selectPhoto, { index, name: photoOf(index).name, timeout: 120000 });
  }
  await take(`after ${switches} switches`);
  await engine.detach("looks");
  await engine.detach("develop");
  await take("both panels detached");
  return { rows, fileMiB: bytes / 1048576 / photos };
}

export async function run(ctx = {}) {
  const log = typeof ctx.log === "function" ? ctx.log : console.log;
  const all = await eachEngine(root, log, measure);
  log(`\nsession memory, PSS of all processes (MiB; photos ${photos} x 6500 x 4875 JPEG)`);
  log(`${"".padEnd(26)}${all.map((r) => `| ${r.engine.padEnd(12)}`).join("")}`);
  for (let i = 0; i < all[0].rows.length; i++) {
    log(`${all[0].rows[i].what.padEnd(26)}${all.map((r) => `| ${r.rows[i].pss.toFixed(0).padStart(8).padEnd(12)}`).join("")}`);
  }
  for (const r of all) {
    const at = (w) => r.rows.find((x) => x.what === w).pss;
    log(`${r.engine}: each photo beyond the first costs ${((at("20 photos") - at("1 photo")) / (photos - 1)).toFixed(1)} MiB (its file ${r.fileMiB.toFixed(1)} MiB)`);
  }
  return all;
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? "").href) {
  run().catch((err) => {
    console.error(err);
    process.exit(1);
  });
}
