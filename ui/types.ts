// Shared records of the editor. Every module that passes one of these between
// components or windows imports it from here, so the main window, the panels
// and the detached windows agree on one shape.

export type RecipeKey =
  | "exposure"
  | "contrast"
  | "highlights"
  | "shadows"
  | "whites"
  | "blacks"
  | "warmth"
  | "tint"
  | "saturation"
  | "vibrance"
  | "clarity"
  | "dehaze"
  | "fade"
  | "grain"
  | "vignette"
  | "sharpen"
  | "cyanShadows"
  | "goldenHighlights";

export type Recipe = Record<RecipeKey, number>;

export interface SliderSpec {
  key: RecipeKey;
  label: string;
  min: number;
  max: number;
}

export interface Look {
  name: string;
  group: string;
  values: Partial<Recipe>;
}

export type LookKind = "Styles" | "Film";

export type ExportFormat = "image/jpeg" | "image/png";

export interface Photo {
  name: string;
  url: string;
  /** What the working image is decoded from; a photo without it is decoded from `url`. */
  source?: PhotoSource;
  /** The light table's small copy; the photo's own URL where there is none. */
  thumb?: string;
}

export interface PhotoSource {
  /** The file, or the picture made of it (a TIFF's page, an animation's still image). */
  picture: Blob;
  /** Its size as shown, orientation applied, where the header tells it. */
  shown: { width: number; height: number } | null;
  /** Only the page's own decoder reads it (an SVG): it is not sent to a worker. */
  onPage: boolean;
}

/**
 * The working image: the decoded picture at its working size, as the bitmap
 * the decoder made, or as a canvas where the page's own decoder scaled it.
 */
export type WorkingImage = HTMLCanvasElement | ImageBitmap;

export interface View {
  s: number;
  x: number;
  y: number;
  fit: boolean;
}

export interface ImageSize {
  w: number;
  h: number;
}

export type PanelId = "looks" | "develop";

export interface DetachedPanels {
  looks: boolean;
  develop: boolean;
}

/** Payload of "tn-state", main window to panel windows; field order matters on the wire. */
export interface PanelState {
  v: Recipe;
  preset: string;
  format: string;
  quality: number;
  busy: boolean;
  hasImage: boolean;
}

/** Payload of "tn-cmd", panel window to main window. */
export type PanelCommand =
  | { t: "hello" }
  | { t: "v"; key: string; value: number }
  | { t: "apply"; name: string }
  | { t: "reset" }
  | { t: "format"; value: string }
  | { t: "quality"; value: number }
  | { t: "export" }
  | { t: "dock"; which: string };

export interface AppInfo {
  productName: string;
  version: string;
}

export interface ShellState {
  about: boolean;
  setAbout: (v: boolean) => void;
  help: boolean;
  setHelp: (v: boolean) => void;
  toast: string;
  setToast: (v: string) => void;
  appInfo: AppInfo;
}

/**
 * The latest editor actions and panel state, rebuilt on every render of the
 * main window; long-lived handlers call through a reference to it.
 */
export interface LatestActions {
  apply: (look: Look) => void;
  reset: () => void;
  slide: (key: string, value: number) => void;
  save: () => void;
  panelState: PanelState;
}
