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

// The image keeps its own name, so that d88info's listing names it; a name
// that is no file name in a folder becomes image.d88.
function fileName(name) {
  const base = String(name || '').replace(/[\/\0]/g, '_');
  return base === '' || base === '.' || base === '..' ? 'image.d88' : base;
}

// One image: d88x once, and d88info's text and JSON from one inspection.
function runImage(m, name, bytes) {
  const FS = m.FS;
  FS.chdir('/');
  removeTree(FS, '/run');
  FS.mkdir('/run');
  FS.mkdir('/run/in');
  FS.mkdir('/run/out');
  const image = fileName(name.split('/').pop());
  FS.writeFile('/run/in/' + image, bytes);

  FS.chdir('/run/in');
  const infoStatus = m.ccall('d88web_info', 'number', ['string', 'string', 'string', 'string'],
    [image, '/run/info.out', '/run/info.json', '/run/info.err']);
  const decoder = new TextDecoder();
  const info = decoder.decode(FS.readFile('/run/info.out')) + decoder.decode(FS.readFile('/run/info.err'));
  const json = decoder.decode(FS.readFile('/run/info.json'));
  // d88info says what the file is, right after its path; the page reads the rest.
  const verdict = /"d88":(true|false)(?:,"size":\d+,"looks_like":"(\w+)")?/.exec(json.slice(0, 4096));
  const kind = !verdict ? 'other' : verdict[1] === 'true' ? 'd88' : verdict[2];
  const result = { name, kind, size: bytes.length, infoStatus, info, json, status: 0, console: new Uint8Array(0), files: [], zip: null };
  if (kind === 'd88') {
    // Standard output and error into one file, in the order d88x writes them.
    FS.chdir('/run/out');
    result.status = m.ccall('d88web_extract', 'number', ['string', 'string', 'string'],
      ['../in/' + image, '/run/d88x.console', '/run/d88x.console']);
    result.console = FS.readFile('/run/d88x.console');
    const names = FS.readdir('/run/out').filter((n) => n !== '.' && n !== '..');
    result.files = names.map((n) => ({ name: n, bytes: FS.readFile('/run/out/' + n) }));
    result.zip = fflate.zipSync(Object.fromEntries(result.files.map((f) => [f.name, f.bytes])));
  }
  FS.chdir('/');
  removeTree(FS, '/run');
  return result;
}

// What the file is, by d88info's rule: its first bytes and its size are enough.
function kindOf(m, bytes) {
  m.FS.writeFile('/kind', bytes.subarray(0, m.ccall('d88web_recognition_bytes', 'number')));
  const kind = m.ccall('d88web_kind', 'string', ['string', 'number'], ['/kind', bytes.length]);
  m.FS.unlink('/kind');
  return kind;
}

// The images of the files sent, in order: a zip's members each as one.
function imagesOf(m, files) {
  const images = [];
  for (const { name, bytes } of files) {
    const data = new Uint8Array(bytes);
    if (kindOf(m, data) !== 'zip') {
      images.push({ name, bytes: data });
      continue;
    }
    let members;
    try {
      members = fflate.unzipSync(data);
    } catch (error) {
      images.push({ name, error: 'zip:' + String(error && error.message ? error.message : error) });
      continue;
    }
    for (const [member, content] of Object.entries(members)) {
      if (member.endsWith('/')) continue;
      images.push({ name: name + '/' + member, bytes: content });
    }
  }
  return images;
}

self.onmessage = async (event) => {
  if (event.data.zip !== undefined) {
    // The files of several images in one zip, a folder an image.
    const bytes = fflate.zipSync(event.data.zip);
    const images = new Set(Object.keys(event.data.zip).map((n) => n.slice(0, n.lastIndexOf('/')))).size;
    self.postMessage({ type: 'zip', bytes, images }, [bytes.buffer]);
    return;
  }
  const { files } = event.data;
  try {
    const m = await d88module();
    [sha1Hasher, md5Hasher, crc32Hasher] = await digestTools();
    const images = imagesOf(m, files);
    for (let i = 0; i < images.length; ++i) {
      const one = images[i];
      self.postMessage({ type: 'progress', index: i, total: images.length, name: one.name });
      if (one.error !== undefined) {
        self.postMessage({ type: 'result', index: i, total: images.length, result: { name: one.name, error: one.error } });
        continue;
      }
      const result = runImage(m, one.name, one.bytes);
      const transfer = [result.console.buffer, ...result.files.map((f) => f.bytes.buffer)];
      if (result.zip) transfer.push(result.zip.buffer);
      self.postMessage({ type: 'result', index: i, total: images.length, result }, transfer);
    }
    self.postMessage({ type: 'done', total: images.length });
  } catch (error) {
    self.postMessage({ type: 'failed', error: String(error && error.message ? error.message : error) });
  }
};
