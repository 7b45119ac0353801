// The restore page in a real headless browser (Debian's Chromium over CDP,
// Firefox ESR over WebDriver BiDi, both driven by puppeteer-core): each case
// cuts a seeded random file with the real tolvex, gives the volumes to the
// page as a user would (file input, drop, a saved mailbox) and checks that
// the bytes the Save link holds are the original's, or that nothing is
// offered when the file cannot come back.
//
//   node page_test.mjs --browser chromium|firefox --case NAME --page tolvex-join.html
//        --tolvex PATH --work DIR --artifacts DIR [--timeout SECONDS]
//   node page_test.mjs --bench --browser chromium --page tolvex-join.html --source FILE --dir DIR
//        gives every file in DIR to the page through the file input, checks the
//        restored bytes against FILE and prints the seconds from the files
//        reaching the input to the Save link appearing.
import {execFileSync} from 'node:child_process';
import {createCipheriv, createHash} from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import {pathToFileURL} from 'node:url';

let puppeteer;
try {
  puppeteer = (await import('puppeteer-core')).default;
} catch (error) {
  console.error(`page_test: puppeteer-core is not installed (npm ci --prefix tests/web): ${error.message}`);
  process.exit(1);
}

// --- command line ---------------------------------------------------------

function parseArguments(argv) {
  const options = {bench: false, timeout: 120};
  for (let i = 0; i < argv.length; ++i) {
    const word = argv[i];
    if (word === '--bench') {
      options.bench = true;
    } else if (word.startsWith('--') && i + 1 < argv.length) {
      options[word.slice(2)] = argv[++i];
    } else {
      throw new Error(`unknown argument ${word}`);
    }
  }
  options.timeout = Number(options.timeout);
  return options;
}

// --- fixtures -------------------------------------------------------------

// Seeded random bytes: AES-256-CTR's keystream under a key made from the
// seed, so a failing case makes the same file again.
function randomBytes(seed, length) {
  const key = createHash('sha256').update(seed).digest();
  return createCipheriv('aes-256-ctr', key, Buffer.alloc(16)).update(Buffer.alloc(length));
}

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');
// CRC-32 (the reflected 0xEDB88320 one) as the page shows a set's: node 18
// has no zlib.crc32.
const CRC_TABLE = Array.from({length: 256}, (_, n) => {
  for (let k = 0; k < 8; ++k) n = n & 1 ? 0xEDB88320 ^ (n >>> 1) : n >>> 1;
  return n >>> 0;
});
function crc32Hex(bytes) {
  let crc = 0xFFFFFFFF;
  for (const byte of bytes) crc = CRC_TABLE[(crc ^ byte) & 0xFF] ^ (crc >>> 8);
  return ((crc ^ 0xFFFFFFFF) >>> 0).toString(16).toUpperCase().padStart(8, '0');
}

// Writes NAME (LENGTH random bytes) into DIR and cuts it with
// `tolvex -n -m LINES [-r RECOVERY] NAME` there; returns the original's
// facts and its volumes' paths, data and recovery apart, in order.
function cut(tolvex, dir, name, length, lines, recovery = 0) {
  const bytes = randomBytes(`${name}:${length}`, length);
  fs.writeFileSync(path.join(dir, name), bytes);
  const args = ['-n', '-m', String(lines)];
  if (recovery) args.push('-r', String(recovery));
  execFileSync(tolvex, [...args, name], {cwd: dir, stdio: ['ignore', 'ignore', 'pipe']});
  const named = (pattern) => fs.readdirSync(dir).filter((file) => file.startsWith(name + '.') &&
                                                                  pattern.test(file.slice(name.length))).sort()
                               .map((file) => path.join(dir, file));
  const data = named(/^\.[IJK]\d\d$/), recoveryVolumes = named(/^\.[RST]\d\d$/);
  if (data.length < 2) throw new Error(`tolvex cut ${name} into ${data.length} volume(s); the case needs more`);
  if (recoveryVolumes.length !== recovery)
    throw new Error(`tolvex made ${recoveryVolumes.length} recovery volumes of ${name}, not ${recovery}`);
  return {name, length, sha256: sha256(bytes), crc32: crc32Hex(bytes), data, recovery: recoveryVolumes};
}

