// The whole editor, side by side in the real application (WebKitGTK under
// Xvfb) and in headless Chromium, on a photo-like 6500 x 4875 JPEG:
//
// - start-up: from the program's start (Chromium: the browser's launch) to
//   the editor painted on screen;
// - slider steps: from a slider's input event to the painted frame that
//   shows its value (debounce, render, canvas write, paint), for the
//   signature look, a look with negative clarity and one with sharpening,
//   in the main window at the fitted view and at 100 %, and from the
//   detached Develop Controls; median and maximum of the steps, one step
//   every `pace` ms, and at 100 % the time from the last step until the
//   sharper render is painted, with the longest frame meanwhile;
// - exports: a JPEG and a PNG of the whole photo, their time and the longest
//   frame while they run.
//
// Run with `npm run bench -- editor`, or alone: `node bench/editor.bench.mjs`
// (TONALITH_BENCH_ENGINES=webkitgtk or chromium runs one engine only;
// TONALITH_BENCH_CASES=panel,100 runs only the cases whose names hold one
// of those words, "export" the exports).
import { dirname, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { eachEngine } from "./engines.mjs";
import { applyLook, awaitFrame, exportImage, importPhoto, install, longestFrame, makePhoto, step, zoom } from "./editor-measure.mjs";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const steps = 25;
const pace = 150;
const photo = { width: 6500, height: 4875, name: "bench-6500.jpg", seed: 1, timeout: 120000 };
const defaultScale = 1400 / 6500;

const looks = [
  { id: "signature", name: "Orvasco • Classic Landscape", kind: "Styles" },
  { id: "negative clarity", name: "Golden Hour • Pastel", kind: "Styles" },
  { id: "sharpening", name: "Kodak Portra • Standard", kind: "Film", sharpen: 60 },
];

const caseWords = process.env.TONALITH_BENCH_CASES?.split(",").map((w) => w.trim()).filter(Boolean);
const wanted = (name) => !caseWords || caseWords.some((w) => name.includes(w));

const pick = ({ longest, stall }) => ({ longest, stall });
const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];

/** Exposure values that never repeat the one before and stay inside the slider. */
const stepValues = (n) => Array.from({ length: n }, (_, i) => (i % 2 === 0 ? 1 : -1) * (4 + (i % 9)));

/** Sets a slider in window `label` and waits until the main window shows it. */
async function setSlider(engine, label, key, slider, value) {
  const since = await engine.run(label, step, { label: slider, value, pace: 0 });
  await engine.run("main", awaitFrame, { key, value, since, timeout: 60000 });
}

async function useLook(engine, look, panel) {
  await engine.run("main", applyLook, { name: look.name, kind: look.kind });
  if (look.sharpen) await setSlider(engine, panel, "sharpen", "Sharpen", look.sharpen);
}

/** `steps` exposure steps sent in window `label`; each step's time from input to painted frame. */
async function runSteps(engine, label, refine) {
  const latencies = [];
  let last = 0;
  let lastValue = 0;
  let first = 0;
  for (const value of stepValues(steps)) {
    const since = await engine.run(label, step, { label: "Exposure", value, pace });
    first ||= since;
    const r = await engine.run("main", awaitFrame, { key: "exposure", value, since, timeout: 60000 });
    latencies.push(r.frame - since);
    last = since;
    lastValue = value;
  }
  const out = { median: median(latencies), max: Math.max(...latencies) };
  if (refine) {
    const r = await engine.run("main", awaitFrame, { key: "exposure", value: lastValue, since: last, refined: true, scale: defaultScale, timeout: 60000 });
    out.refine = r.frame - last;
    out.refineScale = r.scale;
    Object.assign(out, pick(await engine.run("main", longestFrame, { from: first, to: r.frame })));
  } else {
    Object.assign(out, pick(await engine.run("main", longestFrame, { from: first, to: last + 50 })));
  }
  return out;
}

