// The page in headless Chromium, against the native programs: for each
// image, the files the page offers (one by one and in the zip) are byte for
// byte those the native d88x writes, its console text is d88x's output and
// its d88info text is d88info's; zips and several files are opened image by
// image, and what is no D88 image is said so. Needs the native build
// (D88X_BUILD, default ../build) and the page (D88X_PAGE, default
// ../build-web/web/index.html).
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { after, before, test } from 'node:test';
import { unzipSync, zipSync } from 'fflate';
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

// As root Chromium starts only without its sandbox; users are not root.
const launchArgs = (extra = []) => [...(process.getuid?.() === 0 ? ['--no-sandbox'] : []), ...extra];
// A browser whose downloads (the page saves a conversion once made) land in
// the scratch folder, not in the user's own.
async function launchBrowser(extra = []) {
  const started = await puppeteer.launch({ executablePath: chromium, headless: true, args: launchArgs(extra) });
  const session = await started.target().createCDPSession();
  await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: join(scratch, 'downloads') });
  return started;
}

function native(image) {
  const work = mkdtempSync(join(scratch, 'native-'));
  // Both streams into one, in the order d88x writes them.
  const run = spawnSync('sh', ['-c', '"$0" "$1" 2>&1', d88x, image], { cwd: work });
  const files = {};
  for (const name of readdirSync(work)) files[name] = new Uint8Array(readFileSync(join(work, name)));
  // The page shows d88info's view for a UTF-8 terminal.
  const info = spawnSync(d88info, ['--', image.split('/').pop()], { cwd: scratch, encoding: 'utf8', env: { ...process.env, LC_ALL: 'C.UTF-8' } });
  return { console: new TextDecoder('shift_jis').decode(run.stdout), status: run.status, files, info: info.stdout + info.stderr };
}

// Chooses the files on the page and waits for the run to end: its time
// from choosing them to the last result drawn.
async function chooseFiles(images, on = page) {
  const before = await on.evaluate(() => Number(document.getElementById('status').dataset.run || 0));
  const input = await on.$('#image');
  const start = performance.now();
  await input.uploadFile(...images);
  await on.waitForFunction((run) => {
    const s = document.getElementById('status');
    return Number(s.dataset.run) > run && (s.dataset.state === 'done' || s.dataset.state === 'error');
  }, { timeout: 120000, polling: 10 }, before);
  return performance.now() - start;
}

// Chooses the files on the page and gives what each result shows.
async function inPage(images, on = page) {
  const elapsed = await chooseFiles(images, on);
  // The zip of all images comes from the worker a moment later.
  await on.waitForFunction(() => document.getElementById('zip-all').hidden || document.querySelector('#zip-all a') !== null);
  const shown = await on.evaluate(async () => {
    // Each image's fold opened, as a user would, and drawn.
    const folds = [...document.querySelectorAll('details.image-body')];
    for (const fold of folds) fold.open = true;
    while (folds.some((fold) => fold.childElementCount < 2)) await new Promise((r) => setTimeout(r, 10));
    const bytes = async (href) => Array.from(new Uint8Array(await (await fetch(href)).arrayBuffer()));
    const results = [];
    for (const section of document.querySelectorAll('section.result')) {
      const files = {};
      for (const a of section.querySelectorAll('.files a')) files[a.getAttribute('download')] = await bytes(a.href);
      const zip = section.querySelector('a.zip');
      results.push({
        zipName: zip ? zip.getAttribute('download') : null,
        name: section.dataset.name,
        kind: section.dataset.kind,
        sentence: section.querySelector('.sentence').textContent,
        // A D88 image with no Disk A shows no pane of d88x's (which says nothing for it).
        console: section.querySelector('.console')?.textContent ?? (section.dataset.kind === 'd88' ? '' : undefined),
        fileLists: section.querySelectorAll('ul.files').length,
        info: section.querySelector('.info')?.textContent,
        states: Object.fromEntries([...section.querySelectorAll('.files li')].map((li) => [li.dataset.name, li.dataset.state])),
        words: Object.fromEntries([...section.querySelectorAll('.files li')].map((li) => [li.dataset.name, li.textContent])),
        zip: zip ? await bytes(zip.href) : null,
        files,
        cells: section.querySelectorAll('.disks .cell').length,
        headings: [...section.querySelectorAll('.disk-box summary')].map((h) => h.textContent),
      });
    }
    const all = document.getElementById('zip-all').hidden ? null : document.querySelector('#zip-all a');
    return {
      elapsed: 0,
      state: document.getElementById('status').dataset.state,
      status: document.getElementById('status').textContent,
      lang: document.documentElement.lang,
      all: all ? await bytes(all.href) : null,
      allText: all ? all.textContent : null,
      results,
    };
  });
  return { ...shown, elapsed };
}

function sameFiles(got, want, what) {
  assert.deepEqual(Object.keys(got).sort(), Object.keys(want).sort(), what + ': the same names');
  for (const name of Object.keys(want))
    assert.ok(Buffer.from(got[name]).equals(Buffer.from(want[name])), what + ': ' + name + ' byte for byte');
}

// A result of the page against the native programs on the same image.
function sameAsNative(got, image, count) {
  const want = native(image);
  assert.equal(got.kind, 'd88');
  assert.equal(got.console, want.console, 'console text');
  sameFiles(got.files, want.files, 'files');
  assert.equal(Object.keys(got.files).length, count);
  if (count > 0) sameFiles(unzipSync(new Uint8Array(got.zip)), { ...want.files, ...notesOf(image, want.files) }, 'zip');
  assert.equal(got.info, want.info, 'd88info text');
  return want;
}

// NOTES.txt as a zip of the files carries it: d88info --check's lines of
// each file written, of the last Disk A, without the image and the disk;
// nothing where there are none.
function notesOf(image, files) {
  const name = image.split('/').pop();
  const run = (mode) => spawnSync(d88info, [mode, '--', name], { cwd: scratch, encoding: 'utf8', maxBuffer: 1 << 30 }).stdout;
  const json = JSON.parse(run('--json'));
  const last = (json.disks || []).filter((d) => d.disk_a).pop();
  if (!last) return {};
  const check = run('--check');
  const prefix = name + ': disk ' + last.index + ' ';
  const lines = check.split('\n').filter((line) => line.startsWith(prefix)).map((line) => line.slice(prefix.length))
    .filter((line) => Object.keys(files).includes(line.split(':')[0]));
  if (lines.length === 0) return {};
  return { 'NOTES.txt': new TextEncoder().encode(['Files not whole, as d88info tells them:', ...lines, ''].join('\r\n')) };
}

const path = (name) => join(scratch, name);

// A disk whose 164 tracks all start at one run of empty records.
function sharedRunDisk(records) {
  const size = 0x2b0 + 16 * records;
  const disk = Buffer.alloc(size);
  disk.writeInt32LE(size, 0x1c);
  for (let t = 0; t < 164; ++t) disk.writeInt32LE(0x2b0, 0x20 + 4 * t);
  for (let i = 0; i < records; ++i) {
    const at = 0x2b0 + 16 * i;
    disk[at] = disk[at + 1] = 0xfe;
    disk[at + 2] = i & 0xff;
    disk.writeUInt16LE(records, at + 4);
  }
  return disk;
}

