import type { Page } from "playwright-core";

export declare const harnessOrigin: string;
/** Builds the harness page into a new temporary folder and returns its path. */
export declare function buildHarness(): Promise<string>;
export declare function removeHarness(dir: string | undefined): void;
/** Serves the built folder to `page` and waits until `window.tn` is set. */
export declare function openHarness(page: Page, dir: string): Promise<void>;
