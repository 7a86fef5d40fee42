// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { bandVars, DevelopControls } from "./DevelopControls.tsx";
import { recipeFromLook, sectionSliders, sectionTitles, signatureRecipe } from "./recipe.ts";
import type { PanelState, RecipeKey } from "./types.ts";

afterEach(cleanup);

const startState = (): PanelState => ({
  v: recipeFromLook(signatureRecipe),
  preset: "Orvasco • Classic Landscape",
  format: "image/jpeg",
  quality: 0.93,
  busy: false,
  hasImage: false,
});

const noop = () => {};

// Plays the main window's part: every callback lands in the state the panel shows.
function Harness({ initial = startState(), spy }: { initial?: PanelState; spy: Record<string, (...a: any[]) => void> }) {
  const [s, setS] = useState(initial);
  return (
    <DevelopControls
      s={s}
      onSlider={(key: RecipeKey, value: number) => {
        spy.onSlider(key, value);
        setS((p) => ({ ...p, v: { ...p.v, [key]: value } }));
      }}
      onReset={() => spy.onReset()}
      setFormat={(format: string) => {
        spy.setFormat(format);
        setS((p) => ({ ...p, format }));
      }}
      setQuality={(quality: number) => {
        spy.setQuality(quality);
        setS((p) => ({ ...p, quality }));
      }}
      onExport={() => spy.onExport()}
    />
  );
}

function mount(initial?: PanelState) {
  const spy = { onSlider: vi.fn(), onReset: vi.fn(), setFormat: vi.fn(), setQuality: vi.fn(), onExport: vi.fn() };
  render(<Harness initial={initial} spy={spy} />);
  return spy;
}

const slider = (label: string) => screen.getByRole("slider", { name: label }) as HTMLInputElement;
const readoutOf = (label: string) => slider(label).closest(".control")!.querySelector("output")!.textContent;
const band = (label: string) => [slider(label).style.getPropertyValue("--lo"), slider(label).style.getPropertyValue("--hi")];
const select = (label: string) => screen.getByRole("combobox", { name: label }) as HTMLSelectElement;

describe("band of a slider", () => {
  it.each([
    ["Highlights at -29", -29, -100, 100, "35.5%", "50%"],
    ["Golden Highlights at 34", 34, 0, 100, "0%", "34%"],
    ["a centred slider at 0", 0, -100, 100, "50%", "50%"],
    ["a centred slider at its minimum", -100, -100, 100, "0%", "50%"],
    ["a centred slider at its maximum", 100, -100, 100, "50%", "100%"],
    ["a 0..100 slider at 0", 0, 0, 100, "0%", "0%"],
    ["a 0..100 slider at 40", 40, 0, 100, "0%", "40%"],
    // Values whose naive quotient times 100 carries a binary tail.
    ["a centred slider at -93", -93, -100, 100, "3.5%", "50%"],
    ["a 0..100 slider at 57", 57, 0, 100, "0%", "57%"],
    ["a centred slider at 14", 14, -100, 100, "50%", "57%"],
  ])("runs for %s", (_what, value, min, max, lo, hi) => {
    expect(bandVars(value, min, max)).toEqual({ "--lo": lo, "--hi": hi });
  });
});

