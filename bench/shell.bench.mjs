// The develop kernel's two engines inside the shell's own web engine
// (WebKitGTK), in the real application window: the JavaScript kernel's
// developBuffer against the WebAssembly SIMD kernel, on a preview-sized and
// an export-sized image, with the worked recipe (every per-pixel term, no
// overlay) and the signature look (adds the contrast overlay). Megapixels
// per second, median of several runs, measured as bench/wasm.bench.mjs does
// in Node and Chromium so the rows compare.
//
// "wasm" is the copy into the module's memory plus the kernel, "kernel alone"
// leaves the copy out, "engine" is the page engine's developBuffer on a plain
// buffer (copy in, kernel, copy back out).
//
// It builds bench/shell-entry.ts into one script, builds the benchmark
// program (tonalith_shell_bench) in the configured CMake folder and runs it
// under Xvfb. Run with `npm run bench`, or alone: `node bench/shell.bench.mjs`.
// TONALITH_BUILD_DIR picks another CMake folder than build/; TONALITH_BENCH_RAW=1
// also prints the program's JSON lines (every run's milliseconds).
import { build } from "vite";
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const buildDir = resolve(root, process.env.TONALITH_BUILD_DIR ?? "build");
const target = "tonalith_shell_bench";
const raw = Boolean(process.env.TONALITH_BENCH_RAW);

/** The in-page half as one self-contained classic script. */
export async function buildScript(outDir) {
  if (!existsSync(resolve(root, "ui/generated/developWasmBytes.ts"))) {
    const gen = spawnSync(process.execPath, [resolve(root, "tools/build-wasm.mjs")], { cwd: root, stdio: "inherit" });
    if (gen.status !== 0) throw new Error("`node tools/build-wasm.mjs` failed: the WebAssembly module is missing");
  }
  await build({
    configFile: false,
    root,
    logLevel: "silent",
    publicDir: false,
    build: {
      outDir,
      emptyOutDir: true,
      write: true,
      minify: false,
      lib: {
        entry: resolve(root, "bench/shell-entry.ts"),
        formats: ["iife"],
        name: "tonalithShellBenchEntry",
        fileName: () => "shell-bench.js",
      },
    },
  });
  return join(outDir, "shell-bench.js");
}

export function buildProgram(log) {
  if (!existsSync(join(buildDir, "CMakeCache.txt"))) {
    throw new Error(
      `${buildDir} is not a configured CMake folder: run \`cmake -S . -B ${buildDir}\` at the repository root first`,
    );
  }
  log(`building ${target} in ${buildDir}`);
  // Configure again first: a folder configured before the target existed has no rule for it.
  const configured = spawnSync("cmake", ["-S", root, "-B", buildDir], { cwd: root, encoding: "utf8" });
  if (configured.status !== 0) {
    throw new Error(`cmake -S . -B ${buildDir} failed:\n${configured.stdout}\n${configured.stderr}`);
  }
  const made = spawnSync("cmake", ["--build", buildDir, "--target", target, "-j8"], { cwd: root, encoding: "utf8" });
  if (made.status !== 0) {
    throw new Error(`cmake --build ${buildDir} --target ${target} failed:\n${made.stdout}\n${made.stderr}`);
  }
  const program = join(buildDir, target);
  if (!existsSync(program)) throw new Error(`${program} was not built`);
  return program;
}

/**
 * Starts the program under Xvfb with `args`, handing each JSON line it prints
 * to `onLine` as it comes. `errorTail()` is the end of what it wrote to stderr.
 */
export function startUnderXvfb(program, args, onLine, stdin = "ignore") {
  const child = spawn("xvfb-run", ["-a", "-s", "-screen 0 1920x1080x24", program, ...args], {
    cwd: root,
    stdio: [stdin, "pipe", "pipe"],
  });
  let pending = "";
  let err = "";
  child.stdout.setEncoding("utf8");
  child.stdout.on("data", (chunk) => {
    pending += chunk;
    const lines = pending.split("\n");
    pending = lines.pop();
    for (const line of lines) if (line.startsWith("{")) onLine(JSON.parse(line));
  });
  child.stderr.on("data", (b) => (err = (err + b).slice(-8000)));
  return { child, errorTail: () => err.trim().split("\n").slice(-20).join("\n") };
}

/** Runs the program under Xvfb to its end, handing each JSON line it prints to `onLine` as it comes. */
export function runProgram(program, script, onLine, extra = []) {
  return new Promise((done, fail) => {
    const { child, errorTail } = startUnderXvfb(program, [script, ...extra], onLine);
    child.on("error", (e) => fail(new Error(`cannot start xvfb-run: ${e.message}`)));
    child.on("close", (code) => {
      if (code === 0) done();
      else fail(new Error(`${target} ended with status ${code}:\n${errorTail()}`));
    });
  });
}

/** The WebKitGTK the program is built against (the page's user agent is frozen). */
function webkitVersion() {
  const pc = spawnSync("pkg-config", ["--modversion", "webkit2gtk-4.1"], { encoding: "utf8" });
  return pc.status === 0 ? pc.stdout.trim() : "(version unknown)";
}

function report(line, log) {
  if (line.environment) {
    const e = line.environment;
    log(
      `webkitgtk ${webkitVersion()}: WebAssembly SIMD ${e.simd ? "available" : "NOT available"}, ` +
        `kernel ${e.kernelLoaded ? "loaded" : "not loaded"}, engine ${e.engineReady ? "ready" : "not ready"}, ` +
        `timer step ${+e.timerStep.toFixed(3)} ms, ${e.cores} cores`,
    );
  } else if (line.case) {
    const r = line.case;
    log(
      `webkitgtk ${r.recipe.padEnd(10)} ${r.size.padEnd(12)} js ${r.js.toFixed(1).padStart(6)} Mpix/s   ` +
        `wasm ${r.wasm.toFixed(1).padStart(6)} Mpix/s (kernel alone ${r.wasmKernel.toFixed(1)}, engine ${r.engine.toFixed(1)})   ` +
        `x${(r.wasm / r.js).toFixed(2)}   best js ${r.jsBest.toFixed(1)}, wasm ${r.wasmBest.toFixed(1)} (x${(r.wasmBest / r.jsBest).toFixed(2)})   ` +
        `median of ${r.runs}: js ${r.jsMs.toFixed(0)} ms, wasm ${r.wasmMs.toFixed(0)} ms   ` +
        `bytes ${r.same ? "identical" : "DIFFER"}`,
    );
  }
}

export async function run(ctx = {}) {
  const log = typeof ctx.log === "function" ? ctx.log : console.log;
  const outDir = mkdtempSync(join(tmpdir(), "tonalith-shell-bench-"));
  try {
    const script = await buildScript(outDir);
    const program = buildProgram(log);
    log("develop kernel in the shell's WebKitGTK, JavaScript vs WebAssembly SIMD (median Mpix/s)");
    await runProgram(program, script, (line) => {
      if (raw) log(JSON.stringify(line));
      report(line, log);
    });
  } finally {
    rmSync(outDir, { recursive: true, force: true });
  }
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? "").href) {
  run().catch((err) => {
    console.error(err);
    process.exit(1);
  });
}
