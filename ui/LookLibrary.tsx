// The Look Library: one catalogue kind, narrowed by group and by name. It keeps
// no state; the main window and a detached panel window each pass their own
// filters, so everything is derived again at every render.
import type { ReactNode } from "react";
import { Check, Film, Sparkles } from "lucide-react";
import { filmLooks, styleLooks } from "./recipe.ts";
import type { Look, LookKind } from "./types.ts";

/** Swatch colours by place in the shown list, not by look. */
export const swatchColours = ["#bc8c61", "#708e9b", "#7b7665", "#c99b76", "#6a7981", "#a76b55"] as const;

export function catalogueOf(kind: string): Look[] {
  return kind === "Styles" ? styleLooks : filmLooks;
}

/** "All", then each group in the order it first appears in the catalogue. */
export function categoriesOf(looks: readonly Look[]): string[] {
  const groups: string[] = [];
  for (const look of looks) if (!groups.includes(look.group)) groups.push(look.group);
  return ["All", ...groups];
}

/** The looks shown for a category and a search text (used as typed, spaces included). */
export function shownLooks(looks: readonly Look[], category: string, search: string): Look[] {
  const needle = search.toLowerCase();
  return looks.filter(
    (look) => (category === "All" || look.group === category) && look.name.toLowerCase().includes(needle),
  );
}

export interface LookLibraryProps {
  kind: string;
  setKind: (kind: LookKind) => void;
  category: string;
  setCategory: (category: string) => void;
  search: string;
  setSearch: (search: string) => void;
  preset: string;
  onApply: (look: Look) => void;
  tool?: ReactNode;
}

const kinds: { kind: LookKind; text: string }[] = [
  { kind: "Styles", text: "120 Styles" },
  { kind: "Film", text: "100 Film" },
];

export function LookLibrary({ kind, setKind, category, setCategory, search, setSearch, preset, onApply, tool }: LookLibraryProps) {
  const catalogue = catalogueOf(kind);
  const categories = categoriesOf(catalogue);
  const looks = shownLooks(catalogue, category, search);

  // Picking a kind, even the current one, starts again from every group.
  const chooseKind = (next: LookKind) => {
    setKind(next);
    setCategory("All");
  };

  return (
    <aside className="looks bezel">
      <div className="aside-title">
        <div className="orb amber">
          <Sparkles size={17} />
        </div>
        <div className="grow">
          <h2>THE LOOK LIBRARY</h2>
          <p>220 handcrafted recipes</p>
        </div>
        {tool}
      </div>
      <div className="switch" role="tablist">
        {kinds.map(({ kind: k, text }) => (
          <button
            key={k}
            type="button"
            role="tab"
            aria-selected={kind === k}
            className={kind === k ? "active" : undefined}
            onClick={() => chooseKind(k)}
          >
            {text}
          </button>
        ))}
      </div>
      <input
        type="text"
        className="search"
        placeholder="Find a creative look…"
        value={search}
        onChange={(e) => setSearch(e.target.value)}
      />
      <select className="cat" value={category} onChange={(e) => setCategory(e.target.value)}>
        {categories.map((c) => (
          <option key={c} value={c}>
            {c}
          </option>
        ))}
      </select>
      <div className="presets">
        {looks.map((look, i) => {
          const chosen = preset === look.name;
          return (
            <button key={look.name} type="button" className={chosen ? "preset chosen" : "preset"} onClick={() => onApply(look)}>
              <div className="swatch" style={{ background: swatchColours[i % swatchColours.length] }} />
              <span>
                {look.name}
                <small>{look.group}</small>
              </span>
              {chosen ? <Check size={15} /> : <span className="arrow">›</span>}
            </button>
          );
        })}
      </div>
      <div className="aside-footer">
        <Film size={14} /> Creative interpretations, not measured film profiles
      </div>
    </aside>
  );
}
