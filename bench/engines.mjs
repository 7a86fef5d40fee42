// The two engines that the editor benchmarks drive through one interface:
// the real application (the shell's WebKitGTK under Xvfb, steered through
// tonalith_shell_bench's "serve" mode) and the built page in headless
// Chromium, with a stand-in shell that carries the window-to-window events
// between its pages as the real shell does.
//
//   engine.name                  "webkitgtk" or "chromium"
//   engine.startup               milliseconds from start to the editor on screen
//   engine.phases                from the same start: the page's load begun, its script
//                                run, its first paint (each null where unknown)
//   engine.run(label, fn, arg)   runs fn(arg) in the page of window `label`
//   engine.detach(which)         moves a panel into a window of its own
//   engine.memory()              PSS and RSS of all the engine's processes; for the
//                                application also its web processes' resident now and
//                                at most since resetPeak(), and their CPU time
//   engine.choose(path)          chooses a file through the main window's photo input
//   engine.resetPeak()
//   engine.close()
//
// eachEngine(root, log, measure) runs a benchmark's measure(engine, log) in
// every engine that TONALITH_BENCH_ENGINES names (both by default).
import { spawnSync } from "node:child_process";
import { existsSync, readFileSync, readdirSync } from "node:fs";
import { resolve } from "node:path";
import { chromium } from "playwright-core";
import { chromiumArgs } from "../e2e/uiServer.mjs";
import { standInShell } from "../e2e/standInShell.mjs";
import { serveFolder } from "./serve-folder.mjs";
import { painted, startupPhases } from "./editor-measure.mjs";
import { buildProgram, startUnderXvfb } from "./shell.bench.mjs";

const callOf = (fn, arg) => `return await (${fn.toString()})(${JSON.stringify(arg ?? {})});`;
const editorShown = "document.querySelector('.app .topbar') !== null";

/** startupPhases' absolute times as milliseconds after `start` (epoch ms). */
function phasesFrom(times, start) {
  const after = (t) => (t === null ? null : t - start);
  return { load: after(times.load), script: after(times.script), firstPaint: after(times.firstPaint) };
}

/** The real application under Xvfb. */
export async function webkitEngine(log) {
  const program = buildProgram(log);
  const waiting = [];
  const { child, errorTail } = startUnderXvfb(program, ["serve"], (line) => waiting.shift()?.resolve(line), "pipe");
  const ended = new Promise((done) => child.on("close", (code) => {
    for (const w of waiting.splice(0)) w.reject(new Error(`the application ended (status ${code}):\n${errorTail()}`));
    done(code);
  }));
  const call = (cmd) =>
    new Promise((resolveCall, reject) => {
      waiting.push({ resolve: resolveCall, reject });
      child.stdin.write(JSON.stringify(cmd) + "\n");
    }).then((r) => {
      if ("error" in r) throw new Error(`${cmd.op} in ${cmd.window ?? "main"}: ${r.error}`);
      return r.value;
    });
  const run = (label, fn, arg, timeout = 120000) => call({ op: "script", window: label, body: callOf(fn, arg), timeout });
  const waitPage = async (label, condition) => {
    if (!(await call({ op: "waitPage", window: label, condition, timeout: 120000 }))) throw new Error(`the window ${label} never showed ${condition}`);
  };
  await waitPage("main", editorShown);
  await run("main", painted);
  const startup = await call({ op: "elapsed" });
  // The page's clock is the system's: the program started `startup` ms before this answer came.
  const phases = phasesFrom(await run("main", startupPhases), Date.now() - startup);
  return {
    name: "webkitgtk",
    startup,
    phases,
    run,
    async detach(which) {
      await call({ op: "menu", window: "main", id: `detach-${which}` });
      await waitPage(`panel-${which}`, "document.querySelector('.detached') !== null");
    },
    memory: () => call({ op: "memory" }),
    choose: (path) => call({ op: "choose", window: "main", path, timeout: 60000 }),
    resetPeak: () => call({ op: "resetPeak" }),
    async close() {
      child.stdin.write(JSON.stringify({ op: "quit" }) + "\n");
      child.stdin.end();
      const code = await ended;
      if (code !== 0) throw new Error(`the application ended with status ${code}:\n${errorTail()}`);
    },
  };
}

function familyOf(pid) {
  const out = [pid];
  for (let i = 0; i < out.length; i++) {
    for (const name of readdirSync("/proc")) {
      const child = Number(name);
      if (!child) continue;
      try {
        const stat = readFileSync(`/proc/${child}/stat`, "utf8");
        const parent = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
        if (parent === out[i]) out.push(child);
      } catch {
        // gone meanwhile
      }
    }
  }
  return out;
}

