// Opening large and hostile TIFF files in the built page in headless
// Chromium, through the real file input: the time from choosing the file to
// the working image's size in the footer (or the refusal in the status
// line), and the browser's peak memory meanwhile (PSS of all its processes,
// summed, sampled every 100 ms) above its idle figure.
//
// The large files are photo-like 16000 x 12000 8-bit RGB LZW and 12000 x 9000
// 16-bit RGB LZW with the horizontal predictor, made once into
// $TMPDIR/tonalith-tiff-bench (over 1 GB; delete it afterwards); the hostile
// ones are a few bytes to 1 MB each.
//
// Needs the built page (`npm run build`); TONALITH_DIST serves another built
// folder, to compare with an older build. Run with `npm run bench -- tiff`.
import { readdirSync, readFileSync, mkdirSync, writeFileSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { createDeflate } from "node:zlib";
import { preview } from "vite";
import { makeLargeTiff } from "./large-tiff.mjs";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const dir = join(tmpdir(), "tonalith-tiff-bench");

/** PSS in bytes of all the descendants of process `pid` (here: the browser this script launched). */
function treePss(pid) {
  const children = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(name));
    } catch {
      // The process has gone.
    }
  }
  let total = 0;
  const stack = [...(children.get(pid) ?? [])];
  while (stack.length > 0) {
    const p = stack.pop();
    try {
      const m = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${p}/smaps_rollup`, "utf8"));
      if (m) total += Number(m[1]) * 1024;
    } catch {
      // The process has gone.
    }
    stack.push(...(children.get(p) ?? []));
  }
  return total;
}

/** Little-endian one-page TIFF: `tags` are [tag, type (3 or 4), value], `data` follows the directory as the one strip. */
function tiff(tags, data) {
  const all = [...tags, [273, 4, -1], [279, 4, data.length]].sort((a, b) => a[0] - b[0]);
  const dataAt = 8 + 2 + all.length * 12 + 4;
  const b = Buffer.alloc(dataAt + data.length);
  b.write("II", 0, "latin1");
  b.writeUInt16LE(42, 2);
  b.writeUInt32LE(8, 4);
  b.writeUInt16LE(all.length, 8);
  all.forEach(([tag, type, value], k) => {
    const e = 10 + k * 12;
    b.writeUInt16LE(tag, e);
    b.writeUInt16LE(type, e + 2);
    b.writeUInt32LE(1, e + 4);
    const v = value === -1 ? dataAt : value;
    if (type === 3) b.writeUInt16LE(v, e + 8);
    else b.writeUInt32LE(v, e + 8);
  });
  Buffer.from(data).copy(b, dataAt);
  return b;
}

/** A zlib stream of `n` MiB of zeros, made a MiB at a time. */
function zeros(n) {
  return new Promise((done) => {
    const d = createDeflate({ level: 9 });
    const out = [];
    d.on("data", (c) => out.push(c));
    d.on("end", () => done(Buffer.concat(out)));
    const mib = Buffer.alloc(1 << 20);
    for (let k = 0; k < n; k++) d.write(mib);
    d.end();
  });
}

async function files() {
  mkdirSync(dir, { recursive: true });
  const at = (name) => join(dir, name);
  const write = (name, bytes) => {
    if (!existsSync(at(name))) writeFileSync(at(name), bytes);
    return at(name);
  };
  return [
    { label: "16000 x 12000 8-bit RGB LZW", path: makeLargeTiff(at("photo-16000x12000-lzw.tif"), { width: 16000, height: 12000, depth: 8, compression: "lzw" }) },
    { label: "12000 x 9000 16-bit RGB LZW", path: makeLargeTiff(at("photo-12000x9000-16bit-lzw.tif"), { width: 12000, height: 9000, depth: 16, compression: "lzw:2" }) },
    {
      label: "65,535 samples per pixel",
      path: write("spp-65535.tif", tiff([[256, 4, 4096], [257, 4, 4096], [258, 3, 8], [259, 3, 1], [262, 3, 2], [277, 3, 65535]], new Uint8Array(16))),
    },
    {
      label: "16384 x 16384 32-bit float",
      path: write("float-16384.tif", tiff([[256, 4, 16384], [257, 4, 16384], [258, 3, 32], [259, 3, 1], [262, 3, 1], [277, 3, 1], [339, 3, 3]], new Uint8Array(16))),
    },
    {
      label: "1 MB Deflate bomb, 8192 x 8192 grey",
      path: write("deflate-bomb.tif", tiff([[256, 4, 8192], [257, 4, 8192], [258, 3, 8], [259, 3, 8], [262, 3, 1], [277, 3, 1]], await zeros(1024))),
    },
  ];
}

export async function run(ctx) {
  const log = ctx.log;
  const dist = resolve(process.env.TONALITH_DIST ?? join(root, "dist"));
  if (!existsSync(join(dist, "index.html"))) throw new Error(`${dist} holds no built page: run \`npm run build\``);
  const server = await preview({ configFile: false, root: dist, logLevel: "silent", build: { outDir: dist }, preview: { host: "127.0.0.1", port: 0 } });
  const url = server.resolvedUrls.local[0];
  const pid = process.pid;
  try {
    for (const f of await files()) {
      const page = await ctx.browser.newPage();
      await page.goto(url);
      await page.locator('input[type="file"]').waitFor({ state: "attached" });
      const idle = treePss(pid);
      let peak = idle;
      const sampler = setInterval(() => (peak = Math.max(peak, treePss(pid))), 100);
      const start = performance.now();
      await page.locator('input[type="file"]').setInputFiles(f.path);
      const outcome = await page.waitForFunction(
        () => {
          const msg = document.querySelector(".foot .msg")?.textContent ?? "";
          const size = document.querySelector(".foot .format")?.textContent ?? "";
          if (msg.startsWith("Could not open")) return msg.replace(/^Could not open [^:]*: /, "refused: ");
          return size.includes("px") ? size : null;
        },
        null,
        { timeout: 120_000, polling: 50 },
      );
      const ms = performance.now() - start;
      clearInterval(sampler);
      peak = Math.max(peak, treePss(pid));
      log(`${f.label}: ${await outcome.jsonValue()} in ${(ms / 1000).toFixed(1)} s, peak ${((peak - idle) / 2 ** 20).toFixed(0)} MiB above idle`);
      await page.close();
    }
  } finally {
    await server.close();
  }
}
