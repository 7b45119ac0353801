// The restore page's worker: runs the joiner (the module made by
// createTolvexJoin, with the wasm inside) on the files and texts the page
// gives, one message at a time, and tells the page what it finds
// (docs/WEB.md has the messages).  Everything stays in this worker: the
// files are read where they lie, through BLOBFS, and the restored file
// goes back to the page as a Blob.
'use strict';

var tolvex = null;  // the module, once it runs
var join = 0;       // the joiner's PageJoin
var mounts = [];    // the directories of the files given, with their nodes
var restoredParts = [];
var restoredLost = false;  // a kept volume the restore took was not there
var kept = [];      // each data volume verified as it came, a Blob of its bytes, by its index
var lastPost = 0;
var waiting = [];   // messages that came before the module ran

var STAGES = {1: 'checking', 2: 'restoring'};
// Progress is told at most this often (milliseconds), and always at the
// last item.
var PROGRESS_EVERY = 100;

function progress(stage, item, items, bytes, total) {
  var now = Date.now();
  if (item !== items && now - lastPost < PROGRESS_EVERY) return;
  lastPost = now;
  postMessage({type: 'progress', stage: stage, item: item, items: items, bytes: bytes, total_bytes: total,
               heap_bytes: tolvex.heapBytes()});
}

function answer(pointer) { return JSON.parse(tolvex.UTF8ToString(pointer)); }

function report(found) { postMessage({type: 'report', report: found, heap_bytes: tolvex.heapBytes()}); }

// Restores the chosen set and tells how it went: on success what the
// restore found of each volume and the file itself, else what a survey of
// every volume found, and what would fix it.
function restore() {
  restoredParts = [];
  restoredLost = false;
  var result = answer(tolvex._tolvex_page_restore(join));
  var parts = restoredParts, lost = restoredLost;
  restoredParts = [];
  report(result.report);
  if (!result.restored) {
    postMessage({type: 'not-restored', problems: result.problems, summary: result.report.summary,
                 fix: result.report.fix});
    return;
  }
  var blob = new Blob(parts, {type: 'application/octet-stream'});
  if (lost || blob.size !== result.length) {
    postMessage({type: 'not-restored', problems: ['the restored bytes did not all reach the page'],
                 summary: result.summary, fix: ''});
    return;
  }
  postMessage({type: 'restored', name: result.save_name !== null ? result.save_name : 'restored-file', blob: blob,
               length: result.length, crc32: result.crc32, summary: result.summary,
               save_refusal: result.save_refusal, heap_bytes: tolvex.heapBytes()});
}

// After new input: what the index tells at once, then the restore of the
// chosen set when there is one.
function refresh() {
  var found = answer(tolvex._tolvex_page_index_report(join));
  report(found);
  if (found.file !== null) return allKept().then(restore);
}

// The assistant: a worker of its own for the browser's slow copies, off
// this worker's thread: it reads a range of a Blob and hands the bytes
// over (transferred, not copied), and it makes the Blob of a volume's
// bytes, so that reading and keeping overlap with joining.
var ASSISTANT_SCRIPT =
    "onmessage = function(event) {\n" +
    "  var asked = event.data, bytes = null;\n" +
    "  if (asked.keep !== undefined) {\n" +
    "    var blob = new Blob([new Uint8Array(asked.buffer, 0, asked.length)]);\n" +
    "    postMessage({kept: asked.keep, blob: blob, buffer: asked.buffer}, [asked.buffer]);\n" +
    "    return;\n" +
    "  }\n" +
    "  try { bytes = new FileReaderSync().readAsArrayBuffer(asked.blob.slice(asked.start, asked.end)); }\n" +
    "  catch (error) { postMessage({start: asked.start, bytes: null}); return; }\n" +
    "  postMessage({start: asked.start, bytes: bytes}, [bytes]);\n" +
    "};\n";
var assistant = null;
var onRange = null;  // takes the next range the assistant read
var keeping = 0;     // volumes handed to the assistant whose Blob has not come back
var spare = [];      // buffers back from the assistant, for the next volumes
var onKept = null;   // waits for them all

