// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useRef, useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { ImageSize, View } from "./types.ts";
import { useViewer } from "./useViewer.ts";
import { initialView, sliderToZoom } from "./viewer.ts";
import { ZoomCap } from "./ZoomCap.tsx";

interface HostApi {
  view: View;
  setView: (v: View) => void;
}

// The capsule wired the way the main window wires it: the view in state,
// the actions from the viewer hook, a 1,000 x 700 stage.
function Host(props: { api: HostApi; photo: boolean; size: ImageSize | null }) {
  const [view, setView] = useState<View>(initialView);
  const stage = useRef<HTMLDivElement | null>(null);
  const currentView = useRef<View>(view);
  currentView.current = view;
  const workingCanvas = useRef<HTMLCanvasElement | null>(null);
  const { actions } = useViewer({
    stage,
    currentView,
    workingCanvas,
    view,
    setView,
    imageSize: props.size,
    hasPhoto: props.photo,
  });
  Object.assign(props.api, { view, setView });
  return (
    <div>
      <ZoomCap view={view} imageSize={props.size} hasPhoto={props.photo} actions={actions} stage={stage} />
      <div
        className="photo-stage"
        ref={(el) => {
          stage.current = el;
          if (el) {
            Object.defineProperty(el, "clientWidth", { configurable: true, value: 1000 });
            Object.defineProperty(el, "clientHeight", { configurable: true, value: 700 });
          }
        }}
      />
    </div>
  );
}

function setup(photo = true, size: ImageSize | null = { w: 6000, h: 4000 }) {
  const api = {} as HostApi;
  render(<Host api={api} photo={photo} size={size} />);
  return api;
}

const slider = () => screen.getByRole("slider", { name: "Zoom" }) as HTMLInputElement;
const readout = () => document.querySelector(".zoomval")!;

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("the zoom capsule", () => {
  it("holds its six controls in order with their classes, labels, titles and contents", () => {
    vi.spyOn(navigator, "platform", "get").mockReturnValue("MacIntel");
    setup();
    const cap = document.querySelector(".zoomcap")!;
    const controls = Array.from(cap.children).map((el) => ({
      tag: el.tagName.toLowerCase(),
      className: el.getAttribute("class"),
      label: el.getAttribute("aria-label"),
      title: el.getAttribute("title"),
      text: el.textContent,
      icon: el.querySelector("svg")?.getAttribute("class")?.match(/lucide-[a-z-]+(?= |$)/g)?.pop() ?? null,
      size: el.querySelector("svg")?.getAttribute("width") ?? null,
    }));
    expect(controls).toEqual([
      { tag: "button", className: null, label: "Zoom out", title: "Zoom out (\u2318\u2212)", text: "", icon: "lucide-zoom-out", size: "16" },
      { tag: "input", className: "zoomslider", label: "Zoom", title: "Zoom (\u2318 + scroll or pinch on the photo)", text: "", icon: null, size: null },
      { tag: "button", className: null, label: "Zoom in", title: "Zoom in (\u2318=)", text: "", icon: "lucide-zoom-in", size: "16" },
      { tag: "span", className: "zoomval", label: null, title: "100% = actual pixels", text: "100%", icon: null, size: null },
      { tag: "button", className: "zoomtxt on", label: null, title: "Fit the whole photo in the view (\u23180)", text: " Fit", icon: "lucide-maximize", size: "14" },
      { tag: "button", className: "zoomtxt", label: null, title: "Actual size, 100% (\u23181)", text: "1:1", icon: null, size: null },
    ]);
    expect(slider()).toMatchObject({ type: "range", min: "0", max: "1000", step: "1" });
  });

  it.each([
    ["Linux x86_64", ["Zoom out (Ctrl+\u2212)", "Zoom (Ctrl + scroll or pinch on the photo)", "Zoom in (Ctrl+=)", "100% = actual pixels", "Fit the whole photo in the view (Ctrl+0)", "Actual size, 100% (Ctrl+1)"]],
    ["Win32", ["Zoom out (Ctrl+\u2212)", "Zoom (Ctrl + scroll or pinch on the photo)", "Zoom in (Ctrl+=)", "100% = actual pixels", "Fit the whole photo in the view (Ctrl+0)", "Actual size, 100% (Ctrl+1)"]],
    ["MacIntel", ["Zoom out (\u2318\u2212)", "Zoom (\u2318 + scroll or pinch on the photo)", "Zoom in (\u2318=)", "100% = actual pixels", "Fit the whole photo in the view (\u23180)", "Actual size, 100% (\u23181)"]],
  ])("names the chords as %s writes them", (platform, titles) => {
    vi.spyOn(navigator, "platform", "get").mockReturnValue(platform);
    setup();
    expect(Array.from(document.querySelector(".zoomcap")!.children).map((el) => el.getAttribute("title"))).toEqual(titles);
  });

  it("is disabled while no photo is selected, except the readout, with the slider at 250 for 100 %", () => {
    setup(false, null);
    const cap = document.querySelector(".zoomcap")!;
    const disabled = Array.from(cap.querySelectorAll("button, input")).map((el) => (el as HTMLButtonElement).disabled);
    expect(disabled).toEqual([true, true, true, true, true]);
    expect(readout().textContent).toBe("100%");
    expect(slider().value).toBe("250");
  });

  it("is enabled with a selected photo even before it is decoded", () => {
    const api = setup(true, null);
    const cap = document.querySelector(".zoomcap")!;
    expect(Array.from(cap.querySelectorAll("button, input")).every((el) => !(el as HTMLButtonElement).disabled)).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Zoom out" }));
    expect(api.view.s).toBe(0.8);
  });

  it("fits, steps, shows 1:1 and follows the view in the readout, the slider and the Fit mark", () => {
    const api = setup();
    const fitButton = screen.getByTitle("Fit the whole photo in the view (Ctrl+0)");
    fireEvent.click(fitButton);
    expect(api.view.s).toBeCloseTo(968 / 6000, 12);
    expect(readout().textContent).toBe("16%");
    expect(slider().value).toBe("151");
    expect(fitButton.className).toBe("zoomtxt on");

    fireEvent.click(screen.getByRole("button", { name: "Zoom in" }));
    expect(api.view.s).toBeCloseTo((968 / 6000) * 1.25, 12);
    expect(readout().textContent).toBe("20%");
    expect(fitButton.className).toBe("zoomtxt");

    fireEvent.click(screen.getByRole("button", { name: "Zoom out" }));
    expect(api.view.s).toBeCloseTo(968 / 6000, 12);
    expect(api.view.fit).toBe(false);

    fireEvent.click(screen.getByText("1:1"));
    expect(api.view.s).toBe(1);
    expect(readout().textContent).toBe("100%");
    expect(slider().value).toBe("548");
  });

  it("zooms to the slider's position about the stage centre on every input", () => {
    const api = setup();
    act(() => api.setView({ s: 0.5, x: -1000, y: -650, fit: true }));
    const lo = 0.5 * (968 / 6000);
    fireEvent.change(slider(), { target: { value: "700" } });
    const s = sliderToZoom(700, lo);
    expect(api.view.s).toBeCloseTo(s, 12);
    expect(api.view.x).toBeCloseTo(500 - 1500 * (s / 0.5), 9);
    expect(api.view.fit).toBe(false);
    expect(slider().value).toBe("700");
    fireEvent.change(slider(), { target: { value: "1000" } });
    expect(api.view.s).toBeCloseTo(8, 12);
    expect(readout().textContent).toBe("800%");
  });
});
