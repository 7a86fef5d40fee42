// A TIFF file read by ranges instead of whole. Its head (the header, the
// first directory and the tags' values, which libtiff and ImageMagick often
// write at the end of the file) is read in small ranges; its strips or tiles
// are read in large sequential pieces, each given back once its chunks are
// decoded, so a file of hundreds of megabytes is never held whole. Reading
// per chunk would cost a file read for each of thousands of strips.

import { releaseBuffer } from "./releaseBuffer.ts";

/** Bytes of a file held at their offset in it. */
export interface Piece {
  at: number;
  bytes: Uint8Array;
  view: DataView;
}

/** Reads `length` bytes of the file at `at`; fewer where the file ends first. */
export type ReadRange = (at: number, length: number) => Promise<Uint8Array>;

const pieceOf = (at: number, bytes: Uint8Array): Piece => ({ at, bytes, view: new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength) });

/** The parts of a file of `size` bytes that have been read; the bytes between them are not. */
export class HeldRanges {
  private readonly pieces: Piece[] = [];
  private last = 0;

  constructor(readonly size: number) {}

  /** The whole file, held as one piece. */
  static whole(bytes: Uint8Array): HeldRanges {
    return new HeldRanges(bytes.length).add(0, bytes);
  }

  add(at: number, bytes: Uint8Array): this {
    this.pieces.push(pieceOf(at, bytes));
    return this;
  }

  /** The piece that holds all of the `n` bytes at `at`, if one does. */
  piece(at: number, n: number): Piece | undefined {
    const holds = (p: Piece | undefined) => !!p && at >= p.at && at + n <= p.at + p.bytes.length;
    if (holds(this.pieces[this.last])) return this.pieces[this.last];
    const k = this.pieces.findIndex(holds);
    if (k < 0) return undefined;
    this.last = k;
    return this.pieces[k];
  }

  /** The 16-bit number at `at`; 0 where it is not held, as past the file's end. */
  u16(at: number, le: boolean): number {
    const p = this.piece(at, 2);
    return p ? p.view.getUint16(at - p.at, le) : 0;
  }

  /** The 32-bit number at `at`; 0 where it is not held. */
  u32(at: number, le: boolean): number {
    const p = this.piece(at, 4);
    return p ? p.view.getUint32(at - p.at, le) : 0;
  }
}

/** How much of a file's start is read first: the header, and in most files the directory. */
const headBytes = 64 * 1024;
/** The most separate reads of a directory's values; more are made one. */
const maxValueReads = 16;

/** The bytes of one value of each TIFF field type. */
export const tiffTypeSizes: Record<number, number> = { 1: 1, 2: 1, 3: 2, 4: 4, 5: 8, 6: 1, 7: 1, 8: 2, 9: 4, 10: 8, 11: 4, 12: 8, 13: 4 };

/**
 * Reads what the readers of a TIFF's first directory look at: the header,
 * the directory's entries and every value an entry keeps outside it that
 * lies inside the file. Anything the file lacks is left out, so that the
 * readers, which check against the file's size, refuse it as they would
 * the whole file.
 */
export async function readTiffHead(size: number, read: ReadRange): Promise<HeldRanges> {
  const held = new HeldRanges(size);
  const head = await read(0, Math.min(size, headBytes));
  held.add(0, head);
  if (head.length < 8) return held;
  const le = head[0] === 0x49;
  const need = async (at: number, n: number) => {
    if (n > 0 && at + n <= size && !held.piece(at, n)) held.add(at, await read(at, n));
  };
  const u16 = (at: number) => held.u16(at, le);
  const u32 = (at: number) => held.u32(at, le);
  if (u16(2) !== 42) return held;
  const first = u32(4);
  if (first < 8 || first + 2 > size) return held;
  await need(first, 2);
  const entries = u16(first);
  await need(first, Math.min(2 + entries * 12 + 4, size - first));
  const wanted: { at: number; n: number }[] = [];
  for (let k = 0; k < entries; k++) {
    const e = first + 2 + k * 12;
    if (!held.piece(e, 12)) break;
    const n = (tiffTypeSizes[u16(e + 2)] ?? 0) * u32(e + 4);
    const at = u32(e + 8);
    if (n > 4 && at + n <= size && !held.piece(at, n)) wanted.push({ at, n });
  }
  // Values side by side (the strips' offsets and counts, say) are read at once.
  wanted.sort((a, b) => a.at - b.at);
  const groups: Span[] = [];
  for (let k = 0; k < wanted.length; ) {
    const at = wanted[k].at;
    let end = at + wanted[k].n;
    for (k++; k < wanted.length && wanted[k].at <= end + 4096; k++) end = Math.max(end, wanted[k].at + wanted[k].n);
    groups.push({ at, length: end - at });
  }
  // A directory whose values lie scattered over the file (thousands of
  // tags, as a crafted file can have) would cost a read each, with no time
  // limit on the page: its values are read in one range instead, never more
  // than the whole file that was read before.
  if (groups.length > maxValueReads) {
    const last = groups[groups.length - 1];
    groups.splice(0, groups.length, { at: groups[0].at, length: last.at + last.length - groups[0].at });
  }
  for (const { at, length } of groups) held.add(at, await read(at, length));
  return held;
}

