// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { LookLibrary, swatchColours, useLookFilter } from "./LookLibrary.tsx";
import { filmStocks, styleGroups } from "./recipe.ts";
import type { Look, LookKind } from "./types.ts";

afterEach(cleanup);

// The panel keeps no state, so the test holds the filters as its callers do.
function Harness({
  kind: k = "Styles",
  category: c = "All",
  search: q = "",
  preset = "Orvasco • Classic Landscape",
  onApply = () => {},
}: {
  kind?: LookKind;
  category?: string;
  search?: string;
  preset?: string;
  onApply?: (look: Look) => void;
}) {
  const filter = useLookFilter(k, c, q);
  return (
    <LookLibrary
      {...filter}
      preset={preset}
      onApply={onApply}
      tool={<button type="button">tool</button>}
    />
  );
}

const rows = () => [...document.querySelectorAll<HTMLButtonElement>(".presets > button")];
const names = () => rows().map((b) => b.querySelector("span")!.firstChild!.textContent);
const groups = () => rows().map((b) => b.querySelector("small")!.textContent);
const swatches = () => rows().map((b) => (b.querySelector(".swatch") as HTMLElement).style.background);
const categorySelect = () => document.querySelector("select.cat") as HTMLSelectElement;

function rgb(hex: string): string {
  const n = parseInt(hex.slice(1), 16);
  return `rgb(${n >> 16}, ${(n >> 8) & 255}, ${n & 255})`;
}

describe("the shown looks", () => {
  it.each<[string, LookKind, string, string, number, string[] | null]>([
    ["every Styles look", "Styles", "All", "", 120, null],
    ["gold in mixed case among Styles", "Styles", "All", "gOlD", 10, ["Golden Hour"]],
    ["gold among Film", "Film", "All", "GOLD", 10, ["Kodak Gold"]],
    ["a trailing space kept as typed", "Styles", "All", "gold ", 0, []],
    ["a trailing space matching before the bullet", "Film", "All", "gold ", 10, ["Kodak Gold"]],
    ["a group name, which is not searched", "Styles", "All", "cinematic", 9, ["Cinematic Landscapes"]],
    ["one category", "Film", "Ilford HP5", "", 10, ["Ilford HP5"]],
    ["a category and a variant", "Styles", "Golden Hour", "matte", 1, ["Golden Hour"]],
  ])("lists %s", (_what, kind, category, search, count, onlyGroups) => {
    render(<Harness kind={kind} category={category} search={search} />);
    expect(rows()).toHaveLength(count);
    if (onlyGroups) expect([...new Set(groups())]).toEqual(onlyGroups);
  });

  it("counts the signature look among the Original variants", () => {
    render(<Harness search="Original" />);
    // The first group's "Original" place holds the signature look, whose name lacks the word.
    expect(rows()).toHaveLength(11);
    expect(names().every((n) => n!.includes("Original"))).toBe(true);
  });

  it("starts with the signature look first, marked, on the first swatch colour", () => {
    render(<Harness />);
    const first = rows()[0];
    expect(names()[0]).toBe("Orvasco • Classic Landscape");
    expect(groups()[0]).toBe("Cinematic Landscapes");
    expect(first.className).toBe("preset chosen");
    expect(first.querySelector(".arrow")).toBeNull();
    expect(first.querySelector("svg")).not.toBeNull();
    expect(swatches()[0]).toBe(rgb("#bc8c61"));
    expect(rows().filter((b) => b.classList.contains("chosen"))).toHaveLength(1);
    expect(rows()[1].querySelector(".arrow")!.textContent).toBe("›");
  });

  it("colours swatches by place in the filtered list", () => {
    render(<Harness search="bold" />);
    expect(names()).toEqual(styleGroups.map((g) => `${g} • Bold`));
    expect(swatches()).toEqual(names().map((_, i) => rgb(swatchColours[i % 6])));
    expect(swatches()[0]).toBe(rgb("#bc8c61"));
    expect(swatches()[6]).toBe(rgb("#bc8c61"));
    expect(swatches()[7]).toBe(rgb("#708e9b"));
  });

  it("keeps the rest of the panel when nothing matches", () => {
    render(<Harness search="no such look" />);
    expect(rows()).toHaveLength(0);
    expect(screen.getByText("THE LOOK LIBRARY")).toBeTruthy();
    expect(screen.getByRole("tablist").querySelectorAll("button")).toHaveLength(2);
    expect(screen.getByPlaceholderText("Find a creative look…")).toBeTruthy();
    expect(categorySelect().options).toHaveLength(13);
    expect(document.querySelector(".aside-footer")!.textContent).toBe(" Creative interpretations, not measured film profiles");
  });

  it("marks nothing for a custom label", () => {
    render(<Harness preset="Custom • Orvasco • Classic Landscape" />);
    expect(document.querySelectorAll(".chosen")).toHaveLength(0);
  });

  it("applies the pressed look", () => {
    const onApply = vi.fn();
    render(<Harness kind="Film" search="bleach" onApply={onApply} />);
    fireEvent.click(rows()[1]);
    expect(onApply).toHaveBeenCalledTimes(1);
    expect(onApply.mock.calls[0][0]).toMatchObject({ name: "Kodak Ektar • Bleach Bypass", group: "Kodak Ektar" });
  });
});

