// The main window's editor: it owns the whole editing state, the references
// that the viewer, the preview and the export share, and the element tree of
// the window. Computation lives in the plain modules it calls.
import { memo, useCallback, useEffect, useMemo, useRef, useState, type ChangeEvent, type DragEvent, type KeyboardEvent } from "react";
import { Download, Eye, Image as ImageIcon, Monitor, Upload } from "lucide-react";
import { AppIcon } from "./AppIcon.tsx";
import { ListenerSet, inShell, invoke, listen, takeDrop } from "./bridge.ts";
import { DevelopControls } from "./DevelopControls.tsx";
import { renderDevelop } from "./develop.ts";
import { applyLook, initialFormat, initialPreset, initialQuality, initialRecipe, initialStatus, neutralPreset, slidePreset, slideRecipe } from "./editor.ts";
import { browserExportEnv, developInWorker, runExport, statusAfterNotice, statusAfterSaved, workersCanRender, type SavedDownload, type WorkerLike as DevelopWorkerLike } from "./exportImage.ts";
import { LightTable } from "./LightTable.tsx";
import { LookLibrary, useLookFilter } from "./LookLibrary.tsx";
import { buildPanelState, detachButton, usePanelSync } from "./panelSync.ts";
import { PreviewScheduler, type Detail } from "./preview.ts";
import { zeroRecipe } from "./recipe.ts";
import type { PictureReply } from "./pictureWorker.ts";
import { browserImportEnv, decodeFailure, importFiles as runImport, loadPicture, makeWorkingImage, PreparedWorking, releaseWorking, sizeTextOf, type WorkerLike, type WorkingSource } from "./session.ts";
import { AboutSheet, HelpSheet, HelpText, Toast, useShellState } from "./sheets.tsx";
import PictureWorker from "./pictureWorker.ts?worker&inline";
import DevelopWorker from "./developWorker.ts?worker&inline";
import TiffWorker from "./tiffWorker.ts?worker&inline";
import type { DetachedPanels, ImageSize, LatestActions, Look, Photo, Recipe, View, WorkingImage } from "./types.ts";
import { useViewer } from "./useViewer.ts";
import { canvasStyle, detailStyle, initialView, viewportSize, visiblePart } from "./viewer.ts";
import { ZoomCap } from "./ZoomCap.tsx";

const tagline = "Pro photo finishing workstation — 120 styles, 100 film recipes and 18 precision develop controls.";
const acceptList = ".jpg,.jpeg,.png,.webp,.tif,.tiff,.cr3,image/*";

const importEnv = browserImportEnv(
  () => new TiffWorker() as unknown as WorkerLike,
  () => new PictureWorker() as unknown as WorkerLike<PictureReply>,
);
const makeDevelopWorker = () => new DevelopWorker() as unknown as DevelopWorkerLike;
const exportEnv = browserExportEnv(renderDevelop, makeDevelopWorker);

// A slider step renders the main window again; the library's 120 looks and
// the light table show nothing that a step changes, so they render again only
// when their own properties change.
const StaticLookLibrary = memo(LookLibrary);
const StaticLightTable = memo(LightTable);

