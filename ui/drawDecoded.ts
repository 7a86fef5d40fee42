// Draws a decoded picture into a worker's 2D canvas. In WebKitGTK, once a
// worker has drawn a large decoded picture into an OffscreenCanvas, the next
// worker to do so ends the whole web process ("Couldn't find current GLX or
// EGL context"), and with it the editor. A bitmap copy that createImageBitmap
// made of it draws safely, so the picture is drawn through one, which lives
// only for the draw.
export async function drawDecoded(
  ctx: OffscreenCanvasRenderingContext2D,
  picture: ImageBitmap,
  copyOptions: ImageBitmapOptions,
  x: number,
  y: number,
  width = picture.width,
  height = picture.height,
): Promise<void> {
  const copy = await createImageBitmap(picture, copyOptions);
  try {
    ctx.drawImage(copy, x, y, width, height);
  } finally {
    copy.close();
  }
}
