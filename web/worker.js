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
  var result = answer(tolvex._tolvex_page_restore(join));
  var parts = restoredParts;
  restoredParts = [];
  report(result.report);
  if (!result.restored) {
    postMessage({type: 'not-restored', problems: result.problems, summary: result.report.summary,
                 fix: result.report.fix});
    return;
  }
  var blob = new Blob(parts, {type: 'application/octet-stream'});
  if (blob.size !== result.length) {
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
  if (found.file !== null) restore();
}

// Mounts the files given at once as parts of one Blob, in a directory of
// their own (so that names given twice stay apart), and indexes them.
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
  files.forEach(function(file, i) {
    progress('reading', i, files.length, tolvex.BLOBFS.bytesRead - before, blob.size);
    var error = tolvex.ccall('tolvex_page_add_file', 'number', ['number', 'string', 'string'],
                             [join, file.name, directory + '/' + i]);
    if (error !== 0) postMessage({type: 'error', message: 'the browser would not read ' + file.name + ' (errno ' +
                                                          error + ')'});
  });
  progress('reading', files.length, files.length, tolvex.BLOBFS.bytesRead - before, blob.size);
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

function handle(message) {
  try {
    switch (message.type) {
      case 'add': addFiles(Array.from(message.files)); refresh(); break;
      case 'paste': addText(message.name, message.text); refresh(); break;
      case 'choose':
        tolvex._tolvex_page_choose(join, message.length, parseInt(message.crc32, 16) >>> 0);
        refresh();
        break;
      case 'restore': restore(); break;
      case 'clear': clear(); report(answer(tolvex._tolvex_page_index_report(join))); break;
    }
  } catch (error) {
    postMessage({type: 'error', message: String(error && error.message ? error.message : error)});
  }
}

onmessage = function(event) {
  if (tolvex === null) waiting.push(event.data);
  else handle(event.data);
};

createTolvexJoin({
  // Each piece of the restored file, as a Blob of its bytes (the Blob of
  // the whole file is made of them, not copied again).
  tolvexTakeBytes: function(piece) { restoredParts.push(piece); },
  tolvexKeepVolume: function(index, piece) { kept[index] = piece; },
  tolvexTakeKept: function(index) { restoredParts.push(kept[index]); },
  tolvexProgress: function(stage, item, items, bytes, total) { progress(STAGES[stage], item, items, bytes, total); },
  print: function() {},
  printErr: function(text) { console.warn(text); },
  onAbort: function(what) { postMessage({type: 'error', message: 'the joiner stopped: ' + what}); },
}).then(function(module) {
  tolvex = module;
  tolvex.FS.mkdir('/given');
  join = tolvex._tolvex_page_new();
  if (join === 0) throw new Error('out of memory');
  postMessage({type: 'ready'});
  waiting.splice(0).forEach(handle);
}).catch(function(error) {
  postMessage({type: 'error', message: 'the joiner did not start: ' + String(error)});
});
