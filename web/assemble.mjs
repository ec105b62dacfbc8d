// Puts the page beside the module: node web/assemble.mjs <folder>.
// Copies web/page/* and fflate's browser build (as fflate.js, which the page
// imports) into the folder; the module (kelvo.mjs, kelvo.wasm) goes there too.
// Run `npm ci` in web/ first.
import { cpSync, existsSync, mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const out = process.argv[2];
if (!out) {
  console.error('usage: node web/assemble.mjs <folder>');
  process.exit(1);
}
const fflate = join(here, 'node_modules', 'fflate', 'esm', 'browser.js');
if (!existsSync(fflate)) {
  console.error(`missing ${fflate}: run npm ci in ${here}`);
  process.exit(1);
}
mkdirSync(out, { recursive: true });
cpSync(join(here, 'page'), out, { recursive: true });
cpSync(fflate, join(out, 'fflate.js'));
