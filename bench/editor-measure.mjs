// The in-page halves of the editor benchmarks (bench/editor.bench.mjs,
// bench/memory.bench.mjs): plain functions that are sent as source text and
// run in the application's own pages, the same in WebKitGTK and Chromium.
// Each takes one JSON argument and gives a JSON result. Times are absolute
// (performance.timeOrigin + now), so a step sent in a panel window and the
// frame drawn in the main window compare.

/** Puts the recorder into the main window: the preview marks and every frame's time. */
export function install() {
  if (window.__tnBench) return true;
  const abs = (t) => performance.timeOrigin + t;
  const rec = { marks: [], frames: [] };
  window.__tnBench = rec;
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) {
      if (e.name !== "tonalith-preview") continue;
      rec.marks.push({ t: abs(e.startTime), scale: e.detail?.scale, recipe: e.detail?.recipe });
      if (rec.marks.length > 500) rec.marks.splice(0, 250);
    }
  }).observe({ type: "mark" });
  // A frame: its requestAnimationFrame time, and the first task after it,
  // which runs once the engine has painted that frame.
  const tick = (t) => {
    const raf = abs(t);
    setTimeout(() => {
      rec.frames.push({ raf, after: abs(performance.now()) });
      if (rec.frames.length > 20000) rec.frames.splice(0, 10000);
    }, 0);
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  // A heartbeat every 10 ms: a gap between two beats is a time the page's
  // thread could run nothing. WebKitGTK sends no frames while nothing on the
  // page changes, so a gap between frames alone need not be a freeze.
  rec.beats = [];
  setInterval(() => {
    rec.beats.push(abs(performance.now()));
    if (rec.beats.length > 40000) rec.beats.splice(0, 20000);
  }, 10);
  return true;
}

/**
 * Makes the next photo to import, kept in the page for importPhoto: with `url`,
 * the file fetched from there (made outside the measured program, so that its
 * making leaves nothing in the program's memory); else a photo-like picture
 * (a gradient under seeded noise) encoded as a JPEG here. Gives its size in bytes.
 */
export async function makePhoto({ width, height, name, seed, url }) {
  let blob;
  if (url) {
    const r = await fetch(url, { cache: "no-store" });
    if (!r.ok) throw new Error(`${url}: ${r.status}`);
    blob = await r.blob();
  } else {
    const c = document.createElement("canvas");
    c.width = width;
    c.height = height;
    const ctx = c.getContext("2d");
    const g = ctx.createLinearGradient(0, 0, width, height);
    const hue = (seed * 47) % 360;
    g.addColorStop(0, `hsl(${hue} 70% 60%)`);
    g.addColorStop(0.5, `hsl(${(hue + 120) % 360} 50% 40%)`);
    g.addColorStop(1, `hsl(${(hue + 240) % 360} 60% 25%)`);
    ctx.fillStyle = g;
    ctx.fillRect(0, 0, width, height);
    const tile = ctx.createImageData(509, 509);
    let s = (seed * 2654435761) >>> 0 || 1;
    for (let i = 0; i < tile.data.length; i++) {
      s = (s * 1103515245 + 12345) >>> 0;
      tile.data[i] = (i & 3) === 3 ? 60 : s >>> 24;
    }
    const tc = document.createElement("canvas");
    tc.width = tc.height = 509;
    tc.getContext("2d").putImageData(tile, 0, 0);
    ctx.fillStyle = ctx.createPattern(tc, "repeat");
    ctx.fillRect(0, 0, width, height);
    blob = await new Promise((resolve) => c.toBlob(resolve, "image/jpeg", 0.9));
    c.width = c.height = 1;
  }
  window.__tnPhoto = new File([blob], name, { type: "image/jpeg" });
  return blob.size;
}

/** Imports the photo makePhoto made through the file input and waits until it is shown. */
export async function importPhoto({ width, height, name, timeout }) {
  const file = window.__tnPhoto;
  if (file?.name !== name) throw new Error(`makePhoto made no photo ${name}`);
  window.__tnPhoto = undefined;
  const dt = new DataTransfer();
  dt.items.add(file);
  const input = document.querySelector("input[type=file]");
  const opened = document.querySelectorAll(".thumbs .thumb").length + 1;
  const t0 = performance.now();
  input.files = dt.files;
  input.dispatchEvent(new Event("change", { bubbles: true }));
  const size = `${width} × ${height} px`;
  const end = t0 + timeout;
  while (performance.now() < end) {
    const h1 = document.querySelector(".worktop h1")?.textContent;
    if (document.querySelectorAll(".thumbs .thumb").length >= opened && h1 === name &&
        document.querySelector(".foot .format")?.textContent === size) {
      return { bytes: file.size, ms: performance.now() - t0 };
    }
    await new Promise((r) => setTimeout(r, 20));
  }
  throw new Error(`the photo ${name} never opened`);
}

/** Selects the photo at `index` on the light table and waits until its picture is shown. */
export async function selectPhoto({ index, name, timeout }) {
  document.querySelectorAll(".thumbs .thumb")[index].click();
  const end = performance.now() + timeout;
  while (performance.now() < end) {
    if (document.querySelector(".worktop h1")?.textContent === name && document.querySelector(".foot .format")?.textContent) return true;
    await new Promise((r) => setTimeout(r, 20));
  }
  throw new Error(`the photo ${name} was never shown`);
}

/** Applies a look of the Look Library by its name. */
export function applyLook({ name, kind }) {
  const switchButton = [...document.querySelectorAll(".switch button")].find((b) => b.textContent.includes(kind));
  switchButton.click();
  return new Promise((resolve, reject) => {
    requestAnimationFrame(() => {
      const b = [...document.querySelectorAll(".presets .preset")].find((x) => x.querySelector("span")?.firstChild?.textContent === name);
      if (!b) return reject(new Error(`no look ${name}`));
      b.click();
      resolve(true);
    });
  });
}