describe("develop controls", () => {
  it("shows the start state", () => {
    mount();
    expect(document.querySelector(".active-style")!.textContent).toBe(
      "ACTIVE RECIPEOrvasco • Classic LandscapeEvery slider is adjustable after applying a preset.",
    );
    expect(select("Export format").selectedOptions[0].textContent).toBe("JPEG Export");
    expect(select("Export quality").selectedOptions[0].textContent).toBe("93% quality");
    const exportButton = screen.getByRole("button", { name: /Export finished image/ }) as HTMLButtonElement;
    expect(exportButton.disabled).toBe(true);
  });

  it("lays out the four sections with their sliders and bounds", () => {
    mount();
    const sections = [...document.querySelectorAll(".scrollcontrol > section")];
    expect(sections.map((s) => s.querySelector("h3")!.textContent)).toEqual(sectionTitles);
    sections.forEach((section, i) => {
      const inputs = [...section.querySelectorAll<HTMLInputElement>(".control input[type=range]")];
      expect(inputs.map((x) => [x.getAttribute("aria-label"), x.min, x.max, x.step])).toEqual(
        sectionSliders(i).map((r) => [r.label, String(r.min), String(r.max), "1"]),
      );
    });
  });

  it("names each slider by its label, so that the label's text leads to its slider", () => {
    mount();
    const controls = [...document.querySelectorAll(".control")];
    expect(controls).toHaveLength(18);
    for (const control of controls) {
      const label = control.querySelector("label")!;
      const input = control.querySelector("input")!;
      expect(label.control).toBe(input);
      expect(screen.getByRole("slider", { name: label.querySelector("span")!.textContent! })).toBe(input);
    }
    expect(new Set(controls.map((c) => c.querySelector("input")!.id)).size).toBe(18);
  });

  it.each([
    ["Contrast", "+25", ["50%", "62.5%"]],
    ["Highlights", "-29", ["35.5%", "50%"]],
    ["Exposure", "0", ["50%", "50%"]],
    ["Golden Highlights", "+34", ["0%", "34%"]],
    ["Film Grain", "0", ["0%", "0%"]],
  ])("shows %s of the signature look as %s with its band", (label, text, expected) => {
    mount();
    expect(readoutOf(label)).toBe(text);
    expect(band(label)).toEqual(expected);
  });

  it("passes a slider's new value as a number and shows it once the state comes back", () => {
    const spy = mount();
    fireEvent.change(slider("Vignette"), { target: { value: "-100" } });
    expect(spy.onSlider).toHaveBeenCalledWith("vignette", -100);
    expect(typeof spy.onSlider.mock.calls[0][1]).toBe("number");
    expect(readoutOf("Vignette")).toBe("-100");
    expect(band("Vignette")).toEqual(["0%", "50%"]);
  });

  it("keeps the shown value until a new state arrives", () => {
    const onSlider = vi.fn();
    render(<DevelopControls s={startState()} onSlider={onSlider} onReset={noop} setFormat={noop} setQuality={noop} onExport={noop} />);
    fireEvent.change(slider("Exposure"), { target: { value: "30" } });
    expect(onSlider).toHaveBeenCalledWith("exposure", 30);
    expect(readoutOf("Exposure")).toBe("0");
    expect(slider("Exposure").value).toBe("0");
  });

  it("passes quality choices as numbers and shows each in turn", () => {
    const spy = mount();
    const quality = select("Export quality");
    const shown: string[] = [];
    for (const value of ["1", "0.93", "0.8"]) {
      fireEvent.change(quality, { target: { value } });
      shown.push(quality.selectedOptions[0].textContent!);
    }
    expect(spy.setQuality.mock.calls).toEqual([[1], [0.93], [0.8]]);
    expect(shown).toEqual(["100% quality", "93% quality", "80% quality"]);
  });

  it("passes the chosen format", () => {
    const spy = mount();
    fireEvent.change(select("Export format"), { target: { value: "image/png" } });
    expect(spy.setFormat).toHaveBeenCalledWith("image/png");
    expect(select("Export format").selectedOptions[0].textContent).toBe("PNG Export");
  });

  it.each([
    [false, false, "Export finished image", true],
    [true, false, "Export finished image", false],
    [true, true, "Processing…", true],
    [false, true, "Processing…", true],
  ])("with a photo %s and busy %s reads %s, disabled %s", (hasImage, busy, text, disabled) => {
    const spy = mount({ ...startState(), hasImage, busy });
    const button = document.querySelector(".export > button") as HTMLButtonElement;
    expect(button.className).toBe("qrvn-pill qrvn-pill-amber full");
    expect(button.textContent).toBe(` ${text}`);
    expect(button.disabled).toBe(disabled);
    fireEvent.click(button);
    expect(spy.onExport).toHaveBeenCalledTimes(disabled ? 0 : 1);
  });

  it("resets even while busy, and puts the tool before the reset button", () => {
    const onReset = vi.fn();
    render(
      <DevelopControls
        s={{ ...startState(), busy: true }}
        onSlider={noop}
        onReset={onReset}
        setFormat={noop}
        setQuality={noop}
        onExport={noop}
        tool={<button type="button">dock</button>}
      />,
    );
    const reset = screen.getByRole("button", { name: "Reset adjustments" }) as HTMLButtonElement;
    expect(reset.title).toBe("Reset adjustments");
    expect(reset.disabled).toBe(false);
    fireEvent.click(reset);
    expect(onReset).toHaveBeenCalledTimes(1);
    const title = document.querySelector(".adjust-title")!;
    expect([...title.children].map((c) => c.textContent)).toEqual(["PRECISION TOOLS Develop controls", "dock", ""]);
  });
});
