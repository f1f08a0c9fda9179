// The page in headless Chromium, against the native programs: for each
// image, the files the page offers (one by one and in the zip) are byte for
// byte those the native d88x writes, its console text is d88x's output and
// its d88info text is d88info's. Needs the native build (D88X_BUILD,
// default ../build) and the page (D88X_PAGE, default ../build-web/web/index.html).
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { after, before, test } from 'node:test';
import { unzipSync } from 'fflate';
import puppeteer from 'puppeteer-core';

const webDir = new URL('..', import.meta.url).pathname;
const buildDir = resolve(webDir, process.env.D88X_BUILD || '../build');
const pagePath = resolve(webDir, process.env.D88X_PAGE || '../build-web/web/index.html');
const chromium = process.env.CHROMIUM || '/usr/bin/chromium';
const d88x = join(buildDir, 'tool/d88x');
const d88info = join(buildDir, 'tool/d88info');

const scratch = mkdtempSync(join(tmpdir(), 'd88x-web-test-'));
let browser, page;
const requests = [];

function native(image) {
  const work = mkdtempSync(join(scratch, 'native-'));
  // Both streams into one, in the order d88x writes them.
  const run = spawnSync('sh', ['-c', '"$0" "$1" 2>&1', d88x, image], { cwd: work });
  const files = {};
  for (const name of readdirSync(work)) files[name] = new Uint8Array(readFileSync(join(work, name)));
  const info = spawnSync(d88info, ['--', image.split('/').pop()], { cwd: scratch, encoding: 'utf8' });
  return { console: new TextDecoder('shift_jis').decode(run.stdout), status: run.status, files, info: info.stdout + info.stderr };
}

async function inPage(image) {
  const name = image.split('/').pop();
  const input = await page.$('#image');
  await input.uploadFile(image);
  await page.waitForFunction((n) => {
    const s = document.getElementById('status');
    return s.dataset.image === n && (s.dataset.state === 'done' || s.dataset.state === 'error');
  }, { timeout: 60000 }, name);
  return page.evaluate(async () => {
    const bytes = async (href) => Array.from(new Uint8Array(await (await fetch(href)).arrayBuffer()));
    const files = {};
    for (const a of document.querySelectorAll('#files a')) files[a.getAttribute('download')] = await bytes(a.href);
    return {
      state: document.getElementById('status').dataset.state,
      console: document.getElementById('console').textContent,
      info: document.getElementById('info').textContent,
      verdict: document.getElementById('verdict').textContent,
      zip: await bytes(document.getElementById('zip').href),
      files,
      cells: document.querySelectorAll('#disks .cell').length,
    };
  });
}

function sameFiles(got, want, what) {
  assert.deepEqual(Object.keys(got).sort(), Object.keys(want).sort(), what + ': the same names');
  for (const name of Object.keys(want))
    assert.ok(Buffer.from(got[name]).equals(Buffer.from(want[name])), what + ': ' + name + ' byte for byte');
}

before(async () => {
  const made = spawnSync(join(buildDir, 'builder/make_sample_image'), ['sample.d88', 'damaged.d88'], { cwd: scratch });
  assert.equal(made.status, 0, 'make_sample_image');
  const sample = readFileSync(join(scratch, 'sample.d88'));
  writeFileSync(join(scratch, 'two-disk-a.d88'), Buffer.concat([sample, sample]));
  writeFileSync(join(scratch, 'no-image.txt'), 'This is a letter, not a disk image.\n'.repeat(40));
  browser = await puppeteer.launch({ executablePath: chromium, headless: true, args: ['--no-sandbox'] });
  page = await browser.newPage();
  page.on('request', (request) => requests.push(request.url()));
  await page.goto('file://' + pagePath);
});

after(async () => {
  if (browser) await browser.close();
  rmSync(scratch, { recursive: true, force: true });
});

const cases = [
  { image: 'sample.d88', files: 16, diskA: true },
  { image: 'two-disk-a.d88', files: 16, diskA: true },
  { image: 'damaged.d88', files: 6, diskA: true },
  { image: 'no-image.txt', files: 0, diskA: false },
];

for (const c of cases) {
  test(c.image + ': the page gives what the native programs give', async () => {
    const image = join(scratch, c.image);
    const want = native(image);
    const got = await inPage(image);
    assert.equal(got.state, 'done');
    assert.equal(got.console, want.console, 'console text');
    sameFiles(got.files, want.files, 'files');
    assert.equal(Object.keys(got.files).length, c.files);
    sameFiles(unzipSync(new Uint8Array(got.zip)), want.files, 'zip');
    assert.equal(got.info, want.info, 'd88info text');
    if (c.diskA) {
      assert.equal(got.verdict, '');
      assert.ok(got.cells > 0, 'disk pictures');
    } else {
      assert.match(got.verdict, /Disk A/);
    }
    if (c.image === 'sample.d88')
      await page.screenshot({ path: resolve(pagePath, '../sample-screenshot.png'), fullPage: true });
  });
}

test('no request leaves the page', () => {
  for (const url of requests) assert.match(url, /^(file|data|blob):/, url);
});