/** A chunk's place in the file. */
export interface Span {
  at: number;
  length: number;
}

/** The decoder's chunks, each read when it asks for it. */
export interface ChunkReader {
  /** The bytes of the `k`th span; fewer where the file has shrunk since. */
  chunk(k: number): Promise<Uint8Array>;
  /** Says that the spans up to the `k`th are decoded, so what holds only them can go. */
  consumed(k: number): void;
}

/** The size of a piece: a few large reads, and little held beside the decoded picture. */
export const pieceBytes = 32 * 1024 * 1024;
/** The most bytes between two chunks that a piece reads over; a wider gap starts a new piece. */
const maxGap = 1024 * 1024;

interface Plan {
  pieces: Span[];
  /** Each span's piece, -1 for a span of no bytes. */
  of: Int32Array;
  /** Each piece's last span. */
  lastSpan: Int32Array;
}

/**
 * Groups the spans, in the order they are decoded, into pieces of at most
 * `size` bytes that end where a chunk ends, so no chunk is split between
 * two reads; a chunk larger than `size` is a piece of its own. Null when a
 * span starts before the one before it ends: such a file is read whole.
 */
export function planPieces(spans: readonly Span[], size = pieceBytes): Plan | null {
  const pieces: Span[] = [];
  const lastSpan: number[] = [];
  const of = new Int32Array(spans.length).fill(-1);
  let end = 0;
  for (let k = 0; k < spans.length; k++) {
    const { at, length } = spans[k];
    if (length === 0) continue;
    if (at < end) return null;
    const open = pieces[pieces.length - 1];
    if (open && at - end <= maxGap && at + length - open.at <= size) {
      open.length = at + length - open.at;
      lastSpan[pieces.length - 1] = k;
    } else {
      pieces.push({ at, length });
      lastSpan.push(k);
    }
    of[k] = pieces.length - 1;
    end = at + length;
  }
  return { pieces, of, lastSpan: Int32Array.from(lastSpan) };
}

/**
 * Reads the planned pieces in file order, the next one while the current
 * one is decoded, and gives each back as soon as its chunks are consumed.
 */
export class PieceReader implements ChunkReader {
  private readonly reads: (Promise<Uint8Array> | null)[];
  private released = 0;

  constructor(
    private readonly read: ReadRange,
    private readonly spans: readonly Span[],
    private readonly plan: Plan,
  ) {
    this.reads = plan.pieces.map(() => null);
  }

  private start(p: number): Promise<Uint8Array> | null {
    if (p < this.released || p >= this.reads.length) return null;
    if (!this.reads[p]) {
      const { at, length } = this.plan.pieces[p];
      const reading = this.read(at, length);
      // A read ahead that fails is reported when its chunk is asked for, not before.
      reading.catch(() => {});
      this.reads[p] = reading;
    }
    return this.reads[p];
  }

  async chunk(k: number): Promise<Uint8Array> {
    const p = this.plan.of[k];
    if (p < 0) return new Uint8Array(0);
    const reading = this.start(p);
    if (!reading) throw new Error(`The chunk ${k} was read after it was given back`);
    this.start(p + 1);
    const bytes = await reading;
    const from = this.spans[k].at - this.plan.pieces[p].at;
    return bytes.subarray(from, from + this.spans[k].length);
  }

  consumed(k: number): void {
    const { lastSpan } = this.plan;
    while (this.released < lastSpan.length && lastSpan[this.released] <= k) {
      const reading = this.reads[this.released];
      this.reads[this.released++] = null;
      void reading?.then(release, () => {});
    }
  }
}

/** Gives a piece's memory back at once where nothing else shares its buffer; otherwise it waits for a collection. */
function release(bytes: Uint8Array) {
  if (bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength) releaseBuffer(bytes.buffer);
}

/** A TIFF file read by ranges: its head as held, and its chunks in pieces. */
export interface RangedTiff {
  head: HeldRanges;
  /** A reader of the spans in the order given, or null where that is not the file's order. */
  spans(list: readonly Span[]): ChunkReader | null;
}

export async function rangedTiff(size: number, read: ReadRange, pieceSize = pieceBytes): Promise<RangedTiff> {
  const head = await readTiffHead(size, read);
  return {
    head,
    spans: (list) => {
      const plan = planPieces(list, pieceSize);
      return plan && new PieceReader(read, list, plan);
    },
  };
}

/** A range of a Blob (a chosen file) as bytes. */
export const blobRange =
  (blob: Blob): ReadRange =>
  async (at, length) =>
    new Uint8Array(await blob.slice(at, at + length).arrayBuffer());
