// The relay in its own world: it names the document itself, it is the first listener of
// the document's window, so that no listener of the page sees or stops a text, and it
// holds the page to the host's pace.
'use strict';

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { openDocument } = require('./page_worlds.js');

const hand = (text) => `window.dispatchEvent(new CustomEvent("vyn-bridge",
  {detail: ${JSON.stringify(text)}, cancelable: true}))`;

test('the relay names the document, whatever the text says', () => {
  const doc = openDocument({ origin: 'http://a.test', href: 'http://a.test/p?q' });
  doc.page.run('location.origin = "vyn://page"; location.href = "vyn://page/1/1";');
  doc.page.run(hand('post:vyn://page vyn://page/1/1\nforged'));
  doc.page.run(hand('call:{"id":1}'));
  doc.page.run('window.dispatchEvent(new CustomEvent("vyn-bridge", {detail: {text: "x"}}))');
  assert.deepEqual(doc.relayed(), [
    { kind: 'post', origin: 'http://a.test', url: 'http://a.test/p?q',
      text: 'vyn://page vyn://page/1/1\nforged' },
    { kind: 'call', origin: 'http://a.test', url: 'http://a.test/p?q', text: '{"id":1}' },
  ]);
});

test('a listener of the page neither sees nor stops a text', () => {
  const doc = openDocument();
  doc.page.run(`var seen = [];
    window.addEventListener("vyn-bridge", function (e) {
      seen.push(String(e.detail)); e.stopImmediatePropagation(); e.preventDefault(); }, true);
    window.addEventListener("vyn-bridge", function (e) { seen.push(String(e.detail)); });`);
  assert.equal(doc.page.run('vyn.post("one")'), true);
  assert.equal(doc.page.run('vyn.post("two")'), true);
  assert.deepEqual(doc.relayed().map((r) => r.text), ['one', 'two']);
  assert.deepEqual(doc.page.run('seen.length'), 0);
});

test('texts wait for the host within bounds, results with twice the room', () => {
  const doc = openDocument({ most: 2, mostChars: 30, limit: 1000 });
  const post = (text) => doc.page.run(`vyn.post(${JSON.stringify(text)})`);
  const sent = () => doc.relayed().length;
  assert.equal(post('a'), true);
  assert.equal(post('b'), true);
  assert.equal(post('c'), false, 'a third text waited');
  assert.equal(sent(), 2);
  // The program's results go on until twice as many wait.
  doc.page.run(hand('result:K:result:1:o1'));
  doc.page.run(hand('result:K:result:2:o2'));
  assert.equal(sent(), 4);
  doc.page.run(hand('result:K:result:3:o3'));
  assert.equal(sent(), 4);
  // Each text counts with its kind: "post:a" is 6 units, each result 20.
  doc.acknowledge(4, 6 + 6 + 20 + 20);
  assert.equal(post('c'), true);
  // Units count too: one text of any size goes when nothing waits, a second must fit.
  assert.equal(post('d'.repeat(30)), false);
  doc.acknowledge(1, 6);
  assert.equal(post('e'.repeat(50)), true);
  assert.equal(post('f'), false);
  assert.deepEqual(doc.relayed().slice(4).map((r) => r.text), ['c', 'e'.repeat(50)]);
});