function startAssistant() {
  assistant = new Worker(URL.createObjectURL(new Blob([ASSISTANT_SCRIPT], {type: 'text/javascript'})));
  assistant.onmessage = function(event) {
    var message = event.data;
    if (message.kept === undefined) {
      onRange(message);
      return;
    }
    kept[message.kept] = message.blob;
    spare.push(message.buffer);
    if (--keeping === 0 && onKept !== null) onKept();
  };
  // Volumes it did not keep are missing from kept: a restore that needs
  // them says the bytes did not all reach the page.
  assistant.onerror = function(event) {
    postMessage({type: 'error', message: 'the reading worker stopped: ' + event.message});
    keeping = 0;
    if (onKept !== null) onKept();
  };
}

// A data volume verified as it came: its bytes (a view of the heap) are
// copied into a buffer handed to the assistant, which makes their Blob and
// hands the buffer back for the next volume.
function keepVolume(index, bytes) {
  var buffer = spare.pop();
  if (buffer === undefined || buffer.byteLength < bytes.length) buffer = new ArrayBuffer(bytes.length);
  new Uint8Array(buffer, 0, bytes.length).set(bytes);
  ++keeping;
  assistant.postMessage({keep: index, buffer: buffer, length: bytes.length}, [buffer]);
}

// Resolves once every volume handed to the assistant is kept.
function allKept() {
  return new Promise(function(resolve) {
    if (keeping === 0) resolve();
    else onKept = function() {
      onKept = null;
      resolve();
    };
  });
}

// The ranges the files given at once are read in: runs of whole files of
// at most one window each, so that every read of a file's text (its index,
// then its volumes' check) is served from its range; a file larger than a
// window is a range of its own, read through BLOBFS's own windows.
function readRanges(parts) {
  var ranges = [], run = null;
  parts.forEach(function(part, i) {
    var end = part.start + part.size;
    if (part.size > tolvex.BLOBFS.WINDOW) {
      ranges.push({start: part.start, end: end, first: i, last: i, whole: false});
      run = null;
    } else if (run !== null && end - run.start <= tolvex.BLOBFS.WINDOW) {
      run.end = end;
      run.last = i;
    } else {
      run = {start: part.start, end: end, first: i, last: i, whole: true};
      ranges.push(run);
    }
  });
  return ranges;
}

// Mounts the files given at once as parts of one Blob, in a directory of
// their own (so that names given twice stay apart), and indexes them, one
// range at a time, while the assistant reads the next: resolves once all
// are.
function addFiles(files) {
  var blob = new Blob(files);
  var directory = '/given/' + mounts.length;
  var parts = [];
  var start = 0;
  files.forEach(function(file, i) {
    parts.push({name: String(i), start: start, size: file.size});
    start += file.size;
  });
  tolvex.FS.mkdir(directory);
  tolvex.FS.mount(tolvex.BLOBFS, {blob: blob, files: parts}, directory);
  mounts.push({directory: directory, blob: blob});
  var before = tolvex.BLOBFS.bytesRead;
  var ranges = readRanges(parts);

  function index(range) {
    for (var i = range.first; i <= range.last; ++i) {
      progress('reading', i, files.length, tolvex.BLOBFS.bytesRead - before, blob.size);
      var error = tolvex.ccall('tolvex_page_add_file', 'number', ['number', 'string', 'string'],
                               [join, files[i].name, directory + '/' + i]);
      if (error !== 0) postMessage({type: 'error', message: 'the browser would not read ' + files[i].name +
                                                            ' (errno ' + error + ')'});
    }
  }
  // Indexes, from `next` on, the ranges read through BLOBFS, in order; true
  // when a range read whole by the assistant comes next.
  var next = 0, asked = -1;
  function indexThrough() {
    while (next < ranges.length && !ranges[next].whole) index(ranges[next++]);
    return next < ranges.length;
  }
  function ask(i) {
    if (i >= ranges.length || !ranges[i].whole || asked >= i) return;
    assistant.postMessage({blob: blob, start: ranges[i].start, end: ranges[i].end});
    asked = i;
  }
  return new Promise(function(resolve) {
    function done() {
      progress('reading', files.length, files.length, tolvex.BLOBFS.bytesRead - before, blob.size);
      resolve();
    }
    onRange = function(read) {
      var range = ranges[next];
      // A range the assistant could not read is read through BLOBFS, which
      // tells the joiner why it fails.
      if (read.bytes !== null && read.start === range.start)
        tolvex.BLOBFS.hold(blob, range.start, new Uint8Array(read.bytes));
      ask(next + 1);  // read while this one is indexed
      index(range);
      ++next;
      if (indexThrough()) ask(next);
      else done();
    };
    if (indexThrough()) ask(next);
    else done();
  });
}