before(async () => {
  const made = spawnSync(join(buildDir, 'builder/make_sample_image'), ['sample.d88', 'damaged.d88'], { cwd: scratch });
  assert.equal(made.status, 0, 'make_sample_image');
  const sample = readFileSync(path('sample.d88'));
  const damaged = readFileSync(path('damaged.d88'));
  writeFileSync(path('two-disk-a.d88'), Buffer.concat([sample, sample]));
  // A blank disk: a header and no track at all.
  const blank = Buffer.alloc(0x2b0);
  blank.writeInt32LE(0x2b0, 0x1c);
  writeFileSync(path('no-disk-a.d88'), blank);
  // Formatted, one track: its first sector, and then one with sector 7 of
  // other text than Disk A's.
  const oneTrack = (r, fill) => {
    const disk = Buffer.alloc(0x2b0 + 16 + 256, fill);
    disk.fill(0, 0, 0x2b0 + 16);
    disk.writeInt32LE(disk.length, 0x1c);
    disk.writeInt32LE(0x2b0, 0x20);
    disk.set([0, 0, r, 1], 0x2b0);
    disk.writeUInt16LE(1, 0x2b0 + 4);
    disk.writeUInt16LE(256, 0x2b0 + 14);
    return disk;
  };
  writeFileSync(path('no-id-sector.d88'), oneTrack(1, 0xe5));
  writeFileSync(path('other-id.d88'), oneTrack(7, 0xe5));
  writeFileSync(path('no-image.txt'), 'This is a letter, not a disk image.\n'.repeat(40));
  // A raw sector image: a 2D disk's 327,680 bytes with no D88 header.
  writeFileSync(path('raw.2d'), Buffer.alloc(327680, 0xe5));
  // Files whose byte 0x1B would be a known media byte: a PNG (0) and a text (a space).
  const png = Buffer.alloc(2000, 0);
  Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]).copy(png);
  writeFileSync(path('picture.png'), png);
  writeFileSync(path('spaces.txt'), ' '.repeat(3000));
  writeFileSync(path('data.gz'), Buffer.concat([Buffer.from([0x1f, 0x8b, 0x08]), Buffer.alloc(1000)]));
  // "ゲーム１ ｹﾞｰﾑ" in Shift_JIS as the disk's name.
  const named = Buffer.from(sample);
  named.fill(0, 0, 16);
  Buffer.from([0x83, 0x51, 0x81, 0x5b, 0x83, 0x80, 0x82, 0x50, 0x20, 0xb9, 0xde, 0xb0, 0xd1]).copy(named);
  writeFileSync(path('named.d88'), named);
  // The second disk's media byte one no writer uses.
  const oddMedia = Buffer.from(sample);
  oddMedia[sample.readInt32LE(0x1c) + 0x1b] = 0x55;
  writeFileSync(path('odd-media.d88'), oddMedia);
  writeFileSync(path('pack.zip'), zipSync({
    'sample.d88': new Uint8Array(sample), 'disks/damaged.d88': new Uint8Array(damaged),
    'README.txt': new TextEncoder().encode('Two disks.\n'),
  }));
  // Images made to freeze a page: 64 disks of 164 tracks sharing 96 records,
  // and a Disk A beside a disk of 164 tracks at one run of 65,535 records.
  writeFileSync(path('shared-64.d88'), Buffer.concat(Array(64).fill(sharedRunDisk(96))));
  writeFileSync(path('disk-a-64.d88'), Buffer.concat(Array(64).fill(sample.subarray(0, sample.readInt32LE(0x1c)))));
  writeFileSync(path('disk-a-and-run.d88'), Buffer.concat([sample.subarray(0, sample.readInt32LE(0x1c)), sharedRunDisk(65535)]));
  // Zips as users bring them, made by Python's zipfile.
  const zips = spawnSync('python3', [new URL('make_zips.py', import.meta.url).pathname, path('sample.d88'), scratch], { encoding: 'utf8' });
  assert.equal(zips.status, 0, zips.stderr);
  for (const folder of ['d1', 'd2']) {
    mkdirSync(path(folder));
    copyFileSync(path('sample.d88'), path(folder + '/game.d88'));
  }
  mkdirSync(path('downloads'));
  browser = await launchBrowser();
  page = await browser.newPage();
  page.on('request', (request) => requests.push(request.url()));
  await page.goto('file://' + pagePath);
});

after(async () => {
  if (browser) await browser.close();
  rmSync(scratch, { recursive: true, force: true });
});

const single = [
  { image: 'sample.d88', files: 16 },
  { image: 'two-disk-a.d88', files: 16 },
  { image: 'damaged.d88', files: 6 },
];

for (const c of single) {
  test(c.image + ': the page gives what the native programs give', async () => {
    const got = await inPage([path(c.image)]);
    assert.equal(got.state, 'done');
    assert.equal(got.results.length, 1);
    const result = got.results[0];
    assert.equal(result.name, c.image);
    sameAsNative(result, path(c.image), c.files);
    assert.ok(result.cells > 0, 'disk pictures');
    if (c.image === 'sample.d88') {
      assert.match(result.sentence, /Disk A found: 16 complete, 0 incomplete, 0 not written/);
      await page.screenshot({ path: resolve(pagePath, '../sample-screenshot.png'), fullPage: true });
    }
  });
}

test('damaged.d88: each file says whether it is complete', async () => {
  const got = await inPage([path('damaged.d88')]);
  const states = got.results[0].states;
  assert.equal(states.PROG, 'incomplete');
  assert.equal(states.VOICE1, 'complete');
  assert.equal(states.VOICE2, 'not-written');
  assert.equal(states.MUS02, 'incomplete');
  assert.equal(states.MUS00, 'complete');
  // Complete but damaged (VOICE1's deleted data, MUS01's CRC error) counted apart.
  assert.match(got.results[0].sentence, /: 2 complete, 2 complete with damaged sectors, 2 incomplete, 1 not written\./);
  // Where each run breaks, in the page's own words from d88info's facts of it.
  const words = got.results[0].words;
  assert.equal(words.PROG, 'PROG 28,672 bytes, incomplete: zeros from 0x3400 (C 02 H 01 R 05 missing); damaged sectors: ' +
    'C 01 H 01 R 02 ID CRC error');
  assert.match(words.VOICE2, /not written \(C 05 H 01 R 0b short\)$/);
  // A complete file may still hold sectors read with damage.
  assert.match(words.VOICE1, /, complete, but holds damaged sectors: C 05 H 01 R 0a deleted data$/);
  assert.match(words.MUS01, /, complete, but holds damaged sectors: C 02 H 01 R 0f data CRC error$/);
  assert.equal(words.MUS00.endsWith(', complete'), true);
  // The fold says how many records are damaged: two CRC errors, deleted data, a missing sector.
  assert.match(got.results[0].headings[0], /: Disk A, 4 damaged records, 3 warnings$/);
});

test('a disk that is not Disk A says why, from the place and text d88info gives', async () => {
  for (const [image, words] of [['no-id-sector.d88', 'disk 0: no identification sector (track 0, C 00 H 00 R 07)'],
    ['other-id.d88', 'disk 0: its identification sector does not start with "TRK   0:SCT   7L"'],
    ['no-disk-a.d88', 'disk 0: blank: no track is formatted']]) {
    const got = await inPage([path(image)]);
    assert.equal(got.results.length, 1);
    // As it is drawn: the identification text keeps its spaces.
    assert.ok((await page.evaluate(() => document.querySelector('#results .sentence').innerText)).includes(words), image);
    // Nothing of d88x's, which writes nothing for it: no empty pane, no empty list.
    assert.equal(got.results[0].fileLists, 0);
    assert.equal(await page.evaluate(() => document.querySelectorAll('#results pre.console').length), 0);
  }
});

// The real images beside the project, which nobody here made.
const realImage = (name) => resolve(webDir, '../../shared/real-images', name);

