// A minimal stand-in for the shell in a plain browser page, for the specs that
// need the page to believe it runs inside the application.
import type { Page } from "@playwright/test";
import { standInShell } from "./standInShell.mjs";

/**
 * Installs the stand-in bridge object in `page` before its scripts run: it
 * answers listen and the version, lets the test deliver events with `emit`,
 * and answers a panel window's hello with `state`.
 */
export async function fakeShell(page: Page, label: string, state: unknown = null) {
  await page.addInitScript(standInShell, { label, state });
}

export const emit = (page: Page, event: string, payload: unknown) =>
  page.evaluate(([e, p]) => (window as unknown as { __shellEmit: (e: string, p: unknown) => void }).__shellEmit(e, p), [event, payload] as const);
