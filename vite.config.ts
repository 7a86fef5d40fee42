import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// The shell embeds dist/ as exactly four files (page, bundle, style sheet, icon),
// so nothing may be split out or copied from a public folder.
export default defineConfig({
  root: "ui",
  base: "./",
  publicDir: false,
  plugins: [react()],
  server: { host: "127.0.0.1", port: 1420, strictPort: true },
  preview: { host: "127.0.0.1", port: 4173, strictPort: true },
  build: {
    outDir: "../dist",
    emptyOutDir: true,
    assetsDir: "assets",
    assetsInlineLimit: 0,
    modulePreload: false,
    rollupOptions: {
      output: { inlineDynamicImports: true },
    },
  },
  test: {
    root: ".",
    include: ["ui/**/*.test.{ts,tsx}"],
    environment: "node",
  },
});
