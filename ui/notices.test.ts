// The page carries the licence notices of every package it bundles: the
// script bundle and the style sheet end with them, and THIRD_PARTY_NOTICES in
// the repository holds the same text. Reads the page that `npm run build` made.
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";

const bundled = ["@fontsource-variable/inter", "lucide-react", "pako", "react", "react-dom", "scheduler", "utif"];
const flat = (text: string) => text.replace(/\s+/g, " ").trim();
const licenceOf = (pkg: string) => flat(readFileSync(join("node_modules", pkg, "LICENSE"), "utf8"));
const notices = readFileSync("THIRD_PARTY_NOTICES", "utf8");
const assets = readdirSync("dist/assets");
const asset = (ending: string) => readFileSync(join("dist/assets", assets.find((f) => f.endsWith(ending))!), "utf8");

/** The legal comment a file ends with, without its markers. */
function trailingNotice(text: string): string {
  const start = text.lastIndexOf("/*!\n");
  expect(start).toBeGreaterThan(0);
  expect(text.slice(start).trimEnd().endsWith("*/")).toBe(true);
  return text.slice(start + 4, text.trimEnd().length - 2);
}

describe("the licence notices", () => {
  it("name exactly the bundled packages, each with its own licence text", () => {
    const named = [...notices.matchAll(/^(\S+) \d+\.\d+\.\d+\S* \(.+\)$/gm)].map((m) => m[1]);
    expect(named).toEqual(bundled);
    for (const pkg of bundled) expect(flat(notices), pkg).toContain(licenceOf(pkg));
  });

  it("carry the SIL Open Font License with the Inter face", () => {
    expect(licenceOf("@fontsource-variable/inter")).toContain("SIL OPEN FONT LICENSE Version 1.1");
    expect(flat(notices)).toContain("SIL OPEN FONT LICENSE Version 1.1");
  });

  it.each([".js", ".css"])("end the page's %s file, in a page of four files", (ending) => {
    expect(assets.length + readdirSync("dist").filter((f) => f !== "assets").length).toBe(4);
    expect(trailingNotice(asset(ending))).toBe(notices.replaceAll("*/", "* /"));
  });
});