/**
 * One slider step as a user makes it: the range input's value set and its
 * input event sent. Waits first until `pace` ms have passed since the
 * previous step (a drag's pace); gives the absolute time of the event.
 */
export async function step({ label, value, pace }) {
  const el = document.querySelector(`input[type=range][aria-label="${label}"]`);
  if (!el) throw new Error(`no slider ${label}`);
  const last = window.__tnLastStep ?? 0;
  const wait = last + pace - (performance.timeOrigin + performance.now());
  if (wait > 0) await new Promise((r) => setTimeout(r, wait));
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
  const t0 = performance.timeOrigin + performance.now();
  window.__tnLastStep = t0;
  setter.call(el, String(value));
  el.dispatchEvent(new Event("input", { bubbles: true }));
  return t0;
}

/**
 * Waits for the first preview after `since` whose recipe has `key` at
 * `value` (and, with `refined`, one at a scale above `scale`), then for the
 * frame that shows it; gives both times.
 */
export async function awaitFrame({ key, value, since, refined, scale, timeout }) {
  const rec = window.__tnBench;
  const end = performance.now() + timeout;
  let mark = null;
  while (performance.now() < end) {
    mark ??= rec.marks.find((m) => m.t >= since && m.recipe?.[key] === value && (!refined || m.scale > scale * 1.0001)) ?? null;
    const frame = mark && rec.frames.find((f) => f.raf >= mark.t);
    if (frame) return { mark: mark.t, frame: frame.after, scale: mark.scale };
    await new Promise((r) => setTimeout(r, 5));
  }
  throw new Error(`no ${refined ? "refined " : ""}preview with ${key} ${value} within ${timeout} ms`);
}

/** The longest time between two frames from `from` to `to` (absolute), and the frames counted. */
export function longestFrame({ from, to }) {
  const fs = window.__tnBench.frames.filter((f) => f.raf >= from - 1000 && f.raf <= to + 1000);
  let longest = 0;
  for (let i = 1; i < fs.length; i++) {
    if (fs[i].raf < from || fs[i - 1].raf > to) continue;
    longest = Math.max(longest, fs[i].raf - fs[i - 1].raf);
  }
  // A frame still outstanding at `to` counts up to now.
  const lastRaf = fs.length ? fs[fs.length - 1].raf : from;
  if (lastRaf < to) longest = Math.max(longest, to - Math.max(lastRaf, from));
  // The longest gap between two heartbeats: how long the page's thread was held at most.
  let stall = 0;
  let previous = from;
  for (const t of window.__tnBench.beats) {
    if (t < from) continue;
    stall = Math.max(stall, t - previous);
    if (t > to) break;
    previous = t;
  }
  return { longest, frames: fs.length, stall };
}

/** Presses a view tool by its title's start ("Actual size" or "Fit") and waits a frame. */
export function zoom({ title }) {
  const b = [...document.querySelectorAll(".zoomcap button")].find((x) => (x.title ?? "").startsWith(title));
  if (!b) throw new Error(`no view tool ${title}`);
  b.click();
  return new Promise((r) => requestAnimationFrame(() => setTimeout(() => r(document.querySelector(".zoomval")?.textContent ?? ""), 0)));
}

/** An export as PNG or JPEG from the top bar's button: its time and the longest frame meanwhile (self-contained: only install() runs before it). */
export async function exportImage({ format, timeout }) {
  const select = document.querySelector('select[aria-label="Export format"]');
  if (select && select.value !== format) {
    const setter = Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value").set;
    setter.call(select, format);
    select.dispatchEvent(new Event("change", { bubbles: true }));
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  }
  const button = [...document.querySelectorAll(".topbar button")].find((b) => b.textContent.includes("Export image"));
  const statusText = () => document.querySelector(".foot .msg")?.textContent ?? "";
  const from = performance.timeOrigin + performance.now();
  button.click();
  const end = performance.now() + timeout;
  let status = statusText();
  let started = false;
  while (performance.now() < end) {
    status = statusText();
    started ||= button.disabled || status.startsWith("Rendering");
    if (started && !button.disabled && (status.startsWith("Exported ") || status.startsWith("Error"))) break;
    await new Promise((r) => setTimeout(r, 20));
  }
  const to = performance.timeOrigin + performance.now();
  let longest = 0;
  let previous = from;
  for (const f of window.__tnBench.frames) {
    if (f.raf < from || f.raf > to) continue;
    longest = Math.max(longest, f.raf - previous);
    previous = f.raf;
  }
  let stall = 0;
  let beat = from;
  for (const t of window.__tnBench.beats) {
    if (t < from) continue;
    stall = Math.max(stall, t - beat);
    if (t > to) break;
    beat = t;
  }
  return { status, ms: to - from, longest: Math.max(longest, to - previous), stall };
}

/** The editor is on screen: its element tree exists and a frame with it was painted. */
export function painted() {
  return new Promise((r) => requestAnimationFrame(() => setTimeout(() => r(Boolean(document.querySelector(".app .topbar"))), 0)));
}

/**
 * Where the page's share of start-up went, as absolute times: its load began
 * (the engine's processes were up), its script had run (DOMContentLoaded
 * ended), and its first paint with content, where the engine reports one.
 */
export function startupPhases() {
  const o = performance.timeOrigin;
  const nav = performance.getEntriesByType("navigation")[0];
  const paint = performance.getEntriesByType("paint").find((e) => e.name === "first-contentful-paint");
  return {
    load: o,
    script: nav ? o + nav.domContentLoadedEventEnd : null,
    firstPaint: paint ? o + paint.startTime : null,
  };
}
