// The main window's About and Help sheets, the toast, and the hook that holds
// their flags and text. Inside the shell the application menu opens the sheets
// and the shell's notices land in the toast; in a plain browser nothing opens
// them.
import { useEffect, useLayoutEffect, useRef, useState, type MouseEvent, type ReactNode } from "react";
import { ListenerSet, inShell, invoke, listen, openExternal, pageWasRestarted } from "./bridge.ts";
import { productName, siteUrl, toastDuration } from "./constants.ts";
import { commandKey } from "./keys.ts";
import type { AppInfo, ShellState } from "./types.ts";

export const restartedNotice = "The editor stopped unexpectedly and was restarted. Import your photos again.";

const makerNotice = "© 2026 Quorvane. All processing happens on this computer; your originals are never changed.";

export function useShellState(): ShellState {
  const [about, setAbout] = useState(false);
  const [help, setHelp] = useState(false);
  // Whatever the ended page held is gone; the user hears it first thing.
  const [toast, setToast] = useState(() => (pageWasRestarted() ? restartedNotice : ""));
  const [appInfo, setAppInfo] = useState<AppInfo>({ productName, version: "preview" });

  useEffect(() => {
    if (!inShell()) return;
    const listeners = new ListenerSet();
    listeners.keep(
      listen<string>("qrvn-menu", (e) => {
        if (e.payload === "about") setAbout(true);
        else if (e.payload === "help") setHelp(true);
      }),
    );
    listeners.keep(listen<string>("qrvn-notice", (e) => setToast(typeof e.payload === "string" ? e.payload : String(e.payload ?? ""))));
    invoke<unknown>("plugin:app|version").then(
      (version) => {
        if (listeners.isOpen && typeof version === "string" && version !== "") setAppInfo({ productName, version });
      },
      // Until the shell answers, or if it never does, the sheets say "preview".
      () => {},
    );
    return () => listeners.close();
  }, []);

  return { about, setAbout, help, setHelp, toast, setToast, appInfo };
}

// Every sheet on screen, the newest last. Only the newest takes the keyboard:
// everything else on the page, the sheets below it included, is made inert,
// so neither Tab nor a click reaches what the backdrop covers.
interface OpenSheet {
  scrim: HTMLElement;
  // Where the keyboard was before the sheet opened, and goes back to.
  returnTo: Element | null;
}
const openSheets: OpenSheet[] = [];
const madeInert = new Set<Element>();

function holdKeyboardInNewest() {
  const top = openSheets.at(-1)?.scrim;
  const covered = new Set<Element>();
  for (let node: Element | null | undefined = top; node && node.parentElement && node !== document.body; node = node.parentElement) {
    for (const sibling of node.parentElement.children) {
      // The toast still speaks over a sheet.
      if (sibling !== node && sibling.getAttribute("role") !== "status") covered.add(sibling);
    }
  }
  for (const el of [...madeInert]) {
    if (!covered.has(el)) {
      el.removeAttribute("inert");
      madeInert.delete(el);
    }
  }
  // Only what this module made inert is released again later.
  for (const el of covered) {
    if (!el.hasAttribute("inert")) {
      el.setAttribute("inert", "");
      madeInert.add(el);
    }
  }
}

const focusable = 'a[href], button:not(:disabled), input:not(:disabled):not([type="hidden"]), select:not(:disabled), textarea:not(:disabled), [tabindex]:not([tabindex="-1"])';

function focusablesIn(dialog: HTMLElement): HTMLElement[] {
  return [...dialog.querySelectorAll<HTMLElement>(focusable)];
}

/** The sheet's own button (OK, Done), else its first control, else the dialog itself. */
function focusDefault(dialog: HTMLElement) {
  const target = dialog.querySelector<HTMLElement>(".qrvn-sheet-actions button:not(:disabled)") ?? focusablesIn(dialog)[0] ?? dialog;
  // A long sheet still opens at its top, though its button is at the bottom.
  target.focus({ preventScroll: true });
}

function reachable(el: Element | null): el is HTMLElement {
  return el instanceof HTMLElement && el.isConnected && el.closest("[inert]") === null;
}