test('warnings show where they are: of the file, of a disk, of a track and its row, in both languages', async () => {
  const shown = async (on) => on.evaluate(() => [...document.querySelectorAll('#results section.result')].map((section) => ({
    file: [...section.querySelectorAll(':scope > ul.warnings li')].map((li) => li.textContent),
    disks: [...section.querySelectorAll('details.disk-box')].map((box) => ({
      summary: box.querySelector('summary').textContent,
      warnings: [...box.querySelectorAll('ul.warnings li')].map((li) => li.textContent),
      rows: [...box.querySelectorAll('.row.warned')].map((row) => row.querySelector('.label').textContent + ' ' + row.dataset.warnings),
    })),
  })));
  const images = [realImage('csharp-writer-test.d88'), realImage('mz2500-tool.d88')];
  await inPage(images);
  const [cut, trailing] = await shown(page);
  assert.deepEqual(cut.file, []);
  assert.match(cut.disks[0].summary, /, 1 warning$/);
  assert.deepEqual(cut.disks[0].warnings, ['tracks cut off (track 79)']);
  assert.deepEqual(cut.disks[0].rows, ['79 track_cut_off']);
  assert.deepEqual(trailing.file, ['bytes after the last disk']);
  const japanese = await launchBrowser(['--lang=ja-JP', '--accept-lang=ja-JP,ja']);
  try {
    const ja = await japanese.newPage();
    ja.on('request', (request) => requests.push(request.url()));
    await ja.goto('file://' + pagePath);
    await inPage(images, ja);
    const [cutJa, trailingJa] = await shown(ja);
    assert.match(cutJa.disks[0].summary, /、警告 1 件$/);
    assert.deepEqual(cutJa.disks[0].warnings, ['切れているトラック（トラック 79）']);
    assert.equal(trailingJa.file.length, 1);
    assert.doesNotMatch(trailingJa.file[0], /[A-Za-z]/);
  } finally {
    await japanese.close();
  }
});

test('the disks\' own files: the table is d88fs list\'s, each file and each disk\'s zip what d88fs get writes', async () => {
  const d88fs = join(buildDir, 'tool/d88fs');
  // Every real image: those with file systems, and those without.
  const names = readdirSync(realImage('.')).filter((name) => /\.(d88|d77|1dd)$/.test(name)).sort();
  assert.ok(names.length >= 20, names.length + ' real images');
  for (const name of names) {
    const image = realImage(name);
    const listed = JSON.parse(spawnSync(d88fs, ['list', '--json', '--sectors', image], { encoding: 'utf8' }).stdout);
    await inPage([image]);
    const shown = await page.evaluate(() => [...document.querySelectorAll('#results details.disk-box')].map((box) => ({
      summary: box.querySelector('summary').textContent,
      rows: [...box.querySelectorAll('table.fs-files tbody tr')].map((tr) => ({ path: tr.dataset.path,
        cells: [...tr.children].map((td) => td.textContent), marked: tr.lastChild.classList.contains('damaged') })),
    })));
    for (const disk of listed.disks) {
      const what = name + ' disk ' + disk.disk;
      const box = shown[disk.disk];
      if (!disk.fs) {
        assert.deepEqual(box.rows, [], what);
        continue;
      }
      assert.ok(box.summary.includes(disk.fs), what + ': the fold names its file system');
      assert.deepEqual(box.rows.map((r) => [r.path, r.cells[1], r.cells[2], r.cells[4].split(', ')[0]]),
        disk.files.map((f) => [f.path, f.kind, String(f.size), f.state]), what);
      assert.deepEqual(box.rows.map((r) => r.marked), disk.files.map((f) => f.state === 'damaged' || f.state === 'broken'), what + ': damage marked');
      // Each file, and all of them, as d88fs get writes them.
      const work = mkdtempSync(join(scratch, 'fs-'));
      spawnSync(d88fs, ['get', '--disk', String(disk.disk), '-C', work, image]);
      for (const file of disk.files.filter((f) => f.kind !== 'directory')) {
        const got = await page.evaluate(async (disk, path) => {
          const row = [...document.querySelectorAll('#results details.disk-box')][disk].querySelector('tr[data-path="' + CSS.escape(path) + '"]');
          row.querySelector('button.fs-file').click();
          while (!row.querySelector('a.fs-got')) await new Promise((r) => setTimeout(r, 20));
          return Array.from(new Uint8Array(await (await fetch(row.querySelector('a.fs-got').href)).arrayBuffer()));
        }, disk.disk, file.path);
        assert.ok(Buffer.from(got).equals(readFileSync(join(work, file.path))), what + ' ' + file.path + ': byte for byte');
        // Its sectors, those the picture draws, lit while its name is focused.
        const { lit, drawn } = await page.evaluate((disk, path) => {
          const box = [...document.querySelectorAll('#results details.disk-box')][disk];
          box.querySelector('tr[data-path="' + CSS.escape(path) + '"] button.fs-file').focus();
          const keys = (cells) => [...new Set([...cells].map((c) => c.dataset.key))].sort();
          return { lit: keys(box.querySelectorAll('.cell.lit')), drawn: keys(box.querySelectorAll('.cell[data-key]')) };
        }, disk.disk, file.path);
        const own = [...new Set(file.sectors.map((s) => s.join('/')))].filter((key) => drawn.includes(key)).sort();
        assert.deepEqual(lit, own, what + ' ' + file.path + ': its sectors lit');
        assert.ok(file.sectors.length === 0 || own.length > 0, what + ' ' + file.path + ': some of its sectors drawn');
      }
      if (disk.files.length === 0) continue;
      const zip = await page.evaluate(async (disk) => {
        const box = [...document.querySelectorAll('#results details.disk-box')][disk];
        box.querySelector('button.fs-all').click();
        while (!box.querySelector('.fs a.fs-got:not(tr a)')) await new Promise((r) => setTimeout(r, 20));
        return Array.from(new Uint8Array(await (await fetch(box.querySelector('.fs a.fs-got:not(tr a)').href)).arrayBuffer()));
      }, disk.disk);
      const inZip = unzipSync(new Uint8Array(zip));
      assert.deepEqual(Object.keys(inZip).sort(), disk.files.filter((f) => f.kind !== 'directory').map((f) => f.path).sort(), what + ': the zip');
      for (const [path, bytes] of Object.entries(inZip)) assert.ok(Buffer.from(bytes).equals(readFileSync(join(work, path))), what + ' zip ' + path);
    }
  }
});

test('a disk\'s damaged file is marked in its table and said in the NOTES.txt of the disk\'s zip', async () => {
  // The real Hu-BASIC disk with the first sector of its first file (C 01
  // H 00 R 01, track 2's first record) read with a data CRC error.
  const bytes = new Uint8Array(readFileSync(realImage('x1-hubasic-2d.d88')));
  const track2 = new DataView(bytes.buffer).getUint32(0x20 + 2 * 4, true);
  assert.deepEqual([...bytes.subarray(track2, track2 + 3)], [1, 0, 1]);
  bytes[track2 + 8] = 0xb0;
  // Under a name that reads as an option too.
  writeFileSync(path('-hubasic-crc.d88'), bytes);
  const d88fs = join(buildDir, 'tool/d88fs');
  const listed = JSON.parse(spawnSync(d88fs, ['list', '--json', path('-hubasic-crc.d88')], { encoding: 'utf8' }).stdout);
  const damaged = listed.disks[0].files.filter((f) => f.state !== 'whole');
  assert.deepEqual(damaged.map((f) => [f.path, f.state]), [['StopTheClock.Bas', 'damaged']]);
  await inPage([path('-hubasic-crc.d88')]);
  const got = await page.evaluate(async () => {
    const box = document.querySelector('#results details.disk-box');
    box.querySelector('button.fs-all').click();
    while (!box.querySelector('.fs a.fs-got:not(tr a)')) await new Promise((r) => setTimeout(r, 20));
    return {
      marked: [...box.querySelectorAll('td.damaged')].map((td) => td.closest('tr').dataset.path + ': ' + td.querySelector('.fs-damage').textContent),
      zip: Array.from(new Uint8Array(await (await fetch(box.querySelector('.fs a.fs-got:not(tr a)').href)).arrayBuffer())),
    };
  });
  assert.deepEqual(got.marked, ['StopTheClock.Bas: Some of its sectors are damaged: what was read of them is in the file.']);
  const inZip = unzipSync(new Uint8Array(got.zip));
  assert.deepEqual(Object.keys(inZip).sort(), ['NOTES.txt', 'StopTheClock.Asc', 'StopTheClock.Bas']);
  assert.equal(new TextDecoder().decode(inZip['NOTES.txt']),
    'Files not whole, as d88fs lists them:\r\nStopTheClock.Bas: damaged: ' + damaged[0].faults.join(': ') + '\r\n');
});

