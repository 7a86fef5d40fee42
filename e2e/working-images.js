// Keeps what the picture worker hands the page for each picture: the working
// image's pixels, and how many pictures the worker made from pixels of its own
// for it (the PNG reader makes its working image so; the engine's decoder does not), and whose
// pixels it was made of ("tiff" for a TIFF decoder's, "picture" for the picture worker's own). The same text runs in
// Chromium (e2e/) and in the application's WebKitGTK window
// (tests/native/integration/). Evaluated before a file is chosen, it fills
// `window.__workingImages` with {width, height, fromPixels, worker, data} as workers
// answer; `window.__workingDifference(a, b)` gives the largest difference of
// any channel between two of them (colour multiplied by its alpha) and how
// many samples differ by more than 2.
(() => {
  const Original = window.Worker;
  const kept = [];
  window.__workingImages = kept;
  // Run before the worker's own script: counts the ImageData it makes, and adds the count to each answer.
  const prelude = (url) => `
    let fromPixels = 0;
    const Pixels = self.ImageData;
    self.ImageData = class extends Pixels { constructor(...a) { super(...a); fromPixels++; } };
    const post = self.postMessage.bind(self);
    self.postMessage = (m, t) => post(m && typeof m === "object" ? Object.assign({}, m, { fromPixels }) : m, t);
    importScripts(${JSON.stringify(url)});`;
  window.Worker = function (url, options) {
    const worker = new Original(URL.createObjectURL(new Blob([prelude(String(url))], { type: "text/javascript" })), options);
    // A picture worker asked with pixels rather than a file makes the working
    // image of the pixels a TIFF's decoder handed back.
    let fromTiff = false;
    const post = worker.postMessage.bind(worker);
    worker.postMessage = (m, t) => {
      fromTiff = !!(m && m.picture && !(m.picture instanceof Blob));
      post(m, t);
    };
    worker.addEventListener("message", (e) => {
      const working = e.data && e.data.working;
      if (!working) return;
      // Read now: the page takes the bitmap on in its own handler, which runs after this one.
      const canvas = document.createElement("canvas");
      canvas.width = working.width;
      canvas.height = working.height;
      const ctx = canvas.getContext("2d");
      ctx.drawImage(working, 0, 0);
      kept.push({
        width: working.width,
        height: working.height,
        fromPixels: e.data.fromPixels,
        worker: fromTiff ? "tiff" : "picture",
        data: ctx.getImageData(0, 0, working.width, working.height).data,
      });
      canvas.width = 0;
      canvas.height = 0;
    });
    return worker;
  };
  window.__workingDifference = (a, b) => {
    const x = kept[a];
    const y = kept[b];
    if (x.width !== y.width || x.height !== y.height) return { largest: Infinity, over2: Infinity };
    let largest = 0;
    let over2 = 0;
    // Colour is compared as the engines hold it, multiplied by its alpha: a
    // translucent pixel's colour read back from 8 bits that way is only good
    // to 255 / alpha levels, in either reader's picture.
    const p = x.data;
    const q = y.data;
    for (let i = 0; i < p.length; i += 4) {
      for (let k = 0; k < 4; k++) {
        const d = k === 3 ? Math.abs(p[i + 3] - q[i + 3]) : Math.abs(p[i + k] * p[i + 3] - q[i + k] * q[i + 3]) / 255;
        if (d > largest) largest = d;
        if (d > 2) over2++;
      }
    }
    return { largest, over2 };
  };
})();
