// Measures what a person sees of the main window's text and tools: whether a
// title is cut, how many lines a label takes, whether the view tools lie over
// the title column, and which face the page is drawn in. The same function
// runs in Chromium (e2e/desktop.spec.ts) and in the application's own
// WebKitGTK window (tests/native/integration/desktop_test.cpp), so both engines
// are held to one measure. It is a plain function expression: each caller
// evaluates its text in the page.
(() => {
  const q = (s) => document.querySelector(s);
  // Lines of a node's text: its line boxes, told apart by their bottoms.
  const lines = (node) => {
    const range = document.createRange();
    range.selectNodeContents(node);
    return new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.bottom))).size;
  };
  const rect = (el) => {
    const r = el.getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height };
  };
  const overlaps = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
  // The width of one sample text in a given face: the face in use gives the
  // same width as the embedded face named on its own, and another width than
  // the engine's fallback.
  const sample = "Orvasco \u2022 Classic Landscape";
  const widthIn = (family) => {
    const span = document.createElement("span");
    span.textContent = sample;
    span.style.cssText = `position:absolute;left:-10000px;top:0;white-space:nowrap;font:600 100px ${family}`;
    document.body.appendChild(span);
    const w = span.getBoundingClientRect().width;
    span.remove();
    return w;
  };

  const worktop = q(".worktop");
  const title = q(".worktop h1");
  const kicker = q(".worktop .kicker");
  const caption = q(".worktop > .grow > p");
  const column = q(".worktop > .grow");
  const tools = q(".view-tools");
  const names = [...document.querySelectorAll(".presets .preset > span")].map((s) => s.firstChild);
  const body = getComputedStyle(document.body).fontFamily;
  const display = getComputedStyle(title).fontFamily;
  return {
    viewport: [innerWidth, innerHeight],
    title: { text: title.textContent, cut: title.scrollWidth > title.clientWidth, lines: lines(title) },
    kicker: { lines: lines(kicker), cut: kicker.scrollWidth > kicker.clientWidth },
    caption: { lines: lines(caption), width: rect(caption).width },
    column: rect(column),
    tools: rect(tools),
    worktop: rect(worktop),
    toolsOverTitle: overlaps(rect(tools), rect(column)),
    toolsInside: rect(tools).left >= rect(worktop).left - 0.5 && rect(tools).right <= rect(worktop).right + 0.5,
    libraryTitleLines: lines(q(".aside-title h2")),
    firstLook: { name: names[0] ? names[0].textContent : "", lines: names[0] ? lines(names[0]) : 0 },
    mostLookLines: Math.max(0, ...names.map(lines)),
    developIcon: rect(q(".adjust-title h2 svg")).width,
    face: {
      family: body,
      displayFamily: display,
      loaded: [...document.fonts].some((f) => f.family.replace(/"/g, "") === "Inter Variable" && f.status === "loaded"),
      body: widthIn(body),
      display: widthIn(display),
      embedded: widthIn('"Inter Variable"'),
      fallback: widthIn("sans-serif"),
    },
  };
})()
