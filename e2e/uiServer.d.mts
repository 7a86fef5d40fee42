export declare const chromiumArgs: string[];
export interface UiServer {
  origin: string;
  /** An empty page of the server's origin to import the modules into. */
  blankUrl: string;
  close(): Promise<void>;
}
export declare function startUiServer(): Promise<UiServer>;
/** Runs `use` with a headless Chromium page on the server's empty page, and closes both afterwards. */
export declare function withModulePage<T>(use: (page: import("playwright-core").Page) => Promise<T>): Promise<T>;
