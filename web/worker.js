// The page's worker: runs d88x and d88info, compiled from the project's own
// code, on each image the page sends (the members of a zip each as one), in
// the module's in-memory file system, and sends back, image by image, what
// they printed and the files d88x wrote, with a zip of them. The page's
// libraries (hash-wasm's SHA-1, MD5 and CRC32, fflate) come before this.

// The digests d88info asks for, by handle, through hash-wasm (WebAssembly):
// one SHA-1, one MD5 and one CRC32 hasher serve them all, each digest keeping its
// own saved state between its pieces.
let hashers = null;
function digestTools() {
  hashers = hashers || Promise.all([hashSha1.createSHA1(), hashMd5.createMD5(), hashCrc32.createCRC32()]);
  return hashers;
}
let sha1Hasher = null, md5Hasher = null, crc32Hasher = null;
self.d88webDigests = (() => {
  const open = new Map();
  let next = 1;
  const fresh = (hasher) => {
    hasher.init();
    return hasher.save();
  };
  const step = (hasher, state, bytes) => {
    hasher.load(state);
    hasher.update(bytes);
    return hasher.save();
  };
  return {
    begin() {
      const handle = next++;
      open.set(handle, { sha: fresh(sha1Hasher), md5: fresh(md5Hasher), crc: fresh(crc32Hasher) });
      return handle;
    },
    add(handle, bytes) {
      const digest = open.get(handle);
      digest.sha = step(sha1Hasher, digest.sha, bytes);
      digest.md5 = step(md5Hasher, digest.md5, bytes);
      digest.crc = step(crc32Hasher, digest.crc, bytes);
    },
    finish(handle) {
      const digest = open.get(handle);
      open.delete(handle);
      sha1Hasher.load(digest.sha);
      md5Hasher.load(digest.md5);
      crc32Hasher.load(digest.crc);
      return { crc32: crc32Hasher.digest('hex'), md5: md5Hasher.digest('hex'), sha1: sha1Hasher.digest('hex') };
    },
  };
})();

// d88info's XML parser, for catalogues: sax (strict) gives the document's
// elements and text, a piece of the document at a time, which go to the
// module as one run of fields, each ended by a zero byte
// (web/xml_reader_web.cpp reads them).
self.d88webXml = (() => {
  let parser = null;
  let decoder = null;
  let out = [];
  let fields = null;
  let failed = null;
  let failure = { reason: '', line: 0 };
  // UTF-16 by its byte order mark or its first "<", else UTF-8, as XML has it.
  const encodingOf = (bytes) => {
    const [a, b] = bytes;
    return (a === 0xff && b === 0xfe) || (a === 0x3c && b === 0) ? 'utf-16le'
      : (a === 0xfe && b === 0xff) || (a === 0 && b === 0x3c) ? 'utf-16be' : 'utf-8';
  };
  const put = (...values) => {
    for (const value of values) {
      if (value.includes('\0')) throw new Error('a zero byte, which XML does not hold');
      out.push(value);
    }
  };
  const line = () => String(parser.line + 1);
  return {
    // The fields of this piece's elements and text; -1 where the document
    // is not well-formed XML (then failure() says why).
    parse(bytes, last) {
      fields = null;
      out = [];
      try {
        if (parser === null) {
          failed = null;
          decoder = new TextDecoder(encodingOf(bytes), { fatal: true });
          parser = sax.parser(true, { position: true });
          parser.onopentag = (node) => {
            const names = Object.keys(node.attributes);
            put('S', node.name, line(), String(names.length));
            for (const name of names) put(name, node.attributes[name]);
          };
          parser.onclosetag = (name) => put('E', name, line());
          parser.ontext = parser.oncdata = (text) => put('T', text, line());
          parser.onerror = (error) => {
            failed = failed || { reason: String(error.message).split('\n')[0], line: parser.line + 1 };
            throw error;
          };
        }
        parser.write(decoder.decode(bytes, { stream: !last }));
        if (last) {
          parser.close();
          parser = null;
        }
      } catch (error) {
        failure = failed || { reason: error instanceof TypeError ? 'it is not UTF-8 or UTF-16 text'
          : String(error && error.message ? error.message : error), line: parser ? parser.line + 1 : 0 };
        parser = null;
        return -1;
      }
      fields = new TextEncoder().encode(out.map((value) => value + '\0').join(''));
      out = [];
      return fields.length;
    },
    take() {
      const taken = fields;
      fields = null;
      return taken;
    },
    failure() {
      return failure;
    },
    // A parse the module stopped is forgotten.
    reset() {
      parser = null;
      out = [];
    },
  };
})();