// Changes one character of one line in the middle of a volume's body to
// another character of the same line, so that the line stays in the
// volume's alphabet and only its checks tell it changed.
function damageLine(file) {
  const lines = fs.readFileSync(file, 'latin1').split('\n');
  const at = Math.floor(lines.length / 3), line = lines[at], column = Math.floor(line.length / 2);
  const other = [...line].find((c) => c !== line[column]);
  if (line.length < 40 || other === undefined) throw new Error(`line ${at + 1} of ${file} is no body line`);
  lines[at] = line.slice(0, column) + other + line.slice(column + 1);
  fs.writeFileSync(file, lines.join('\n'), 'latin1');
}

// Damages lines FROM to TO (0-based, TO excluded) of a volume as
// damageLine does one, beyond what its repair lines give back.
function damageLines(file, from, to) {
  const lines = fs.readFileSync(file, 'latin1').split('\n');
  for (let at = from; at < to; ++at) {
    const line = lines[at], column = Math.floor(line.length / 2), other = [...line].find((c) => c !== line[column]);
    if (line.length < 40 || other === undefined) throw new Error(`line ${at + 1} of ${file} is no body line`);
    lines[at] = line.slice(0, column) + other + line.slice(column + 1);
  }
  fs.writeFileSync(file, lines.join('\n'), 'latin1');
}

// Quoted-printable (RFC 2045) of a text of LF lines: '=' and anything but
// printable ASCII escaped, a space or tab ending a line escaped, soft line
// breaks before 76 characters, and "From " at the start of an encoded line
// escaped so that the mailbox's separator lines stay the only ones.
function quotedPrintable(text) {
  const escape = (c) => '=' + c.charCodeAt(0).toString(16).toUpperCase().padStart(2, '0');
  return text.split('\n').map((line) => {
    const out = [];
    let current = '';
    [...line].forEach((c, i) => {
      const code = c.charCodeAt(0), last = i === line.length - 1;
      let piece = (code >= 33 && code <= 126 && c !== '=') || ((c === ' ' || c === '\t') && !last) ? c : escape(c);
      if (current === '' && c === 'F' && line.startsWith('From ', i)) piece = escape(c);
      if (current.length + piece.length > 75) {
        out.push(current + '=');
        current = '';
        if (c === 'F' && line.startsWith('From ', i)) piece = escape(c);
      }
      current += piece;
    });
    out.push(current);
    return out.join('\n');
  }).join('\n');
}

function base64Lines(bytes) { return bytes.toString('base64').match(/.{1,76}/g).join('\n'); }

// An mbox of one message per volume, each a multipart/mixed with a short
// text part and the volume attached in the given transfer encoding.
function writeMailbox(file, attachments) {
  const messages = attachments.map(({volume, encoding}, i) => {
    const name = path.basename(volume), boundary = `=_tolvex_test_${i + 1}`;
    const text = fs.readFileSync(volume, 'latin1');
    const body = encoding === 'base64' ? base64Lines(Buffer.from(text, 'latin1')) : quotedPrintable(text);
    return [
      `From sender@example.invalid Sat Jan  6 12:${String(i % 60).padStart(2, '0')}:00 2024`,
      'From: Sender <sender@example.invalid>',
      'To: Receiver <receiver@example.invalid>',
      `Subject: ${name}`,
      `Date: Sat, 06 Jan 2024 12:${String(i % 60).padStart(2, '0')}:00 +0000`,
      `Message-ID: <volume-${i + 1}@example.invalid>`,
      'MIME-Version: 1.0',
      `Content-Type: multipart/mixed; boundary="${boundary}"`,
      '',
      'This is a message in MIME format.',
      '',
      `--${boundary}`,
      'Content-Type: text/plain; charset=us-ascii',
      'Content-Transfer-Encoding: 7bit',
      '',
      `${name} is attached.`,
      '',
      `--${boundary}`,
      encoding === 'base64' ? `Content-Type: application/octet-stream; name="${name}"`
                            : `Content-Type: text/plain; charset=us-ascii; name="${name}"`,
      `Content-Disposition: attachment; filename="${name}"`,
      `Content-Transfer-Encoding: ${encoding}`,
      '',
      // A quoted-printable body keeps its last line break: the one before
      // the boundary belongs to the boundary.
      body,
      `--${boundary}--`,
      '',
    ].join('\n');
  });
  fs.writeFileSync(file, messages.join('\n'));
  return file;
}

// --- the browser ----------------------------------------------------------

