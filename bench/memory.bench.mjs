// The whole application's memory with one 6500 x 4875 px photo in the main
// window and both panels detached: PSS and RSS of the application's process
// and of every web-engine process it started, summed (bench/memory/main.cpp
// measures; this builds it in the configured CMake folder and runs it under
// Xvfb a few times, since the large picture's buffers vary from run to run).
//
// Run with `npm run bench -- memory`, or alone: `node bench/memory.bench.mjs`.
// TONALITH_BUILD_DIR picks another CMake folder than build/.
import { spawnSync } from "node:child_process";
import { existsSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const buildDir = resolve(root, process.env.TONALITH_BUILD_DIR ?? "build");
const target = "tonalith_memory_bench";
const runs = 3;

function build(log) {
  if (!existsSync(join(buildDir, "CMakeCache.txt"))) throw new Error(`${buildDir} is not a configured CMake folder`);
  log(`building ${target} in ${buildDir}`);
  for (const args of [["-S", root, "-B", buildDir], ["--build", buildDir, "--target", target, "-j4"]]) {
    const r = spawnSync("cmake", args, { cwd: root, encoding: "utf8" });
    if (r.status !== 0) throw new Error(`cmake ${args.join(" ")} failed:\n${r.stdout}\n${r.stderr}`);
  }
  return join(buildDir, target);
}

export async function run(ctx = {}) {
  const log = typeof ctx.log === "function" ? ctx.log : console.log;
  const program = build(log);
  log(`memory with one 6500 x 4875 px photo and both panels detached (${runs} runs)`);
  for (let i = 0; i < runs; i++) {
    const r = spawnSync("xvfb-run", ["-a", "-s", "-screen 0 1920x1080x24", program], { cwd: root, encoding: "utf8" });
    const line = r.stdout.split("\n").find((l) => l.startsWith("{"));
    if (r.status !== 0 || !line) throw new Error(`${target} ended with status ${r.status}:\n${r.stderr.trim().split("\n").slice(-20).join("\n")}`);
    const m = JSON.parse(line);
    const parts = m.processes.map((p) => `${p.name} ${p.pssMiB.toFixed(0)}`).join(", ");
    log(`PSS ${m.pssMiB.toFixed(0)} MiB, RSS ${m.rssMiB.toFixed(0)} MiB, ${m.processes.length} processes (PSS MiB: ${parts})`);
  }
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) {
  run().catch((e) => {
    console.error(e.message);
    process.exit(1);
  });
}
