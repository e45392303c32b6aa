// One document of a window for the page scripts under node: the page's own script world,
// where the bridge and the call wrapper run, and an isolated world, where the relay runs.
// As in the engine, each world is a realm of its own (its own built-ins, which a page may
// replace in its world only) with its own objects for the window and its events, while
// the window's listeners and each event's state are one for both: a listener of either
// world sees every event dispatched on the window, in the order the listeners were added.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const pageDir = path.join(__dirname, '..', '..', 'host', 'qt', 'page');

// The classes a world's scripts see, made inside that world's realm so that their
// prototypes are the world's own. Their methods use no built-in a page could replace:
// the state lives with `dom`, in the test's realm.
function defineWorld(dom, world) {
  // eslint-disable-next-line strict -- this text runs on its own, in the world's realm
  'use strict';
  const Event = function Event(type, init) { dom.create(this, world, type, init); };
  const CustomEvent = function CustomEvent(type, init) { dom.create(this, world, type, init); };
  CustomEvent.prototype = Object.create(Event.prototype);
  Event.prototype.preventDefault = function () { dom.prevent(this); };
  Event.prototype.stopImmediatePropagation = function () { dom.stop(this); };
  Object.defineProperty(Event.prototype, 'defaultPrevented', {
    get: function () { return dom.state(this).canceled; }, configurable: true });
  Object.defineProperty(CustomEvent.prototype, 'detail', {
    get: function () { return dom.detail(this); }, configurable: true });
  CustomEvent.prototype.initCustomEvent = function (type, bubbles, cancelable, detail) {
    dom.init(this, type, cancelable, detail); };
  const EventTarget = function EventTarget() {};
  EventTarget.prototype.addEventListener = function (type, listener, capture) {
    dom.listen(this, world, type, listener, capture === true); };
  EventTarget.prototype.dispatchEvent = function (event) { return dom.dispatch(this, event); };
  const logged = [];
  const globals = {
    Event, CustomEvent, EventTarget,
    console: { log: function (text) { logged[logged.length] = text; } },
  };
  return {
    globals, logged,
    // This world's object for an event another world made.
    wrap: function (kind) {
      return Object.create(kind === 'custom' ? CustomEvent.prototype : Event.prototype); },
  };
}

// The window's listeners and the events' state, shared by both worlds.
class Dom {
  constructor() {
    this.listeners = [];
    this.states = new WeakMap();
    this.windows = new Set();
  }

  create(wrapper, world, type, init) {
    const state = { type, cancelable: !!(init && init.cancelable), canceled: false,
      detail: init ? init.detail : null, stopped: false, dispatching: false,
      kind: world.isCustom(wrapper) ? 'custom' : 'plain', origin: world,
      wrappers: new Map([[world, wrapper]]) };
    this.states.set(wrapper, state);
  }

  state(wrapper) {
    const state = this.states.get(wrapper);
    if (state === undefined) { throw new TypeError('Illegal invocation'); }
    return state;
  }

  // A value crosses to another world as the engine copies it here: a primitive as it
  // is, an object not at all.
  detail(wrapper) {
    const state = this.state(wrapper);
    const value = state.detail;
    const object = value !== null && (typeof value === 'object' || typeof value === 'function');
    return object && state.wrappers.get(state.origin) !== wrapper ? null : value;
  }

  prevent(wrapper) {
    const state = this.state(wrapper);
    if (state.cancelable) { state.canceled = true; }
  }

  stop(wrapper) { this.state(wrapper).stopped = true; }

  // As the engine does, an event on its way is not changed.
  init(wrapper, type, cancelable, detail) {
    const state = this.state(wrapper);
    if (state.dispatching) { return; }
    Object.assign(state, { type, cancelable: !!cancelable, canceled: false, detail });
  }

  listen(target, world, type, listener, capture) {
    if (!this.windows.has(target)) { throw new TypeError('only the window is a target here'); }
    this.listeners.push({ world, type, listener, capture });
  }

