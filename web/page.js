// The page: hands the chosen image to the worker and shows what d88x and
// d88info made of it.
(() => {
  'use strict';
  const $ = (id) => document.getElementById(id);
  const status = $('status');
  let urls = [];

  // The worker's script is inside the page, so that it starts from file:// too.
  const source = Uint8Array.from(atob($('worker-source').textContent.trim()), (c) => c.charCodeAt(0));
  const worker = new Worker(URL.createObjectURL(new Blob([source], { type: 'text/javascript' })));

  function setStatus(state, text, image) {
    status.dataset.state = state;
    if (image !== undefined) status.dataset.image = image;
    status.textContent = text;
  }

  function run(file) {
    setStatus('running', 'Reading ' + file.name + ' …', '');
    file.arrayBuffer().then(
      (bytes) => worker.postMessage({ name: file.name, bytes }, [bytes]),
      (error) => setStatus('error', 'The file cannot be read: ' + error, file.name));
  }

  const hex2 = (v) => v.toString(16).padStart(2, '0');
  const idText = (c, h, r, n) => 'C ' + hex2(c) + ' H ' + hex2(h) + ' R ' + hex2(r) + (n === undefined ? '' : ' N ' + hex2(n));

  const STATES = [
    ['present', 'present'], ['prog', 'PROG'], ['voice1', 'VOICE1'], ['voice2', 'VOICE2'], ['music', 'music file'],
    ['missing', 'missing from a run that needs it'], ['cut', 'cut off'], ['deleted', 'deleted data'],
    ['error', 'CRC or other controller error'],
  ];
  function fileClass(name) {
    if (name === 'PROG') return 'prog';
    if (name === 'VOICE1') return 'voice1';
    if (name === 'VOICE2') return 'voice2';
    return 'music';
  }

  function cell(kind, title) {
    const span = document.createElement('span');
    span.className = 'cell ' + kind;
    span.title = title;
    return span;
  }

  // One picture a disk: a row for each track, a cell for each record in the
  // order they lie, coloured by what it is.
  const MAX_CELLS = 96;

  // Up to limit records of a track's walk from its first'th on: d88info lists
  // each record once a disk and refers to it from other tracks.
  function recordsOf(byIndex, track, first, limit) {
    if (track.records === null) return recordsOf(byIndex, byIndex.get(track.same_as), first, limit);
    const out = [];
    let at = 0;
    for (const part of track.records) {
      if (out.length >= limit) break;
      const length = part.first === undefined ? 1 : part.count;
      if (at + length > first) {
        if (part.first === undefined) out.push(part);
        else {
          const from = part.first + Math.max(0, first - at);
          out.push(...recordsOf(byIndex, byIndex.get(part.same_as), from, Math.min(limit - out.length, part.first + part.count - from)));
        }
      }
      at += length;
    }
    return out.slice(0, limit);
  }

  function drawDisks(info) {
    const disks = $('disks');
    disks.replaceChildren();
    for (const disk of info.disks || []) {
      if (disk.tracks === undefined) continue;
      const section = document.createElement('section');
      section.className = 'disk';
      const name = typeof disk.name === 'string' ? disk.name
        : String.fromCharCode(...(disk.name_hex.match(/../g) || []).map((h) => parseInt(h, 16)));
      const heading = document.createElement('h3');
      heading.textContent = 'disk ' + disk.index + ' "' + name + '"' + (disk.disk_a ? ': Disk A' : ': not Disk A');
      section.append(heading);
      // Which file each sector is read into, and the sectors a run needs but lacks.
      // A sector may go into several files (a music file inside PROG): the first one colours it.
      const owner = new Map(), missing = new Map();
      const own = (key, name) => owner.set(key, [...(owner.get(key) || []), name]);
      for (const file of disk.files || []) {
        for (const [t, c, h, r] of file.run) own(t + '/' + c + '/' + h + '/' + r, file.name);
        const b = file.break;
        if (b === null) continue;
        if (b.reason === 'short') {
          own(b.track + '/' + b.c + '/' + b.h + '/' + b.r, file.name);
        } else {
          if (!missing.has(b.track)) missing.set(b.track, []);
          missing.get(b.track).push({ ...b, name: file.name });
        }
      }
      const byIndex = new Map(disk.tracks.map((track) => [track.index, track]));
      const rows = new Map();
      for (const track of disk.tracks) rows.set(track.index, { records: recordsOf(byIndex, track, 0, MAX_CELLS), count: track.count });
      for (const t of missing.keys()) if (!rows.has(t)) rows.set(t, { records: [], count: 0 });
      const grid = document.createElement('div');
      grid.className = 'grid';
      for (const t of [...rows.keys()].sort((a, b) => a - b)) {
        const row = document.createElement('div');
        row.className = 'row';
        const label = document.createElement('span');
        label.className = 'label';
        label.textContent = t;
        row.append(label);
        const { records, count } = rows.get(t);
        for (const rec of records) {
          const files = owner.get(t + '/' + rec.c + '/' + rec.h + '/' + rec.r);
          const states = [];
          let kind = files ? fileClass(files[0]) : 'present';
          // d88info has decoded each record's bytes; the picture only colours them.
          if (rec.cut_off) { kind = 'cut'; states.push('cut off'); }
          if (rec.deleted_data) { kind = 'deleted'; states.push('deleted data'); }
          if (rec.faults.length > 0) { kind = 'error'; states.push(...rec.faults); }
          if (states.length === 0) states.push('present');
          row.append(cell(kind, 'track ' + t + '  ' + idText(rec.c, rec.h, rec.r, rec.n) + ': ' + states.join(', ') +
            (files ? ' (' + files.join(', ') + ')' : '')));
        }
        if (count > records.length) {
          const more = document.createElement('span');
          more.className = 'more';
          more.textContent = '+' + (count - records.length) + ' records';
          row.append(more);
        }
        for (const m of missing.get(t) || [])
          row.append(cell('missing', 'track ' + t + '  ' + idText(m.c, m.h, m.r) + ': missing (' + m.name + ')'));
        grid.append(row);
      }
      section.append(grid);
      disks.append(section);
    }
  }

  function drawLegend() {
    const legend = $('legend');
    for (const [kind, text] of STATES) {
      const item = document.createElement('span');
      item.append(cell(kind, text), text);
      legend.append(item);
    }
  }

  // Why no file came out: d88info's own reasons.
  function verdict(info) {
    const disks = info.disks || [];
    if (disks.some((d) => d.disk_a)) return '';
    if (disks.length === 0) {
      const why = (info.warnings || []).map((w) => w.message).join('; ');
      return 'This file holds no D88 disk, so there is no Disk A to cut files from' + (why ? ' (' + why + ').' : '.');
    }
    // d88info's reason codes, in words.
    const REASONS = {
      no_identification_sector: 'no identification sector (track 0, C 00 H 00 R 07)',
      identification_differs: 'its identification sector does not start with "TRK   0:SCT   7L"',
    };
    const reasons = disks.filter((d) => d.not_disk_a).map((d) => 'disk ' + d.index + ': ' + (REASONS[d.not_disk_a] || d.not_disk_a));
    // A file that is no D88 image at all shows in the image's own warnings.
    const warnings = (info.warnings || []).map((w) => w.message);
    return 'No disk of this image is Disk A, so d88x writes no file. ' + reasons.join('; ') + '.' +
      (warnings.length > 0 ? ' The image itself: ' + warnings.join('; ') + '.' : '');
  }

  function show(result) {
    for (const url of urls) URL.revokeObjectURL(url);
    urls = [];
    if (result.error !== undefined) {
      setStatus('error', 'The run failed: ' + result.error, result.name);
      return;
    }
    $('console').textContent = new TextDecoder('shift_jis').decode(result.console);
    // A listing that cannot be read is a failure of this image, never "no D88 disk".
    let info;
    try {
      info = JSON.parse(result.json);
    } catch (e) {
      setStatus('error', 'd88info\'s listing of ' + result.name + ' cannot be read: ' + e.message, result.name);
      $('info').textContent = result.info;
      return;
    }
    // The files in d88x's order, as d88info lists them for a Disk A.
    const diskA = (info.disks || []).find((d) => Array.isArray(d.files));
    const order = diskA ? diskA.files.map((f) => f.name) : [];
    const rank = (n) => (order.indexOf(n) < 0 ? order.length : order.indexOf(n));
    const files = [...result.files].sort((a, b) => rank(a.name) - rank(b.name) || (a.name < b.name ? -1 : 1));
    const list = $('files');
    list.replaceChildren();
    for (const file of files) {
      const url = URL.createObjectURL(new Blob([file.bytes], { type: 'application/octet-stream' }));
      urls.push(url);
      const a = document.createElement('a');
      a.href = url;
      a.download = file.name;
      a.textContent = file.name;
      const li = document.createElement('li');
      li.append(a, ' ' + file.bytes.length.toLocaleString('en') + ' bytes');
      list.append(li);
    }
    const zip = $('zip');
    const zipUrl = URL.createObjectURL(new Blob([result.zip], { type: 'application/zip' }));
    urls.push(zipUrl);
    zip.href = zipUrl;
    zip.download = 'd88x-files.zip';
    zip.textContent = 'Download all ' + files.length + ' files as a zip';
    zip.hidden = false;
    $('info').textContent = result.info;
    const sentence = verdict(info);
    $('verdict').textContent = sentence;
    $('verdict').hidden = sentence === '';
    drawDisks(info);
    const failed = result.status !== 0 || result.infoStatus !== 0;
    const why = result.status !== 0 ? 'd88x ended with status ' + result.status + '; '
      : result.infoStatus !== 0 ? 'd88info ended with status ' + result.infoStatus + '; ' : 'Done: ';
    setStatus(failed ? 'error' : 'done', why + result.files.length +
        (result.files.length === 1 ? ' file from ' : ' files from ') + result.name + '.',
      result.name);
  }

  worker.onmessage = (event) => show(event.data);
  worker.onerror = (event) => setStatus('error', 'The worker failed: ' + event.message, '');

  $('image').addEventListener('change', (event) => {
    if (event.target.files.length === 0) return;
    run(event.target.files[0]);
    // So that choosing the same file again runs it again.
    event.target.value = '';
  });
  document.addEventListener('dragover', (event) => {
    event.preventDefault();
    document.body.classList.add('dragging');
  });
  document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    document.body.classList.remove('dragging');
    if (event.dataTransfer.files.length > 0) run(event.dataTransfer.files[0]);
  });
  drawLegend();
})();