const BROWSERS = {
  chromium: {browser: 'chrome', executablePath: '/usr/bin/chromium',
             // Root in a container: no user namespace for Chromium's sandbox,
             // and a small /dev/shm.
             args: ['--no-sandbox', '--disable-dev-shm-usage']},
  firefox: {browser: 'firefox', executablePath: '/usr/bin/firefox-esr', args: []},
};

// The page from file:// or from a one-file http server on the loopback.
async function servePage(pagePath, over) {
  if (over === 'file') return {url: pathToFileURL(pagePath).href, close: async () => {}};
  const html = fs.readFileSync(pagePath);
  const server = http.createServer((request, response) => {
    if (request.url !== '/tolvex-join.html') {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, {'Content-Type': 'text/html; charset=utf-8'}).end(html);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {url: `http://127.0.0.1:${server.address().port}/tolvex-join.html`,
          close: () => new Promise((resolve) => server.close(resolve))};
}

// A browser with the page open, saving what is downloaded into
// `downloads` (when given) without asking; `log` gathers its console, its errors and the
// worker's console (where the protocol tells them).
async function openPage(browserName, pagePath, over, downloads) {
  const launchOptions = BROWSERS[browserName];
  if (!launchOptions) throw new Error(`unknown browser ${browserName}`);
  const firefoxDownloads = {'browser.download.dir': downloads, 'browser.download.folderList': 2,
                            'browser.download.useDownloadDir': true,
                            'browser.download.always_ask_before_handling_new_types': false};
  const browser = await puppeteer.launch({...launchOptions, headless: true,
                                          defaultViewport: {width: 900, height: 1000},
                                          ...(browserName === 'firefox' && downloads ? {extraPrefsFirefox: firefoxDownloads} : {})});
  const log = [];
  try {
    if (browserName === 'chromium' && downloads)
      await (await browser.target().createCDPSession()).send('Browser.setDownloadBehavior',
                                                             {behavior: 'allow', downloadPath: downloads});
    const page = await browser.newPage();
    page.on('console', (message) => log.push(`console.${message.type()}: ${message.text()}`));
    page.on('pageerror', (error) => log.push(`page error: ${error.message}`));
    page.on('workercreated', (worker) => {
      log.push(`worker started: ${worker.url().slice(0, 60)}`);
      worker.on('console', (message) => log.push(`worker console.${message.type()}: ${message.text()}`));
    });
    const served = await servePage(pagePath, over);
    await page.goto(served.url, {waitUntil: 'load'});
    return {browser, page, log, url: served.url, close: async () => { await browser.close(); await served.close(); }};
  } catch (error) {
    await browser.close();
    throw error;
  }
}

// Gives files through the file input, as the file picker would.
async function giveByInput(page, files) {
  const input = await page.$('#files');
  if (!input) throw new Error('the page has no #files input');
  await input.uploadFile(...files);
}

// Gives files by a drop on #drop: the page builds the Files from the bytes
// passed in, as a drag from the desktop would hand them over.
async function giveByDrop(page, files) {
  const items = files.map((file) => ({name: path.basename(file), base64: fs.readFileSync(file).toString('base64')}));
  await page.evaluate((items) => {
    const transfer = new DataTransfer();
    for (const item of items) {
      const binary = atob(item.base64), bytes = new Uint8Array(binary.length);
      for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
      transfer.items.add(new File([bytes], item.name, {type: 'application/octet-stream'}));
    }
    const zone = document.getElementById('drop');
    for (const type of ['dragenter', 'dragover', 'drop'])
      zone.dispatchEvent(new DragEvent(type, {bubbles: true, cancelable: true, dataTransfer: transfer}));
  }, items);
}

// Waits until the page has an answer: restored with a Save link (other than
// the one at `before`, when a new restore is awaited), not restored, or the
// worker's error.
async function settled(page, seconds, before = null) {
  await page.waitForFunction((before) => {
    const state = document.getElementById('result')?.dataset.state;
    const save = document.getElementById('save');
    return state === 'not-restored' || state === 'error' ||
           (state === 'restored' && save !== null && save.href !== before);
  }, {timeout: seconds * 1000, polling: 100}, before);
  return page.$eval('#result', (result) => result.dataset.state);
}

// The Save link's name and the bytes behind it, read in the page as a
// click on it would save them.
async function savedFile(page) {
  return page.evaluate(async () => {
    const link = document.getElementById('save');
    if (!link) return null;
    const bytes = await (await fetch(link.href)).arrayBuffer();
    const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
    return {download: link.getAttribute('download'), href: link.href, text: link.textContent,
            length: bytes.byteLength, sha256: Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('')};
  });
}

// What the page shows, for a failing case's log.
async function pageState(page) {
  return page.evaluate(() => {
    const text = (id) => document.getElementById(id)?.innerText.trim() ?? '(none)';
    return {
      result: `${document.getElementById('result')?.dataset.state}: ${text('result')}`,
      progress: text('progress-text'),
      sets: text('sets'),
      volumes: Array.from(document.querySelectorAll('#volumes tr[data-state]'), (row) =>
        `${row.dataset.volume ? 'volume ' + row.dataset.volume : 'recovery ' + row.dataset.recovery}` +
        ` [${row.dataset.state}] ${row.innerText.replace(/\s+/g, ' ')}`),
      notes: text('notes'),
      heapBytes: document.body.dataset.heapBytes,
    };
  });
}

// --- the checks -----------------------------------------------------------

function check(condition, what) {
  if (!condition) throw new Error(what);
}

// The page restored ORIGINAL: the Save link is named after it and holds
// exactly its bytes.
async function expectRestored(page, seconds, original, before = null) {
  const state = await settled(page, seconds, before);
  check(state === 'restored', `the page did not restore ${original.name}: #result is ${state}`);
  const saved = await savedFile(page);
  check(saved.download === original.name, `the Save link's download name is "${saved.download}", not ` +
                                          `"${original.name}"`);
  check(saved.length === original.length && saved.sha256 === original.sha256,
        `the saved ${original.name} is ${saved.length} bytes, SHA-256 ${saved.sha256}; the original is ` +
        `${original.length} bytes, SHA-256 ${original.sha256}`);
  return saved;
}

// Each row of #volumes, by volume number: {K: state}, recovery as "RK".
async function volumeStates(page) {
  return page.$$eval('#volumes tr[data-state]', (rows) => Object.fromEntries(rows.map((row) =>
    [row.dataset.volume ?? 'R' + row.dataset.recovery, row.dataset.state])));
}

// Where each data volume was found, by volume number: {K: text}.
async function volumePlaces(page) {
  return page.$$eval('#volumes tr[data-volume]', (rows) => Object.fromEntries(rows.map((row) =>
    [row.dataset.volume, row.cells[1].textContent])));
}

function expectStates(states, expected, what) {
  check(JSON.stringify(states) === JSON.stringify(expected),
        `${what}: the volume rows are ${JSON.stringify(states)}, expected ${JSON.stringify(expected)}`);
}

// {1: 'complete', 2: 'complete', ...} for a set's data volumes, with the
// exceptions given.
function allComplete(original, exceptions = {}) {
  const states = {};
  original.data.forEach((_, i) => { states[i + 1] = exceptions[i + 1] ?? 'complete'; });
  original.recovery.forEach((_, i) => { states['R' + (i + 1)] = exceptions['R' + (i + 1)] ?? 'complete'; });
  return states;
}

// --- the cases ------------------------------------------------------------
// Each case: how the page is opened (file:// or http) and what it does
// with t = {page, work, tolvex, seconds, downloads}.

const CASES = {
  // Volume files chosen with the file input.
  file_input: {over: 'file', async run(t) {
    const original = cut(t.tolvex, t.work, 'photo.jpg', 45311, 200);
    await giveByInput(t.page, original.data);
    await expectRestored(t.page, t.seconds, original);
    expectStates(await volumeStates(t.page), allComplete(original), 'every volume given');
  }},

  // Volume files dropped on the drop zone.
  drop: {over: 'file', async run(t) {
    const original = cut(t.tolvex, t.work, 'notes.txt', 38021, 200);
    await giveByDrop(t.page, original.data);
    await expectRestored(t.page, t.seconds, original);
    expectStates(await volumeStates(t.page), allComplete(original), 'every volume dropped');
  }},

  // A saved mailbox, its volumes attached in base64 and quoted-printable in
  // turn; served over http.
  mbox: {over: 'http', async run(t) {
    const original = cut(t.tolvex, t.work, 'report.pdf', 52117, 200);
    const mailbox = writeMailbox(path.join(t.work, 'inbox.mbox'), original.data.map((volume, i) =>
      ({volume, encoding: i % 2 ? 'quoted-printable' : 'base64'})));
    await giveByInput(t.page, [mailbox]);
    await expectRestored(t.page, t.seconds, original);
    expectStates(await volumeStates(t.page), allComplete(original), 'every volume in the mailbox');
  }},

  // One character changed in one line of volume 2: its repair lines give
  // the line back and the page tells the volume as rebuilt.
  damaged_line: {over: 'file', async run(t) {
    const original = cut(t.tolvex, t.work, 'table.csv', 41003, 200);
    damageLine(original.data[1]);
    await giveByInput(t.page, original.data);
    await expectRestored(t.page, t.seconds, original);
    expectStates(await volumeStates(t.page), allComplete(original, {2: 'rebuilt'}), 'volume 2 damaged');
  }},

  // Volume 2 of 3 not given: nothing to save, and what is missing is named.
  missing_volume: {over: 'file', async run(t) {
    const original = cut(t.tolvex, t.work, 'letter.odt', 30011, 200);
    check(original.data.length === 3, `letter.odt was cut into ${original.data.length} volumes, not 3`);
    await giveByInput(t.page, [original.data[0], original.data[2]]);
    const state = await settled(t.page, t.seconds);
    check(state === 'not-restored', `with volume 2 of 3 missing #result is ${state}, not not-restored`);
    check(await t.page.$('#save') === null, 'a Save link is offered although volume 2 is missing');
    const fix = await t.page.$eval('#fix', (fix) => fix.textContent).catch(() => null);
    check(fix !== null && fix.includes(path.basename(original.data[1])),
          `#fix does not name the missing letter.odt.I02: ${JSON.stringify(fix)}`);
    expectStates(await volumeStates(t.page), allComplete(original, {2: 'missing'}), 'volume 2 missing');
  }},

  // Two files' volumes in one mailbox: a radio for each set, and each set
  // restores when chosen.
  two_sets: {over: 'file', async run(t) {
    const first = cut(t.tolvex, t.work, 'alpha.bin', 27013, 200);
    const second = cut(t.tolvex, t.work, 'beta.dat', 33029, 200);
    const volumes = [...first.data, ...second.data];
    const mailbox = writeMailbox(path.join(t.work, 'both.mbox'), volumes.map((volume, i) =>
      ({volume, encoding: i % 2 ? 'base64' : 'quoted-printable'})));
    await giveByInput(t.page, [mailbox]);
    const bySet = Object.fromEntries([first, second].map((original) => [`${original.length}:${original.crc32}`,
                                                                        original]));
    const state = await settled(t.page, t.seconds);
    check(state === 'restored', `with two sets given #result is ${state}, not restored`);
    const radios = await t.page.$$eval('#sets input[type=radio][name=set]', (inputs) =>
      inputs.map((input) => ({value: input.value, checked: input.checked})));
    check(JSON.stringify(radios.map((radio) => radio.value).sort()) === JSON.stringify(Object.keys(bySet).sort()),
          `the set radios are ${JSON.stringify(radios)}, expected one for each of ${Object.keys(bySet)}`);
    const chosen = radios.filter((radio) => radio.checked);
    check(chosen.length === 1, `${chosen.length} set radios are checked`);
    const restored = await expectRestored(t.page, t.seconds, bySet[chosen[0].value]);
    const other = radios.find((radio) => !radio.checked).value;
    await (await t.page.$(`#sets input[name=set][value="${other}"]`)).click();
    await expectRestored(t.page, t.seconds, bySet[other], restored.href);
    check(await t.page.$eval(`#sets input[name=set][value="${other}"]`, (input) => input.checked),
          `the radio of ${other} is not checked after choosing it`);
  }},

  // Volumes of more files than the page keeps sets of, volume 2 of the
  // first file not given: the note of the files left out and the listing's
  // line of each other set say what a person does on the page, and name no
  // option of tolvex-join.
  many_sets: {over: 'file', async run(t) {
    const first = cut(t.tolvex, t.work, 'first.bin', 30011, 200);
    const others = Array.from({length: 8}, (_, i) => cut(t.tolvex, t.work, `other${i}.bin`, 20011 + i, 200));
    await giveByInput(t.page, [first.data[0], ...first.data.slice(2), ...others.flatMap((other) => other.data)]);
    const state = await settled(t.page, t.seconds);
    check(state === 'not-restored', `with volume 2 of first.bin missing #result is ${state}, not not-restored`);
    const notes = await t.page.$eval('#notes', (notes) => notes.innerText);
    check(notes.includes('those of the later files were left out (forget everything given, then give only the ' +
                         'volumes of the file to restore)'), `the notes do not tell the files left out: ${notes}`);
    const listing = await t.page.$eval('#listing pre', (pre) => pre.textContent);
    const otherSets = listing.split('\n').filter((line) => line.startsWith('other set '));
    check(otherSets.length === 7 && otherSets.every((line) => line.endsWith(' found (choose it above, among the ' +
                                                                             'files given)')),
          `the listing's other sets are not told as the page chooses them:\n${listing}`);
    check(!(notes + listing).includes('--set'), `the page names --set:\n${notes}\n${listing}`);
  }},

  // A data volume deleted, two recovery volumes given: the page rebuilds it.
  recovery: {over: 'file', async run(t) {
    const original = cut(t.tolvex, t.work, 'archive.tar', 44021, 200, 2);
    await giveByInput(t.page, [original.data[0], ...original.data.slice(2), ...original.recovery]);
    await expectRestored(t.page, t.seconds, original);
    // Volume 2 was never given: it may be told as missing (and rebuildable)
    // or as rebuilt, never as complete; the recovery volumes are listed.
    const states = await volumeStates(t.page);
    check(states[2] === 'missing' || states[2] === 'rebuilt',
          `the deleted volume 2 is told as ${JSON.stringify(states[2])}, not missing or rebuilt`);
    expectStates(states, allComplete(original, {2: states[2]}), 'volume 2 deleted, recovery volumes given');
    const result = await t.page.$eval('#result', (result) => result.textContent);
    check(/rebuilt/.test(result), `#result does not say volume 2 was rebuilt: ${JSON.stringify(result)}`);
  }},

  // Volumes 1 and 2 damaged beyond their repair lines over different
  // bytes, the one recovery volume given cut short: one more recovery
  // volume would rebuild both, and the page asks for one, as the summary
  // does.
  recovery_short: {over: 'file', async run(t) {
    const original = cut(t.tolvex, t.work, 'backup.tar', 44021, 200, 2);
    damageLines(original.data[0], 10, 40);
    damageLines(original.data[1], 120, 150);
    const lines = fs.readFileSync(original.recovery[0], 'latin1').split('\n');
    fs.writeFileSync(original.recovery[0], [...lines.slice(0, 3), ...lines.slice(-2)].join('\n'), 'latin1');
    await giveByInput(t.page, [...original.data, original.recovery[0]]);
    const state = await settled(t.page, t.seconds);
    check(state === 'not-restored', `with two volumes beyond repair and no usable recovery volume #result is ${state}`);
    const fix = await t.page.$eval('#fix', (fix) => fix.textContent).catch(() => null);
    check(fix !== null && fix.endsWith('or 1 more recovery volume of this set'),
          `#fix does not ask for one more recovery volume: ${JSON.stringify(fix)}`);
    const result = await t.page.$eval('#result', (result) => result.textContent);
    check(result.includes('1 more needed'), `#result does not say one more is needed: ${JSON.stringify(result)}`);
  }},

  // Every data volume lost, the three recovery volumes of three data
  // volumes given: the page rebuilds them all and names the file from the
  // recovery volumes' headers.
  recovery_alone: {over: 'file', async run(t) {
    const original = cut(t.tolvex, t.work, 'music.flac', 30011, 200, 3);
    check(original.data.length === 3, `music.flac was cut into ${original.data.length} volumes, not 3`);
    await giveByInput(t.page, original.recovery);
    await expectRestored(t.page, t.seconds, original);
    const states = await volumeStates(t.page);
    expectStates(states, allComplete(original, {1: states[1], 2: states[2], 3: states[3]}), 'only recovery volumes');
    for (const k of [1, 2, 3])
      check(states[k] === 'missing' || states[k] === 'rebuilt',
            `the lost volume ${k} is told as ${JSON.stringify(states[k])}, not missing or rebuilt`);
  }},

  // At 320 pixels wide and by the keyboard alone: the volumes pasted as a
  // quoted mail reply and added with Enter; the page never scrolls
  // sideways, and every control, the Save link too, is in the tab order.
  paste_narrow: {over: 'file', async run(t) {
    await t.page.setViewport({width: 320, height: 900});
    const original = cut(t.tolvex, t.work, 'scan.png', 36007, 200);
    const quoted = original.data.map((file) => fs.readFileSync(file, 'latin1').split('\n')
      .map((line) => (line === '' ? line : '> ' + line)).join('\n')).join('\n');
    await t.page.$eval('#paste-text', (area, text) => { area.value = text; }, quoted);
    await t.page.focus('#paste-add');
    await t.page.keyboard.press('Enter');
    await expectRestored(t.page, t.seconds, original);
    expectStates(await volumeStates(t.page), allComplete(original), 'every volume pasted');
    const width = await t.page.evaluate(() => document.documentElement.scrollWidth);
    check(width <= 320, `at 320 pixels the page is ${width} pixels wide`);
    const unreachable = await t.page.evaluate(() => ['drop', 'files', 'paste-text', 'paste-add', 'clear', 'save']
      .filter((id) => { const e = document.getElementById(id); return !e || e.tabIndex < 0 || e.disabled; }));
    check(unreachable.length === 0, `not reachable by the keyboard: ${unreachable.join(', ')}`);
  }},

  // A text larger than the windows the page reads in, between two volume
  // files: volumes 2 to N-1 in one file (volume 3 with a damaged line), so
  // that its reads and the small files' go different ways; each volume is
  // found where it was given, and the file comes back.
  beyond_a_window: {over: 'file', async run(t) {
    const original = cut(t.tolvex, t.work, 'video.mp4', 24 * 1048576, 5000);
    const data = original.data, last = data.length - 1;
    damageLine(data[2]);
    const middle = path.join(t.work, 'middle.txt');
    fs.writeFileSync(middle, Buffer.concat(data.slice(1, last).map((file) => fs.readFileSync(file))));
    check(fs.statSync(middle).size > 16 * 1048576, `middle.txt is only ${fs.statSync(middle).size} bytes`);
    await giveByInput(t.page, [data[0], middle, data[last]]);
    await expectRestored(t.page, t.seconds, original);
    expectStates(await volumeStates(t.page), allComplete(original, {3: 'rebuilt'}), 'volumes 2 to N-1 in one text');
    const expected = {};
    data.forEach((file, i) => { expected[i + 1] = i === 0 || i === last ? path.basename(file) : 'middle.txt'; });
    const places = await volumePlaces(t.page);
    check(JSON.stringify(places) === JSON.stringify(expected),
          `the volumes were found in ${JSON.stringify(places)}, expected ${JSON.stringify(expected)}`);
  }},

  // A stored name of 250 bytes (82 characters of three bytes, and ".jpg"):
  // more than Chromium saves a file under.  The Save link offers it
  // shortened, its extension kept, the page says so, and a click on the
  // link really saves the file under that name.
  long_name: {over: 'file', async run(t) {
    const original = cut(t.tolvex, t.work, '\u5199'.repeat(82) + '.jpg', 30011, 200);
    check(Buffer.byteLength(original.name) === 250, `the stored name is ${Buffer.byteLength(original.name)} bytes`);
    await giveByInput(t.page, original.data);
    const offered = '\u5199'.repeat(64) + '\u2026.jpg';
    await expectRestored(t.page, t.seconds, {...original, name: offered});
    const said = await t.page.$eval('#result', (result) => result.innerText);
    check(said.includes('shortened to at most 200 bytes'), `the page does not say the name was shortened: ${said}`);
    await t.page.click('#save');
    const saved = path.join(t.downloads, offered);
    for (let waited = 0; waited < t.seconds * 10 && !fs.existsSync(saved); ++waited)
      await new Promise((resolve) => setTimeout(resolve, 100));
    check(fs.existsSync(saved), `nothing was saved as ${offered}; the download directory holds ` +
                                JSON.stringify(fs.readdirSync(t.downloads)));
    // Complete once the browser's partial name is gone.
    for (let waited = 0; waited < t.seconds * 10 && fs.readdirSync(t.downloads).length > 1; ++waited)
      await new Promise((resolve) => setTimeout(resolve, 100));
    check(sha256(fs.readFileSync(saved)) === original.sha256, `the file saved as ${offered} is not the original`);
  }},

  // 64 MiB in 212 volumes: restored, and the worker's wasm heap stays far
  // below the file's size.
  large_file: {over: 'file', async run(t) {
    const original = cut(t.tolvex, t.work, 'disk.img', 64 * 1048576, 5000);
    await giveByInput(t.page, original.data);
    await expectRestored(t.page, t.seconds, original);
    expectStates(await volumeStates(t.page), allComplete(original), 'every volume of 64 MiB');
    const heap = Number(await t.page.evaluate(() => document.body.dataset.heapBytes));
    check(heap > 0 && heap <= HEAP_BOUND, `the worker's heap reached ${heap} bytes; the bound is ${HEAP_BOUND}`);
  }},
};

// The largest wasm heap the 64 MiB case may reach.  The worker starts with
// a 16 MiB heap, and the joiner's memory is bounded by its largest volume
// (about 450 kB here) and, when it rebuilds, 8 MiB of stripes; the heap was
// seen to stay at 16 MiB whatever the file's size.  16 MiB + 8 MiB leaves
// that room and fails long before the heap could hold a third of the file.
const HEAP_BOUND = 24 * 1048576;

// --- running --------------------------------------------------------------

async function runCase(options) {
  const test = CASES[options.case];
  if (!test) throw new Error(`unknown case ${options.case}; the cases are ${Object.keys(CASES).join(', ')}`);
  for (const name of ['browser', 'page', 'tolvex', 'work', 'artifacts'])
    if (!options[name]) throw new Error(`--${name} is needed`);
  check(fs.existsSync(options.page), `the page ${options.page} is not built (bash scripts/web.sh)`);
  fs.rmSync(options.work, {recursive: true, force: true});
  fs.mkdirSync(options.work, {recursive: true});
  fs.mkdirSync(options.artifacts, {recursive: true});
  const label = `web.${options.browser}.${options.case}`;
  const downloads = path.join(options.work, 'downloads');
  fs.mkdirSync(downloads);
  const opened = await openPage(options.browser, options.page, test.over, downloads);
  let failure = null;
  try {
    await test.run({page: opened.page, work: options.work, tolvex: options.tolvex, seconds: options.timeout,
                    downloads});
  } catch (error) {
    failure = error;
  }
  try {
    await opened.page.screenshot({path: path.join(options.artifacts, `${options.browser}-${options.case}.png`),
                                  fullPage: true});
    const seen = await pageState(opened.page);
    if (failure) {
      console.error(`${label}: FAILED: ${failure.message}`);
      console.error(`page: ${opened.url}`);
      for (const [what, value] of Object.entries(seen))
        console.error(`${what}:${Array.isArray(value) ? '\n  ' + value.join('\n  ') : ' ' + value}`);
      console.error(`console and errors:\n  ${opened.log.join('\n  ') || '(none)'}`);
    } else {
      console.log(`${label}: passed (${opened.url.split(':')[0]}; largest worker heap ${seen.heapBytes} bytes)`);
    }
  } finally {
    await opened.close();
  }
  if (failure) process.exit(1);
  fs.rmSync(options.work, {recursive: true, force: true});
}

async function runBench(options) {
  for (const name of ['browser', 'page', 'source', 'dir'])
    if (!options[name]) throw new Error(`--${name} is needed`);
  const bytes = fs.readFileSync(options.source);
  const original = {name: path.basename(options.source), length: bytes.length, sha256: sha256(bytes)};
  const files = fs.readdirSync(options.dir).sort().map((file) => path.join(options.dir, file));
  const opened = await openPage(options.browser, options.page, 'file');
  try {
    // The clock starts when the files reach the input (its change event,
    // seen before the page's own handler) and stops when the Save link is
    // put in, both in the page, so the driver's round trips are not counted.
    await opened.page.evaluate(() => {
      window.benchTimes = {};
      document.addEventListener('change', () => { window.benchTimes.given = performance.now(); }, true);
      new MutationObserver(() => {
        if (window.benchTimes.saved === undefined && document.getElementById('save'))
          window.benchTimes.saved = performance.now();
      }).observe(document.body, {childList: true, subtree: true});
    });
    await giveByInput(opened.page, files);
    await expectRestored(opened.page, options.timeout, original);
    const times = await opened.page.evaluate(() => window.benchTimes);
    console.log(((times.saved - times.given) / 1000).toFixed(3));
  } catch (error) {
    console.error(`page_test --bench: ${error.message}\n${JSON.stringify(await pageState(opened.page), null, 2)}`);
    console.error(opened.log.join('\n'));
    process.exitCode = 1;
  } finally {
    await opened.close();
  }
}

try {
  const options = parseArguments(process.argv.slice(2));
  await (options.bench ? runBench(options) : runCase(options));
} catch (error) {
  console.error(`page_test: ${error.stack || error.message}`);
  process.exit(1);
}