let started = null;
function d88module() {
  // Nothing the module prints goes anywhere but the files it is told to use.
  started = started || createD88x({ print() {}, printErr() {} });
  return started;
}

function removeTree(FS, path) {
  let info;
  try {
    info = FS.stat(path);
  } catch (e) {
    return;
  }
  if (!FS.isDir(info.mode)) {
    FS.unlink(path);
    return;
  }
  for (const name of FS.readdir(path)) if (name !== '.' && name !== '..') removeTree(FS, path + '/' + name);
  FS.rmdir(path);
}

// An empty folder of the module's file system, with these in it; the
// current folder the root, out of it.
function freshFolder(FS, path, inside) {
  FS.chdir('/');
  removeTree(FS, path);
  FS.mkdir(path);
  for (const name of inside) FS.mkdir(path + '/' + name);
}

// The image keeps its own name, so that d88info's listing names it; a name
// that is no file name in a folder becomes image.d88.
function fileName(name) {
  const base = String(name || '').replace(/[\/\0]/g, '_');
  return base === '' || base === '.' || base === '..' ? 'image.d88' : base;
}

// A zip of these files. Written as made on Unix (regular files, rw-r--r--):
// extractors read the names of such zips as the UTF-8 they are, where some
// read a zip from MS-DOS as code page 437 whatever its UTF-8 flag says.
function zipOf(entries) {
  const unix = { os: 3, attrs: 0o100644 * 0x10000 };
  return fflate.zipSync(Object.fromEntries(Object.entries(entries).map(([name, bytes]) => [name, [bytes, unix]])));
}

// What a zip of the files says of those not whole: NOTES.txt (UTF-8, CRLF),
// a line for each of d88info's warnings of a file written ("PROG:
// crc_error: 1 ID CRC error from C 01 H 01 R 02"), of the Disk A d88x
// wrote last; empty where every file is whole.
function notesOf(json, written) {
  let disks;
  try {
    disks = JSON.parse(json).disks || [];
  } catch (e) {
    return new Uint8Array(0);
  }
  const diskA = disks.filter((d) => Array.isArray(d.files)).pop();
  const lines = [];
  for (const file of diskA ? diskA.files : [])
    if (written.includes(file.name))
      for (const warning of file.warnings || []) lines.push(file.name + ': ' + warning.code + ': ' + warning.message);
  return notesText('Files not whole, as d88info tells them:', lines);
}

function notesText(heading, lines) {
  if (lines.length === 0) return new Uint8Array(0);
  return new TextEncoder().encode([heading, ...lines, ''].join('\r\n'));
}

// NOTES.txt of a zip of a disk's own files: a line for each that d88fs
// lists as not whole ("GAME.BAS: damaged: C 01 H 00 R 03: data CRC error").
function fsNotesOf(json, disk) {
  let files;
  try {
    files = (JSON.parse(json).disks || []).find((d) => d.disk === disk)?.files || [];
  } catch (e) {
    return new Uint8Array(0);
  }
  const lines = files.filter((f) => f.state === 'damaged' || f.state === 'broken')
    .map((f) => f.path + ': ' + [f.state, ...(f.faults || [])].join(': '));
  return notesText('Files not whole, as d88fs lists them:', lines);
}