async function measure(engine, log) {
  const results = { startup: engine.startup, phases: engine.phases, cases: {}, exports: {} };
  const runCase = async (name, label, refine) => {
    if (wanted(name)) note(name, await runSteps(engine, label, refine));
  };
  const note = (name, r) => {
    results.cases[name] = r;
    log(`${engine.name}: ${name}: median ${ms(r.median)}, max ${ms(r.max)}, refine ${ms(r.refine)}, longest frame ${ms(r.longest)}, longest stall ${ms(r.stall)} ms`);
  };
  const p = engine.phases;
  log(`${engine.name}: editor on screen after ${engine.startup.toFixed(0)} ms (page load begun at ${ms(p.load)}, its script run at ${ms(p.script)}, first paint at ${ms(p.firstPaint)} ms)`);
  await engine.run("main", install);
  await engine.run("main", makePhoto, photo);
  const imported = await engine.run("main", importPhoto, photo);
  log(`${engine.name}: ${photo.width} x ${photo.height} JPEG of ${(imported.bytes / 1e6).toFixed(1)} MB opened in ${imported.ms.toFixed(0)} ms`);
  for (const look of looks) {
    if (!wanted(`${look.id}, main window, fit`) && !wanted(`${look.id}, main window, 100 %`)) continue;
    await useLook(engine, look, "main");
    await engine.run("main", zoom, { title: "Fit" });
    await runCase(`${look.id}, main window, fit`, "main", false);
    await engine.run("main", zoom, { title: "Actual size" });
    await runCase(`${look.id}, main window, 100 %`, "main", true);
    await engine.run("main", zoom, { title: "Fit" });
  }
  for (const format of wanted("export") ? ["image/jpeg", "image/png"] : []) {
    results.exports[format] = await engine.run("main", exportImage, { format, timeout: 300000 });
    const e = results.exports[format];
    log(`${engine.name}: ${format} export: ${e.status}, ${ms(e.ms)} ms, longest frame ${ms(e.longest)}, longest stall ${ms(e.stall)} ms`);
  }
  if (!looks.some((look) => wanted(`${look.id}, detached panel, fit`))) return results;
  await engine.detach("develop");
  for (const look of looks) {
    if (!wanted(`${look.id}, detached panel, fit`)) continue;
    await useLook(engine, look, "panel-develop");
    await runCase(`${look.id}, detached panel, fit`, "panel-develop", false);
  }
  return results;
}

const ms = (v) => (v === undefined || v === null ? "-" : `${v.toFixed(0)}`);

function report(all, log) {
  const names = all.map((r) => r.engine);
  const cell = (r) => (r ? `${ms(r.median).padStart(5)} ${ms(r.max).padStart(5)} ${ms(r.refine).padStart(6)} ${ms(r.longest).padStart(6)} ${ms(r.stall).padStart(5)}` : "(not run)".padEnd(31));
  log(`\nslider step, input event to painted frame (${steps} steps of Exposure, one every ${pace} ms; ms)`);
  log(`${"".padEnd(40)}${names.map((n) => `| ${n.padEnd(31)}`).join("")}`);
  log(`${"case".padEnd(40)}${names.map(() => `| ${"median   max refine longest stall".padEnd(31)}`).join("")}`);
  const cases = Object.keys(all[0].cases);
  for (const c of cases) log(`${c.padEnd(40)}${all.map((r) => `| ${cell(r.cases[c]).padEnd(31)}`).join("")}`);
  log(`  (refine: last step to the painted sharper render; longest: longest time between two frames meanwhile;`);
  log(`   stall: longest time the page's thread was held, from a 10 ms heartbeat)`);
  log(`\nexport of the 6500 x 4875 photo (ms)`);
  log(`${"".padEnd(40)}${names.map((n) => `| ${n.padEnd(25)}`).join("")}`);
  for (const f of ["image/jpeg", "image/png"]) {
    log(`${f.padEnd(40)}${all.map((r) => `| ${`total ${ms(r.exports[f]?.ms)}, frame ${ms(r.exports[f]?.longest)}, stall ${ms(r.exports[f]?.stall)}`.padEnd(31)}`).join("")}`);
  }
  log(`${"editor on screen after start".padEnd(40)}${all.map((r) => `| ${`${ms(r.startup)}`.padEnd(31)}`).join("")}`);
  log(`${"  page load begun, script run, 1st paint".padEnd(40)}${all.map((r) => `| ${`${ms(r.phases?.load)}, ${ms(r.phases?.script)}, ${ms(r.phases?.firstPaint)}`.padEnd(31)}`).join("")}`);
}

export async function run(ctx = {}) {
  const log = typeof ctx.log === "function" ? ctx.log : console.log;
  const all = await eachEngine(root, log, measure);
  report(all, log);
  return all;
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? "").href) {
  run().catch((err) => {
    console.error(err);
    process.exit(1);
  });
}
