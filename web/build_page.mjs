// Puts the page together: the worker (the page's libraries, the compiled
// module and worker.js) and the page's script and style, inlined into one
// HTML file whose Content-Security-Policy allows only these, data: and blob:.
// Usage: node build_page.mjs MODULE.js OUTPUT.html (run from web/).
import { createHash } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';

const [modulePath, outputPath] = process.argv.slice(2);
if (!modulePath || !outputPath) {
  console.error('Usage: node build_page.mjs MODULE.js OUTPUT.html');
  process.exit(1);
}
const here = (name) => new URL(name, import.meta.url);
const library = (name) => {
  try {
    return readFileSync(here('node_modules/' + name), 'utf8');
  } catch (error) {
    console.error('build_page: ' + name + ' is missing: run npm ci in web/');
    process.exit(1);
  }
};

// hash-wasm's files each set self.hashwasm: each is kept under its own name.
const worker = [
  library('hash-wasm/dist/sha1.umd.min.js'),
  'var hashSha1 = self.hashwasm;',
  library('hash-wasm/dist/md5.umd.min.js'),
  'var hashMd5 = self.hashwasm;',
  library('hash-wasm/dist/crc32.umd.min.js'),
  'var hashCrc32 = self.hashwasm;',
  library('fflate/umd/index.js'),
  library('sax/lib/sax.js'),
  readFileSync(modulePath, 'utf8'),
  readFileSync(here('worker.js'), 'utf8'),
].join('\n;\n');
const script = readFileSync(here('page.js'), 'utf8');
const style = readFileSync(here('page.css'), 'utf8');
const hash = (text) => "'sha256-" + createHash('sha256').update(text, 'utf8').digest('base64') + "'";
const csp = [
  "default-src 'none'",
  'script-src ' + hash(script) + " 'wasm-unsafe-eval' blob:",
  'worker-src blob:',
  'style-src ' + hash(style),
  'img-src data: blob:',
  'connect-src data: blob:',
  "base-uri 'none'",
  "form-action 'none'",
].join('; ');
const page = readFileSync(here('page.html'), 'utf8')
  .replace('{{CSP}}', () => csp)
  .replace('{{STYLE}}', () => style)
  .replace('{{WORKER}}', () => Buffer.from(worker, 'utf8').toString('base64'))
  .replace('{{SCRIPT}}', () => script);
writeFileSync(outputPath, page);
