// The page: hands the chosen images to the worker and shows, image by
// image, what d88x and d88info made of them, in Japanese or English.
(() => {
  'use strict';
  const $ = (id) => document.getElementById(id);
  const status = $('status');
  let urls = [];
  let results = [];
  let offset = 0;  // results[0, offset) are files that could not be read; the worker's follow
  let running = false;
  let runs = 0;

  // The page's own words; d88x's and d88info's texts stay as they are.
  const WORDS = {
    en: {
      intro: 'Choose or drop D88 disk images, or zips of them. For every Disk A in them, d88x cuts out PROG, VOICE1, VOICE2 and the music files; d88info shows what is on each disk and d88fs lists each disk\'s own files. Choose a catalogue of known dumps (Logiqx or ClrMamePro datafile, software list) with them to have them named. Everything runs here in the browser: no image is sent anywhere, and the page works offline.',
      image: 'Images', drop: 'or drop files anywhere on the page', idle: 'No image yet.',
      reading: (name, i, n) => 'Reading ' + name + ' (' + i + ' of ' + n + ') …',
      // What a run saw, by kind.
      done: (t) => 'Done: ' + [
        t.d88 + (t.d88 === 1 ? ' D88 image' : ' D88 images') + (t.diskA > 0 ? ' (' + t.diskA + ' Disk A)' : ''),
        t.files + (t.files === 1 ? ' file written' : ' files written'),
        ...(t.badZips > 0 ? [t.badZips + (t.badZips === 1 ? ' zip not opened' : ' zips not opened')] : []),
        ...(t.catalogues > 0 ? [t.catalogues + (t.catalogues === 1 ? ' catalogue' : ' catalogues')] : []),
        ...(t.notImages > 0 ? [t.notImages + (t.notImages === 1 ? ' file not a disk image' : ' files not disk images')] : []),
        ...(t.unreadable > 0 ? [t.unreadable + (t.unreadable === 1 ? ' file not read' : ' files not read')] : []),
      ].join(', ') + '.',
      failed: (why) => 'The run failed: ' + why,
      unreadable: (why) => 'The browser cannot read this file: ' + why + '.',
      tooLarge: (size) => 'This file (' + size.toLocaleString('en') + ' bytes) is larger than the page can hold.',
      listingFailed: (why) => 'd88info\'s listing of this image cannot be read (' + why + '): nothing is shown for it.',
      runFailed: (what, code) => what + ' ended with status ' + code + ': what is shown may be incomplete.',
      zipBroken: () => 'This zip cannot be opened: it is damaged or cut short.',
      memberTooLarge: (size) => 'This member of the zip is not unpacked: it holds ' + size.toLocaleString('en') + ' bytes or more, far more than any D88 image.',
      // By the kind d88info gives; any other kind is said in d88info's own words.
      looks: {
        zip: 'This is a zip inside a zip: open the inner one by itself.',
        archive: 'This is a compressed archive, not a D88 disk image: unpack it, then open what it holds.',
        picture: 'This is a picture, not a D88 disk image.',
        raw: (size) => 'This looks like a raw sector image (' + size.toLocaleString('en') + ' bytes, a standard disk size) without a D88 header: it holds no D88 disk.',
        text: 'This is a text file, not a D88 disk image.',
        other: 'This is not a D88 disk image.',
      },
      noDisk: 'This file holds no D88 disk.',
      diskA: (n, complete, damaged, incomplete, missing) => (n === 1 ? 'Disk A found: ' : n + ' Disk A found: ') + complete + ' complete, ' +
        (damaged > 0 ? damaged + ' complete with damaged sectors, ' : '') + incomplete + ' incomplete, ' + missing + ' not written.',
      notDiskA: (reasons) => 'No disk of this image is Disk A, so d88x writes no file: ' + reasons + '.',
      // Of the place and text d88info gives (a disk's identification).
      reasons: {
        no_identification_sector: (id) => 'no identification sector (track ' + id.track + ', ' + idText(id.c, id.h, id.r) + ')',
        identification_differs: (id) => 'its identification sector does not start with "' + id.text + '"',
        blank: () => 'blank: no track is formatted',
      },
      disk: 'disk', console: 'd88x says', imageBody: 'Its files, disks and d88info\'s listing',
      diskSummary: (n, name, diskA) => 'disk ' + n + ' "' + name + '"' + (diskA ? ': Disk A' : ''),
      diskReason: (n, why) => 'disk ' + n + ': ' + why, reasonSeparator: '; ', files: 'Files', disks: 'Disks', info: 'd88info',
      zip: (n) => 'Download these ' + n + (n === 1 ? ' file' : ' files') + ' as a zip',
      zipAll: (n) => 'Download the files of all ' + n + ' images as one zip',
      fsIs: 'Its file system: ', fsCount: (n) => ', ' + n + (n === 1 ? ' file:' : ' files:'),
      fsColumns: ['Name', 'Kind', 'Size', 'Date or addresses', 'State'], fsAll: 'All its files as a zip', fsMark: ', ',
      fsGot: 'd88fs says',
      fsState: { damaged: 'Some of its sectors are damaged: what was read of them is in the file.', broken: 'Its chain of sectors breaks: the file stops there.' },
      summary: { caption: 'The images at a glance', image: 'Image', disks: 'Disks', diskA: 'Disk A', files: 'Files', warnings: 'Warnings',
        yes: 'yes', no: 'no' },
      bytes: (n) => n.toLocaleString('en') + ' bytes',
      complete: 'complete', incomplete: (at, why) => 'incomplete: zeros from 0x' + at.toString(16).padStart(4, '0') + ' (' + why + ')',
      notWritten: (why) => 'not written (' + why + ')', empty: 'empty: not written',
      // Where a file's run breaks off, from d88info's facts of it.
      broken: (b) => idText(b.c, b.h, b.r) + (b.reason === 'short' ? ' short' : ' missing'),
      sameAs: (t) => 'same records as track ' + t, shared: (n, t) => n + ' records as track ' + t,
      more: (n) => '+' + n + ' records not drawn', absent: 'absent',
      picture: (n) => 'Records of disk ' + n + ': the arrow keys move from record to record, Enter shows one',
      // A record's state, from its facts: the faults d88info names, the deleted-data mark.
      faults: { 'ID CRC error': 'ID CRC error', 'data CRC error': 'data CRC error',
        'record with no address mark': 'no address mark', 'record with no data mark': 'no data mark' },
      otherStatus: (v) => 'controller status 0x' + hex2(v), deleted: 'deleted data', cutOff: 'cut off', short: 'short',
      present: 'present', missingRecord: 'missing', list: ', ', and: (n) => 'and ' + n + ' more',
      cellTitle: (t, id, states, files) => 'track ' + t + ', ' + id + ': ' + states.join(', ') + (files ? ' (' + files.join(', ') + ')' : ''),
      trackTitle: (t, c, h) => 'track ' + t + (c === null ? '' : ', C ' + hex2(c) + ' H ' + hex2(h)),
      damaged: (list) => '; damaged sectors: ' + list, completeDamaged: (list) => 'complete, but holds damaged sectors: ' + list,
      damageMark: (n) => ', ' + n + (n === 1 ? ' damaged record' : ' damaged records'), separator: ', ',
      warningMark: (n) => ', ' + n + (n === 1 ? ' warning' : ' warnings'),
      onTracks: (words, tracks) => words + ' (track' + (tracks.length === 1 ? ' ' : 's ') + tracks.join(', ') + ')',
      imageWarnings: 'Of the file:', trackWarned: (words) => '; ' + words,
      // A catalogue of known dumps chosen with the images, and what it names.
      catalogue: (n) => 'A catalogue of known dumps (' + n.toLocaleString('en') + (n === 1 ? ' entry' : ' entries') + '): the images of this run are looked up in it.',
      catalogueFailed: 'This catalogue cannot be read, so no image is looked up in it. d88info says:',
      known: 'In the catalogue:', knownDisk: (n) => 'disk ' + n + ': ', unknown: 'Neither the file nor any of its disks is in the catalogue.',
      badDump: (status) => ' (marked "' + status + '")',
      // d88info's warnings of a disk by their code, in the page's words (its pane has the details).
      warnings: {
        trailing_bytes: 'bytes after the last disk', truncated: 'the file ends inside a disk', more_disks: 'more disks than a reader takes',
        size_zero: 'a disk of size 0', size_negative: 'a disk of a negative size', bad_dump: 'a catalogue calls it a bad dump',
        unknown_dump: 'no catalogue knows it', not_d88: 'not a D88 image', media_mismatch: 'the media byte does not fit the tracks',
        media_unknown: 'a media byte no writer uses', track_in_header: 'a track starts inside the disk header',
        track_past_end: 'a track starts past the end of the disk', directory_missing: 'no music directory',
        unformatted: 'unformatted tracks', track_cut_off: 'tracks cut off', track_overlap: 'tracks sharing records',
        crc_error: 'CRC errors', fdc_error: 'other controller errors', deleted_data: 'deleted data',
        other_id: 'records of another cylinder or head', duplicate_id: 'IDs more than once', length_not_n: 'lengths not 128 << N',
        sector_count: 'sector counts that differ from the track', file_incomplete: 'files not complete', file_not_written: 'files not written',
      },
      save: (n) => 'Disk ' + n + ' as a file of its own:', forms: { d88: 'D88', raw: 'raw sector image', hfe: 'HFE for a floppy emulator' },
      repaired: 'D88, repaired', steps: 'HFE stepping', step: { single: 'single', own: 'double-stepped', copies: 'each cylinder twice' },
      speed: 'HFE speed', rpm: (n) => n + ' rpm',
      refused: (form) => 'd88conv writes no ' + form + ' of this disk; it says why:',
      at: (position) => ', its header at 0x' + position.toString(16) + ' in the file', conversion: 'd88conv says', dump: 'The record\'s data', notShown: (n) => n.toLocaleString('en') + ' more bytes not shown',
      states: [['present', 'present'], ['prog', 'PROG'], ['voice1', 'VOICE1'], ['voice2', 'VOICE2'], ['music', 'music file'],
        ['short', 'short'], ['missing', 'missing from a run that needs it'], ['cut', 'cut off'], ['deleted', 'deleted data'],
        ['error', 'CRC or other controller error']],
      language: '日本語',
    },
    ja: {
      intro: 'D88 ディスクイメージ（または、それを入れた zip）を選ぶか、ここへドロップしてください。Disk A があれば、d88x が PROG・VOICE1・VOICE2 と曲のファイルを取り出し、d88info が各ディスクの中身を、d88fs が各ディスクのファイルを示します。既知のダンプのカタログ（Logiqx・ClrMamePro のデータファイル、ソフトウェアリスト）も一緒に選ぶと、イメージの名前を照合します。処理はすべてこのブラウザの中で行われ、イメージはどこにも送られません。オフラインでも動きます。',
      image: 'イメージ', drop: 'またはページのどこかへファイルをドロップ', idle: 'イメージはまだありません。',
      reading: (name, i, n) => name + ' を読んでいます（' + i + ' / ' + n + '）…',
      done: (t) => '完了。' + [
        'D88 イメージ ' + t.d88 + ' 個' + (t.diskA > 0 ? '（Disk A ' + t.diskA + ' 枚）' : ''),
        '書き出したファイル ' + t.files + ' 個',
        ...(t.badZips > 0 ? ['開けない zip ' + t.badZips + ' 個'] : []),
        ...(t.catalogues > 0 ? ['カタログ ' + t.catalogues + ' 個'] : []),
        ...(t.notImages > 0 ? ['ディスクイメージでないファイル ' + t.notImages + ' 個'] : []),
        ...(t.unreadable > 0 ? ['読めないファイル ' + t.unreadable + ' 個'] : []),
      ].join('、') + '。',
      failed: (why) => '処理に失敗しました：' + why,
      unreadable: (why) => 'このファイルはブラウザで読めません：' + why + '。',
      tooLarge: (size) => 'このファイル（' + size.toLocaleString('ja') + ' バイト）は大きすぎて扱えません。',
      listingFailed: (why) => 'このイメージの d88info の一覧が読めません（' + why + '）。何も表示しません。',
      runFailed: (what, code) => what + ' は状態 ' + code + ' で終わりました。表示は不完全かもしれません。',
      zipBroken: () => 'この zip は開けません。壊れているか、途中で切れています。',
      memberTooLarge: (size) => 'zip のこのメンバーは展開しません。' + size.toLocaleString('ja') + ' バイト以上あり、D88 イメージとしては大きすぎます。',
      looks: {
        zip: 'zip の中の zip です。中の zip を取り出して開いてください。',
        archive: '圧縮されたアーカイブです。D88 ディスクイメージではありません。展開してから中身を開いてください。',
        picture: '画像ファイルです。D88 ディスクイメージではありません。',
        raw: (size) => 'D88 のヘッダがない生のセクタイメージ（' + size.toLocaleString('ja') + ' バイト、標準のディスクの大きさ）のようです。D88 ディスクは入っていません。',
        text: 'テキストファイルです。D88 ディスクイメージではありません。',
        other: 'D88 ディスクイメージではありません。',
      },
      noDisk: 'このファイルには D88 ディスクがありません。',
      diskA: (n, complete, damaged, incomplete, missing) => 'Disk A ' + (n === 1 ? '' : n + ' 枚') + 'を認識しました：完全 ' + complete + '、' +
        (damaged > 0 ? '完全だが損傷したセクタを含む ' + damaged + '、' : '') + '不完全 ' + incomplete + '、書き出しなし ' + missing + '。',
      notDiskA: (reasons) => 'このイメージに Disk A はないので、d88x はファイルを書き出しません：' + reasons + '。',
      reasons: {
        no_identification_sector: (id) => '識別セクタがありません（トラック ' + id.track + '、' + idText(id.c, id.h, id.r) + '）',
        identification_differs: (id) => '識別セクタが "' + id.text + '" で始まっていません',
        blank: () => '空のディスクです（フォーマットされたトラックがありません）',
      },
      disk: 'ディスク', console: 'd88x の出力', imageBody: 'ファイル、ディスク、d88info の一覧',
      diskSummary: (n, name, diskA) => 'ディスク ' + n + '「' + name + '」' + (diskA ? '：Disk A' : ''),
      diskReason: (n, why) => 'ディスク ' + n + '：' + why, reasonSeparator: '。', files: 'ファイル', disks: 'ディスク', info: 'd88info',
      zip: (n) => 'この ' + n + ' 個のファイルを zip でダウンロード',
      zipAll: (n) => 'イメージ ' + n + ' 個すべてのファイルを一つの zip でダウンロード',
      fsIs: 'ファイルシステム：', fsCount: (n) => '、ファイル ' + n + ' 個：',
      fsColumns: ['名前', '種類', 'サイズ', '日付またはアドレス', '状態'], fsAll: 'このディスクの全ファイルを zip で', fsMark: '、',
      fsGot: 'd88fs の出力',
      fsState: { damaged: '損傷したセクターがあります。読めた分をファイルに含めています。', broken: 'セクターのつながりが途中で切れています。ファイルはそこまでです。' },
      summary: { caption: 'イメージの一覧', image: 'イメージ', disks: 'ディスク', diskA: 'Disk A', files: 'ファイル', warnings: '警告',
        yes: 'あり', no: 'なし' },
      bytes: (n) => n.toLocaleString('ja') + ' バイト',
      complete: '完全', incomplete: (at, why) => '不完全：0x' + at.toString(16).padStart(4, '0') + ' から 0（' + why + '）',
      notWritten: (why) => '書き出しなし（' + why + '）', empty: '空：書き出しなし',
      broken: (b) => idText(b.c, b.h, b.r) + (b.reason === 'short' ? ' が短い' : ' がない'),
      sameAs: (t) => 'トラック ' + t + ' と同じレコード', shared: (n, t) => 'トラック ' + t + ' のレコード ' + n + ' 個',
      more: (n) => '残り ' + n + ' レコードは描いていません', absent: 'なし',
      picture: (n) => 'ディスク ' + n + ' のレコード。矢印キーで移動し、Enter で内容を表示します',
      faults: { 'ID CRC error': 'ID の CRC エラー', 'data CRC error': 'データの CRC エラー',
        'record with no address mark': 'アドレスマークなし', 'record with no data mark': 'データマークなし' },
      otherStatus: (v) => 'コントローラの状態 0x' + hex2(v), deleted: '削除データ', cutOff: '切れている', short: '短い',
      present: 'あり', missingRecord: 'ない', list: '、', and: (n) => 'ほか ' + n + ' 個',
      cellTitle: (t, id, states, files) => 'トラック ' + t + '、' + id + '：' + states.join('、') + (files ? '（' + files.join('、') + '）' : ''),
      trackTitle: (t, c, h) => 'トラック ' + t + (c === null ? '' : '、C ' + hex2(c) + ' H ' + hex2(h)),
      damaged: (list) => '。損傷したセクタ：' + list, completeDamaged: (list) => '完全。ただし損傷したセクタを含む：' + list,
      damageMark: (n) => '、損傷したレコード ' + n + ' 個', separator: '、',
      warningMark: (n) => '、警告 ' + n + ' 件',
      onTracks: (words, tracks) => words + '（トラック ' + tracks.join('、') + '）',
      imageWarnings: 'ファイルについて：', trackWarned: (words) => '。' + words,
      catalogue: (n) => '既知のダンプのカタログです（' + n.toLocaleString('ja') + ' 件）。今回のイメージをこれで照合します。',
      catalogueFailed: 'このカタログは読めないため、照合に使いません。d88info の出力：',
      known: 'カタログでの名前：', knownDisk: (n) => 'ディスク ' + n + '：', unknown: 'ファイルもそのディスクも、カタログにありません。',
      badDump: (status) => '（「' + status + '」と記載）',
      warnings: {
        trailing_bytes: '最後のディスクの後ろにバイトがある', truncated: 'ファイルがディスクの途中で終わっている', more_disks: '読めるより多くのディスクがある',
        size_zero: '大きさ 0 のディスク', size_negative: '大きさが負のディスク', bad_dump: 'カタログで不良ダンプとされている',
        unknown_dump: 'どのカタログにも載っていない', not_d88: 'D88 イメージではない', media_mismatch: 'メディアの種類がトラックと合わない',
        media_unknown: '使われていないメディアの種類', track_in_header: 'ディスクのヘッダの中から始まるトラック',
        track_past_end: 'ディスクの終わりより後ろから始まるトラック', directory_missing: '曲のディレクトリがない',
        unformatted: '未フォーマットのトラック', track_cut_off: '切れているトラック', track_overlap: 'レコードを共有するトラック',
        crc_error: 'CRC エラー', fdc_error: 'その他のコントローラのエラー', deleted_data: '削除データ',
        other_id: 'ほかのシリンダやヘッドのレコード', duplicate_id: '重複した ID', length_not_n: '長さが 128 << N でないレコード',
        sector_count: 'トラックと合わないセクタ数', file_incomplete: '不完全なファイル', file_not_written: '書き出せないファイル',
      },
      save: (n) => 'ディスク ' + n + ' を単独のファイルに：', forms: { d88: 'D88', raw: 'ベタイメージ', hfe: 'フロッピーエミュレータ用 HFE' },
      repaired: 'D88（修復）', steps: 'HFE のステップ', step: { single: '1 ステップ', own: 'ダブルステップ', copies: '各シリンダを 2 回' },
      speed: 'HFE の回転数', rpm: (n) => '毎分 ' + n + ' 回転',
      refused: (form) => 'd88conv はこのディスクを' + form + 'として書き出しません。その理由：',
      at: (position) => '。ヘッダはファイルの 0x' + position.toString(16) + ' から', conversion: 'd88conv の出力', dump: 'レコードのデータ', notShown: (n) => '残り ' + n.toLocaleString('ja') + ' バイトは表示していません',
      states: [['present', 'あり'], ['prog', 'PROG'], ['voice1', 'VOICE1'], ['voice2', 'VOICE2'], ['music', '曲のファイル'],
        ['short', '短い'], ['missing', '読むべきセクタがない'], ['cut', '切れている'], ['deleted', '削除データ'],
        ['error', 'CRC などのエラー']],
      language: 'English',
    },
  };
  let lang = (navigator.language || '').toLowerCase().startsWith('ja') ? 'ja' : 'en';
  const w = () => WORDS[lang];

  // Larger files than this are refused before they are read.
  const MAX_BYTES = 1024 * 1024 * 1024;
  // Cells drawn at most per track and per disk: the picture never freezes the page.
  const MAX_CELLS = 96;
  const MAX_DISK_CELLS = 4096;

  // The worker's script is inside the page, so that it starts from file:// too.
  const source = Uint8Array.from(atob($('worker-source').textContent.trim()), (c) => c.charCodeAt(0));
  const worker = new Worker(URL.createObjectURL(new Blob([source], { type: 'text/javascript' })));

  // The status line's words come from the facts each time, so that
  // switching the language says it again in the other.
  let statusWords = (words) => words.idle;
  function setStatus(state, say) {
    statusWords = say;
    status.dataset.state = state;
    status.textContent = say(w());
  }

  function element(tag, className, text) {
    const e = document.createElement(tag);
    if (className) e.className = className;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  // A pane of a program's text: it may scroll, so it is a tab stop of its own, named.
  // A program's text in the language it is written in, whatever the page's.
  // Why a disk is not Disk A: a blank one (no formatted track) is called
  // so, not said to lack its identification sector.
  function reasonOf(disk) {
    const tracks = disk.tracks || [];
    // An unformatted track is one record of no sectors and no data (said so
    // only where a formatted track follows it).
    const unformatted = (t) => (t.warnings || []).some((warning) => warning.code === 'unformatted') ||
      (t.records?.length === 1 && t.records[0].count === 0 && t.records[0].length === 0);
    const blank = tracks.every(unformatted);
    if (blank) return w().reasons.blank();
    const reason = w().reasons[disk.not_disk_a];
    return reason ? reason(disk.identification) : disk.not_disk_a;
  }

  function pane(className, text, label, lang = 'en') {
    const pre = element('pre', className, text);
    pre.tabIndex = 0;
    pre.lang = lang;
    pre.setAttribute('aria-label', label);
    return pre;
  }

  function link(bytes, name, text, type) {
    const url = URL.createObjectURL(new Blob([bytes], { type: type || 'application/octet-stream' }));
    urls.push(url);
    const a = element('a', null, text);
    a.href = url;
    a.download = name;
    return a;
  }

  // Control characters of a name from outside, as escapes.
  const visible = (text) => String(text).replace(/[\u0000-\u001f\u007f-\u009f]/g, (c) => '\\x' + c.charCodeAt(0).toString(16).padStart(2, '0'));

  const hex2 = (v) => v.toString(16).padStart(2, '0');
  const idText = (c, h, r, n) => 'C ' + hex2(c) + ' H ' + hex2(h) + ' R ' + hex2(r) + (n === undefined ? '' : ' N ' + hex2(n));

  // Each music file a colour of its own.
  function fileClass(name) {
    if (name === 'PROG') return 'prog';
    if (name === 'VOICE1') return 'voice1';
    if (name === 'VOICE2') return 'voice2';
    return 'music m' + Number(name.slice(3));
  }

  // The kinds of cell the pictures drawn so far show: the legend names
  // only those.
  let shownKinds = new Set();
  function cell(kind, title) {
    const span = element('span', 'cell ' + kind);
    span.title = title;
    return span;
  }

  // A cell's details show on click or tap too, in the disk's detail line.
  function showDetail(section, event) {
    const target = event.target;
    if (!target.classList || !target.classList.contains('cell') || !section.querySelector('.grid')) return;
    moveFocus(section.querySelector('.grid'), target);
    openDetail(section, target);
  }

  // A record's details: its title, then its data as hex and as Shift_JIS
  // text, as disk viewers show it, at most MAX_DUMP bytes, from the worker
  // (which keeps the run's images).
  const MAX_DUMP = 4096;
  // The details and the data go right under the record's row: a row of
  // the picture's own, of one cell, so that the grid stays a grid.
  function detailUnder(section, target) {
    const detail = section.querySelector('.detail');
    const row = target.closest('.row');
    if (!row) return detail;
    let holder = section.querySelector('.detail-row');
    if (!holder) {
      holder = element('div', 'detail-row');
      holder.setAttribute('role', 'row');
      const cell = element('div', 'detail-cell');
      cell.setAttribute('role', 'gridcell');
      holder.append(cell);
    }
    if (row.nextSibling !== holder) row.after(holder);
    if (detail.parentElement !== holder.firstChild) holder.firstChild.append(detail);
    return detail;
  }
  function openDetail(section, target) {
    const detail = detailUnder(section, target);
    detail.textContent = target.title + (target.dataset.position === undefined ? '' : w().at(Number(target.dataset.position)));
    const old = section.querySelector('pre.dump');
    if (old) old.remove();
    if (target.dataset.position === undefined || section.dataset.image === undefined) return;
    const request = ++requests;
    replies.set(request, (done) => {
      if (!target.classList.contains('focused') || detail.textContent === '') return;  // another record was opened since, or none
      const dump = pane('dump', dumpText(done.bytes, Number(target.dataset.length)), w().dump);
      detail.after(dump);
      dump.scrollIntoView({ block: 'nearest' });
    });
    worker.postMessage({ dump: { id: Number(section.dataset.image), position: Number(target.dataset.position) + 16,
      length: Math.min(Number(target.dataset.length), MAX_DUMP) }, request });
  }
  function closeDetail(section) {
    section.querySelector('.detail').textContent = '';
    const old = section.querySelector('pre.dump');
    if (old) old.remove();
  }
  const sjis = new TextDecoder('shift_jis');
  function dumpText(bytes, length) {
    const lines = [];
    for (let at = 0; at < bytes.length; at += 16) {
      const row = bytes.subarray(at, at + 16);
      const hex = [...row].map(hex2).join(' ').padEnd(47, ' ');
      // Controls as dots; the rest as Shift_JIS reads it.
      const text = sjis.decode(row.map((b) => (b < 0x20 || b === 0x7f ? 0x2e : b))).replace(/[\u0080-\u009f\ufffd]/g, '.');
      lines.push(at.toString(16).padStart(4, '0') + '  ' + hex + '  ' + text);
    }
    if (length > bytes.length) lines.push(w().notShown(length - bytes.length));
    return lines.join('\n');
  }

  // The picture is one tab stop: the arrow keys move a visible focus from
  // cell to cell, Home and End to a row's ends, Enter or Space show the
  // cell's details, Escape takes them away.
  let cellIds = 0;
  function moveFocus(grid, target) {
    const old = grid.querySelector('.cell.focused');
    if (old) old.classList.remove('focused');
    if (!target) return;
    if (!target.id) target.id = 'cell-' + ++cellIds;
    target.classList.add('focused');
    grid.setAttribute('aria-activedescendant', target.id);
    target.scrollIntoView({ block: 'nearest', inline: 'nearest' });
  }
  function gridKey(section, event) {
    const grid = event.currentTarget;
    const rows = [...grid.querySelectorAll('.row')].map((row) => [...row.querySelectorAll('.cell')]).filter((c) => c.length > 0);
    if (rows.length === 0) return;
    const current = grid.querySelector('.cell.focused');
    let r = rows.findIndex((cells) => cells.includes(current)), c = r < 0 ? 0 : rows[r].indexOf(current);
    if (r < 0) r = 0;
    switch (event.key) {
      case 'ArrowRight': c = Math.min(c + 1, rows[r].length - 1); break;
      case 'ArrowLeft': c = Math.max(c - 1, 0); break;
      case 'ArrowDown': r = Math.min(r + 1, rows.length - 1); c = Math.min(c, rows[r].length - 1); break;
      case 'ArrowUp': r = Math.max(r - 1, 0); c = Math.min(c, rows[r].length - 1); break;
      case 'Home': c = 0; break;
      case 'End': c = rows[r].length - 1; break;
      case 'Enter': case ' ':
        moveFocus(grid, rows[r][c]);
        openDetail(section, rows[r][c]);
        event.preventDefault();
        return;
      case 'Escape': closeDetail(section); return;
      default: return;
    }
    event.preventDefault();
    moveFocus(grid, rows[r][c]);
  }

  // d88info's warnings of a disk and of its tracks, each code once in the
  // page's words, the tracks it is of named (a few of them).
  function diskWarnings(disk) {
    const byCode = new Map();
    for (const warning of disk.warnings || []) if (!byCode.has(warning.code)) byCode.set(warning.code, []);
    for (const track of disk.tracks || [])
      for (const warning of track.warnings || []) {
        if (!byCode.has(warning.code)) byCode.set(warning.code, []);
        byCode.get(warning.code).push(track.index);
      }
    return [...byCode].map(([code, tracks]) => {
      const words = w().warnings[code] || code;
      if (tracks.length === 0) return words;
      const named = tracks.slice(0, 8).map(String);
      if (tracks.length > 8) named.push('…');
      return w().onTracks(words, named);
    });
  }

  // One picture a disk: a row for each track, a cell for each record of its
  // own in file order, coloured by what it is; records d88info lists with
  // an earlier track are named, not drawn again.
  // A disk's own files, as d88fs lists them: a row each, its name a
  // button that saves it as d88fs get writes it; all of them as a zip.
  function fsTable(fsDisk, imageId, diskIndex) {
    const box = element('div', 'fs');
    // The file system's name is d88fs's, in any language.
    const said = element('p', null, w().fsIs);
    said.append(element('code', 'fs-name', fsDisk.fs), w().fsCount(fsDisk.files.length));
    box.append(said);
    const table = element('table', 'fs-files');
    const head = element('tr');
    for (const text of w().fsColumns) {
      const th = element('th', null, text);
      th.scope = 'col';
      head.append(th);
    }
    const thead = element('thead');
    thead.append(head);
    const body = element('tbody');
    const save = (button, path, name) => {
      button.disabled = true;
      const request = ++requests;
      replies.set(request, (done) => {
        button.disabled = false;
        const bytes = path === undefined ? done.zip : done.files[0]?.bytes;
        if (bytes) {
          const a = link(bytes, name, name, path === undefined ? 'application/zip' : undefined);
          a.className = 'fs-got';
          button.after(' ', a);
          a.click();
        } else if (done.said !== '') {
          button.after(pane('fs-said', done.said, w().fsGot));
        }
      });
      worker.postMessage({ fsGet: { id: imageId, disk: diskIndex, path }, request });
    };
    // A file's sectors lit on the disk's picture while its name is pointed
    // at or focused.
    const light = (file, on) => {
      const section = box.closest('section.disk');
      if (!section) return;
      for (const lit of section.querySelectorAll('.cell.lit')) lit.classList.remove('lit');
      if (!on) return;
      for (const [t, c, h, r] of file.sectors || [])
        for (const one of section.querySelectorAll('.cell[data-key="' + t + '/' + c + '/' + h + '/' + r + '"]')) one.classList.add('lit');
    };
    for (const file of fsDisk.files) {
      const row = element('tr');
      row.dataset.path = file.path;
      row.dataset.state = file.state;
      const name = element('td');
      // A folder is saved with the rest, in the zip.
      if (file.kind === 'directory') {
        name.append(visible(file.name));
      } else {
        const button = element('button', 'fs-file', visible(file.name));
        button.type = 'button';
        button.addEventListener('click', () => save(button, file.path, file.path.split('/').pop()));
        for (const [on, events] of [[true, ['focus', 'mouseenter']], [false, ['blur', 'mouseleave']]])
          for (const event of events) button.addEventListener(event, () => light(file, on));
        name.append(button);
      }
      const where = file.date || [file.load !== null ? 'load 0x' + file.load.toString(16) : '', file.exec !== null ? 'exec 0x' + file.exec.toString(16) : ''].filter(Boolean).join(', ');
      const state = element('td', null, [file.state, ...(file.faults || [])].join(', '));
      // A damaged or broken file is marked, and said in the page's words.
      const said = w().fsState[file.state];
      if (said) {
        state.classList.add('damaged');
        state.append(element('span', 'fs-damage', said));
      }
      row.append(name, element('td', null, file.kind), element('td', 'number', String(file.size)), element('td', null, where), state);
      body.append(row);
    }
    table.append(thead, body);
    box.append(table);
    if (fsDisk.files.length > 0 && imageId !== undefined) {
      const all = element('button', 'fs-all', w().fsAll);
      all.type = 'button';
      all.addEventListener('click', () => save(all, undefined, 'disk-' + diskIndex + '-files.zip'));
      const line = element('p');
      line.append(all);
      box.append(line);
    }
    return box;
  }

  function drawDisk(disk, imageId, fsDisk) {
    const section = element('section', 'disk');
    if (imageId !== undefined) section.dataset.image = String(imageId);
    if (fsDisk && fsDisk.fs) section.append(fsTable(fsDisk, imageId, disk.index));
    const said = diskWarnings(disk);
    if (said.length > 0) {
      // d88info's own lines are in its pane.
      const list = element('ul', 'warnings');
      for (const words of said) list.append(element('li', null, words));
      section.append(list);
    }
    const owner = new Map(), missing = new Map(), short = new Set();
    const own = (key, name) => owner.set(key, [...(owner.get(key) || []), name]);
    for (const file of disk.files || []) {
      for (const [t, c, h, r] of file.run) own(t + '/' + c + '/' + h + '/' + r, file.name);
      const b = file.break;
      if (b === null) continue;
      const key = b.track + '/' + b.c + '/' + b.h + '/' + b.r;
      if (b.reason === 'short') {
        own(key, file.name);
        short.add(key);
      } else {
        if (!missing.has(b.track)) missing.set(b.track, []);
        missing.get(b.track).push({ ...b, name: file.name });
      }
    }
    const tracks = new Map(disk.tracks.map((t) => [t.index, t]));
    const grid = element('div', 'grid');
    grid.setAttribute('role', 'grid');
    grid.tabIndex = 0;
    grid.setAttribute('aria-label', w().picture(disk.index));
    grid.addEventListener('keydown', (event) => gridKey(section, event));
    grid.addEventListener('focus', () => {
      if (!grid.querySelector('.cell.focused')) moveFocus(grid, grid.querySelector('.cell'));
    });
    let drawn = 0, left = 0;
    const last = Math.max(-1, ...tracks.keys(), ...missing.keys());
    for (let t = 0; t <= last; ++t) {
      const track = tracks.get(t);
      // A row for each track, named by its index as d88info names it, with
      // the C and H its records carry where it has any.
      const line = element('div', 'row');
      line.setAttribute('role', 'row');
      const label = element('span', 'label', String(t));
      label.setAttribute('role', 'rowheader');
      label.title = w().trackTitle(t, track && track.c !== null ? track.c : null, track ? track.h : null);
      // A track d88info warns of is marked, its warnings in its title.
      const warned = track ? [...new Set((track.warnings || []).map((warning) => warning.code))] : [];
      if (warned.length > 0) {
        line.classList.add('warned');
        line.dataset.warnings = warned.join(' ');
        label.title += warned.map((code) => w().trackWarned(w().warnings[code] || code)).join('');
      }
      // The cells wrap inside their row, beside its label.
      const row = element('span', 'cells');
      line.append(label, row);
      if (track === undefined) {
        row.append(element('span', 'more', w().absent));
      } else if (track.records === null) {
        row.append(element('span', 'more', w().sameAs(track.same_as)));
      } else {
        let inRow = 0;
        for (const entry of track.records) {
          if (entry.first !== undefined) {
            row.append(element('span', 'more', w().shared(entry.count, entry.same_as)));
            continue;
          }
          if (inRow >= MAX_CELLS || drawn >= MAX_DISK_CELLS) {
            ++left;
            continue;
          }
          const key = t + '/' + entry.c + '/' + entry.h + '/' + entry.r;
          const files = owner.get(key);
          const states = [];
          let kind = files ? fileClass(files[0]) : 'present';
          if (short.has(key)) { kind = 'short'; states.push(w().short); }
          // d88info has decoded each record's bytes; the picture only colours them.
          if (entry.cut_off) kind = 'cut';
          if (entry.deleted_data) kind = 'deleted';
          if (entry.faults.length > 0) kind = 'error';
          states.push(...damageOf(entry));
          if (states.length === 0) states.push(w().present);
          const title = w().cellTitle(t, idText(entry.c, entry.h, entry.r, entry.n), states, files);
          const one = cell(kind, title);
          shownKinds.add(kind);
          one.dataset.key = key;
          one.dataset.position = String(entry.position);
          one.dataset.length = String(entry.length);
          row.append(one);
          ++inRow;
          ++drawn;
        }
      }
      // A missing sector in its place: after the sector before it, where that is drawn.
      for (const m of missing.get(t) || []) {
        const gap = cell('missing', w().cellTitle(t, idText(m.c, m.h, m.r), [w().missingRecord], [m.name]));
        shownKinds.add('missing');
        const before = row.querySelector('.cell[data-key="' + t + '/' + m.c + '/' + m.h + '/' + (m.r - 1) + '"]');
        if (before) before.after(gap);
        else row.append(gap);
      }
      for (const part of row.children) part.setAttribute('role', 'gridcell');
      grid.append(line);
    }
    section.append(grid);
    if (left > 0) section.append(element('p', 'more', w().more(left)));
    const detail = element('p', 'detail');
    detail.setAttribute('aria-live', 'polite');
    section.append(detail);
    section.addEventListener('click', (event) => showDetail(section, event));
    drawLegend();
    return section;
  }

  // What is wrong with a record, in the page's words, from its facts; none when it is sound.
  function damageOf(record) {
    const words = [];
    // A status the fault table has no words for is said with its byte.
    for (const fault of record.faults) words.push(w().faults[fault] || w().otherStatus(record.status));
    if (record.deleted_data) words.push(w().deleted);
    if (record.cut_off) words.push(w().cutOff);
    return words;
  }
  // A disk's records by track and ID, each track's own or the one it shares.
  function recordFinder(disk) {
    const tracks = new Map((disk.tracks || []).map((t) => [t.index, t]));
    return (t, c, h, r) => {
      let track = tracks.get(t);
      for (let hops = 0; track && track.records === null && hops < 4; ++hops) track = tracks.get(track.same_as);
      if (!track || !track.records) return null;
      return track.records.find((e) => e.first === undefined && e.c === c && e.h === h && e.r === r) || null;
    };
  }
  // Records of a disk read with damage, and the sectors its files miss.
  function damageCount(disk) {
    let n = 0;
    for (const track of disk.tracks || [])
      for (const entry of track.records || []) if (entry.first === undefined && damageOf(entry).length > 0) ++n;
    for (const file of disk.files || []) if (file.break !== null && file.break.reason === 'missing') ++n;
    return n;
  }
  const MAX_LISTED = 6;
  function listed(items) {
    return items.slice(0, MAX_LISTED).join(w().list) + (items.length > MAX_LISTED ? w().list + w().and(items.length - MAX_LISTED) : '');
  }

  // The files d88x writes from the image's last Disk A (a later one replaces
  // an earlier one's), each with its state in d88info's words.
  function fileList(info, written) {
    const diskA = (info.disks || []).filter((d) => Array.isArray(d.files));
    const list = element('ul', 'files');
    // A complete file that holds damaged sectors is counted apart.
    const counts = { complete: 0, damaged: 0, incomplete: 0, 'not-written': 0 };
    if (diskA.length === 0) return { list, counts, diskA: 0 };
    const disk = diskA[diskA.length - 1];
    const find = recordFinder(disk);
    for (const file of disk.files) {
      const li = element('li');
      // The sectors of its run that were read with damage, and how.
      const damaged = [];
      for (const [t, c, h, r] of file.run) {
        const record = find(t, c, h, r);
        const words = record ? damageOf(record) : [];
        if (words.length > 0) damaged.push(idText(c, h, r) + ' ' + words.join(w().list));
      }
      const empty = file.state === 'not_written' && file.break === null;
      const state = file.state === 'complete' ? 'complete' : file.state === 'zero_filled' ? 'incomplete' : 'not-written';
      li.dataset.state = state;
      li.dataset.name = file.name;
      if (!empty) counts[state === 'complete' && damaged.length > 0 ? 'damaged' : state]++;
      const why = file.break === null ? '' : w().broken(file.break);
      const bytes = written.get(file.name);
      li.append(bytes ? link(bytes, file.name, file.name) : element('span', null, file.name));
      const words = state === 'complete' ? (damaged.length > 0 ? w().completeDamaged(listed(damaged)) : w().complete)
        : state === 'incomplete' ? w().incomplete(file.zeros_from, why) + (damaged.length > 0 ? w().damaged(listed(damaged)) : '')
        : empty ? w().empty : w().notWritten(why);
      if (damaged.length > 0) li.dataset.damaged = String(damaged.length);
      li.append(' ' + (bytes ? w().bytes(bytes.length) + w().separator : '') + words);
      list.append(li);
    }
    return { list, counts, diskA: diskA.length };
  }

  // Results still to be drawn open in this run.
  let openResults = 0;
  const OPEN_RESULTS = 4;

  function render(result) {
    const section = element('section', 'result');
    if (result.anchor) section.id = result.anchor;
    section.dataset.name = result.name;
    section.append(element('h2', null, visible(result.name)));
    const sentence = element('p', 'sentence');
    section.append(sentence);
    if (result.error !== undefined) {
      section.dataset.kind = 'not-d88';
      sentence.textContent = result.error.startsWith('zip:') ? w().zipBroken()
        : result.error.startsWith('large:') ? w().memberTooLarge(Number(result.error.slice(6)))
        : result.error.startsWith('size:') ? w().tooLarge(Number(result.error.slice(5))) : w().unreadable(result.error);
      return section;
    }
    if (result.kind === 'catalogue') {
      section.dataset.kind = 'catalogue';
      if (result.entries) {
        sentence.textContent = w().catalogue(result.entries);
      } else {
        section.classList.add('failed');
        sentence.textContent = w().catalogueFailed;
        section.append(pane('catalogue-said', result.failed, w().catalogueFailed));
      }
      return section;
    }
    if (result.kind !== 'd88') {
      section.dataset.kind = 'not-d88';
      const group = { gzip: 'archive', '7z': 'archive', rar: 'archive', lzh: 'archive', png: 'picture', jpeg: 'picture',
        gif: 'picture', bmp: 'picture' }[result.kind] || result.kind;
      const looks = w().looks[group] || w().looks.other;
      sentence.textContent = typeof looks === 'function' ? looks(result.size) : looks;
      return section;
    }
    section.dataset.kind = 'd88';
    let info;
    try {
      info = JSON.parse(result.json);
    } catch (e) {
      section.classList.add('failed');
      sentence.textContent = w().listingFailed(e.message);
      section.append(pane('info', result.info, w().info));
      return section;
    }
    const written = new Map(result.files.map((f) => [f.name, f.bytes]));
    const { list, counts, diskA } = fileList(info, written);
    result.diskA = diskA;
    const disks = info.disks || [];
    result.summary = { disks: disks.length, diskA, files: result.files.length,
      warnings: new Set((info.warnings || []).map((warning) => warning.code)).size + disks.reduce((n, d) => n + diskWarnings(d).length, 0) };
    if (disks.length === 0) sentence.textContent = w().noDisk;
    else if (diskA > 0) sentence.textContent = w().diskA(diskA, counts.complete, counts.damaged, counts.incomplete, counts['not-written']);
    else sentence.textContent = w().notDiskA(disks.filter((d) => d.not_disk_a).map((d) => w().diskReason(d.index,
      reasonOf(d))).join(w().reasonSeparator));
    for (const [what, code] of [['d88x', result.status], ['d88info', result.infoStatus]]) {
      if (code === 0) continue;
      section.classList.add('failed');
      section.append(element('p', 'run-failed', w().runFailed(what, code)));
    }
    // What the catalogues chosen with it name the file and its disks.
    if (info.catalogue !== undefined) section.append(knownAs(info));
    // The file's own warnings (what lies after the last disk, its size
    // fields), in the page's words, outside the fold.
    const ofFile = [...new Set((info.warnings || []).map((warning) => warning.code))];
    if (ofFile.length > 0) {
      const line = element('p', 'image-warnings', w().imageWarnings);
      const list = element('ul', 'warnings');
      for (const code of ofFile) list.append(element('li', null, w().warnings[code] || code));
      section.append(line, list);
    }
    // Its files in one zip, without opening the fold.
    if (result.files.length > 0) {
      const zip = link(result.zip, result.zipName, w().zip(result.files.length), 'application/zip');
      zip.className = 'zip';
      const line = element('p');
      line.append(zip);
      section.append(line);
    }
    // The rest folds: the first few of a run open, drawn at once; the
    // others drawn when opened, so that many images never block the page.
    const fold = element('details', 'image-body');
    fold.append(element('summary', null, w().imageBody));
    section.append(fold);
    let drawn = false;
    const drawBody = () => {
      if (drawn) return;
      drawn = true;
      imageBody(fold, result, info, list, diskA);
    };
    fold.addEventListener('toggle', () => {
      if (fold.open) drawBody();
    });
    if (openResults > 0) {
      --openResults;
      fold.open = true;
      drawBody();
    }
    return section;
  }

  // The entries of the catalogues that the file and its disks are, as
  // d88info --dat names them; the catalogue's own words as they are.
  function knownAs(info) {
    const matches = [...(info.catalogue || []).map((m) => [null, m]),
      ...(info.disks || []).flatMap((d) => (d.catalogue || []).map((m) => [d.index, m]))];
    if (matches.length === 0) return element('p', 'known', w().unknown);
    const box = element('div', 'known');
    box.append(element('p', null, w().known));
    const list = element('ul');
    for (const [disk, m] of matches) {
      const item = element('li', null, disk === null ? '' : w().knownDisk(disk));
      const named = element('span', 'entry', (m.description || m.set) + ' (' + m.set + ' / ' + m.rom + ')');
      named.lang = '';
      item.append(named, m.status !== 'good' ? w().badDump(m.status) : '');
      list.append(item);
    }
    box.append(list);
    return box;
  }

  // What an image's fold holds: d88x's text and files, the image's
  // warnings, each disk's picture and forms, d88info's text.
  function imageBody(section, result, info, list, diskA) {
    const disks = info.disks || [];
    // Without a Disk A d88x says and writes nothing: no empty pane, no empty list.
    if (diskA > 0 || result.console.length > 0) {
      section.append(element('h3', null, w().console));
      section.append(pane('console', new TextDecoder('shift_jis').decode(result.console), w().console, 'ja'));
    }
    if (diskA > 0) {
      section.append(element('h3', null, w().files));
      section.append(list);
    }
    // Each disk's picture is drawn when it is opened; the first four open
    // at once: a large image never blocks the page.
    section.append(element('h3', null, w().disks));
    const pictures = element('div', 'disks');
    // d88fs's listing: one JSON object, its disks.
    let fsDisks = [];
    try {
      fsDisks = result.fs ? JSON.parse(result.fs).disks || [] : [];
    } catch (e) {
      fsDisks = [];
    }
    let opened = 0;
    for (const disk of disks) {
      if (disk.tracks === undefined) continue;
      const box = element('details', 'disk-box');
      const name = typeof disk.name === 'string' ? disk.name
        : String.fromCharCode(...(disk.name_hex.match(/../g) || []).map((h) => parseInt(h, 16)));
      const warnings = diskWarnings(disk).length;
      const fsDisk = fsDisks.find((d) => d.disk === disk.index);
      const heading = element('summary', null, w().diskSummary(disk.index, visible(name), disk.disk_a));
      if (fsDisk && fsDisk.fs) heading.append(w().fsMark, element('span', 'fs-name', fsDisk.fs));
      heading.append((damageCount(disk) > 0 ? w().damageMark(damageCount(disk)) : '') + (warnings > 0 ? w().warningMark(warnings) : ''));
      box.append(heading);
      box.addEventListener('toggle', () => {
        if (box.open && box.childElementCount === 1) box.append(drawDisk(disk, result.imageId, fsDisk));
      });
      if (opened < 4) {
        box.open = true;
        box.append(drawDisk(disk, result.imageId, fsDisk));
        ++opened;
      }
      pictures.append(box);
      if (result.imageId !== undefined) pictures.append(saveLine(result.imageId, disk.index, result.forms));
    }
    section.append(pictures);
    section.append(element('h3', null, w().info));
    section.append(pane('info', result.info, w().info));
  }

  // What is asked of the worker beside a run (a conversion, a record's
  // data), by request number: what to do with its reply.
  const replies = new Map();
  let requests = 0;

  // A disk that is not Disk A may still be put to use: d88conv writes it
  // as a D88 file, a raw image (where it is regular) or an HFE file, in the
  // worker, when asked; the file is offered, and what d88conv said shown.
  // Every form of a disk, with d88conv's options: a repaired D88, an HFE
  // file's stepping and speed. What d88conv writes is saved at once; a
  // refusal is said in the page's words, d88conv's line beside them.
  function saveLine(imageId, disk, forms) {
    const line = element('p', 'save', w().save(disk) + ' ');
    line.dataset.disk = String(disk);
    const choice = (label, options) => {
      const select = element('select');
      for (const [value, words] of options) {
        const option = element('option', null, words);
        option.value = value;
        select.append(option);
      }
      const wrap = element('label', null, label + ' ');
      wrap.append(select);
      return { wrap, select };
    };
    const steps = choice(w().steps, [['', w().step.single], ['--double-step', w().step.own], ['--double-step=copies', w().step.copies]]);
    const speed = choice(w().speed, [['', w().rpm(300)], ['--rpm 360', w().rpm(360)]]);
    const asked = [];
    for (const form of forms) {
      asked.push({ form, words: w().forms[form] || form, options: () => form === 'hfe' ? [steps.select.value, speed.select.value].join(' ').trim() : '' });
      if (form === 'd88') asked.push({ form, words: w().repaired, options: () => '--repair' });
    }
    for (const { form, words, options } of asked) {
      const button = element('button', null, words);
      button.type = 'button';
      button.dataset.form = form;
      const chosen = options();
      if (chosen === '--repair') button.dataset.options = chosen;
      button.addEventListener('click', () => {
        button.disabled = true;
        const request = ++requests;
        replies.set(request, (done) => {
          button.disabled = false;
          for (const file of done.files) {
            const a = link(file.bytes, file.name, file.name);
            a.className = 'converted';
            button.after(' ', a);
            a.click();
          }
          if (done.files.length === 0 && done.status !== 0) {
            const refusal = element('div', 'refused', w().refused(words) + ' ');
            refusal.append(pane('conversion', done.said, w().conversion));
            line.after(refusal);
          } else if (done.said !== '') {
            line.after(pane('conversion', done.said, w().conversion));
          }
        });
        worker.postMessage({ convert: { id: imageId, disk, form, options: options() }, request });
      });
      line.append(button, ' ');
    }
    if (forms.includes('hfe')) line.append(steps.wrap, ' ', speed.wrap);
    return line;
  }

  // Above the results, where there are several: a row an image (its disks,
  // whether one is Disk A, the files written, the warnings), its name a
  // link to its result; drawn again as each result comes.
  function drawSummary() {
    const table = $('summary');
    const shown = results.filter(Boolean);
    table.hidden = shown.length < 2;
    if (table.hidden) {
      table.replaceChildren();
      return;
    }
    const words = w().summary;
    const head = element('tr');
    for (const [i, text] of [words.image, words.disks, words.diskA, words.files, words.warnings].entries()) {
      const th = element('th', i === 0 ? null : 'number', text);
      th.scope = 'col';
      head.append(th);
    }
    const body = element('tbody');
    for (const r of shown) {
      const row = element('tr');
      const name = element('th');
      name.scope = 'row';
      const a = element('a', null, visible(r.name));
      if (r.anchor) a.href = '#' + r.anchor;
      // The image jumped to is opened.
      a.addEventListener('click', () => {
        const fold = r.anchor ? $(r.anchor)?.querySelector('details.image-body') : null;
        if (fold) fold.open = true;
      });
      name.append(a);
      row.append(name);
      if (r.summary) {
        const s = r.summary;
        for (const [i, value] of [s.disks, s.diskA > 0 ? words.yes : words.no, s.files, s.warnings].entries())
          row.append(element('td', i === 1 ? null : 'number', String(value)));
      } else {
        const td = element('td', 'said', $(r.anchor)?.querySelector('.sentence')?.textContent || '');
        td.colSpan = 4;
        row.append(td);
      }
      body.append(row);
    }
    const thead = element('thead');
    thead.append(head);
    table.replaceChildren(element('caption', null, words.caption), thead, body);
  }

  function drawAll() {
    shownKinds = new Set();
    openResults = OPEN_RESULTS;
    $('results').replaceChildren(...results.filter(Boolean).map(render));
    drawSummary();
    drawZipAll();
    drawLegend();
  }

  // The zip of the files of every image, when more than one gave files.
  function drawZipAll() {
    const zipAll = $('zip-all');
    const withFiles = results.filter((r) => r && r.files && r.files.length > 0);
    zipAll.replaceChildren();
    zipAll.hidden = withFiles.length < 2 || running;
    if (!zipAll.hidden) {
      // One folder an image, each named by the worker, none the same.
      const entries = {};
      for (const r of withFiles) {
        for (const f of r.files) entries[r.folder + '/' + f.name] = f.bytes;
        if (r.notes && r.notes.length > 0) entries[r.folder + '/NOTES.txt'] = r.notes;
      }
      worker.postMessage({ zip: entries, folders: withFiles.length });
    }
  }

  function drawLegend() {
    const legend = $('legend');
    legend.replaceChildren();
    const states = w().states.flatMap(([kind, text]) => kind !== 'music' ? [[kind, text]]
      : Array.from({ length: 16 }, (_, i) => ['music m' + i, 'MUS' + String(i).padStart(2, '0')]))
      .filter(([kind]) => shownKinds.has(kind));
    for (const [kind, text] of states) {
      const item = element('span');
      item.append(cell(kind, text), text);
      legend.append(item);
    }
  }

  function drawWords() {
    document.documentElement.lang = lang;
    $('intro').textContent = w().intro;
    $('image-label').textContent = w().image;
    $('drop-text').textContent = w().drop;
    $('lang').textContent = w().language;
    setStatus(status.dataset.state, statusWords);
  }

  function run(fileList) {
    const chosen = [...fileList];
    if (chosen.length === 0) return;
    for (const url of urls) URL.revokeObjectURL(url);
    urls = [];
    results = [];
    running = true;
    status.dataset.run = String(++runs);
    drawAll();
    setStatus('running', (words) => words.reading(chosen[0].name, 1, chosen.length));
    Promise.all(chosen.map((file) => file.size > MAX_BYTES ? Promise.resolve({ name: file.name, error: 'size:' + file.size })
      : file.arrayBuffer().then((bytes) => ({ name: file.name, bytes }), (error) => ({ name: file.name, error: String(error) }))))
      .then((read) => {
        // Files that cannot be read get their sentence; the rest go to the worker in order.
        const sendable = read.filter((r) => r.error === undefined);
        const failed = read.filter((r) => r.error !== undefined);
        results = failed.map((r) => ({ name: r.name, error: r.error }));
        offset = results.length;
        if (sendable.length === 0) {
          finish();
          return;
        }
        worker.postMessage({ files: sendable }, sendable.map((r) => r.bytes));
      });
  }

  function finish() {
    running = false;
    // The results are drawn as they come; failures of reading come first.
    const box = $('results');
    results.slice(0, offset).forEach((r, i) => { r.anchor = 'image-' + runs + '-' + i; });
    for (const r of results.slice(0, offset).reverse()) box.prepend(render(r));
    drawSummary();
    drawZipAll();
    const images = results.filter(Boolean);
    const tally = { d88: 0, diskA: 0, files: 0, badZips: 0, notImages: 0, unreadable: 0, catalogues: 0 };
    for (const r of images) {
      tally.files += r.files ? r.files.length : 0;
      if (r.error === undefined) {
        if (r.kind === 'd88') ++tally.d88, tally.diskA += r.diskA || 0;
        else if (r.kind === 'catalogue' && r.entries) ++tally.catalogues;
        else ++tally.notImages;
      } else if (r.error.startsWith('zip:')) ++tally.badZips;
      else if (r.error.startsWith('large:')) ++tally.notImages;
      else ++tally.unreadable;
    }
    // Red only when something could not be done: a file not read, a program that failed.
    const bad = tally.unreadable > 0 || images.some((r) => r.kind === 'd88' && (r.status !== 0 || r.infoStatus !== 0));
    setStatus(bad ? 'error' : 'done', (words) => words.done(tally));
    status.dataset.images = String(images.length);
  }

  worker.onmessage = (event) => {
    const message = event.data;
    if (message.type === 'progress') {
      setStatus('running', (words) => words.reading(message.name, message.index + 1, message.total));
    } else if (message.type === 'result') {
      results[offset + message.index] = message.result;
      message.result.anchor = 'image-' + runs + '-' + (offset + message.index);
      $('results').append(render(message.result));
      drawSummary();
    } else if (message.type === 'done') {
      finish();
    } else if (message.type === 'converted' || message.type === 'dumped' || message.type === 'fsGot') {
      const done = replies.get(message.request);
      replies.delete(message.request);
      if (done) done(message);
    } else if (message.type === 'zip') {
      // Only for the run it was asked for.
      const zipAll = $('zip-all');
      if (running || zipAll.hidden) return;
      zipAll.replaceChildren(link(message.bytes, 'd88x-all.zip', w().zipAll(message.images), 'application/zip'));
    } else if (message.type === 'failed') {
      running = false;
      setStatus('error', (words) => words.failed(message.error));
    }
  };
  worker.onerror = (event) => setStatus('error', (words) => words.failed(event.message));

  $('image').addEventListener('change', (event) => {
    run(event.target.files);
    // So that choosing the same files again runs them again.
    event.target.value = '';
  });
  $('lang').addEventListener('click', () => {
    lang = lang === 'ja' ? 'en' : 'ja';
    drawWords();
    if (!running) drawAll();
  });
  document.addEventListener('dragover', (event) => {
    event.preventDefault();
    document.body.classList.add('dragging');
  });
  document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    document.body.classList.remove('dragging');
    run(event.dataTransfer.files);
  });
  drawWords();
  drawAll();
})();
