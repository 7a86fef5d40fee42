// The zoom capsule in the view tools: step buttons, the logarithmic zoom
// slider, the readout and the Fit / 1:1 shortcuts.
import type { RefObject } from "react";
import { Maximize, ZoomIn, ZoomOut } from "lucide-react";
import { commandKey } from "./keys.ts";
import type { ImageSize, View } from "./types.ts";
import type { ViewActions } from "./useViewer.ts";
import { minZoom, sliderToZoom, viewportSize, zoomReadout, zoomToSlider } from "./viewer.ts";

export interface ZoomCapProps {
  view: View;
  imageSize: ImageSize | null;
  hasPhoto: boolean;
  actions: ViewActions;
  stage: RefObject<HTMLDivElement | null>;
}

export function ZoomCap({ view, imageSize, hasPhoto, actions, stage }: ZoomCapProps) {
  // Both ends of the slider follow the stage as it is right now.
  const currentMinZoom = () => minZoom(imageSize, viewportSize(stage.current));
  const off = !hasPhoto;
  const cmd = commandKey();
  return (
    <div className="zoomcap" role="group">
      <button
        type="button"
        aria-label="Zoom out"
        title={`Zoom out (${cmd.chord("\u2212")})`}
        disabled={off}
        onClick={() => actions.zoomStep(-1)}
      >
        <ZoomOut size={16} />
      </button>
      <input
        type="range"
        className="zoomslider"
        aria-label="Zoom"
        title={`Zoom (${cmd.name} + scroll or pinch on the photo)`}
        min={0}
        max={1000}
        step={1}
        value={zoomToSlider(view.s, currentMinZoom())}
        disabled={off}
        onChange={(e) => actions.zoomTo(sliderToZoom(Number(e.currentTarget.value), currentMinZoom()))}
      />
      <button
        type="button"
        aria-label="Zoom in"
        title={`Zoom in (${cmd.chord("=")})`}
        disabled={off}
        onClick={() => actions.zoomStep(1)}
      >
        <ZoomIn size={16} />
      </button>
      <span className="zoomval" title="100% = actual pixels">
        {zoomReadout(view.s)}
      </span>
      <button
        type="button"
        className={view.fit ? "zoomtxt on" : "zoomtxt"}
        title={`Fit the whole photo in the view (${cmd.chord("0")})`}
        disabled={off}
        onClick={() => actions.fitView()}
      >
        <Maximize size={14} /> Fit
      </button>
      <button
        type="button"
        className="zoomtxt"
        title={`Actual size, 100% (${cmd.chord("1")})`}
        disabled={off}
        onClick={() => actions.actualSize()}
      >
        1:1
      </button>
    </div>
  );
}
