// The Develop Controls: the active recipe's label, the 18 sliders in their
// sections, the reset button and the export box. Everything shown comes from
// one PanelState and every action leaves through a callback, so the same panel
// serves the main window and a detached window.
import { useId, type CSSProperties, type ReactNode } from "react";
import { Download, RotateCcw, SlidersHorizontal } from "lucide-react";
import { sectionSliders, sectionTitles } from "./recipe.ts";
import type { PanelState, RecipeKey } from "./types.ts";

/**
 * The filled band of a slider, between zero and the value, as percentages of
 * the track. Multiplying before dividing keeps whole and half percentages
 * exact, so they print as "35.5%" and not "35.49999…%".
 */
export function bandVars(value: number, min: number, max: number): { "--lo": string; "--hi": string } {
  const span = max - min;
  const p = ((value - min) * 100) / span;
  const z = ((0 - min) * 100) / span;
  return { "--lo": `${Math.min(p, z)}%`, "--hi": `${Math.max(p, z)}%` };
}

/** "+25", "-29", "0". */
export function readout(value: number): string {
  return value > 0 ? `+${value}` : String(value);
}

export const formatChoices = [
  { value: "image/jpeg", text: "JPEG Export" },
  { value: "image/png", text: "PNG Export" },
] as const;

export const qualityChoices = [
  { value: 0.8, text: "80% quality" },
  { value: 0.93, text: "93% quality" },
  { value: 1, text: "100% quality" },
] as const;

export interface DevelopControlsProps {
  s: PanelState;
  onSlider: (key: RecipeKey, value: number) => void;
  onReset: () => void;
  setFormat: (format: string) => void;
  setQuality: (quality: number) => void;
  onExport: () => void;
  tool?: ReactNode;
}

export function DevelopControls({ s, onSlider, onReset, setFormat, setQuality, onExport, tool }: DevelopControlsProps) {
  // Each slider's label names its slider, so a click on "Exposure" focuses it.
  const ids = useId();
  return (
    <aside className="adjust bezel">
      <div className="adjust-title">
        <div className="grow">
          <div className="kicker">PRECISION TOOLS</div>
          <h2>
            <SlidersHorizontal size={19} /> Develop controls
          </h2>
        </div>
        {tool}
        <button type="button" className="roundbtn" title="Reset adjustments" aria-label="Reset adjustments" onClick={onReset}>
          <RotateCcw size={16} />
        </button>
      </div>
      <div className="active-style">
        <span>ACTIVE RECIPE</span>
        <strong>{s.preset}</strong>
        <p>Every slider is adjustable after applying a preset.</p>
      </div>
      <div className="scrollcontrol">
        {sectionTitles.map((title, i) => (
          <section key={title}>
            <h3>{title}</h3>
            {sectionSliders(i).map((spec) => {
              const value = s.v[spec.key];
              return (
                <div key={spec.key} className="control">
                  <label htmlFor={`${ids}-${spec.key}`}>
                    <span>{spec.label}</span>
                    <output>{readout(value)}</output>
                  </label>
                  <input
                    type="range"
                    id={`${ids}-${spec.key}`}
                    aria-label={spec.label}
                    min={spec.min}
                    max={spec.max}
                    step={1}
                    value={value}
                    style={bandVars(value, spec.min, spec.max) as CSSProperties}
                    onChange={(e) => onSlider(spec.key, Number(e.target.value))}
                  />
                </div>
              );
            })}
          </section>
        ))}
      </div>
      <div className="export">
        <div className="formats">
          <select aria-label="Export format" value={s.format} onChange={(e) => setFormat(e.target.value)}>
            {formatChoices.map((c) => (
              <option key={c.value} value={c.value}>
                {c.text}
              </option>
            ))}
          </select>
          <select aria-label="Export quality" value={String(s.quality)} onChange={(e) => setQuality(Number(e.target.value))}>
            {qualityChoices.map((c) => (
              <option key={c.value} value={String(c.value)}>
                {c.text}
              </option>
            ))}
          </select>
        </div>
        <button type="button" className="qrvn-pill qrvn-pill-amber full" disabled={!s.hasImage || s.busy} onClick={onExport}>
          <Download size={16} /> {s.busy ? "Processing…" : "Export finished image"}
        </button>
      </div>
    </aside>
  );
}