// One image: d88x once, and d88info's text and JSON from one inspection.
function runImage(m, name, bytes) {
  const FS = m.FS;
  freshFolder(FS, '/run', ['in', 'out']);
  const image = fileName(name.split('/').pop());
  FS.writeFile('/run/in/' + image, bytes);

  FS.chdir('/run/in');
  const infoStatus = m.ccall('d88web_info', 'number', ['string', 'string', 'string', 'string'],
    [image, '/run/info.out', '/run/info.json', '/run/info.err']);
  const decoder = new TextDecoder();
  const info = decoder.decode(FS.readFile('/run/info.out')) + decoder.decode(FS.readFile('/run/info.err'));
  const json = decoder.decode(FS.readFile('/run/info.json'));
  // What the file is, by the rule d88info told it by.
  const kind = kindOf(m, bytes) || 'other';
  const result = { name, kind, size: bytes.length, infoStatus, info, json, status: 0, console: new Uint8Array(0), files: [], zip: null };
  if (kind === 'd88') {
    // Kept for the run, so that its disks can be converted when asked.
    result.imageId = kept.length;
    // The forms its disks can be written in, as d88conv has them.
    result.forms = m.ccall('d88web_forms', 'string').split(' ');
    kept.push({ name: image, bytes });
    // Standard output and error into one file, in the order d88x writes them.
    FS.chdir('/run/out');
    result.status = m.ccall('d88web_extract', 'number', ['string', 'string', 'string'],
      ['../in/' + image, '/run/d88x.console', '/run/d88x.console']);
    result.console = FS.readFile('/run/d88x.console');
    // The disks' own files, as d88fs lists them.
    FS.chdir('/run/in');
    // After "--", a name that starts with "-" is an image's too.
    m.ccall('d88web_fs', 'number', ['string', 'string', 'string'], [['list', '--json', '--sectors', '--', image].join('\n'), '/run/fs.json', '/run/fs.err']);
    result.fs = decoder.decode(FS.readFile('/run/fs.json'));
    kept[result.imageId].fs = result.fs;
    FS.chdir('/run/out');
    const names = FS.readdir('/run/out').filter((n) => n !== '.' && n !== '..');
    result.files = names.map((n) => ({ name: n, bytes: FS.readFile('/run/out/' + n) }));
    result.notes = notesOf(json, names);
    const entries = Object.fromEntries(result.files.map((f) => [f.name, f.bytes]));
    if (result.notes.length > 0) entries['NOTES.txt'] = result.notes;
    result.zip = zipOf(entries);
    result.folder = folderFor(name, result.files.map((f) => f.name));
    result.zipName = zipNameFor(result.folder);
  }
  FS.chdir('/');
  removeTree(FS, '/run');
  return result;
}

// A text file as a catalogue of known dumps, kept for the run's images:
// { entries } when it is one, { failed } when it is named as one (.dat,
// .xml) and cannot be read, null when it is no catalogue.
function catalogueOf(m, name, bytes) {
  const FS = m.FS;
  freshFolder(FS, '/catalogue', []);
  // Its own name, so that d88info's lines name it as d88info --dat would.
  const file = fileName(name.split('/').pop());
  FS.writeFile('/catalogue/' + file, bytes);
  FS.chdir('/catalogue');
  const entries = m.ccall('d88web_catalogue', 'number', ['string', 'string'], [file, '/catalogue.err']);
  let failed = null;
  if (entries < 0) {
    failed = new TextDecoder().decode(FS.readFile('/catalogue.err'));
    FS.unlink('/catalogue.err');
  }
  FS.chdir('/');
  removeTree(FS, '/catalogue');
  if (entries > 0) return { entries, size: bytes.length };
  if (failed !== null && /\.(dat|xml)$/i.test(name)) return { failed, size: bytes.length };
  return null;
}

// What the file is, by d88info's rule: its first bytes and its size are enough.
function kindOf(m, bytes) {
  m.FS.writeFile('/kind', bytes.subarray(0, m.ccall('d88web_recognition_bytes', 'number')));
  const kind = m.ccall('d88web_kind', 'string', ['string', 'number'], ['/kind', bytes.length]);
  m.FS.unlink('/kind');
  return kind;
}

