// CCITT bilevel decoding for TIFF: modified Huffman (TIFF compression 2),
// Group 3 with one- or two-dimensional lines (T.4, compression 3) and Group 4
// (T.6, compression 4). Output rows are packed bits, most significant first,
// 0 for white and 1 for black, each row starting on a byte. The run-length
// code tables come in as bit strings (those UTIF.js carries), and are turned
// into a 13-bit lookup, so a page decodes in one pass over its bits.

/** Code bit strings ("0111") to run lengths, for white and for black runs. */
export type RunCodes = [Record<string, number>, Record<string, number>];

interface Table {
  // Per 13-bit prefix: code length in the low 4 bits, run length above; 0 = no code.
  lookup: Int32Array;
}

const peekBits = 13;

function table(codes: Record<string, number>): Table {
  const lookup = new Int32Array(1 << peekBits);
  for (const [bits, run] of Object.entries(codes)) {
    const len = bits.length;
    const code = parseInt(bits, 2);
    const first = code << (peekBits - len);
    for (let k = 0; k < 1 << (peekBits - len); k++) lookup[first + k] = (run << 4) | len;
  }
  return { lookup };
}

let tables: [Table, Table] | null = null;
let tablesFrom: RunCodes | null = null;

class Bits {
  pos = 0;
  constructor(private readonly b: Uint8Array) {}
  get end() {
    return this.pos >= this.b.length * 8;
  }
  /** The next `n` (at most 16) bits; past the end they read as zeros. */
  peek(n: number): number {
    const i = this.pos >> 3;
    const b = this.b;
    const word = ((b[i] ?? 0) << 16) | ((b[i + 1] ?? 0) << 8) | (b[i + 2] ?? 0);
    return (word >>> (24 - (this.pos & 7) - n)) & ((1 << n) - 1);
  }
  bit(): number {
    const v = this.peek(1);
    this.pos++;
    return v;
  }
  /** Skips fill zeros and an end-of-line code when one comes next. */
  eol(): boolean {
    let zeros = 0;
    while (!this.end && this.peek(1) === 0 && zeros < 100000) {
      this.pos++;
      zeros++;
    }
    if (zeros >= 11 && !this.end) {
      this.pos++;
      return true;
    }
    this.pos -= zeros;
    return false;
  }
  align() {
    this.pos = (this.pos + 7) & ~7;
  }
}

/** Data that is not a valid code stream. */
export class FaxError extends Error {}

function run(bits: Bits, t: Table): number {
  let total = 0;
  for (;;) {
    const entry = t.lookup[bits.peek(peekBits)];
    if (entry === 0) throw new FaxError("bad run code");
    bits.pos += entry & 15;
    const length = entry >> 4;
    total += length;
    if (length < 64) return total;
  }
}

function fill(line: Uint8Array, from: number, to: number, colour: number) {
  for (let x = Math.max(0, from); x < to; x++) line[x] = colour;
}

/** The first changing element on `ref` after `a0` whose colour is `colour`, and the one after it. */
function changes(ref: Uint8Array, a0: number, colour: number, width: number): [number, number] {
  let x = a0 + 1;
  for (; x < width; x++) {
    const before = x === 0 ? 0 : ref[x - 1];
    if (ref[x] !== before && ref[x] === colour) break;
  }
  const b1 = Math.min(x, width);
  let y = b1 + 1;
  for (; y < width; y++) if (ref[y] !== ref[y - 1]) break;
  return [b1, Math.min(y, width)];
}

function oneDimensional(bits: Bits, line: Uint8Array, width: number, [white, black]: [Table, Table]) {
  let x = 0;
  let colour = 0;
  while (x < width) {
    const n = run(bits, colour === 0 ? white : black);
    fill(line, x, Math.min(width, x + n), colour);
    x += n;
    colour ^= 1;
  }
}

function twoDimensional(bits: Bits, line: Uint8Array, ref: Uint8Array, width: number, [white, black]: [Table, Table]) {
  let a0 = -1;
  let colour = 0;
  while (a0 < width) {
    const [b1, b2] = changes(ref, a0, colour ^ 1, width);
    const p = bits.peek(7);
    if (p >> 6 === 1) {
      // V0
      bits.pos += 1;
      fill(line, a0, b1, colour);
      a0 = b1;
      colour ^= 1;
    } else if (p >> 4 === 0b011 || p >> 4 === 0b010) {
      bits.pos += 3;
      const a1 = Math.max(0, Math.min(width, b1 + (p >> 4 === 0b011 ? 1 : -1)));
      fill(line, a0, a1, colour);
      a0 = a1;
      colour ^= 1;
    } else if (p >> 4 === 0b001) {
      // Horizontal: two runs, this colour then the other.
      bits.pos += 3;
      const start = Math.max(0, a0);
      const r1 = run(bits, colour === 0 ? white : black);
      const r2 = run(bits, colour === 0 ? black : white);
      fill(line, start, Math.min(width, start + r1), colour);
      fill(line, start + r1, Math.min(width, start + r1 + r2), colour ^ 1);
      a0 = start + r1 + r2;
    } else if (p >> 3 === 0b0001) {
      // Pass.
      bits.pos += 4;
      fill(line, a0, b2, colour);
      a0 = b2;
    } else if (p >> 1 === 0b000011 || p >> 1 === 0b000010) {
      bits.pos += 6;
      const a1 = Math.max(0, Math.min(width, b1 + (p >> 1 === 0b000011 ? 2 : -2)));
      fill(line, a0, a1, colour);
      a0 = a1;
      colour ^= 1;
    } else if (p === 0b0000011 || p === 0b0000010) {
      bits.pos += 7;
      const a1 = Math.max(0, Math.min(width, b1 + (p === 0b0000011 ? 3 : -3)));
      fill(line, a0, a1, colour);
      a0 = a1;
      colour ^= 1;
    } else {
      throw new FaxError("bad mode code");
    }
  }
}

/**
 * Decodes `rows` rows of `width` pixels. `kind` is the TIFF compression (2, 3
 * or 4); `options` is T4Options for Group 3 (bit 0: two-dimensional lines)
 * or T6Options for Group 4. Throws when a code is not one of the tables' or
 * the data ends before the last row.
 */
export function decodeFax(codes: RunCodes, kind: 2 | 3 | 4, data: Uint8Array, width: number, rows: number, options: number): Uint8Array {
  if (tablesFrom !== codes) {
    tables = [table(codes[0]), table(codes[1])];
    tablesFrom = codes;
  }
  const t = tables!;
  const rowBytes = Math.ceil(width / 8);
  const out = new Uint8Array(rowBytes * rows);
  const bits = new Bits(data);
  let ref = new Uint8Array(width);
  let line = new Uint8Array(width);
  const twoD = kind === 3 && (options & 1) === 1;
  for (let y = 0; y < rows; y++) {
    if (bits.end) throw new FaxError("the data ends before the last row");
    line.fill(0);
    {
      if (kind === 2) {
        oneDimensional(bits, line, width, t);
        bits.align();
      } else if (kind === 3) {
        bits.eol();
        const oneD = !twoD || bits.bit() === 1;
        if (oneD) oneDimensional(bits, line, width, t);
        else twoDimensional(bits, line, ref, width, t);
      } else {
        if (bits.eol()) throw new FaxError("the page's data ends before its last row");
        twoDimensional(bits, line, ref, width, t);
      }
    }
    for (let x = 0; x < width; x++) if (line[x]) out[y * rowBytes + (x >> 3)] |= 0x80 >> (x & 7);
    [ref, line] = [line, ref];
  }
  return out;
}
