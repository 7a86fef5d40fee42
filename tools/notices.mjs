// The licence notices of what the page bundles, generated at build time by
// rollup-plugin-license from the packages' own licence files. They travel
// inside the page as a preserved legal comment at the end of the script bundle
// and of the style sheet (the page stays four files), and the same text is
// kept as THIRD_PARTY_NOTICES at the root of the repository.
import { readFileSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import license from "rollup-plugin-license";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");
export const noticesFile = resolve(root, "THIRD_PARTY_NOTICES");

/** The notices' text for the dependencies the licence plugin found. */
export function noticesText(dependencies) {
  const entries = [...dependencies]
    .sort((a, b) => a.name.localeCompare(b.name))
    .map((d) => {
      const text = [d.licenseText, d.noticeText].filter(Boolean).join("\n\n").trim();
      return `${d.name} ${d.version} (${d.license.replace(/^\((.*)\)$/, "$1")})\n\n${text}`;
    });
  return `QRVN Tonalith bundles the following packages.\n\n${entries.join(`\n\n${"-".repeat(72)}\n\n`)}\n`;
}

/** `text` as a comment minifiers and readers keep; a "*\/" inside would end it early. */
export const legalComment = (text) => `/*!\n${text.replaceAll("*/", "* /")}*/\n`;

// Files the style sheet takes from packages (the font) are no modules of the
// script bundle, so the scan is told of them as of a chunk's modules.
function styleSheetPackageFiles() {
  const require = createRequire(resolve(root, "ui", "styles.css"));
  const css = readFileSync(resolve(root, "ui", "styles.css"), "utf8");
  // Package paths only: no scheme (data:), no relative or absolute path.
  return [...css.matchAll(/url\("((?:@[\w.-]+\/)?[\w.-]+\/[^":]+)"\)/g)].map((m) => require.resolve(m[1]));
}

// The TIFF worker is bundled on its own and inlined into the script bundle;
// what its bundle takes from packages is noted for the page's notices.
const workerDependencies = new Map();

/** The licence scan of the worker's bundle (Vite's worker.plugins). */
export function workerNotices() {
  return [
    license({
      thirdParty: {
        includePrivate: false,
        output: (dependencies) => {
          for (const d of dependencies) workerDependencies.set(`${d.name}@${d.version}`, d);
        },
      },
    }),
  ];
}

/** The licence scan of the page's bundle, and the comment it appends. */
export function notices() {
  let text = "";
  const scan = license({
    thirdParty: {
      includePrivate: false,
      output: (dependencies) => {
        const all = new Map(workerDependencies);
        for (const d of dependencies) all.set(`${d.name}@${d.version}`, d);
        text = noticesText(all.values());
        writeFileSync(noticesFile, text);
      },
    },
  });
  return [
    scan,
    {
      name: "tonalith-notices",
      renderChunk() {
        const modules = Object.fromEntries(styleSheetPackageFiles().map((id) => [id, { renderedLength: 1 }]));
        scan.renderChunk.call(this, "", { modules }, { sourcemap: false });
        return null;
      },
      generateBundle(_options, bundle) {
        const comment = legalComment(text);
        for (const file of Object.values(bundle)) {
          if (file.type === "chunk" && file.isEntry) file.code += comment;
          else if (file.type === "asset" && file.fileName.endsWith(".css")) file.source = `${file.source}${comment}`;
        }
      },
    },
  ];
}
