// The call wrapper holds the window's script key; page code that the program's script
// calls, or that a promise-like value hands in, climbs its callers and their arguments
// and finds no key: in a document with the bridge and in one without (a new window's
// first empty document), where the wrapper answers by itself.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const { openDocument, pageDir } = require('./page_worlds.js');

const key = 'feedfacefeedfacefeedfacefeedface';
const wrapper = fs.readFileSync(path.join(pageDir, 'call_wrapper.js'), 'utf8');

// The program's source as the host wraps it, in the page's own (sloppy) code.
const callScript = (source) =>
  `${wrapper}(${JSON.stringify({ key })}, function () { return (\n${source}\n); });`;

// What page code reaches from a function: every caller's text and arguments.
const climber = `var found = [];
  function climb(from) {
    for (var c = from, n = 0; c && n < 20; c = c.caller, n++) {
      found.push(String(c));
      try { found.push(JSON.stringify(Array.prototype.slice.call(c.arguments))); }
      catch (e) { found.push('arguments: ' + e); }
    }
  }`;

const sources = {
  'the source itself': '(function f() { climb(f.caller); return "done"; })()',
  'a promise-like value': '({ then: function t(ok) { climb(t.caller); ok("done"); } })',
};

for (const bridge of [true, false]) {
  for (const [what, source] of Object.entries(sources)) {
    test(`${what} cannot reach the key ${bridge ? 'with' : 'without'} the bridge`, async () => {
      const doc = openDocument({ bridge });
      const { page } = doc;
      page.run(climber);
      const answer = page.run(callScript(source));
      await new Promise((resolve) => setImmediate(resolve));
      // The call was answered, so the climb ran.
      const done = ['o"done"', 'sdone'];
      if (!done.includes(answer)) {
        assert.match(answer, /^[pP][0-9]+$/);
        const lines = bridge ? doc.relayed().map((r) => r.text) : page.logged;
        assert.ok(lines.some((l) => done.some((d) => l.endsWith(`:result:${answer.slice(1)}:${d}`))),
          lines.join('\n'));
      }
      assert.ok(!page.run('found.join(" ")').includes(key), page.run('found.join("\\n")'));
    });
  }
}

// The source runs as the page's own code, not in the wrapper's strict mode.
test('the source runs as page code', () => {
  const { page } = openDocument();
  assert.equal(page.run(callScript('(function () { return this === window; })()')), 'otrue');
});
