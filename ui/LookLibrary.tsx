// The Look Library: one catalogue kind, narrowed by group and by name. It keeps
// no state; the main window and a detached panel window each pass their own
// filters, so everything is derived again at every render.
import { useRef, useState, type KeyboardEvent, type ReactNode } from "react";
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

/** What narrows the catalogue; each window that shows the library keeps its own. */
export interface LookFilter {
  kind: string;
  setKind: (kind: LookKind) => void;
  category: string;
  setCategory: (category: string) => void;
  search: string;
  setSearch: (search: string) => void;
}

export function useLookFilter(kindAtFirst: LookKind = "Styles", categoryAtFirst = "All", searchAtFirst = ""): LookFilter {
  const [kind, setKind] = useState<string>(kindAtFirst);
  const [category, setCategory] = useState(categoryAtFirst);
  const [search, setSearch] = useState(searchAtFirst);
  return { kind, setKind, category, setCategory, search, setSearch };
}

export interface LookLibraryProps extends LookFilter {
  preset: string;
  onApply: (look: Look) => void;
  tool?: ReactNode;
}

const kinds: { kind: LookKind; text: string }[] = [
  { kind: "Styles", text: "120 Styles" },
  { kind: "Film", text: "100 Film" },
];

/** Where a list key moves the keyboard from `at` in a list of `count`; null for keys it does not take. */
export function listKeyTarget(key: string, at: number, count: number, across = false): number | null {
  if (count === 0) return null;
  const back = across ? "ArrowLeft" : "ArrowUp";
  const on = across ? "ArrowRight" : "ArrowDown";
  switch (key) {
    case on:
      return Math.min(at + 1, count - 1);
    case back:
      return Math.max(at - 1, 0);
    case "Home":
      return 0;
    case "End":
      return count - 1;
    default:
      return null;
  }
}

export function LookLibrary({ kind, setKind, category, setCategory, search, setSearch, preset, onApply, tool }: LookLibraryProps) {
  const catalogue = catalogueOf(kind);
  const categories = categoriesOf(catalogue);
  const looks = shownLooks(catalogue, category, search);
  // The list is one stop for Tab: it enters at the look last moved to, else
  // at the chosen one, else at the first; the arrow keys do the rest.
  const [current, setCurrent] = useState<string | null>(null);
  const at = (name: string | null) => looks.findIndex((l) => l.name === name);
  const stopAt = Math.max(0, at(current) >= 0 ? at(current) : at(preset));
  const list = useRef<HTMLDivElement | null>(null);

  // Picking a kind, even the current one, starts again from every group.
  const chooseKind = (next: LookKind) => {
    setKind(next);
    setCategory("All");
  };

  const onListKey = (e: KeyboardEvent<HTMLDivElement>) => {
    const buttons = [...(list.current?.querySelectorAll<HTMLButtonElement>(".preset") ?? [])];
    const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
    const next = listKeyTarget(e.key, at < 0 ? stopAt : at, buttons.length);
    if (next === null || e.altKey || e.ctrlKey || e.metaKey) return;
    e.preventDefault();
    setCurrent(looks[next].name);
    buttons[next].focus();
  };

  // The kinds answer the arrow keys as tabs do: the next kind is chosen and focused.
  const onTabKey = (e: KeyboardEvent<HTMLDivElement>) => {
    const at = kinds.findIndex((k) => k.kind === kind);
    const next = listKeyTarget(e.key, at, kinds.length, true);
    if (next === null || e.altKey || e.ctrlKey || e.metaKey) return;
    e.preventDefault();
    chooseKind(kinds[next].kind);
    e.currentTarget.querySelectorAll<HTMLButtonElement>("[role=tab]")[next]?.focus();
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
      <div className="switch" role="tablist" aria-label="Catalogue" onKeyDown={onTabKey}>
        {kinds.map(({ kind: k, text }) => (
          <button
            key={k}
            type="button"
            role="tab"
            aria-selected={kind === k}
            tabIndex={kind === k ? 0 : -1}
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
        aria-label="Find a creative look"
        value={search}
        onChange={(e) => setSearch(e.target.value)}
      />
      <select className="cat" aria-label="Category" value={category} onChange={(e) => setCategory(e.target.value)}>
        {categories.map((c) => (
          <option key={c} value={c}>
            {c}
          </option>
        ))}
      </select>
      <div ref={list} className="presets" role="listbox" aria-label="Looks" onKeyDown={onListKey}>
        {looks.map((look, i) => {
          const chosen = preset === look.name;
          return (
            <button
              key={look.name}
              type="button"
              role="option"
              aria-selected={chosen}
              tabIndex={i === stopAt ? 0 : -1}
              className={chosen ? "preset chosen" : "preset"}
              onClick={() => onApply(look)}
              onFocus={() => setCurrent(look.name)}
            >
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
