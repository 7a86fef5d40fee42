import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./styles.css";
import { installWasmEngine } from "./developWasm.ts";
import { editorFace, faceReady } from "./faceReady.ts";
import { Root } from "./Root.tsx";

// The sheet's block period: no longer than that is the editor held for its face.
void faceReady(document.fonts, editorFace, 3000).then(() => {
  createRoot(document.getElementById("root")!).render(
    <StrictMode>
      <Root />
    </StrictMode>,
  );
});

// Compiled after the first paint; until it is ready the JavaScript kernel renders.
installWasmEngine();
