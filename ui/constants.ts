// Fixed values of the main window, shared by the modules that schedule,
// view, import and export.
export const previewLongSide = 1400;
export const maxZoom = 8;
export const viewPadding = 16;
export const workingLongSide = 6500;
export const previewDelay = 25;
export const refineDelay = 220;
export const refineFactor = 1.1;
export const exportDelay = 50;
export const revokeDelay = 20000;
export const toastDuration = 4500;

export const productName = "QRVN Tonalith";
/** The maker's web site; the shell's "site" menu item opens the same address. */
export const siteUrl = "https://www.quorvane.com";
