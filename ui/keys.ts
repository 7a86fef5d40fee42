// The key that plays the Mac's Command role, and how its chords are written,
// on the platform the page runs on. On a Mac that is Command ("⌘0"); on Linux
// and every other platform it is Control ("Ctrl+0"), as in the application
// menu, because desktops there keep the Super key for themselves.

interface PlatformHints {
  platform?: string;
  userAgent?: string;
  userAgentData?: { platform?: string };
}

/** True when the page runs on macOS. */
export function runsOnMac(nav: PlatformHints | undefined = typeof navigator === "undefined" ? undefined : navigator): boolean {
  if (!nav) return false;
  const hint = nav.userAgentData?.platform || nav.platform || nav.userAgent || "";
  return /mac/i.test(hint) && !/iphone|ipad|ipod/i.test(hint);
}

export interface CommandKey {
  /** The key's name in running text: "⌘" or "Ctrl". */
  name: string;
  /** A chord of the key with `key`, as a person reads it: "⌘0" or "Ctrl+0". */
  chord(key: string): string;
  /** The key is held, without the other of Command and Control. */
  held(e: { metaKey: boolean; ctrlKey: boolean }): boolean;
  /** How the help text names the user's machine. */
  machine: string;
}

const mac: CommandKey = {
  name: "\u2318",
  chord: (key) => `\u2318${key}`,
  held: (e) => e.metaKey && !e.ctrlKey,
  machine: "your Mac",
};

const other: CommandKey = {
  name: "Ctrl",
  chord: (key) => `Ctrl+${key}`,
  held: (e) => e.ctrlKey && !e.metaKey,
  machine: "this computer",
};

export function commandKey(onMac: boolean = runsOnMac()): CommandKey {
  return onMac ? mac : other;
}