// A Logiqx catalogue that names the sample image.
function knownCatalogue() {
  const sample = readFileSync(path('sample.d88'));
  mkdirSync(path('dats'), { recursive: true });
  writeFileSync(path('dats/known.xml'), '<?xml version="1.0"?>\n<datafile><header><name>made</name></header>\n' +
    '<game name="demo"><description>A demo &amp; its music</description><year>1989</year>' +
    '<rom name="sample.d88" size="' + sample.length + '" sha1="' + createHash('sha1').update(sample).digest('hex') + '"/></game></datafile>\n');
  return path('dats/known.xml');
}

test('a catalogue chosen with the images names known dumps as d88info --dat does, in any of its formats', async () => {
  const sample = readFileSync(path('sample.d88'));
  const md5 = createHash('md5').update(sample).digest('hex');
  mkdirSync(path('dats'), { recursive: true });
  const dat = (name, text) => {
    writeFileSync(path('dats/' + name), text);
    return path('dats/' + name);
  };
  const softlist = '/usr/share/games/mame/hash/pc8801_flop.xml';
  const cases = [
    ['Logiqx XML', knownCatalogue(), /^In the catalogue:A demo & its music \(demo \/ sample\.d88\)$/],
    ['ClrMamePro', dat('known.dat', 'clrmamepro ( name "made" )\ngame ( name "demo" description "A demo on two disks" rom ( name sample.d88 size ' +
      sample.length + ' md5 ' + md5 + ' ) )\n'), /^In the catalogue:A demo on two disks \(demo \/ sample\.d88\)$/],
    ['a software list', softlist, /Neither the file nor any of its disks/],
    ['XML that is not well-formed', dat('broken.xml', '<?xml version="1.0"?>\n<datafile>\n<game name="x">\n</datafile>\n'), null],
  ];
  for (const [what, catalogue, known] of cases) {
    if (!existsSync(catalogue)) continue;
    const got = await inPage([catalogue, path('sample.d88')]);
    const [said, image] = got.results;
    const folder = catalogue.split('/').slice(0, -1).join('/');
    const native = spawnSync(d88info, ['--dat', catalogue.split('/').pop(), '--', path('sample.d88')],
      { cwd: folder, encoding: 'utf8', env: { ...process.env, LC_ALL: 'C.UTF-8' } });
    if (known === null) {
      // Refused, with d88info's reason; the image is shown without it.
      assert.equal(native.status, 1, what);
      assert.equal(said.sentence, 'This catalogue cannot be read, so no image is looked up in it. d88info says:', what);
      const reason = await page.evaluate(() => document.querySelector('#results pre.catalogue-said').textContent);
      assert.match(reason, /\(line \d+\)$/, what);
      sameAsNative(image, path('sample.d88'), 16);
      continue;
    }
    assert.match(said.sentence, /^A catalogue of known dumps \([\d,]+ entr(y|ies)\)/, what);
    // d88info's text as d88info --dat gives it, the entry named in the page's words.
    assert.equal(image.info, native.stdout.replace(path('sample.d88'), 'sample.d88'), what);
    const line = await page.evaluate(() => document.querySelector('#results .known').textContent);
    assert.match(line, known, what);
    assert.match(got.status, /1 catalogue/, what);
  }
  // Every rom of the software list with a size and a checksum is one of its entries (those in comments are none).
  if (existsSync(softlist)) {
    const got = await inPage([softlist]);
    const roms = (readFileSync(softlist, 'utf8').replace(/<!--[\s\S]*?-->/g, '').match(/<rom\b[^>]*\bsize="[^"]+"[^>]*\b(crc|sha1)="/g) || []).length;
    assert.match(got.results[0].sentence, new RegExp('\\(' + roms.toLocaleString('en') + ' entries\\)'));
  }
});

