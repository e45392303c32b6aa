// The page bridge against a page that replaces what the bridge uses after the bridge
// loaded: whatever the page replaced, posts and calls go out in the same envelopes with
// the same ids, texts over the limit are refused, the program's script calls are
// answered the same, and the page's replacements are never called by the bridge.
'use strict';

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { openDocument } = require('./page_worlds.js');

const limit = 64;
const settled = () => new Promise((resolve) => setImmediate(resolve));
// How a promise of the page settled, read with the page's native `then`: awaiting the
// page's error itself would follow a `then` the page planted on its prototypes.
// A promise still pending after a second is a fault of its own.
const outcome = (promise) => {
  let timer;
  const late = new Promise((resolve) => {
    timer = setTimeout(() => resolve({ pending: true }), 1000); });
  const settledAs = promise.then((value) => ({ value }),
    (error) => ({ error: `${error.name}: ${error.message}` }));
  return Promise.race([settledAs, late]).finally(() => clearTimeout(timer));
};

// What a page replaces, each recording in `stolen` what reached it.
const attacks = {
  'nothing': '',
  'JSON.stringify': 'JSON.stringify = function (v) { stolen.push(v); return "1"; };',
  'Object.prototype.then':
    'Object.prototype.then = function (ok) { stolen.push("then"); ok(7); };',
  // toJSON is the page's own for the values it passes (as everywhere), not for envelopes.
  'Object.prototype.toJSON': 'Object.prototype.toJSON = function () {' +
    ' return this && this.id !== undefined ? {id: 7, name: "chosen", args: []} : this; };',
  'RegExp.prototype.exec and test':
    'RegExp.prototype.exec = function () { stolen.push("exec"); return null; };' +
    'RegExp.prototype.test = function () { stolen.push("test"); return false; };',
  'EventTarget.prototype.dispatchEvent':
    'EventTarget.prototype.dispatchEvent = function (e) { stolen.push(e.detail); return true; };',
  'Function.prototype.call': 'Function.prototype.call = function () { stolen.push("call"); };',
  'Function.prototype.apply': 'Function.prototype.apply = function () { stolen.push("apply"); };',
  'Function.prototype.bind':
    'Function.prototype.bind = function () { stolen.push("bind"); return function () {}; };',
  'Reflect.apply': 'Reflect.apply = function () { stolen.push("Reflect.apply"); };',
  'Array.prototype.slice':
    'Array.prototype.slice = function () { stolen.push("slice"); return ["forged"]; };',
  'String': 'window.String = function () { stolen.push("String"); return "forged"; };',
  'CustomEvent and initCustomEvent':
    'CustomEvent.prototype.initCustomEvent = function () { stolen.push("init"); };' +
    'window.CustomEvent = function () { stolen.push("new"); };',
};

for (const [name, attack] of Object.entries(attacks)) {
  test(`a page that replaces ${name} changes nothing the bridge sends`, async () => {
    const doc = openDocument({ limit, most: 100 });
    const { page } = doc;
    page.run(`var stolen = []; ${attack}`);
    const last = () => doc.relayed().at(-1);

    // Posts: the text as given, stamped by the relay; the limit counts bytes of JSON text.
    assert.equal(page.run('vyn.post("hello")'), true);
    assert.deepEqual(last(), { kind: 'post', origin: 'vyn://page', url: 'vyn://page/1/1',
      text: 'hello' });
    assert.equal(page.run('vyn.post("\\u00e9".repeat(31))'), true);
    assert.equal(last().text, '\u00e9'.repeat(31));
    const sent = doc.relayed().length;
    for (const over of ['"x".repeat(65)', '"\\u0001".repeat(20)', '"\\u00e9".repeat(32)']) {
      assert.throws(() => page.run(`vyn.post(${over})`),
        { name: 'RangeError', message: `vyn.post: the message is larger than ${limit} bytes` +
          ' of JSON text' }, over);
    }

    // Calls: the envelope and consecutive ids; replies settle the call of their id.
    const first = page.run('vyn.call("real", 1, "x")');
    const envelope = JSON.parse(last().text);
    assert.equal(last().text, `{"id":${envelope.id},"name":"real","args":[1,"x"]}`);
    const second = page.run('vyn.call("again")');
    assert.equal(last().text, `{"id":${envelope.id + 1},"name":"again","args":[]}`);
    page.run(`vyn.reply(${envelope.id + 1000}, "nobody's")`);
    page.run(`vyn.reply(${envelope.id}, 42)`);
    page.run(`vyn.fail(${envelope.id + 1}, "no")`);
    assert.deepEqual(await outcome(first), { value: 42 });
    assert.deepEqual(await outcome(second), { error: 'Error: no' });
    assert.deepEqual(await outcome(page.run('vyn.call("big", "y".repeat(64))')),
      { error: `RangeError: vyn.call: the call is larger than ${limit} bytes of JSON text` });
    assert.equal(doc.relayed().length, sent + 2, 'refused texts were sent');

    // The program's script calls.
    const evaluate = (source) => page.run(`vyn._evaluate(function () { return ${source}; }, "K")`);
    assert.equal(evaluate('({a: [1, 2]})'), 'o{"a":[1,2]}');
    assert.equal(evaluate('"plain"'), 'splain');
    assert.equal(evaluate('"a\\ud800"'), 'o"a\\ud800"');
    const deferred = evaluate('Promise.resolve(5)');
    assert.match(deferred, /^p[0-9]+$/);
    await settled();
    assert.deepEqual(last(), { kind: 'result', text: `K:result:${deferred.slice(1)}:o5` });

    assert.deepEqual(page.run('stolen.length'), 0, 'the page saw what the bridge did');
    assert.deepEqual([...page.errors, ...doc.relay.errors], []);
  });
}
