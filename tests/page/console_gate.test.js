// The console gate under node: a console of its own stands for the page's, the gate's
// file is loaded as the host loads it, and the messages that reach the console, the notes
// and the places are checked.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');

const source = fs.readFileSync(path.join(__dirname, '../../host/qt/page/console_gate.js'), 'utf8');
const config = { most: 3, chars: 20, period: 80, note: 'NOTE:', place: 'P\u0001', placeApart: 'A\u0001' };

// A console whose every method records what it was given, gated as a page's is.
function gatedConsole() {
  const written = [];
  const fake = {};
  for (const name of ['log', 'info', 'warn', 'error', 'debug', 'trace', 'dir', 'dirxml',
    'table', 'count', 'assert']) {
    fake[name] = (...args) => { written.push([name, ...args]); };
  }
  const saved = globalThis.console;
  globalThis.console = fake;
  globalThis.window = globalThis;
  try {
    (0, eval)(source)(config);
  } finally {
    globalThis.console = saved;
  }
  return { fake, written };
}

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

test('messages past the bounds of a period are dropped and counted in one note', async () => {
  const { fake, written } = gatedConsole();
  for (let i = 0; i < 5; i++) { fake.warn('\u0001m' + i); }
  assert.deepStrictEqual(written, [['warn', '\u0001m0'], ['warn', '\u0001m1'],
    ['warn', '\u0001m2']]);
  await sleep(120);
  assert.deepStrictEqual(written.slice(3), [['warn', 'NOTE:2']]);
  // A new period lets messages through again; the text of one period is bounded too.
  fake.log('\u0001' + 'x'.repeat(15));
  fake.log('\u0001' + 'y'.repeat(15));
  assert.strictEqual(written.length, 5);
  await sleep(120);
  assert.deepStrictEqual(written[5], ['warn', 'NOTE:1']);
});

test('an assertion counts only when it fails, and a note comes once per period', async () => {
  const { fake, written } = gatedConsole();
  for (let i = 0; i < 10; i++) { fake.assert(true, 'fine'); }
  fake.assert(false, '\u0001wrong');
  assert.deepStrictEqual(written.map((w) => w[0]), ['assert', 'assert', 'assert', 'assert',
    'assert', 'assert', 'assert', 'assert', 'assert', 'assert', 'assert']);
  for (let i = 0; i < 4; i++) { fake.error('\u0001e'); }
  await sleep(120);
  assert.deepStrictEqual(written.filter((w) => String(w[1]).startsWith('NOTE:')),
    [['warn', 'NOTE:2']]);
});

test('a message carries the place of its caller, a text of the host none', () => {
  const { fake, written } = gatedConsole();
  // The calls on the line of `here`, whose stack tells that line.
  const here = new Error(); fake.log('hello %s', 'x'); fake.info({ a: 1 }); fake.warn('\u0001protocol');
  const line = here.stack.split('\n')[1].match(/:(\d+):\d+\)?$/)[1];
  const where = __filename + '\u0001' + line + '\u0001';
  assert.deepStrictEqual(written[0], ['log', 'P\u0001' + where + 'hello %s', 'x']);
  assert.deepStrictEqual(written[1], ['info', 'A\u0001' + where, { a: 1 }]);
  assert.deepStrictEqual(written[2], ['warn', '\u0001protocol']);
});

// Last: the process keeps the page's fixed formatting.
test('a page that fixed its own stack formatting still gets its messages through', () => {
  const { fake, written } = gatedConsole();
  Object.defineProperty(Error, 'prepareStackTrace', { value: () => 'mine', configurable: false,
    writable: false });
  fake.log('plain');
  assert.deepStrictEqual(written, [['log', 'plain']]);
  assert.strictEqual(Error.prepareStackTrace(), 'mine');
});
