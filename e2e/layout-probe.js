// Measures what a person sees of the main window's text and tools: whether a
// title is cut, how many lines a label takes, whether the view tools lie over
// the title column, which headings, labels and controls are drawn over one
// another, and which face the page is drawn in. The same function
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

  // Every heading, label, text and control the page shows, as the boxes a
  // person sees: a control's border box, a text's own line boxes (a heading's
  // box can be wider than its words, or its words run out of it), each cut to
  // what its clipping and scrolling ancestors let show. The window's own
  // scroller does not count: what it hides is there to scroll to.
  const clipped = (el, box, fromSelf) => {
    let b = box;
    for (let a = fromSelf ? el : el.parentElement; a && a !== document.body; a = a.parentElement) {
      if (a.classList.contains("app")) continue;
      const st = getComputedStyle(a);
      if (st.overflowX === "visible" && st.overflowY === "visible") continue;
      const r = a.getBoundingClientRect();
      b = { left: Math.max(b.left, r.left), top: Math.max(b.top, r.top), right: Math.min(b.right, r.right), bottom: Math.min(b.bottom, r.bottom) };
    }
    return b.right - b.left > 0.5 && b.bottom - b.top > 0.5 ? b : null;
  };
  const textBox = (el) => {
    const range = document.createRange();
    range.selectNodeContents(el);
    const rs = [...range.getClientRects()].filter((r) => r.width > 0 && r.height > 0);
    if (rs.length === 0) return null;
    return {
      left: Math.min(...rs.map((r) => r.left)),
      top: Math.min(...rs.map((r) => r.top)),
      right: Math.max(...rs.map((r) => r.right)),
      bottom: Math.max(...rs.map((r) => r.bottom)),
    };
  };
  const named = (el) => {
    const text = (el.getAttribute("aria-label") || el.textContent || el.getAttribute("placeholder") || "").trim().replace(/\s+/g, " ");
    return `${el.tagName.toLowerCase()}${el.className && typeof el.className === "string" ? "." + el.className.trim().split(/\s+/).join(".") : ""} "${text.slice(0, 40)}"`;
  };
  const shown = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== "hidden";
  const controls = [...document.querySelectorAll("button, select, a[href], input:not([type=hidden]), output, .zoomval")]
    .filter(shown)
    .map((el) => ({ el, box: clipped(el, rect(el), false) }));
  const texts = [...document.querySelectorAll("h1, h2, h3, label, p, small, strong, span, .kicker")]
    .filter((el) => shown(el) && el.textContent.trim() !== "")
    .map((el) => ({ el, box: (() => { const t = textBox(el); return t && clipped(el, t, true); })() }));
  const items = [...controls, ...texts].filter((i) => i.box && !i.el.closest("[role=dialog]"));
  const overlapList = [];
  for (let i = 0; i < items.length; i++) {
    for (let j = i + 1; j < items.length; j++) {
      const a = items[i];
      const b = items[j];
      if (a.el.contains(b.el) || b.el.contains(a.el)) continue;
      const w = Math.min(a.box.right, b.box.right) - Math.max(a.box.left, b.box.left);
      const h = Math.min(a.box.bottom, b.box.bottom) - Math.max(a.box.top, b.box.top);
      if (w > 0.5 && h > 0.5) overlapList.push(`${named(a.el)} over ${named(b.el)} (${w.toFixed(1)} x ${h.toFixed(1)} px)`);
    }
  }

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
    checked: items.length,
    overlaps: overlapList,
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
