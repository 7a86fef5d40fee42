import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./styles.css";
import { installWasmEngine } from "./developWasm.ts";
import { Root } from "./Root.tsx";

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <Root />
  </StrictMode>,
);

// Compiled after the first paint; until it is ready the JavaScript kernel renders.
installWasmEngine();
