// The page of a panel window. It owns no editor state: it shows the last
// "tn-state" the main window sent and turns every action into a "tn-cmd".
// Only the Look Library's list filters are its own.
import { useEffect, useState, type ReactNode } from "react";
import { PanelLeftClose } from "lucide-react";
import { ListenerSet, listen } from "./bridge.ts";
import { DevelopControls } from "./DevelopControls.tsx";
import { LookLibrary, useLookFilter } from "./LookLibrary.tsx";
import { CommandSender, sendPanelCommand } from "./panelSync.ts";
import type { Look, PanelCommand, PanelId, PanelState } from "./types.ts";

/** The control that sends a detached panel back; the main window closes this window. */
export function dockButton(which: PanelId, send: (command: PanelCommand) => void): ReactNode {
  return (
    <button
      type="button"
      className="roundbtn"
      title="Dock back into the main window"
      onClick={() => send({ t: "dock", which })}
    >
      <PanelLeftClose size={16} />
    </button>
  );
}

export function DetachedPanel({ which }: { which: PanelId }) {
  const [state, setState] = useState<PanelState | null>(null);
  const lookFilter = useLookFilter();
  // One sender for the page: its commands reach the main window in order.
  const [commands] = useState(() => new CommandSender(sendPanelCommand));
  const send = (command: PanelCommand) => commands.push(command);

  useEffect(() => {
    const listeners = new ListenerSet();
    // The greeting goes out only once the listener is in force, so the main
    // window's answer cannot overtake it.
    listeners.keep(
      listen<PanelState>("tn-state", (e) => setState(e.payload)),
      () => commands.push({ t: "hello" }),
    );
    document.title = which === "looks" ? "Look Library" : "Develop Controls";
    return () => listeners.close();
  }, [which, commands]);

  if (!state) return <div className="qrvn-base detached-wait">Connecting to QRVN Tonalith…</div>;

  return (
    <div className={`qrvn-base detached detached-${which}`}>
      {which === "looks" ? (
        <LookLibrary
          {...lookFilter}
          preset={state.preset}
          onApply={(look: Look) => send({ t: "apply", name: look.name })}
          tool={dockButton(which, send)}
        />
      ) : (
        <DevelopControls
          s={state}
          onSlider={(key: string, value: number) => send({ t: "v", key, value })}
          onReset={() => send({ t: "reset" })}
          setFormat={(value: string) => send({ t: "format", value })}
          setQuality={(value: number) => send({ t: "quality", value })}
          onExport={() => send({ t: "export" })}
          tool={dockButton(which, send)}
        />
      )}
    </div>
  );
}
