// Gives a buffer's memory back at once where the engine can detach it
// (`ArrayBuffer.prototype.transfer`): a large picture's or file's bytes would
// otherwise stay until the next collection, beside everything made from them.
// Where the engine cannot, the buffer waits for that collection; a
// WebAssembly memory's buffer, which cannot be detached, goes with its module.
export function releaseBuffer(buffer: ArrayBufferLike): void {
  try {
    (buffer as { transfer?: (length: number) => ArrayBuffer }).transfer?.(0);
  } catch {
    // Not detachable: left for the collector.
  }
}