test('what is no D88 image is said so, and offers no files', async () => {
  // The verdicts are d88info's, whatever the page's sentence.
  for (const [image, words] of [['no-image.txt', /text file/], ['raw.2d', /raw sector image \(327,680 bytes/],
    ['picture.png', /picture/], ['spaces.txt', /text file/], ['data.gz', /compressed archive/]]) {
    const got = await inPage([path(image)]);
    assert.equal(got.results.length, 1);
    assert.equal(got.results[0].kind, 'not-d88', image);
    assert.match(got.results[0].sentence, words);
    assert.deepEqual(got.results[0].files, {});
    assert.equal(got.results[0].zip, null);
  }
});

test('several images chosen together give a result each, and one zip of all', async () => {
  const got = await inPage([path('sample.d88'), path('damaged.d88')]);
  assert.deepEqual(got.results.map((r) => r.name), ['sample.d88', 'damaged.d88']);
  sameAsNative(got.results[0], path('sample.d88'), 16);
  sameAsNative(got.results[1], path('damaged.d88'), 6);
  const all = unzipSync(new Uint8Array(got.all));
  // 16 and 6 files, and the damaged one's notes.
  assert.equal(Object.keys(all).length, 23);
  assert.ok(Buffer.from(all['damaged.d88/PROG']).equals(Buffer.from(got.results[1].files.PROG)));
  assert.ok(Buffer.from(all['damaged.d88/NOTES.txt']).equals(Buffer.from(notesOf(path('damaged.d88'), got.results[1].files)['NOTES.txt'])));
  // Above them, a row an image whose name leads to its result.
  const rows = await page.evaluate(() => [...document.querySelectorAll('#summary tbody tr')].map((tr) => ({
    cells: [...tr.children].map((cell) => cell.textContent),
    leads: document.querySelector(tr.querySelector('a').getAttribute('href'))?.dataset.name,
  })));
  assert.deepEqual(rows, [{ cells: ['sample.d88', '2', 'yes', '16', '0'], leads: 'sample.d88' },
    { cells: ['damaged.d88', '1', 'yes', '6', '3'], leads: 'damaged.d88' }]);
  await inPage([path('sample.d88')]);
  assert.equal(await page.evaluate(() => document.getElementById('summary').hidden), true, 'no summary of one image');
});

// Fifty real images under names of their own, the real ones again and again.
function fiftyRealImages() {
  const names = readdirSync(realImage('.')).filter((name) => /\.(d88|d77|1dd)$/.test(name)).sort();
  mkdirSync(path('fifty'), { recursive: true });
  return Array.from({ length: 50 }, (_, i) => {
    const copy = path('fifty/' + String(i).padStart(2, '0') + '-' + names[i % names.length]);
    copyFileSync(realImage(names[i % names.length]), copy);
    return copy;
  });
}

test('many images: a summary before the last result, each image folding, the first four open, the rest drawn when opened', async () => {
  const images = fiftyRealImages();
  // What the summary held each time it was drawn while results still came.
  await page.evaluate(() => {
    window.summarySeen = [];
    new MutationObserver(() => window.summarySeen.push({ rows: document.querySelectorAll('#summary tbody tr').length,
      results: document.querySelectorAll('#results section.result').length, state: document.getElementById('status').dataset.state }))
      .observe(document.getElementById('summary'), { childList: true });
  });
  await chooseFiles(images);
  const seen = await page.evaluate(() => window.summarySeen);
  assert.ok(seen.some((s) => s.state === 'running' && s.rows >= 2 && s.results < 50), 'a summary while the results came');
  const folds = await page.evaluate(() => [...document.querySelectorAll('#results section.result')].map((section) => {
    const fold = section.querySelector(':scope > details.image-body');
    return { open: fold.open, drawn: fold.querySelectorAll('.disk-box, pre.info').length > 0 };
  }));
  assert.equal(folds.length, 50);
  assert.deepEqual(folds.map((f) => f.open), folds.map((_, i) => i < 4));
  assert.deepEqual(folds.map((f) => f.drawn), folds.map((_, i) => i < 4), 'closed folds are drawn when opened');
  // A summary row leads to its image and opens it.
  const last = await page.evaluate(async () => {
    document.querySelector('#summary tbody tr:last-child a').click();
    const section = document.querySelector(location.hash);
    const fold = section.querySelector(':scope > details.image-body');
    while (!fold.querySelector('pre.info')) await new Promise((r) => setTimeout(r, 10));
    return { name: section.dataset.name, open: fold.open, info: fold.querySelector('pre.info').textContent };
  });
  assert.equal(last.name, images[49].split('/').pop());
  assert.equal(last.open, true);
  const info = spawnSync(d88info, ['--', images[49].split('/').pop()], { cwd: path('fifty'), encoding: 'utf8', env: { ...process.env, LC_ALL: 'C.UTF-8' } });
  assert.equal(last.info, info.stdout + info.stderr);
});

test('a zip is opened member by member', async () => {
  const got = await inPage([path('pack.zip')]);
  assert.deepEqual(got.results.map((r) => [r.name, r.kind]),
    [['pack.zip/sample.d88', 'd88'], ['pack.zip/disks/damaged.d88', 'd88'], ['pack.zip/README.txt', 'not-d88']]);
  assert.equal(Object.keys(got.results[0].files).length, 16);
  assert.equal(Object.keys(got.results[1].files).length, 6);
  const all = unzipSync(new Uint8Array(got.all));
  assert.ok('pack.zip/disks/damaged.d88/PROG' in all);
});

// Every file of a zip, extracted by Python's zipfile and by unzip, each
// into an empty folder in a folder of its own: the paths written, and
// whether anything went beside that folder.
function extracted(zipBytes) {
  const root = mkdtempSync(join(scratch, 'extract-'));
  writeFileSync(join(root, 'all.zip'), Buffer.from(zipBytes));
  const seen = {};
  for (const [tool, args] of [['python3', ['-c', 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])']],
    ['unzip', ['-q']]]) {
    const box = join(root, tool);
    mkdirSync(box);
    mkdirSync(join(box, 'in'));
    const run = tool === 'unzip' ? spawnSync(tool, [...args, join(root, 'all.zip'), '-d', join(box, 'in')],
      { encoding: 'utf8', env: { ...process.env, LC_ALL: 'C.UTF-8' } })
      : spawnSync(tool, [...args, join(root, 'all.zip'), join(box, 'in')], { encoding: 'utf8' });
    assert.equal(run.status, 0, tool + ': ' + run.stderr);
    assert.deepEqual(readdirSync(box), ['in'], tool + ': nothing beside its folder');
    const files = [];
    const walk = (dir, prefix) => {
      for (const name of readdirSync(dir)) {
        const full = join(dir, name);
        if (statSync(full).isDirectory()) walk(full, prefix + name + '/');
        else files.push(prefix + name);
      }
    };
    walk(join(box, 'in'), '');
    seen[tool] = files.sort();
  }
  assert.deepEqual(seen.unzip, seen.python3, 'both extract the same files');
  return seen.python3;
}

const folders = (files) => [...new Set(files.map((f) => f.slice(0, f.lastIndexOf('/'))))].sort();

test('names from a zip: decoded, made safe and unique, and every file in the zip of all', async () => {
  const got = await inPage([path('names.zip')]);
  assert.deepEqual(got.results.map((r) => r.name), ['names.zip/a:b.d88', 'names.zip/a_b.d88', 'names.zip/.', 'names.zip/x/..',
    'names.zip/../../evil.d88', 'names.zip/sub/../../../up.d88', 'names.zip/twice.d88', 'names.zip/twice.d88',
    'names.zip/ディスク/ゲーム.d88', 'names.zip/ユーティリティ.d88']);
  assert.deepEqual(got.results.map((r) => r.zipName), ['a_b-files.zip', 'a_b (2)-files.zip', 'names (2)-files.zip', 'x-files.zip',
    'evil-files.zip', 'up-files.zip', 'twice-files.zip', 'twice (2)-files.zip', 'ゲーム-files.zip', 'ユーティリティ-files.zip']);
  for (const r of got.results) assert.equal(Object.keys(r.files).length, 16, r.name);
  const files = extracted(got.all);
  assert.equal(files.length, 10 * 16);
  assert.deepEqual(folders(files), ['names.zip (2)', 'names.zip/a_b.d88', 'names.zip/a_b.d88 (2)', 'names.zip/evil.d88',
    'names.zip/sub/up.d88', 'names.zip/twice.d88', 'names.zip/twice.d88 (2)', 'names.zip/x', 'names.zip/ディスク/ゲーム.d88',
    'names.zip/ユーティリティ.d88'].sort());
  assert.match(got.allText, / 10 images /);
});

test('two images of one name are two folders in the zip of all', async () => {
  const got = await inPage([path('d1/game.d88'), path('d2/game.d88')]);
  assert.deepEqual(got.results.map((r) => r.zipName), ['game-files.zip', 'game (2)-files.zip']);
  const files = extracted(got.all);
  assert.deepEqual(folders(files), ['game.d88', 'game.d88 (2)']);
  assert.equal(files.length, 32);
  assert.match(got.allText, / 2 images /);
});

// What the browser's processes hold, in bytes.
function browserMemory() {
  let total = 0;
  const list = spawnSync('ps', ['-e', '-o', 'rss=,comm='], { encoding: 'utf8' }).stdout;
  for (const line of list.split('\n')) {
    const [rss, comm] = line.trim().split(/\s+/);
    if (comm && /chrom/.test(comm)) total += Number(rss) * 1024;
  }
  return total;
}

test('a zip bomb is refused member by member, within seconds and without gigabytes', async () => {
  const before = browserMemory();
  let peak = before;
  const watch = setInterval(() => { peak = Math.max(peak, browserMemory()); }, 50);
  let got;
  try {
    got = await inPage([path('bomb.zip')]);
  } finally {
    clearInterval(watch);
  }
  assert.deepEqual(got.results.map((r) => [r.name, r.kind]), [0, 1, 2, 3].map((n) => ['bomb.zip/bomb-' + n + '.d88', 'not-d88']));
  for (const r of got.results) assert.match(r.sentence, /^This member of the zip is not unpacked: it holds 1,048,576,000 bytes/);
  assert.ok(got.elapsed < 10000, 'took ' + got.elapsed + ' ms');
  assert.ok(peak - before < 512 * 1024 * 1024, 'the browser grew by ' + (peak - before) + ' bytes');
});

// axe-core's rules on what the page shows, every fold open: no violation.
const axeSource = readFileSync(new URL('../node_modules/axe-core/axe.min.js', import.meta.url), 'utf8');
async function violations(on) {
  await on.evaluate(() => document.querySelectorAll('details').forEach((d) => { d.open = true; }));
  await new Promise((r) => setTimeout(r, 200));
  await on.addScriptTag({ content: axeSource });
  const found = await on.evaluate(async () => (await axe.run(document)).violations.map((v) =>
    v.id + ': ' + v.nodes.length + ' (' + v.nodes.slice(0, 2).map((n) => n.target.join(' ')).join(', ') + ')'));
  return found;
}

test('axe-core finds no violation, in English and in Japanese', async () => {
  for (const language of ['en', 'ja']) {
    const other = await launchBrowser(language === 'ja' ? ['--lang=ja-JP', '--accept-lang=ja-JP,ja'] : ['--lang=en-US']);
    try {
      const on = await other.newPage();
      // axe is put into the page, which its policy would refuse.
      await on.setBypassCSP(true);
      await on.goto('file://' + pagePath);
      assert.deepEqual(await violations(on), [], language + ': the empty page');
      for (const images of [['damaged.d88'], ['pack.zip'], ['two-disk-a.d88', 'spaces.txt', 'data.gz'], ['no-disk-a.d88'],
        ['odd-media.d88'], ['names.zip'], ['bomb.zip']]) {
        await inPage(images.map(path), on);
        assert.deepEqual(await violations(on), [], language + ': ' + images.join(', '));
      }
      // A record's details and a conversion refused (the Disk A is no
      // regular disk), open beside the rest.
      await inPage([path('sample.d88')], on);
      await on.focus('#results .grid');
      await on.keyboard.press('Enter');
      await on.waitForSelector('#results pre.dump');
      await on.click('#results p.save button[data-form="raw"]');
      await on.waitForSelector('#results .refused pre.conversion');
      assert.deepEqual(await violations(on), [], language + ': details and a refused conversion');
      // A catalogue and what it names.
      await inPage([knownCatalogue(), path('sample.d88')], on);
      assert.deepEqual(await violations(on), [], language + ': a catalogue');
      // A disk's files, one of them focused (its sectors lit), and the summary of fifty images.
      await inPage([realImage('x1-hubasic-2d.d88')], on);
      await on.focus('#results button.fs-file');
      assert.deepEqual(await violations(on), [], language + ': a file table');
      await chooseFiles(fiftyRealImages(), on);
      assert.deepEqual(await violations(on), [], language + ': fifty images');
    } finally {
      await other.close();
    }
  }
});

// Tab stops: a few for each result (its links, folds, panes and pictures), never one a record.
test('the keyboard reaches every record through one tab stop a picture', async () => {
  const fifty = {};
  const sample = new Uint8Array(readFileSync(path('sample.d88')));
  for (let i = 0; i < 50; ++i) fifty['disk-' + i + '.d88'] = sample;
  writeFileSync(path('fifty.zip'), zipSync(fifty));
  await inPage([path('fifty.zip')]);
  const stops = await page.evaluate(() => [...document.querySelectorAll('#results a[href], #results button, #results summary, #results [tabindex]')]
    .filter((e) => e.tabIndex >= 0).length);
  const cells = await page.evaluate(() => document.querySelectorAll('#results .cell').length);
  // Each: 16 files and their zip, d88x's and d88info's panes, its own fold, two folds and
  // two pictures, and the four buttons of each disk's forms (D88, repaired,
  // raw, HFE; the HFE options are choices, not counted here).
  assert.equal(stops, 50 * (16 + 1 + 2 + 1 + 2 + 2 + 2 * 4));
  assert.ok(cells > 50 * 600, cells + ' cells');
  assert.equal(await page.evaluate(() => document.querySelectorAll('#legend [tabindex]').length), 0);
  // Arrows move, Enter shows, Escape hides.
  await page.focus('#results .grid');
  const titles = await page.evaluate(() => [...document.querySelector('#results .grid').querySelectorAll('.row')]
    .map((row) => [...row.querySelectorAll('.cell')].map((c) => c.title)));
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  const detail = () => page.evaluate(() => document.querySelector('#results .detail').textContent);
  const at = () => page.evaluate(() => ', its header at 0x' + Number(document.querySelector('#results .cell.focused').dataset.position).toString(16) + ' in the file');
  assert.equal(await detail(), titles[1][1] + await at());
  await page.keyboard.press('End');
  await page.keyboard.press(' ');
  assert.equal(await detail(), titles[1][titles[1].length - 1] + await at());
  // The record's data beside its details, as hex and text.
  const dumpLine = await page.waitForFunction(() => document.querySelector('#results pre.dump')?.textContent.split('\n')[0]);
  const position = await page.evaluate(() => Number(document.querySelector('#results .cell.focused').dataset.position));
  const data = readFileSync(path('sample.d88')).subarray(position + 16, position + 32);
  assert.equal((await dumpLine.jsonValue()).slice(0, 6 + 47), '0000  ' + [...data].map((b) => b.toString(16).padStart(2, '0')).join(' '));
  // Right under the record's row, and in view.
  assert.deepEqual(await page.evaluate(() => {
    const dump = document.querySelector('#results pre.dump');
    const box = dump.getBoundingClientRect();
    return [document.querySelector('#results .cell.focused').closest('.row').nextElementSibling.contains(dump),
      box.top >= 0 && box.top < window.innerHeight];
  }), [true, true]);
  await page.keyboard.press('Escape');
  assert.equal(await detail(), '');
  assert.equal(await page.evaluate(() => document.querySelector('#results pre.dump')), null);
});

test('the status line counts what it saw by kind, and says it again in the other language', async () => {
  writeFileSync(path('broken.zip'), Buffer.concat([Buffer.from('PK\x03\x04'), Buffer.alloc(200, 7)]));
  const got = await inPage(['two-disk-a.d88', 'damaged.d88', 'spaces.txt', 'data.gz', 'broken.zip'].map(path));
  assert.equal(got.state, 'done');
  assert.equal(got.status, 'Done: 2 D88 images (3 Disk A), 22 files written, 1 zip not opened, 2 files not disk images.');
  await page.click('#lang');
  assert.equal(await page.evaluate(() => document.getElementById('status').textContent),
    '完了。D88 イメージ 2 個（Disk A 3 枚）、書き出したファイル 22 個、開けない zip 1 個、ディスクイメージでないファイル 2 個。');
  await page.click('#lang');
});

test('every disk, Disk A too, is offered in every form with d88conv\'s options, byte for byte what d88conv writes', async () => {
  // The sample's two disks (one a Disk A), under a name that reads as an
  // option too, and every disk of every real image.
  copyFileSync(path('sample.d88'), path('-sample.d88'));
  const images = [path('-sample.d88'), ...readdirSync(realImage('.')).filter((name) => /\.(d88|d77|1dd)$/.test(name)).sort().map(realImage)];
  for (const image of images) {
    await inPage([image]);
    const disks = await page.evaluate(() => [...document.querySelectorAll('#results p.save')].map((p) => Number(p.dataset.disk)));
    assert.ok(disks.length > 0, image);
    for (const disk of disks) await everyForm(image, disk);
  }
});

// One disk of the image on the page in every form, against d88conv.
async function everyForm(image, disk) {
  const extension = { d88: '.d88', raw: '.img', hfe: '.hfe' };
  {
    for (const [form, options, steps, speed] of [['d88', []], ['d88', ['--repair']], ['raw', []], ['hfe', []],
      ['hfe', ['--double-step'], '--double-step'], ['hfe', ['--double-step=copies', '--rpm', '360'], '--double-step=copies', '--rpm 360']]) {
      const what = image.split('/').pop() + ' disk ' + disk + ' ' + form + ' ' + options.join(' ');
      const work = mkdtempSync(join(scratch, 'conv-'));
      // Both streams into one, in the order d88conv writes them, as the page shows them; the image by its own name.
      const named = image.split('/').pop();
      symlinkSync(image, join(work, named));
      const want = spawnSync('sh', ['-c', '"$0" "$@" 2>&1', join(buildDir, 'tool/d88conv'), '--to', form, '--disk', String(disk),
        ...options, '--', named], { cwd: work, encoding: 'utf8' });
      const got = await page.evaluate(async (disk, form, repair, steps, speed, ext) => {
        const line = document.querySelector('#results p.save[data-disk="' + disk + '"]');
        const [stepping, rpm] = line.querySelectorAll('select');
        stepping.value = steps || '';
        rpm.value = speed || '';
        // Its file, or its refusal: whichever comes.
        const count = () => document.querySelectorAll('#results a.converted, #results .refused').length;
        const before = count();
        [...line.querySelectorAll('button')].find((b) => b.dataset.form === form && (b.dataset.options === '--repair') === repair).click();
        while (count() === before) await new Promise((r) => setTimeout(r, 20));
        const a = [...document.querySelectorAll('#results a.converted')].find((e) => !e.dataset.seen);
        for (const e of document.querySelectorAll('#results a.converted, #results .refused')) e.dataset.seen = '1';
        // Its SHA-256, not its bytes: HFE files are megabytes.
        const digest = a ? new Uint8Array(await crypto.subtle.digest('SHA-256', await (await fetch(a.href)).arrayBuffer())) : null;
        return { name: a ? a.getAttribute('download') : null, sha256: digest ? [...digest].map((b) => b.toString(16).padStart(2, '0')).join('') : null,
          said: [...document.querySelectorAll('#results pre.conversion')].map((p) => p.textContent) };
      }, disk, form, options[0] === '--repair', steps, speed, extension[form]);
      const names = readdirSync(work).filter((name) => name !== named);
      assert.deepEqual(got.name === null ? [] : [got.name], names, what);
      if (names.length > 0) assert.equal(got.sha256, createHash('sha256').update(readFileSync(join(work, names[0]))).digest('hex'), what + ': byte for byte');
      if (want.stdout !== '') assert.ok(got.said.includes(want.stdout), what + ': what d88conv said');
    }
  }
}

test('a refused conversion is said in the page\'s words, in both languages, d88conv\'s line beside them, wrapped', async () => {
  const refusal = async (on) => {
    await inPage([path('damaged.d88')], on);
    await on.click('#results p.save button[data-form="raw"]');
    await on.waitForSelector('#results .refused pre.conversion');
    return on.evaluate(() => {
      const refused = document.querySelector('#results .refused');
      const pane = refused.querySelector('pre');
      return { words: refused.firstChild.textContent, said: pane.textContent, wraps: pane.scrollWidth <= pane.clientWidth };
    });
  };
  const want = spawnSync(join(buildDir, 'tool/d88conv'), ['--to', 'raw', '--disk', '0', path('damaged.d88')], { cwd: scratch, encoding: 'utf8' });
  assert.notEqual(want.status, 0);
  await page.setViewport({ width: 390, height: 800 });
  try {
    const got = await refusal(page);
    assert.equal(got.words, 'd88conv writes no raw sector image of this disk; it says why: ');
    assert.equal(got.said, want.stderr);
    assert.ok(got.wraps, 'd88conv\'s line wraps in the pane');
  } finally {
    await page.setViewport({ width: 1280, height: 800 });
  }
  const japanese = await launchBrowser(['--lang=ja-JP', '--accept-lang=ja-JP,ja']);
  try {
    const ja = await japanese.newPage();
    ja.on('request', (request) => requests.push(request.url()));
    await ja.goto('file://' + pagePath);
    const got = await refusal(ja);
    assert.equal(got.words, 'd88conv はこのディスクをベタイメージとして書き出しません。その理由： ');
    assert.equal(got.said, want.stderr);
  } finally {
    await japanese.close();
  }
});

test('the legend names what the pictures show and only that, and the 16 music colours differ in more than hue', async () => {
  const legend = () => page.evaluate(() => {
    const kinds = (cells) => new Set([...cells].map((c) => [...c.classList].filter((k) => k !== 'cell' && k !== 'focused').join(' ')));
    return { legend: [...kinds(document.querySelectorAll('#legend .cell'))].sort(), drawn: [...kinds(document.querySelectorAll('#results .cell'))].sort() };
  });
  for (const image of ['no-id-sector.d88', 'damaged.d88', 'sample.d88']) {
    await inPage([path(image)]);
    const { legend: named, drawn } = await legend();
    assert.deepEqual(named, drawn, image);
  }
  await inPage([path('no-image.txt')]);
  assert.deepEqual((await legend()).legend, [], 'no picture, no legend');
  // Each colour's hue and lightness, as drawn.
  const colours = await page.evaluate(() => Array.from({ length: 16 }, (_, i) => {
    const probe = document.body.appendChild(Object.assign(document.createElement('span'), { className: 'cell music m' + i }));
    const [r, g, b] = getComputedStyle(probe).backgroundColor.match(/\d+/g).map((v) => Number(v) / 255);
    probe.remove();
    const high = Math.max(r, g, b), low = Math.min(r, g, b), d = high - low;
    const hue = d === 0 ? 0 : high === r ? 60 * (((g - b) / d + 6) % 6) : high === g ? 60 * ((b - r) / d + 2) : 60 * ((r - g) / d + 4);
    return { hue, lightness: (high + low) / 2 };
  }));
  for (let i = 0; i < 16; ++i)
    for (let j = i + 1; j < 16; ++j) {
      const hues = Math.min(Math.abs(colours[i].hue - colours[j].hue), 360 - Math.abs(colours[i].hue - colours[j].hue));
      assert.ok(Math.abs(colours[i].lightness - colours[j].lightness) >= 0.1 || hues >= 20, 'MUS' + i + ' and MUS' + j + ' look alike');
    }
});

test('a Shift_JIS disk name shows as text, in the fold and in d88info\'s pane', async () => {
  const got = await inPage([path('named.d88')]);
  assert.match(got.results[0].headings[0], /"ゲーム１ ｹﾞｰﾑ"/);
  assert.match(got.results[0].info, /name "ゲーム１ ｹﾞｰﾑ"/);
});

test('every warning code d88info gives has the page\'s words in both languages', () => {
  const table = readFileSync(new URL('../../rules/warning_table.cpp', import.meta.url), 'utf8');
  const codes = [...table.matchAll(/\{WarningCode::\w+, "(\w+)"/g)].map((m) => m[1]);
  assert.ok(codes.length > 20);
  const script = readFileSync(new URL('../page.js', import.meta.url), 'utf8');
  for (const code of codes) assert.equal(script.split('\n').filter((line) => new RegExp('\\b' + code + ": '").test(line)).length, 2, code);
});

test('every fault d88info names of a record has the page\'s words in both languages', () => {
  const table = readFileSync(new URL('../../rules/disk_facts.cpp', import.meta.url), 'utf8');
  // The deleted mark is a flag of its own in the JSON; a status the table
  // has no words for is said with its byte.
  const faults = [...table.matchAll(/\{WarningCode::\w+, d88::(\w+), "([^"]+)"/g)]
    .filter((m) => m[1] !== 'kDeletedMark' && m[1] !== 'kOtherStatus').map((m) => m[2]);
  assert.equal(faults.length, 4);
  const script = readFileSync(new URL('../page.js', import.meta.url), 'utf8');
  for (const fault of faults) assert.equal(script.split("'" + fault + "': ").length - 1, 2, fault);
});

test('a Japanese browser gets the page in Japanese', async () => {
  const japanese = await launchBrowser(['--lang=ja-JP', '--accept-lang=ja-JP,ja']);
  try {
    const ja = await japanese.newPage();
    ja.on('request', (request) => requests.push(request.url()));
    await ja.goto('file://' + pagePath);
    const got = await inPage([path('damaged.d88')], ja);
    assert.equal(got.lang, 'ja');
    assert.match(got.status, /完了/);
    assert.match(got.results[0].sentence, /Disk A を認識しました：完全 2、完全だが損傷したセクタを含む 2、不完全 2、書き出しなし 1/);
    assert.equal(got.results[0].words.VOICE1, 'VOICE1 512 バイト、完全。ただし損傷したセクタを含む：C 05 H 01 R 0a 削除データ');
    assert.match(got.results[0].headings[0], /、損傷したレコード 4 個、警告 3 件$/);
    // None of the page's own words is English: what is left beside the
    // programs' panes, the names of files and the names of things.
    // A catalogue among them, which names the sample and not the damaged image.
    await inPage([knownCatalogue(), path('damaged.d88'), path('sample.d88'), path('spaces.txt')], ja);
    const english = await ja.evaluate(() => {
      const words = [];
      const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode())
        if (!node.parentElement.closest('pre, script, #results h2, .files a, a.zip, #summary th[scope="row"], .fs-files td, .fs-name, .known .entry'))
          words.push(...(node.textContent.match(/\b[A-Za-z][A-Za-z0-9']*/g) || []));
      return words;
    });
    const names = new Set(['Disk', 'A', 'PROG', 'VOICE1', 'VOICE2', 'D88', 'HFE', 'CRC', 'ID', 'N', 'C', 'H', 'R', 'English',
      'd88x', 'd88info', 'd88conv', 'd88fs', 'zip', 'Logiqx', 'ClrMamePro', 'DISK', 'B']);  // B: the sample's second disk is "DISK B"
    assert.deepEqual([...new Set(english.filter((word) => !names.has(word) && !/^MUS\d+$/.test(word)))], []);
    // A disk's files: the page's words around d88fs's in Japanese.
    await inPage([realImage('x1-hubasic-2d.d88')], ja);
    assert.deepEqual(await ja.evaluate(() => {
      const fs = document.querySelector('#results .fs');
      const own = [fs.querySelector('p').firstChild.textContent, fs.querySelector('p').lastChild.textContent,
        ...[...fs.querySelectorAll('thead th')].map((th) => th.textContent), fs.querySelector('button.fs-all').textContent];
      return own.filter((text) => /[A-Za-z]/.test(text.replace(/zip/g, '')));
    }), []);
    // A blank disk is called blank.
    await inPage([path('no-disk-a.d88')], ja);
    assert.match(await ja.evaluate(() => document.querySelector('#results .sentence').textContent), /ディスク 0：空のディスクです/);
    // A disk's warnings in the page's Japanese, each kind once.
    await inPage([path('odd-media.d88')], ja);
    assert.deepEqual(await ja.evaluate(() => [...document.querySelectorAll('#results .warnings li')].map((li) => li.textContent)),
      ['使われていないメディアの種類']);
    // d88x's and d88info's own texts stay as they are.
    sameAsNative(got.results[0], path('damaged.d88'), 6);
  } finally {
    await japanese.close();
  }
});

test('images made to freeze the page do not: no task over 1 s, and the right files', async () => {
  await page.evaluate(() => {
    window.longTasks = [];
    new PerformanceObserver((list) => window.longTasks.push(...list.getEntries().map((e) => e.duration)))
      .observe({ type: 'longtask', buffered: false });
  });
  for (const [image, files] of [['shared-64.d88', 0], ['disk-a-and-run.d88', 16]]) {
    const got = await inPage([path(image)]);
    assert.equal(got.state, 'done', image);
    assert.equal(got.results[0].kind, 'd88');
    sameAsNative(got.results[0], path(image), files);
  }
  const longest = await page.evaluate(() => Math.max(0, ...window.longTasks));
  assert.ok(longest < 1000, 'the longest task took ' + longest + ' ms');
});

// From choosing the image to the result, against the native d88x and
// d88info (text and JSON) run one after the other on it.
test('nothing is wider than a 390 px window, long tracks included', async () => {
  const narrow = await browser.newPage();
  try {
    await narrow.setViewport({ width: 390, height: 844 });
    await narrow.goto('file://' + pagePath);
    await inPage([path('disk-a-and-run.d88'), path('damaged.d88')], narrow);
    assert.equal(await narrow.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), true);
    // A disk's file table, a catalogue's names, and the summary of fifty images.
    await inPage([knownCatalogue(), path('sample.d88'), realImage('towns-fputest.d77')], narrow);
    assert.equal(await narrow.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), true, 'files and a catalogue');
    await chooseFiles(fiftyRealImages(), narrow);
    assert.equal(await narrow.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), true, 'fifty images');
  } finally {
    await narrow.close();
  }
});

test('64 Disk A take the page at most 1.5 times what they take the native programs', async () => {
  const image = path('disk-a-64.d88');
  const work = mkdtempSync(join(scratch, 'timed-'));
  let nativeMs = Infinity, pageMs = Infinity;
  // The fastest of five each: this machine's timings move by a third.
  for (let round = 0; round < 5; ++round) {
    const start = performance.now();
    spawnSync(d88x, [image], { cwd: work });
    spawnSync(d88info, [image], { cwd: work, maxBuffer: 1 << 30 });
    spawnSync(d88info, ['--json', image], { cwd: work, maxBuffer: 1 << 30 });
    nativeMs = Math.min(nativeMs, performance.now() - start);
    const got = await inPage([image]);
    pageMs = Math.min(pageMs, got.elapsed);
    assert.equal(Object.keys(got.results[0].files).length, 16);
  }
  console.log('# 64 Disk A: page ' + pageMs.toFixed(0) + ' ms, native ' + nativeMs.toFixed(0) + ' ms, x' + (pageMs / nativeMs).toFixed(1));
  assert.ok(pageMs <= 1.5 * nativeMs, 'page ' + pageMs.toFixed(0) + ' ms against native ' + nativeMs.toFixed(0) + ' ms');
});

test('50 real images take the page at most 1.5 times what they take the native programs', async () => {
  const images = fiftyRealImages();
  const d88fs = join(buildDir, 'tool/d88fs');
  const work = mkdtempSync(join(scratch, 'timed-'));
  let nativeMs = Infinity, pageMs = Infinity;
  for (let round = 0; round < 3; ++round) {
    // What the page runs of each: d88x, d88info's text and JSON, d88fs's listing.
    const start = performance.now();
    for (const image of images) {
      spawnSync(d88x, [image], { cwd: work });
      spawnSync(d88info, [image], { cwd: work, maxBuffer: 1 << 30 });
      spawnSync(d88info, ['--json', image], { cwd: work, maxBuffer: 1 << 30 });
      spawnSync(d88fs, ['list', '--json', '--sectors', image], { cwd: work, maxBuffer: 1 << 30 });
    }
    nativeMs = Math.min(nativeMs, performance.now() - start);
    pageMs = Math.min(pageMs, await chooseFiles(images));
  }
  console.log('# 50 real images: page ' + pageMs.toFixed(0) + ' ms, native ' + nativeMs.toFixed(0) + ' ms, x' + (pageMs / nativeMs).toFixed(1));
  assert.ok(pageMs <= 1.5 * nativeMs, 'page ' + pageMs.toFixed(0) + ' ms against native ' + nativeMs.toFixed(0) + ' ms');
});

test('no request leaves the page', () => {
  for (const url of requests) assert.match(url, /^(file|data|blob):/, url);
});
