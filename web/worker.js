// The page's worker: runs d88x and d88info, compiled from the project's own
// code, on the image the page sends, in the module's in-memory file system,
// and sends back what they printed and the files d88x wrote, with a zip of
// them. The page's libraries (crc-32, js-sha1, fflate) come before this.

// The digests d88info asks for, by handle.
self.d88webDigests = (() => {
  const open = new Map();
  let next = 1;
  return {
    begin() {
      const handle = next++;
      open.set(handle, { crc: 0, sha: sha1.create() });
      return handle;
    },
    add(handle, bytes) {
      const digest = open.get(handle);
      digest.crc = CRC32.buf(bytes, digest.crc);
      digest.sha.update(bytes);
    },
    finish(handle) {
      const digest = open.get(handle);
      open.delete(handle);
      return { crc32: (digest.crc >>> 0).toString(16).padStart(8, '0'), sha1: digest.sha.hex() };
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

self.onmessage = async (event) => {
  const { name, bytes } = event.data;
  try {
    const m = await d88module();
    const FS = m.FS;
    FS.chdir('/');
    removeTree(FS, '/run');
    FS.mkdir('/run');
    FS.mkdir('/run/in');
    FS.mkdir('/run/out');
    const image = fileName(name);
    FS.writeFile('/run/in/' + image, new Uint8Array(bytes));

    FS.chdir('/run/out');
    // Standard output and error into one file, in the order d88x writes them.
    const status = m.ccall('d88web_extract', 'number', ['string', 'string', 'string'],
      ['../in/' + image, '/run/d88x.console', '/run/d88x.console']);
    const console = FS.readFile('/run/d88x.console');

    // d88info's text and JSON come from one inspection.
    FS.chdir('/run/in');
    const infoStatus = m.ccall('d88web_info', 'number', ['string', 'string', 'string', 'string'],
      [image, '/run/info.out', '/run/info.json', '/run/info.err']);
    const decoder = new TextDecoder();
    const info = decoder.decode(FS.readFile('/run/info.out')) + decoder.decode(FS.readFile('/run/info.err'));
    const json = decoder.decode(FS.readFile('/run/info.json'));

    const names = FS.readdir('/run/out').filter((n) => n !== '.' && n !== '..');
    const files = names.map((n) => ({ name: n, bytes: FS.readFile('/run/out/' + n) }));
    const zip = fflate.zipSync(Object.fromEntries(files.map((f) => [f.name, f.bytes])));
    FS.chdir('/');
    removeTree(FS, '/run');

    const transfer = [console.buffer, zip.buffer, ...files.map((f) => f.bytes.buffer)];
    self.postMessage({ name, status, infoStatus, console, files, zip, info, json }, transfer);
  } catch (error) {
    self.postMessage({ name, error: String(error && error.message ? error.message : error) });
  }
};