describe("the filters", () => {
  it.each([
    ["Styles", ["All", ...styleGroups]],
    ["Film", ["All", ...filmStocks]],
  ] as const)("offers All and the %s groups in order", (kind, expected) => {
    render(<Harness kind={kind} />);
    expect([...categorySelect().options].map((o) => [o.value, o.textContent])).toEqual(expected.map((g) => [g, g]));
  });

  it("resets the category when switching kind and keeps the search", () => {
    render(<Harness kind="Film" category="Kodak Gold" search="o" />);
    expect(screen.getByText("100 Film").className).toBe("active");
    fireEvent.click(screen.getByText("120 Styles"));
    expect(screen.getByText("120 Styles").className).toBe("active");
    expect(screen.getByText("100 Film").className).toBe("");
    expect(categorySelect().value).toBe("All");
    expect((screen.getByPlaceholderText("Find a creative look…") as HTMLInputElement).value).toBe("o");
    expect(groups()).toContain("Golden Hour");
  });

  it("marks the kind buttons as the tabs of their tab list, the current one selected", () => {
    render(<Harness kind="Film" />);
    const tabs = screen.getAllByRole("tab");
    expect(tabs.map((t) => [t.textContent, t.getAttribute("aria-selected"), t.parentElement!.getAttribute("role")])).toEqual([
      ["120 Styles", "false", "tablist"],
      ["100 Film", "true", "tablist"],
    ]);
    fireEvent.click(screen.getByRole("tab", { name: "120 Styles" }));
    expect(screen.getByRole("tab", { selected: true }).textContent).toBe("120 Styles");
  });

  it("resets the category when the active kind is pressed again", () => {
    render(<Harness category="Golden Hour" />);
    expect(rows()).toHaveLength(10);
    fireEvent.click(screen.getByText("120 Styles"));
    expect(categorySelect().value).toBe("All");
    expect(rows()).toHaveLength(120);
  });

  it("passes the chosen category and the whole search text", () => {
    render(<Harness />);
    fireEvent.change(categorySelect(), { target: { value: "Black & White" } });
    expect(rows()).toHaveLength(10);
    fireEvent.change(screen.getByPlaceholderText("Find a creative look…"), { target: { value: "Deep Shadows" } });
    expect(names()).toEqual(["Black & White • Deep Shadows"]);
  });

  it("puts the tool between the title and the switch", () => {
    render(<Harness />);
    const title = document.querySelector(".aside-title")!;
    expect([...title.children].map((c) => c.className || c.tagName)).toEqual(["orb amber", "grow", "BUTTON"]);
  });
});

describe("the keyboard", () => {
  const stops = () => rows().filter((b) => b.tabIndex === 0);
  const press = (key: string) => fireEvent.keyDown(document.activeElement!, { key });
  const focusedName = () => (document.activeElement as HTMLElement).querySelector("span")!.firstChild!.textContent;

  it("makes the list one Tab stop that the arrow keys, Home and End move through, and Return applies", () => {
    const applied: string[] = [];
    render(<Harness preset="Golden Hour • Bold" onApply={(l) => applied.push(l.name)} />);
    expect(screen.getByRole("listbox", { name: "Looks" })).toBeTruthy();
    // The chosen look is where Tab enters the list.
    expect(stops().map((b) => b.getAttribute("aria-selected"))).toEqual(["true"]);
    stops()[0].focus();
    const start = focusedName();
    expect(start).toBe("Golden Hour • Bold");
    press("ArrowDown");
    press("ArrowDown");
    press("ArrowUp");
    const moved = focusedName();
    expect(moved).toBe(names()[names().indexOf(start!) + 1]);
    // The stop follows the keyboard; nothing was applied by moving.
    expect(stops()).toEqual([document.activeElement]);
    expect(applied).toEqual([]);
    press("End");
    expect(focusedName()).toBe(names().at(-1));
    press("ArrowDown");
    expect(focusedName()).toBe(names().at(-1));
    press("Home");
    expect(focusedName()).toBe(names()[0]);
    press("ArrowUp");
    expect(focusedName()).toBe(names()[0]);
    // A button: Return and Space click it, as the browser does.
    fireEvent.click(document.activeElement!);
    expect(applied).toEqual([names()[0]]);
  });

  it("enters at the first look when the chosen one is not shown, and keeps one stop through a search", () => {
    render(<Harness />);
    fireEvent.change(screen.getByPlaceholderText("Find a creative look…"), { target: { value: "matte" } });
    expect(stops()).toEqual([rows()[0]]);
    fireEvent.change(screen.getByPlaceholderText("Find a creative look…"), { target: { value: "no such look" } });
    expect(rows()).toEqual([]);
  });

  it("moves between the kinds with the arrow keys, as tabs do", () => {
    render(<Harness category="Golden Hour" />);
    const tab = (name: string) => screen.getByRole("tab", { name });
    expect([tab("120 Styles").tabIndex, tab("100 Film").tabIndex]).toEqual([0, -1]);
    tab("120 Styles").focus();
    press("ArrowRight");
    expect(document.activeElement).toBe(tab("100 Film"));
    expect(tab("100 Film").getAttribute("aria-selected")).toBe("true");
    expect([tab("120 Styles").tabIndex, tab("100 Film").tabIndex]).toEqual([-1, 0]);
    expect(categorySelect().value).toBe("All");
    expect(rows()).toHaveLength(100);
    press("ArrowRight");
    expect(document.activeElement).toBe(tab("100 Film"));
    press("Home");
    expect(tab("120 Styles").getAttribute("aria-selected")).toBe("true");
    expect(document.activeElement).toBe(tab("120 Styles"));
  });
});
