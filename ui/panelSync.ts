// The main window's side of the detached panels: it owns the editor's state,
// sends it to the panel windows as "tn-state" and carries out the "tn-cmd"
// commands they send back. Outside the shell none of this runs.
import { createElement, useEffect, useRef, type ReactNode, type RefObject } from "react";
import { ExternalLink } from "lucide-react";
import { ListenerSet, emitTo, inShell, invoke, listen } from "./bridge.ts";
import { allLooks } from "./recipe.ts";
import type { DetachedPanels, LatestActions, Look, PanelCommand, PanelId, PanelState, Photo, Recipe } from "./types.ts";

export const panelLabels = ["panel-develop", "panel-looks"] as const;

/** The fields of the main window's state that a panel window is shown. */
export interface PanelSource {
  recipe: Recipe;
  preset: string;
  format: string;
  quality: number;
  busy: boolean;
  photos: readonly Photo[];
  selectedIndex: number;
}

/** Field order is the order on the wire. */
export function buildPanelState(s: PanelSource): PanelState {
  return {
    v: s.recipe,
    preset: s.preset,
    format: s.format,
    quality: s.quality,
    busy: s.busy,
    hasImage: s.selectedIndex >= 0 && s.selectedIndex < s.photos.length,
  };
}

/**
 * Sends the latest render's state to both panel labels, whether their windows
 * exist or not; a window that misses one broadcast keeps its last state.
 */
export function broadcastPanelState(latest: LatestActions): void {
  if (!inShell()) return;
  const state = latest.panelState;
  for (const label of panelLabels) emitTo(label, "tn-state", state).catch(() => {});
}

/**
 * Sends a panel window's commands in order, each once the shell has taken the
 * one before. A slider's newer value replaces its older one still waiting
 * behind it: in a drag on a busy machine the main window then renders the
 * value the slider has reached rather than every value it passed, each
 * delayed by the ones before. A command alone goes out at once. A panel
 * window keeps one for its page.
 */
export class CommandSender {
  private readonly waiting: PanelCommand[] = [];
  private sending = false;

  constructor(private readonly send: (command: PanelCommand) => Promise<unknown>) {}

  push(command: PanelCommand): void {
    const last = this.waiting[this.waiting.length - 1];
    if (command.t === "v" && last?.t === "v" && last.key === command.key) this.waiting[this.waiting.length - 1] = command;
    else this.waiting.push(command);
    this.next();
  }

  private next(): void {
    if (this.sending) return;
    const command = this.waiting.shift();
    if (!command) return;
    this.sending = true;
    const done = () => {
      this.sending = false;
      this.next();
    };
    let sent: Promise<unknown>;
    try {
      sent = this.send(command);
    } catch {
      return done();
    }
    sent.then(done, done);
  }
}

/** A panel window's command; a failure is not shown, and the promise settles when the shell has taken it. */
export function sendPanelCommand(command: PanelCommand): Promise<void> {
  return emitTo("main", "tn-cmd", command).catch(() => {});
}

/**
 * Carries out one "tn-cmd" payload. Registered once for the life of the main
 * window, so it acts through the latest render's actions, never captured ones.
 */
export function handlePanelCommand(
  payload: unknown,
  latestRef: RefObject<LatestActions>,
  setFormat: (v: string) => void,
  setQuality: (v: number) => void,
): void {
  if (payload === null || typeof payload !== "object") return;
  const command = payload as PanelCommand;
  const latest = latestRef.current;
  switch (command.t) {
    case "hello":
      broadcastPanelState(latest);
      break;
    case "v":
      latest.slide(command.key, command.value);
      break;
    case "apply": {
      // Styles come before Film, so a name in both catalogues picks the style.
      const look = allLooks.find((l: Look) => l.name === command.name);
      if (look) latest.apply(look);
      break;
    }
    case "reset":
      latest.reset();
      break;
    case "format":
      setFormat(command.value);
      break;
    case "quality":
      setQuality(command.value);
      break;
    case "export":
      latest.save();
      break;
    case "dock":
      invoke("close_panel", { which: command.which }).catch(() => {});
      break;
  }
}

/** Marks a panel docked or detached; the same value leaves the record (and the render) alone. */
export function markPanel(panels: DetachedPanels, which: string, detached: boolean): DetachedPanels {
  if ((panels as unknown as Record<string, unknown>)[which] === detached) return panels;
  return { ...panels, [which]: detached };
}

export interface PanelSyncOptions {
  latest: RefObject<LatestActions>;
  panelState: PanelState;
  setFormat: (v: string) => void;
  setQuality: (v: number) => void;
  setDetachedPanels: (f: (d: DetachedPanels) => DetachedPanels) => void;
}

/** The main window's listeners and its broadcast after each render that changed what the panels show. */
export function usePanelSync({ latest, panelState, setFormat, setQuality, setDetachedPanels }: PanelSyncOptions): void {
  // The listeners live for the whole window; they reach the setters of the
  // latest render through this reference.
  const setters = useRef({ setFormat, setQuality, setDetachedPanels });
  setters.current = { setFormat, setQuality, setDetachedPanels };

  useEffect(() => {
    if (!inShell()) return;
    const listeners = new ListenerSet();
    listeners.keep(
      listen("tn-cmd", (e) =>
        handlePanelCommand(
          e.payload,
          latest,
          (v) => setters.current.setFormat(v),
          (v) => setters.current.setQuality(v),
        ),
      ),
    );
    listeners.keep(listen<string>("qrvn-panel-opened", (e) => setters.current.setDetachedPanels((d) => markPanel(d, e.payload, true))));
    listeners.keep(listen<string>("qrvn-panel-closed", (e) => setters.current.setDetachedPanels((d) => markPanel(d, e.payload, false))));
    return () => listeners.close();
  }, [latest]);

  const { v, preset, format, quality, busy, hasImage } = panelState;
  useEffect(() => {
    broadcastPanelState(latest.current);
  }, [latest, v, preset, format, quality, busy, hasImage]);
}

/** The detach control of a docked panel's title row; a plain page gets none. */
export function detachButton(which: PanelId): ReactNode {
  if (!inShell()) return null;
  return createElement(
    "button",
    {
      type: "button",
      className: "roundbtn",
      title: "Detach to its own window (drag it to another display)",
      "aria-label": "Detach panel",
      // The column leaves the layout when the shell reports the new window.
      onClick: () => invoke("open_panel", { which }).catch(() => {}),
    },
    createElement(ExternalLink, { size: 15 }),
  );
}
