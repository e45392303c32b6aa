// The window scripts of host/qt/page under node, with the few parts of a document they
// use made up: which presses the drag regions take, and what a dropped-files call sends.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const pageDir = path.join(__dirname, '..', '..', 'host', 'qt', 'page');

// Runs a page script file with `config` in a context of its own with these globals.
function load(name, globals, config) {
  const source = fs.readFileSync(path.join(pageDir, name), 'utf8');
  return vm.runInNewContext('(' + source + ')(' + JSON.stringify(config) + ')', globals);
}

// An element as the script sees one: attributes, a parent, and what `matches` it.
function element(tag, attributes = {}, parent = null) {
  return {
    nodeType: 1,
    tagName: tag,
    parentElement: parent,
    getAttribute: (name) => (name in attributes ? attributes[name] : null),
    matches: (selector) => selector.split(/,\s*/).some((part) =>
      part === tag || (part === 'a[href]' && tag === 'a' && 'href' in attributes) ||
      (part.startsWith('[contenteditable]') && attributes.contenteditable === 'true')),
  };
}

function dragPage() {
  const lines = [];
  let listener = null;
  const window = { addEventListener: (type, f) => { if (type === 'mousedown') { listener = f; } } };
  const inRegion = load('drag_regions.js', { window, console: { log: (t) => lines.push(t) } },
    { prefix: 'P:' });
  const press = (target, more = {}) => {
    let prevented = false;
    listener(Object.assign({ button: 0, isTrusted: true, target, timeStamp: 0, screenX: 10,
      screenY: 10, preventDefault: () => { prevented = true; } }, more));
    return prevented;
  };
  return { inRegion, press, lines };
}

test('a region takes its children, but not controls and not what opts out', () => {
  const { inRegion } = dragPage();
  const body = element('body');
  const region = element('header', { 'data-vyn-drag-region': '' }, body);
  const off = element('div', { 'data-vyn-drag-region': 'false' }, region);
  const cases = [
    [region, true],
    [element('span', {}, region), true],
    [element('span', {}, element('h1', {}, region)), true],
    [element('button', {}, region), false],
    [element('span', {}, element('button', {}, region)), false],
    [element('a', { href: '#' }, region), false],
    [element('a', {}, region), true],
    [element('input', {}, region), false],
    [element('div', { contenteditable: 'true' }, region), false],
    [off, false],
    [element('span', {}, off), false],
    [element('button', { 'data-vyn-drag-region': '' }, body), true],
    [element('p', {}, body), false],
  ];
  for (const [target, expected] of cases) {
    assert.strictEqual(inRegion(target), expected, target.tagName);
  }
});

test('a press moves, a second one soon at the same place maximizes', () => {
  const { press, lines } = dragPage();
  const region = element('header', { 'data-vyn-drag-region': '' });
  assert.strictEqual(press(region, { timeStamp: 1000 }), true);
  press(region, { timeStamp: 1200 });
  press(region, { timeStamp: 1300 });
  press(region, { timeStamp: 2000 });
  press(region, { timeStamp: 2100, screenX: 40 });
  assert.deepStrictEqual(lines, ['P:move', 'P:maximize', 'P:move', 'P:move', 'P:move']);
});

test('presses elsewhere, of other buttons or made up by the page are left alone', () => {
  const { press, lines } = dragPage();
  const region = element('header', { 'data-vyn-drag-region': '' });
  assert.strictEqual(press(element('p')), false);
  press(region, { button: 2 });
  press(region, { isTrusted: false });
  assert.deepStrictEqual(lines, []);
});

test('dropped files reach the page as one event with their paths', () => {
  const sent = [];
  class CustomEvent {
    constructor(type, init) { this.type = type; this.detail = init.detail; }
  }
  const detail = { paths: ['/home/a b/x.txt'], x: 3, y: 4 };
  load('files_dropped.js', { window: { dispatchEvent: (e) => sent.push(e) }, CustomEvent }, detail);
  // The detail comes from the script's own context: compared as JSON.
  assert.strictEqual(JSON.stringify(sent.map((e) => [e.type, e.detail])),
    JSON.stringify([['vyn-files-dropped', detail]]));
});

// The cookie jar of the host's scheme, over a made-up localStorage and document.
function cookiePage(storeItems = new Map(), run = 'run-1', pathname = '/docs/page.html') {
  class Storage {
    getItem(key) { return storeItems.has(key) ? storeItems.get(key) : null; }
    setItem(key, value) { storeItems.set(key, String(value)); }
    removeItem(key) { storeItems.delete(key); }
  }
  class Document {}
  const localStorage = new Storage();
  const window = { location: { protocol: 'vyn:', pathname }, localStorage };
  load('cookie_jar.js', { window, Storage, Document, JSON, Date, Array, Function, String,
    Number, Object }, { key: 'K', run });
  const document = new Document();
  return { document, storeItems };
}

test('document.cookie on the host scheme keeps, scopes, replaces and deletes cookies', () => {
  const { document } = cookiePage();
  assert.strictEqual(document.cookie, '');
  document.cookie = 'a=1';
  document.cookie = 'b=2; Path=/; Max-Age=3600';
  document.cookie = 'c=3; path=/elsewhere';
  assert.strictEqual(document.cookie, 'a=1; b=2');  // the longer path first
  document.cookie = 'a=one';
  assert.strictEqual(document.cookie, 'a=one; b=2');
  document.cookie = 'b=; path=/; max-age=0';
  document.cookie = 'a=gone; expires=Thu, 01 Jan 1970 00:00:00 GMT';
  assert.strictEqual(document.cookie, '');
});

test('cookies with an expiry outlive the run, session cookies do not', () => {
  const first = cookiePage(new Map(), 'run-1');
  first.document.cookie = 'login=ada; max-age=86400; path=/';
  first.document.cookie = 'tab=2; path=/';
  const again = cookiePage(first.storeItems, 'run-1');
  assert.strictEqual(again.document.cookie, 'login=ada; tab=2');
  const later = cookiePage(first.storeItems, 'run-2');
  assert.strictEqual(later.document.cookie, 'login=ada');
  const broken = cookiePage(new Map([['K', '{not json']]), 'run-2');
  assert.strictEqual(broken.document.cookie, '');
});
