// The editor's first render waits for its own face.
//
// The style sheet asks for the embedded face with `font-display: block`, so
// no text shows before the face is there either way. But a layout that runs
// while the face is still loading is made with the stand-in faces of the
// family list, which WebKitGTK looks up through fontconfig once for every
// size and weight the sheet uses, and then the whole tree is laid out again
// with the face: on one busy core that first layout took 1.1-2.1 s of the
// start-up, against about 0.15 s once the face was loaded first.

/** The face every text of the editor is set in, as the style sheet names it. */
export const editorFace = '12px "Inter Variable"';

/**
 * Settles once `fonts` has loaded `font`, failed to, or `capMs` have passed,
 * whichever comes first: a face that never loads holds the editor back no
 * longer than the sheet's block period would hold its text.
 */
export function faceReady(fonts: Pick<FontFaceSet, "load"> | undefined, font: string, capMs: number): Promise<void> {
  if (!fonts) return Promise.resolve();
  let loading: Promise<unknown>;
  try {
    loading = fonts.load(font);
  } catch {
    return Promise.resolve();
  }
  return new Promise((settle) => {
    const cap = setTimeout(settle, capMs);
    const done = () => {
      clearTimeout(cap);
      settle();
    };
    loading.then(done, done);
  });
}
