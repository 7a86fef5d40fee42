import { describe, expect, it } from "vitest";
import { commandKey, runsOnMac } from "./keys.ts";

describe("the platform's Command key", () => {
  it.each([
    ["a Mac's navigator.platform", { platform: "MacIntel" }, true],
    ["client hints naming macOS", { userAgentData: { platform: "macOS" }, platform: "" }, true],
    ["only a Mac user agent", { userAgent: "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15" }, true],
    ["WebKitGTK on Linux", { platform: "Linux x86_64", userAgent: "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15" }, false],
    ["client hints naming Linux over a Mac-like user agent", { userAgentData: { platform: "Linux" }, userAgent: "Macintosh" }, false],
    ["Windows", { platform: "Win32" }, false],
    ["an iPad", { platform: "iPad" }, false],
    ["nothing known", {}, false],
  ])("%s: on a Mac %s", (_what, nav, mac) => {
    expect(runsOnMac(nav)).toBe(mac);
  });

  it.each([
    [true, "\u2318", "\u23180", "your Mac", { metaKey: true, ctrlKey: false }, { metaKey: false, ctrlKey: true }],
    [false, "Ctrl", "Ctrl+0", "this computer", { metaKey: false, ctrlKey: true }, { metaKey: true, ctrlKey: false }],
  ])("on a Mac %s it is %s", (mac, name, chord, machine, held, notHeld) => {
    const key = commandKey(mac);
    expect([key.name, key.chord("0"), key.machine]).toEqual([name, chord, machine]);
    expect(key.held(held)).toBe(true);
    expect(key.held(notHeld)).toBe(false);
    expect(key.held({ metaKey: true, ctrlKey: true })).toBe(false);
  });
});