function memoryOf(pid, withoutRoot = false) {
  let pss = 0;
  let rss = 0;
  const processes = [];
  for (const p of familyOf(pid).slice(withoutRoot ? 1 : 0)) {
    try {
      const text = readFileSync(`/proc/${p}/smaps_rollup`, "utf8");
      const kib = (key) => Number(new RegExp(`^${key}:\\s+(\\d+)`, "m").exec(text)?.[1] ?? 0);
      processes.push({ name: readFileSync(`/proc/${p}/comm`, "utf8").trim(), pssMiB: kib("Pss") / 1024, rssMiB: kib("Rss") / 1024 });
      pss += kib("Pss");
      rss += kib("Rss");
    } catch {
      // gone meanwhile
    }
  }
  return { pssMiB: pss / 1024, rssMiB: rss / 1024, processes };
}

/** The built page (dist/) in headless Chromium, each window a page of one browser. */
export async function chromiumEngine(root) {
  const dist = resolve(root, "dist");
  const server = await serveFolder(dist);
  const url = `http://127.0.0.1:${server.address().port}/index.html`;
  const t0 = performance.now();
  const launched = Date.now();
  // Each window is a page of its own, and a page that is not in front must
  // not have its timers held back: in the application every window runs.
  const args = [...chromiumArgs, "--disable-background-timer-throttling", "--disable-renderer-backgrounding", "--disable-backgrounding-occluded-windows"];
  const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args, headless: true });
  const context = await browser.newContext({ viewport: { width: 1450, height: 870 }, acceptDownloads: true });
  const pages = new Map();
  const open = async (label, width, height) => {
    const page = await context.newPage();
    await page.setViewportSize({ width, height });
    await page.addInitScript(standInShell, { label, relay: "tonalith-bench-shell" });
    await page.goto(url);
    pages.set(label, page);
    return page;
  };
  const main = await open("main", 1450, 870);
  await main.waitForFunction(editorShown, null, { timeout: 120000 });
  await main.evaluate(painted);
  const startup = performance.now() - t0;
  const run = (label, fn, arg) => pages.get(label).evaluate(({ source, arg }) => (0, eval)(`(${source})`)(arg), { source: fn.toString(), arg: arg ?? {} });
  const phases = phasesFrom(await run("main", startupPhases), launched);
  return {
    name: "chromium",
    startup,
    phases,
    run,
    async detach(which) {
      await main.evaluate((w) => new BroadcastChannel("tonalith-bench-shell").postMessage({ target: "main", event: "qrvn-panel-opened", payload: w }), which);
      const page = await open(`panel-${which}`, 340, 860);
      await page.waitForFunction("document.querySelector('.detached') !== null", null, { timeout: 120000 });
      // A headless page behind another draws no frames at all (its frame
      // callbacks stop), unlike a window of the application, which the
      // benchmark reads its frames from: the main window stays in front.
      await main.bringToFront();
    },
    // The browser is this process's only child: its processes and theirs, without Node itself.
    memory: async () => memoryOf(process.pid, true),
    choose: (path) => main.locator('input[type="file"]').setInputFiles(path),
    resetPeak: async () => {},
    async close() {
      await browser.close();
      server.close();
    },
  };
}

const engines = [
  ["webkitgtk", (root, log) => webkitEngine(log)],
  ["chromium", (root) => chromiumEngine(root)],
];

/**
 * Runs `measure(engine, log)` in each engine TONALITH_BENCH_ENGINES names
 * ("webkitgtk,chromium" unless set), one after the other, each closed before
 * the next starts; the built page is made first when it is missing. Gives
 * one `{ engine, ...result }` per engine run.
 */
export async function eachEngine(root, log, measure) {
  if (!existsSync(resolve(root, "dist/index.html"))) {
    const made = spawnSync("npm", ["run", "build", "--silent"], { cwd: root, stdio: "inherit" });
    if (made.status !== 0) throw new Error("`npm run build` failed");
  }
  const wanted = (process.env.TONALITH_BENCH_ENGINES ?? "webkitgtk,chromium").split(",").map((w) => w.trim());
  const unknown = wanted.filter((w) => !engines.some(([name]) => name === w));
  if (unknown.length > 0) throw new Error(`TONALITH_BENCH_ENGINES names no engine ${unknown.join(", ")} (webkitgtk, chromium)`);
  const all = [];
  for (const [name, start] of engines) {
    if (!wanted.includes(name)) continue;
    const engine = await start(root, log);
    try {
      all.push({ engine: name, ...(await measure(engine, log)) });
    } finally {
      await engine.close();
    }
  }
  return all;
}