export function Sheet({ children, onClose, wide = false }: { children: ReactNode; onClose: () => void; wide?: boolean }) {
  const scrim = useRef<HTMLDivElement | null>(null);
  const dialog = useRef<HTMLDivElement | null>(null);

  // Before the first paint: the page behind goes inert and the keyboard
  // moves to the sheet's button; when the sheet goes, it comes back to where
  // it was (or to the sheet now on top).
  useLayoutEffect(() => {
    const entry: OpenSheet = { scrim: scrim.current!, returnTo: document.activeElement };
    openSheets.push(entry);
    holdKeyboardInNewest();
    focusDefault(dialog.current!);
    return () => {
      const at = openSheets.indexOf(entry);
      const wasNewest = at === openSheets.length - 1;
      // A sheet above that was opened from inside this one goes back to
      // where this one would have.
      const above = openSheets[at + 1];
      if (above && above.returnTo && entry.scrim.contains(above.returnTo)) above.returnTo = entry.returnTo;
      openSheets.splice(at, 1);
      holdKeyboardInNewest();
      if (!wasNewest) return;
      if (reachable(entry.returnTo)) entry.returnTo.focus();
      else {
        const below = openSheets.at(-1)?.scrim.querySelector<HTMLElement>("[role=dialog]");
        if (below) focusDefault(below);
      }
    };
  }, []);

  // One key listener for the sheet's whole life, calling the newest onClose.
  // Were it renewed with every new onClose, a real Escape that closes the
  // sheet below would re-render this one and replace its listener in the
  // middle of the key event, and the browser skips a listener removed then.
  const close = useRef(onClose);
  useEffect(() => {
    close.current = onClose;
  }, [onClose]);
  // Installed with the sheet, before it is painted: a key pressed as soon as
  // the sheet shows must already reach it.
  useLayoutEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") close.current();
      else if (e.key === "Tab" && openSheets.at(-1)?.scrim === scrim.current) {
        // Tab and Shift+Tab go round the sheet's own controls.
        e.preventDefault();
        const items = focusablesIn(dialog.current!);
        if (items.length === 0) return dialog.current!.focus();
        const at = items.indexOf(document.activeElement as HTMLElement);
        const step = e.shiftKey ? -1 : 1;
        const next = at < 0 ? (e.shiftKey ? items.length - 1 : 0) : (at + step + items.length) % items.length;
        items[next].focus();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  // Only a press that starts on the backdrop itself closes: a drag that begins
  // inside the dialog and ends outside it must not.
  const onBackdrop = (e: MouseEvent<HTMLDivElement>) => {
    if (e.target === e.currentTarget) onClose();
  };

  return (
    <div ref={scrim} className="qrvn-scrim" onMouseDown={onBackdrop}>
      <div ref={dialog} className={wide ? "qrvn-sheet qrvn-sheet-wide" : "qrvn-sheet"} role="dialog" aria-modal="true" tabIndex={-1}>
        {children}
      </div>
    </div>
  );
}

/** The maker's site, opened by the shell in the user's browser rather than in the editor's own view. */
function SiteLink() {
  const host = new URL(siteUrl).host;
  return (
    <a
      href={siteUrl}
      onClick={(e) => {
        e.preventDefault();
        openExternal(siteUrl);
      }}
    >
      {host}
    </a>
  );
}

export function AboutSheet({ shellState, icon, tagline }: { shellState: ShellState; icon?: ReactNode; tagline: string }) {
  const { about, setAbout, appInfo } = shellState;
  if (!about) return null;
  const close = () => setAbout(false);
  return (
    <Sheet onClose={close}>
      <div className="qrvn-about">
        {icon ? <div className="qrvn-about-icon">{icon}</div> : null}
        <h2>{appInfo.productName}</h2>
        <div className="qrvn-about-ver">Version {appInfo.version}</div>
        <p className="qrvn-about-tag">{tagline}</p>
        <p className="qrvn-about-credit">
          {appInfo.productName.replace(/^QRVN /, "")} by Quorvane
          <br />
          <SiteLink />
        </p>
        <div className="qrvn-sheet-actions center">
          <button type="button" className="qrvn-pill" onClick={close}>
            OK
          </button>
        </div>
        <small className="qrvn-fine">{makerNotice}</small>
      </div>
    </Sheet>
  );
}

export function HelpSheet({ shellState, children }: { shellState: ShellState; children?: ReactNode }) {
  const { help, setHelp, appInfo } = shellState;
  if (!help) return null;
  const close = () => setHelp(false);
  return (
    <Sheet onClose={close} wide>
      <div className="qrvn-help">
        <h2>{appInfo.productName} Help</h2>
        {children}
        <p>
          Made by Quorvane — <SiteLink />
        </p>
        <div className="qrvn-sheet-actions">
          <button type="button" className="qrvn-pill qrvn-pill-aqua" onClick={close}>
            Done
          </button>
        </div>
      </div>
    </Sheet>
  );
}

export function HelpText() {
  // The chords and the machine as this platform names them.
  const cmd = commandKey();
  return (
    <>
      <p>
        QRVN Tonalith finishes photographs with 120 creative styles, 100 film recipes and 18 precision develop controls.
        Everything is processed on {cmd.machine}; your originals are never changed.
      </p>
      <h3>Working with photos</h3>
      <ul>
        <li>Import photos (JPEG, PNG, WebP or TIFF) with Import photos, Add Photos, or drag them onto the stage.</li>
        <li>Pick a look from the Look Library (120 Styles / 100 Film), filter by category or search by name.</li>
        <li>Fine-tune with the develop sliders; Reset returns every slider to neutral.</li>
        <li>Hold for original shows the unedited photo.</li>
        <li>
          Photos open fitted to the view, so the whole picture shows. <b>Fit</b> ({cmd.chord("0")}) fits it again; <b>1:1</b> (
          {cmd.chord("1")}) shows actual pixels (100%). Double-click the photo to switch between Fit and 100% at that spot.
        </li>
        <li>
          Zoom with the slider or − / + buttons ({cmd.chord("−")} / {cmd.chord("=")}), pinch on the trackpad, or hold{" "}
          {cmd.name} and scroll — it zooms toward the pointer. Drag the photo (or scroll / two-finger swipe) to move around when it is larger than the view.
        </li>
        <li>Export renders the full-resolution image as JPEG (80/93/100% quality) or PNG.</li>
      </ul>
      <h3>Multiple displays</h3>
      <ul>
        <li>
          Window → Detach Look Library / Detach Develop Controls opens a panel in its own window — drag it to a second or
          third display. Close it (or press Dock) to put it back.
        </li>
        <li>Window → Span All Displays stretches the editor across every connected display; choose it again to restore.</li>
      </ul>
    </>
  );
}

export function Toast({ shellState }: { shellState: ShellState }) {
  const { toast, setToast } = shellState;
  // The timer follows the text alone: a caller's new setter function must
  // not restart it.
  const clear = useRef(setToast);
  clear.current = setToast;
  useEffect(() => {
    if (toast === "") return;
    const timer = window.setTimeout(() => clear.current(""), toastDuration);
    return () => window.clearTimeout(timer);
  }, [toast]);

  if (toast === "") return null;
  return (
    <div className="qrvn-toast" role="status">
      {toast}
    </div>
  );
}
