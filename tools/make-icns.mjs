// Wraps icons/icon.png (512 x 512) into icons/icon.icns as its 'ic09' member,
// the PNG-carrying icon type for 512 px.
import { readFileSync, writeFileSync } from "node:fs";
const png = readFileSync(new URL("../icons/icon.png", import.meta.url));
const entry = Buffer.alloc(8);
entry.write("ic09", 0, "latin1");
entry.writeUInt32BE(png.length + 8, 4);
const head = Buffer.alloc(8);
head.write("icns", 0, "latin1");
head.writeUInt32BE(png.length + 16, 4);
writeFileSync(new URL("../icons/icon.icns", import.meta.url), Buffer.concat([head, entry, png]));
