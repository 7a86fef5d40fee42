// Watches the page's frames for freezes: every requestAnimationFrame callback
// notes the time since the one before, so a decode or a render that holds the
// page's thread shows as one long gap. The same text runs in Chromium
// (e2e/) and in the application's own WebKitGTK window
// (tests/native/integration/), so both engines are held to one measure.
// Evaluating it starts a watch and gives nothing; `window.__frameGaps.stop()`
// ends it and gives {frames, maxGapMs, over250, long}, `long` being each gap
// over 250 ms as [its end in ms since the watch began, its length]. The gap
// still open when it is stopped counts too, so a freeze that lasts until
// then is not missed.
(() => {
  const gaps = [];
  const start = performance.now();
  let last = start;
  let running = true;
  const tick = () => {
    const now = performance.now();
    gaps.push(now - last);
    last = now;
    if (running) requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  window.__frameGaps = {
    stop() {
      running = false;
      gaps.push(performance.now() - last);
      const long = [];
      let at = start;
      for (const g of gaps) {
        at += g;
        if (g > 250) long.push([Math.round(at - start), Math.round(g)]);
      }
      return { frames: gaps.length, maxGapMs: Math.round(Math.max(...gaps)), over250: long.length, long };
    },
  };
})();