function addText(name, text) {
  var length = tolvex.lengthBytesUTF8(text);
  var pointer = tolvex._malloc(length + 1);
  if (pointer === 0) throw new Error('out of memory for the pasted text');
  tolvex.stringToUTF8(text, pointer, length + 1);
  tolvex.ccall('tolvex_page_add_text', null, ['number', 'string', 'number', 'number'], [join, name, pointer, length]);
  tolvex._free(pointer);
}

// Forgets every file and text: a new PageJoin, the directories gone.
function clear() {
  tolvex._tolvex_page_free(join);
  mounts.forEach(function(mount) {
    tolvex.BLOBFS.forget(mount.blob);
    tolvex.FS.unmount(mount.directory);
    tolvex.FS.rmdir(mount.directory);
  });
  mounts = [];
  kept = [];
  join = tolvex._tolvex_page_new();
}

function failed(error) {
  postMessage({type: 'error', message: String(error && error.message ? error.message : error)});
}

// Does what a message asks; a promise when that goes on after reading or
// keeping.
function handle(message) {
  switch (message.type) {
    case 'add': return addFiles(Array.from(message.files)).then(refresh);
    case 'paste': addText(message.name, message.text); return refresh();
    case 'choose':
      tolvex._tolvex_page_choose(join, message.length, parseInt(message.crc32, 16) >>> 0);
      return refresh();
    case 'restore': return allKept().then(restore);
    case 'clear':
      return allKept().then(function() {
        clear();
        report(answer(tolvex._tolvex_page_index_report(join)));
      });
  }
}

// Messages are handled one at a time, in order: one that comes while the
// files of another are read waits for it.
var handled = Promise.resolve();
function handleInTurn(message) {
  handled = handled.then(function() { return handle(message); }).catch(failed);
}

onmessage = function(event) {
  if (tolvex === null) waiting.push(event.data);
  else handleInTurn(event.data);
};

createTolvexJoin({
  // Each piece of the restored file, as a Blob of its bytes (the Blob of
  // the whole file is made of them, not copied again).
  tolvexTakeBytes: function(piece) { restoredParts.push(piece); },
  tolvexKeepVolume: keepVolume,
  tolvexTakeKept: function(index) {
    if (kept[index] instanceof Blob) restoredParts.push(kept[index]);
    else restoredLost = true;
  },
  // The Blob kept of a volume, read back for the file's SHA-256.
  tolvexKept: function(index) { return kept[index]; },
  tolvexProgress: function(stage, item, items, bytes, total) { progress(STAGES[stage], item, items, bytes, total); },
  print: function() {},
  printErr: function(text) { console.warn(text); },
  onAbort: function(what) { postMessage({type: 'error', message: 'the joiner stopped: ' + what}); },
}).then(function(module) {
  tolvex = module;
  tolvex.FS.mkdir('/given');
  startAssistant();
  join = tolvex._tolvex_page_new();
  if (join === 0) throw new Error('out of memory');
  postMessage({type: 'ready'});
  waiting.splice(0).forEach(handleInTurn);
}).catch(function(error) {
  postMessage({type: 'error', message: 'the joiner did not start: ' + String(error)});
});