  // At the target, capturing listeners first, each group in the order it was added.
  dispatch(target, wrapper) {
    if (!this.windows.has(target)) { throw new TypeError('only the window is a target here'); }
    const state = this.state(wrapper);
    if (state.dispatching) { throw new Error('InvalidStateError: the event is being dispatched'); }
    state.dispatching = true;
    try {
      const order = [...this.listeners.filter((l) => l.capture),
        ...this.listeners.filter((l) => !l.capture)];
      for (const entry of order) {
        if (state.stopped) { break; }
        if (entry.type !== state.type) { continue; }
        let seen = state.wrappers.get(entry.world);
        if (seen === undefined) {
          seen = entry.world.wrap(state.kind);
          state.wrappers.set(entry.world, seen);
          this.states.set(seen, state);
        }
        // A listener's exception is reported, not thrown to the dispatcher.
        try { Reflect.apply(entry.listener, entry.world.global, [seen]); }
        catch (e) { entry.world.errors.push(e); }
      }
    } finally {
      state.dispatching = false;
      state.stopped = false;
    }
    return !state.canceled;
  }
}

// A script world of the document: `run` evaluates source in it, `call` runs a page script
// file as the host does, `FILE(CONFIG);`.
class World {
  constructor(dom, location) {
    this.errors = [];
    this.context = vm.createContext({});
    this.global = vm.runInContext('this', this.context);
    const made = vm.runInContext(`(${defineWorld})`, this.context)(dom, this);
    this.logged = made.logged;
    this.wrap = made.wrap;
    this.customProto = made.globals.CustomEvent.prototype;
    // TextEncoder is the test's own: no page here replaces it.
    Object.assign(this.global, made.globals, { location: { ...location }, TextEncoder });
    Object.setPrototypeOf(this.global, made.globals.EventTarget.prototype);
    this.global.window = this.global;
    dom.windows.add(this.global);
  }

  isCustom(wrapper) { return Object.getPrototypeOf(wrapper) === this.customProto; }

  run(source) { return vm.runInContext(source, this.context); }

  call(file, config) {
    const source = fs.readFileSync(path.join(pageDir, file), 'utf8');
    return this.run(`${source}(${config === undefined ? '' : JSON.stringify(config)});`);
  }
}

const secret = '0123456789abcdef0123456789abcdef';
const head = '\u0001vyn\u0001';

// A document with the relay and the bridge loaded as the host loads them: the relay
// first, in its own world, then the bridge in the page's world.
function openDocument({ limit = 64, most = 3, mostChars = 1000,
  origin = 'vyn://page', href = 'vyn://page/1/1', bridge = true } = {}) {
  const dom = new Dom();
  const location = { origin, href, protocol: new URL(href).protocol };
  const relay = new World(dom, location);
  const page = new World(dom, location);
  relay.call('relay.js', { secret, event: 'vyn-bridge', most, mostChars, ack: 'vynRelayAck' });
  if (bridge) { page.call('bridge.js', { limit, event: 'vyn-bridge' }); }
  return {
    page, relay,
    // What the relay wrote for the host: {kind, origin, url, text} for a post or a call,
    // {kind: 'result', text} for the outcome of a script call.
    relayed() {
      return [...relay.logged].map((line) => {
        if (!line.startsWith(head)) { return { kind: 'other', text: line }; }
        const body = line.slice(head.length);
        if (!body.startsWith(secret + ':')) { return { kind: 'result', text: body }; }
        const rest = body.slice(secret.length + 1);
        const colon = rest.indexOf(':');
        const firstLine = rest.indexOf('\n');
        const space = rest.indexOf(' ');
        return { kind: rest.slice(0, colon), origin: rest.slice(colon + 1, space),
          url: rest.slice(space + 1, firstLine), text: rest.slice(firstLine + 1) };
      });
    },
    acknowledge(count, chars) { relay.global.vynRelayAck(count, chars); },
  };
}

module.exports = { openDocument, head, secret, pageDir };