// A zip member's name. fflate decodes a name the zip flags as UTF-8 as
// UTF-8, and any other byte by byte (each byte one character below 256):
// those bytes are read as UTF-8 where they are valid UTF-8, else as
// Shift_JIS, as zips made on Japanese Windows write them, else kept.
const utf8 = new TextDecoder('utf-8', { fatal: true });
const shiftJis = new TextDecoder('shift_jis', { fatal: true });
function memberName(name) {
  if (/[^\u0000-\u00ff]/.test(name) || /^[\u0000-\u007f]*$/.test(name)) return name;
  const bytes = Uint8Array.from(name, (c) => c.charCodeAt(0));
  for (const decoder of [utf8, shiftJis]) {
    try {
      return decoder.decode(bytes);
    } catch (e) {
      // the next reading
    }
  }
  return name;
}

// A member larger than this is not inflated: by the size the zip gives
// before, by what inflating gives while it runs. No D88 image comes near.
const MAX_MEMBER = 256 * 1024 * 1024;

// Folders of the offered zips, one an image: each part of the image's
// path made a name every system takes (no empty, "." or ".." part, no
// control or bidirectional formatting character, none of \ : * ? " < > |,
// no trailing dot or space, no device name), and the whole made unique
// among the run's folders and files, without regard to case: "game.d88",
// "game.d88 (2)".
function safePart(part) {
  let name = part.replace(/[\u0000-\u001f\u007f-\u009f\u200e\u200f\u202a-\u202e\u2066-\u2069\\:*?"<>|]/g, '_')
    .replace(/[. ]+$/, '');
  if (/^(con|prn|aux|nul|com[0-9]|lpt[0-9])(\..*)?$/i.test(name)) name = '_' + name;
  return name;
}
let taken = new Map();  // lower-case path -> 'folder' | 'file' | 'parent'
function folderFor(path, files) {
  const parts = path.split('/').filter((p) => p !== '' && p !== '.' && p !== '..').map(safePart).filter((p) => p !== '');
  const base = parts.length > 0 ? parts.join('/') : 'image';
  const free = (folder) => {
    const key = folder.toLowerCase();
    if (taken.has(key)) return false;
    // No part of the way may be a file, nor any file here one of its folders.
    const steps = key.split('/');
    for (let i = 1; i < steps.length; ++i) if (taken.get(steps.slice(0, i).join('/')) === 'file') return false;
    return files.every((f) => !taken.has(key + '/' + f.toLowerCase()));
  };
  let folder = base;
  for (let n = 2; !free(folder); ++n) folder = base + ' (' + n + ')';
  const steps = folder.toLowerCase().split('/');
  for (let i = 1; i < steps.length; ++i) if (!taken.has(steps.slice(0, i).join('/'))) taken.set(steps.slice(0, i).join('/'), 'parent');
  taken.set(folder.toLowerCase(), 'folder');
  for (const f of files) taken.set(folder.toLowerCase() + '/' + f.toLowerCase(), 'file');
  return folder;
}

// The zip of one image's files is named after the image: game-files.zip.
// The image's name less its extension, and the folder's number if any: "game (2)-files.zip".
function zipNameFor(folder) {
  const [, base, number] = /^(.*?)( \(\d+\))?$/.exec(folder.split('/').pop());
  const dot = base.lastIndexOf('.');
  return (dot > 0 ? base.slice(0, dot) : base) + (number || '') + '-files.zip';
}

// The members of a zip that are files, in the zip's order, by the names and
// sizes its directory gives: nothing is inflated to list them.
function membersOf(data) {
  const listed = [];
  fflate.unzipSync(data, { filter(file) {
    if (!file.name.endsWith('/')) listed.push(file);
    return false;
  } });
  return listed;
}

// Inflates the zip's members one at a time, giving each to take(name,
// bytes) or, where it cannot be had, to refuse(name, why) before the next
// is inflated: no more than one member is held at once.
function eachMember(data, take, refuse) {
  const unzip = new fflate.Unzip((file) => {
    if (file.name.endsWith('/')) return;
    const name = memberName(file.name);
    if (file.originalSize !== undefined && file.originalSize > MAX_MEMBER) {
      refuse(name, 'large:' + file.originalSize);
      return;
    }
    const pieces = [];
    let size = 0, ended = false;
    file.ondata = (error, chunk, final) => {
      if (ended) return;
      if (error) {
        ended = true;
        refuse(name, 'zip:' + String(error.message || error));
        return;
      }
      size += chunk.length;
      if (size > MAX_MEMBER) {
        ended = true;
        pieces.length = 0;
        file.terminate();
        refuse(name, 'large:' + size);
        return;
      }
      pieces.push(chunk);
      if (!final) return;
      ended = true;
      const bytes = new Uint8Array(size);
      let at = 0;
      for (const piece of pieces) {
        bytes.set(piece, at);
        at += piece.length;
      }
      pieces.length = 0;
      take(name, bytes);
    };
    try {
      file.start();
    } catch (error) {
      ended = true;
      refuse(name, 'zip:' + String(error && error.message ? error.message : error));
    }
  });
  unzip.register(fflate.UnzipInflate);
  unzip.push(data, true);
}

// The D88 images of the latest run, by the id their results carry.
let kept = [];

// One disk of a kept image as d88conv writes it (--to d88, raw or hfe,
// with d88conv's options), named as d88conv names it; with what d88conv
// said and its status.
function convert(m, { id, disk, form, options }) {
  const FS = m.FS;
  const image = kept[id];
  // The image beside what is written, so that d88conv names it by its own
  // name; no output is ever named as it.
  freshFolder(FS, '/conv', ['out']);
  FS.writeFile('/conv/out/' + image.name, image.bytes);
  FS.chdir('/conv/out');
  const status = m.ccall('d88web_convert', 'number', ['string', 'string', 'number', 'string', 'string', 'string'],
    [image.name, form, disk, options || '', '/conv/said', '/conv/said']);
  const said = new TextDecoder().decode(FS.readFile('/conv/said'));
  const files = FS.readdir('/conv/out').filter((n) => n !== '.' && n !== '..' && n !== image.name)
    .map((n) => ({ name: n, bytes: FS.readFile('/conv/out/' + n) }));
  FS.chdir('/');
  removeTree(FS, '/conv');
  return { status, said, files };
}

// Files of one disk of a kept image as d88fs get writes them: the one
// named (its path as d88fs lists it), or all of them; each with its path
// under the disk.
function filesOf(m, { id, disk, path }) {
  const FS = m.FS;
  const image = kept[id];
  // The image in the current folder, so that d88fs names it by its own
  // name; the files in a folder beside it, which no name clashes with.
  freshFolder(FS, '/fs', ['in', 'out']);
  FS.writeFile('/fs/in/' + image.name, image.bytes);
  FS.chdir('/fs/in');
  const words = ['get', '--disk', String(disk), '-C', '../out', '--', image.name];
  if (path !== undefined) words.push(path);
  const status = m.ccall('d88web_fs', 'number', ['string', 'string', 'string'], [words.join('\n'), '/fs/said', '/fs/said']);
  const said = new TextDecoder().decode(FS.readFile('/fs/said'));
  const files = [];
  const walk = (dir, prefix) => {
    for (const name of FS.readdir(dir)) {
      if (name === '.' || name === '..') continue;
      const full = dir + '/' + name;
      if (FS.isDir(FS.stat(full).mode)) walk(full, prefix + name + '/');
      else files.push({ path: prefix + name, bytes: FS.readFile(full) });
    }
  };
  walk('/fs/out', '');
  FS.chdir('/');
  removeTree(FS, '/fs');
  return { status, said, files };
}

self.onmessage = async (event) => {
  if (event.data.fsGet !== undefined) {
    const m = await d88module();
    const done = filesOf(m, event.data.fsGet);
    // All of a disk's files come as one zip of its folders, with what is
    // not whole said in NOTES.txt (under a name no file of the disk has).
    let zip = null;
    if (event.data.fsGet.path === undefined && done.files.length > 0) {
      const entries = Object.fromEntries(done.files.map((f) => [f.path, f.bytes]));
      const notes = fsNotesOf(kept[event.data.fsGet.id]?.fs || '', event.data.fsGet.disk);
      let name = 'NOTES.txt';
      while (entries[name] !== undefined) name = '_' + name;
      if (notes.length > 0) entries[name] = notes;
      zip = zipOf(entries);
    }
    self.postMessage({ type: 'fsGot', request: event.data.request, ...done, zip });
    return;
  }
  if (event.data.dump !== undefined) {
    // A record's data, as far as the image holds it.
    const { id, position, length } = event.data.dump;
    const image = kept[id];
    const bytes = image ? image.bytes.slice(position, Math.min(position + length, image.bytes.length)) : new Uint8Array(0);
    self.postMessage({ type: 'dumped', request: event.data.request, bytes }, [bytes.buffer]);
    return;
  }
  if (event.data.convert !== undefined) {
    const m = await d88module();
    const done = convert(m, event.data.convert);
    self.postMessage({ type: 'converted', request: event.data.request, ...done }, done.files.map((f) => f.bytes.buffer));
    return;
  }
  if (event.data.zip !== undefined) {
    // The files of several images in one zip, a folder an image.
    const bytes = zipOf(event.data.zip);
    self.postMessage({ type: 'zip', bytes, images: event.data.folders }, [bytes.buffer]);
    return;
  }
  const { files } = event.data;
  try {
    const m = await d88module();
    [sha1Hasher, md5Hasher, crc32Hasher] = await digestTools();
    taken = new Map();
    kept = [];
    // A text file chosen with the images may be a catalogue of known
    // dumps: all are read first, as d88info --dat reads them, so that
    // every image of the run is named from them.
    m.ccall('d88web_catalogues_clear', null);
    // How many images there are, first: a zip's members by its directory.
    const plan = files.map(({ name, bytes }) => {
      const data = new Uint8Array(bytes);
      const kind = kindOf(m, data);
      if (kind === 'text') {
        const catalogue = catalogueOf(m, name, data);
        if (catalogue) return { name, catalogue, count: 1 };
      }
      if (kind !== 'zip') return { name, data, count: 1 };
      try {
        return { name, data, zip: true, count: membersOf(data).length };
      } catch (error) {
        return { name, error: 'zip:' + String(error && error.message ? error.message : error), count: 1 };
      }
    });
    const total = plan.reduce((n, p) => n + p.count, 0);
    let index = 0;
    const give = (result) => {
      const transfer = result.console ? [result.console.buffer, ...result.files.map((f) => f.bytes.buffer)] : [];
      if (result.zip) transfer.push(result.zip.buffer);
      self.postMessage({ type: 'result', index: index++, total, result }, transfer);
    };
    const take = (name, bytes) => {
      self.postMessage({ type: 'progress', index, total, name });
      give(runImage(m, name, bytes));
    };
    const refuse = (name, error) => give({ name, error });
    for (const p of plan) {
      if (p.catalogue) give({ name: p.name, kind: 'catalogue', size: p.catalogue.size, ...p.catalogue });
      else if (p.error !== undefined) refuse(p.name, p.error);
      else if (!p.zip) take(p.name, p.data);
      else {
        try {
          eachMember(p.data, (member, bytes) => take(p.name + '/' + member, bytes), (member, why) => refuse(p.name + '/' + member, why));
        } catch (error) {
          refuse(p.name, 'zip:' + String(error && error.message ? error.message : error));
        }
      }
    }
    self.postMessage({ type: 'done', total: index });
  } catch (error) {
    self.postMessage({ type: 'failed', error: String(error && error.message ? error.message : error) });
  }
};