export function MainWindow() {
  const [photos, setPhotos] = useState<Photo[]>([]);
  const [selectedIndex, setSelectedIndex] = useState(0);
  const [recipe, setRecipe] = useState<Recipe>(initialRecipe);
  const [preset, setPreset] = useState(initialPreset);
  const lookFilter = useLookFilter();
  const [holdOriginal, setHoldOriginal] = useState(false);
  const [view, setView] = useState<View>(initialView);
  const [imageSize, setImageSize] = useState<ImageSize | null>(null);
  const [status, setStatus] = useState(initialStatus);
  const [busy, setBusy] = useState(false);
  const [format, setFormat] = useState(initialFormat);
  const [quality, setQuality] = useState(initialQuality);
  const [sizeText, setSizeText] = useState("");
  const [detachedPanels, setDetachedPanels] = useState<DetachedPanels>({ looks: false, develop: false });
  // The URL of the photo the working image was decoded from. Until the
  // selected photo's own image exists, the stage, the size text and the
  // export do not pass the previous photo off under the new name.
  const [workingUrl, setWorkingUrl] = useState<string | null>(null);
  // Where the sharper render of the part of the photo in view lies, if one is shown.
  const [detail, setDetail] = useState<Detail | null>(null);

  const fileInput = useRef<HTMLInputElement | null>(null);
  const stage = useRef<HTMLDivElement | null>(null);
  const viewCanvas = useRef<HTMLCanvasElement | null>(null);
  const detailCanvas = useRef<HTMLCanvasElement | null>(null);
  const workingCanvas = useRef<WorkingImage | null>(null);
  const currentView = useRef<View>(view);
  currentView.current = view;

  const shellState = useShellState();
  const selected: Photo | undefined = photos[selectedIndex];
  const hasPhoto = selected !== undefined;
  const hasWorking = hasPhoto && workingUrl === selected.url;

  // What the scheduler reads when its timers fire: always this render's values.
  const previewInputs = useRef({ recipe, holdOriginal });
  previewInputs.current = { recipe, holdOriginal };
  const scheduler = useRef<PreviewScheduler | null>(null);
  scheduler.current ??= new PreviewScheduler(
    {
      workingCanvas: () => workingCanvas.current,
      viewCanvas: () => viewCanvas.current,
      recipe: () => previewInputs.current.recipe,
      holdOriginal: () => previewInputs.current.holdOriginal,
      viewScale: () => currentView.current.s,
      devicePixelRatio: () => window.devicePixelRatio,
      visibleArea: () => {
        const w = workingCanvas.current;
        return w ? visiblePart(currentView.current, { w: w.width, h: w.height }, viewportSize(stage.current)) : null;
      },
      detailCanvas: () => detailCanvas.current,
      showDetail: setDetail,
    },
    renderDevelop,
    undefined,
    workersCanRender() ? (source, r, original) => developInWorker(source, r, original, makeDevelopWorker) : undefined,
  );
  const preview = scheduler.current;

  const { actions, stageHandlers } = useViewer({ stage, currentView, workingCanvas, view, setView, imageSize, hasPhoto });

  const apply = useCallback((look: Look) => {
    const next = applyLook(look);
    setRecipe(next.recipe);
    setPreset(next.preset);
    setStatus(next.status);
  }, []);
  const looksTool = useMemo(() => detachButton("looks"), []);
  const reset = () => {
    // A new record every time: a reset of a neutral recipe is still a change
    // that the detached panels are told about.
    setRecipe({ ...zeroRecipe });
    setPreset(neutralPreset);
  };
  const slide = (key: string, value: number) => {
    setRecipe((r) => slideRecipe(r, key, value));
    setPreset(slidePreset);
  };
  const save = () => {
    const working = workingCanvas.current;
    if (!selected || !working || !hasWorking) return;
    void runExport({ name: selected.name, working, recipe, format, quality }, { setBusy, setStatus }, exportEnv);
  };
  const prepared = useRef(new PreparedWorking());
  const importFiles = (files: readonly File[]) =>
    void runImport(files, { setBusy, setStatus, setPhotos, setSelectedIndex, prepared: (url, ready) => prepared.current.keep(url, ready) }, importEnv);

  const panelState = { ...buildPanelState({ recipe, preset, format, quality, busy, photos, selectedIndex }), hasImage: hasWorking };
  const latest = useRef<LatestActions>(null as unknown as LatestActions);
  latest.current = { apply, reset, slide, save, panelState };
  usePanelSync({ latest, panelState, setFormat, setQuality, setDetachedPanels });

  // The working image, decoded whenever the selected photo's URL changes.
  const viewActions = useRef(actions);
  viewActions.current = actions;
  const selectedUrl = selected?.url;
  const selectedPhoto = useRef<Photo | undefined>(undefined);
  selectedPhoto.current = selected;
  const busyNow = useRef(busy);
  busyNow.current = busy;
  const retired = useRef<WorkingImage[]>([]);
  useEffect(() => {
    const photo = selectedPhoto.current;
    if (selectedUrl === undefined || !photo) return;
    // A failure names the photo this load was started for.
    const fail = () => setStatus(decodeFailure(photo.name));
    const show = (source: WorkingSource, previewPixels: ImageData | null) => {
      let working: WorkingImage;
      try {
        working = makeWorkingImage(source);
      } catch {
        fail();
        return;
      }
      // Without them the first render scales the working image down on this thread.
      if (previewPixels) preview.adoptCopy(working, previewPixels);
      const size = { w: working.width, h: working.height };
      if (workingCanvas.current) retired.current.push(workingCanvas.current);
      workingCanvas.current = working;
      setWorkingUrl(selectedUrl);
      setSizeText(sizeTextOf(size));
      setImageSize(size);
      viewActions.current.fitView(size);
      preview.renderPreview();
      if (!busyNow.current) releaseWorking(retired.current);
    };
    const ready = prepared.current.take(selectedUrl);
    if (ready) {
      show(ready.working, ready.preview);
      return;
    }
    return loadPicture(photo, importEnv, show, fail);
  }, [selectedUrl, preview]);
  // A working image that an export may still be reading is given back once nothing runs.
  useEffect(() => {
    if (!busy) releaseWorking(retired.current);
  }, [busy]);
  useEffect(() => () => prepared.current.clear(), []);

  useEffect(() => {
    preview.schedule();
    return () => preview.cancelPreview();
  }, [recipe, selectedIndex, holdOriginal, photos, preview]);

  useEffect(() => {
    preview.refinePreview();
  }, [view.s, preview]);
  // A sharper render covers only the part of the photo in view: a pan that
  // leaves it gets the newly shown part sharper once the view rests.
  useEffect(() => {
    preview.followPan();
  }, [view.x, view.y, preview]);

  useEffect(() => () => preview.cancelRefine(), [preview]);

  // The export's download is written by the shell after the status was set.
  useEffect(() => {
    if (!inShell()) return;
    const listeners = new ListenerSet();
    listeners.keep(
      listen<string>("qrvn-notice", (e) => {
        if (typeof e.payload === "string") setStatus((s) => statusAfterNotice(s, e.payload));
      }),
    );
    listeners.keep(
      listen<SavedDownload>("qrvn-saved", (e) => {
        const saved = e.payload;
        if (saved && typeof saved.name === "string" && typeof saved.folder === "string") {
          setStatus((s) => statusAfterSaved(s, saved));
        }
      }),
    );
    return () => listeners.close();
  }, []);

  const openChooser = useCallback(() => fileInput.current?.click(), []);
  const onFiles = (e: ChangeEvent<HTMLInputElement>) => {
    const files = e.target.files;
    if (files && files.length > 0) importFiles([...files]);
    e.target.value = "";
  };
  const onDrop = (e: DragEvent<HTMLButtonElement>) => {
    e.preventDefault();
    const files = [...e.dataTransfer.files];
    // The shell's engine gives a drop's files to no page, only their
    // addresses; the shell hands them to the file input, so they come back
    // through onFiles.
    if (files.length === 0 && inShell() && e.dataTransfer.types.includes("text/uri-list")) {
      takeDrop().catch((err: unknown) => shellState.setToast(err instanceof Error ? err.message : String(err)));
    } else {
      importFiles(files);
    }
  };
  const spanDisplays = () => {
    invoke<string>("span_displays", {}).then(
      (text) => shellState.setToast(String(text)),
      (err) => shellState.setToast(String(err)),
    );
  };
  const hold = (v: boolean) => () => setHoldOriginal(v);
  // Space or Return held on the button shows the original as a held press does.
  const holdKey = (v: boolean) => (e: KeyboardEvent<HTMLButtonElement>) => {
    if (e.key !== " " && e.key !== "Enter") return;
    e.preventDefault();
    if (!e.repeat) setHoldOriginal(v);
  };

  const layoutClass = `layout${detachedPanels.looks ? " no-looks" : ""}${detachedPanels.develop ? " no-develop" : ""}`;

  return (
    <div className="app qrvn-base">
      <header className="topbar">
        <div className="logo">
          <div className="mark">
            <AppIcon />
          </div>
          <div>
            <strong>
              QRVN <em>TONALITH</em>
            </strong>
            <small>Tonalith by Quorvane</small>
          </div>
        </div>
        <div className="head-actions">
          <span className="local">
            <i className="led-green" /> LOCAL IMAGE PROCESSING
          </span>
          {inShell() && (
            <button type="button" className="roundbtn big" title="Span all displays / restore" aria-label="Span all displays" onClick={spanDisplays}>
              <Monitor size={17} />
            </button>
          )}
          <button type="button" className="qrvn-pill" onClick={openChooser}>
            <Upload size={15} /> Import photos
          </button>
          <button type="button" className="qrvn-pill qrvn-pill-amber" disabled={!hasWorking || busy} onClick={save}>
            <Download size={15} /> Export image
          </button>
        </div>
      </header>
      <input ref={fileInput} type="file" hidden multiple accept={acceptList} onChange={onFiles} />
      <div className={layoutClass}>
        {!detachedPanels.looks && (
          <StaticLookLibrary
            {...lookFilter}
            preset={preset}
            onApply={apply}
            tool={looksTool}
          />
        )}
        <main className="work">
          <div className="worktop">
            <div className="grow">
              <div className="kicker">PHOTO DEVELOPMENT / EDITING DESK</div>
              {/* A long name ends in an ellipsis; the tooltip holds all of it. */}
              <h1 title={selected?.name}>{selected ? selected.name : "Your next masterpiece starts here."}</h1>
              <p>{selected ? "Original preserved • adjustments are previewed live" : "Bring your photography to life with precise color, light and texture."}</p>
            </div>
            <div className="view-tools">
              <button
                type="button"
                className="qrvn-pill hold"
                onMouseDown={hold(true)}
                onTouchStart={hold(true)}
                onMouseUp={hold(false)}
                onMouseLeave={hold(false)}
                onTouchEnd={hold(false)}
                onKeyDown={holdKey(true)}
                onKeyUp={holdKey(false)}
                onBlur={hold(false)}
              >
                <Eye size={15} /> <span>Hold for original</span>
              </button>
              <ZoomCap view={view} imageSize={imageSize} hasPhoto={hasPhoto} actions={actions} stage={stage} />
            </div>
          </div>
          <div ref={stage} className={`photo-stage${hasPhoto ? " viewer" : ""}`} {...stageHandlers}>
            {hasPhoto ? (
              <>
                <canvas ref={viewCanvas} className="viewcanvas" style={hasWorking ? canvasStyle(view, imageSize) : { visibility: "hidden" }} />
                <canvas ref={detailCanvas} className="viewdetail" aria-hidden="true" style={hasWorking ? detailStyle(view, detail) : { visibility: "hidden" }} />
              </>
            ) : (
              <button type="button" className="drop" onClick={openChooser} onDragOver={(e) => e.preventDefault()} onDrop={onDrop}>
                <div className="drop-icon">
                  <ImageIcon size={38} />
                </div>
                <h2>OPEN YOUR PHOTOGRAPH</h2>
                <p>Drop a JPEG, PNG or TIFF here, or browse your files</p>
                <span>CHOOSE IMAGES →</span>
                <small>CR3 RAW: convert to TIFF before importing in this version</small>
              </button>
            )}
          </div>
          <div className="foot lcd">
            <span className="signal" /> <span className="msg" title={status}>{status}</span>
            <div className="format">{hasWorking ? sizeText : ""}</div>
          </div>
          <StaticLightTable photos={photos} selectedIndex={selectedIndex} onSelect={setSelectedIndex} onAdd={openChooser} />
        </main>
        {!detachedPanels.develop && (
          <DevelopControls s={panelState} onSlider={slide} onReset={reset} setFormat={setFormat} setQuality={setQuality} onExport={save} tool={detachButton("develop")} />
        )}
      </div>
      <AboutSheet shellState={shellState} icon={<AppIcon />} tagline={tagline} />
      <HelpSheet shellState={shellState}>
        <HelpText />
      </HelpSheet>
      <Toast shellState={shellState} />
    </div>
  );
}
