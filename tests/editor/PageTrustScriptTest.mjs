// The page-trust script where it runs: a JavaScript engine, in a window made of
// the framework's own bridge scripts (read from its sources) and a stand-in for
// the browser's message handler that records what reaches the native side.
//
//   node --test PageTrustScriptTest.mjs      (VORLUNE_JUCE_DIR names the framework)

import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { test } from "node:test";
import vm from "node:vm";

const script = readFileSync(new URL("../../source/editor/PageTrust.js", import.meta.url), "utf8");

const juceDir = process.env.VORLUNE_JUCE_DIR;
if (!juceDir)
  throw new Error("VORLUNE_JUCE_DIR is not set: run this test through CTest");

function rawLiteral(file, name) {
  const text = readFileSync(`${juceDir}/modules/juce_gui_extra/${file}`, "utf8");
  const match = text.match(new RegExp(`${name} = R"\\(([\\s\\S]*?)\\)";`));
  if (!match)
    throw new Error(`${name} not found in ${file}`);
  return match[1];
}

const platformScripts = {
  linux: rawLiteral("native/juce_WebBrowserComponent_linux.cpp", "platformSpecificIntegrationScript"),
  windows: rawLiteral("native/juce_WebBrowserComponent_windows.cpp", "platformSpecificIntegrationScript"),
};
const bridgeScript = rawLiteral("misc/juce_WebBrowserComponent.cpp", "lowLevelIntegrationsScript");

const key = "0123456789abcdef".repeat(4);
const pageEventId = "__vorlune_page";
const linuxOrigins = ["http://127.0.0.1:47651", "juce://juce.backend"];
const windowsOrigins = ["https://client.vorlune.example", "https://juce.backend"];

/** A document at an address, top-level or in a frame, with the framework's bridge
    and then the page-trust script run in it as the editor composes it. */
function makeDocument({ href, top = true, platform = "linux", origins = linuxOrigins, withBridge = true }) {
  const sent = [], listeners = [];
  const window = vm.createContext({ URL, console: { warn() {} } });
  window.window = window;
  window.top = top ? window : {};
  window.location = { href };
  window.crypto = { getRandomValues: (array) => crypto.getRandomValues(array) };
  window.addEventListener = (type, listener, options) => listeners.push({ type, listener, options });

  const handler = { postMessage(text) { sent.push(text); } };
  if (platform === "linux")
    window.webkit = { messageHandlers: { __JUCE__: handler } };
  else
    window.chrome = { webview: handler };

  if (withBridge) {
    vm.runInContext(platformScripts[platform], window);
    vm.runInContext(bridgeScript, window);
  }

  const before = snapshot(window);
  vm.runInContext("(\n" + script + "\n)", window)(key, origins, pageEventId);   // as PageTrust::getUserScript writes the call
  return { window, sent, handler, before, listeners };
}

/** The document's own names and the bridge's, to tell whether anything was added. */
function snapshot(window) {
  const names = (object) => (object ? Reflect.ownKeys(object).map(String).sort() : null);
  return JSON.stringify({ window: names(window), bridge: names(window.__JUCE__),
                          backend: names(window.__JUCE__?.backend) });
}

/** A call the way the framework's getNativeFunction makes it; the message that reached the native side. */
function callThroughBridge(document, name, params, resultId = 7) {
  document.sent.length = 0;
  document.window.__JUCE__.backend.emitEvent("__juce__invoke", { name, params, resultId });
  assert.equal(document.sent.length, 1);
  return JSON.parse(document.sent[0]);
}

function isTrusted(document) {
  const message = callThroughBridge(document, "version", ["x"]);
  assert.deepEqual(message.payload.name, "version");
  const trusted = message.payload.params[0] === key;
  if (trusted)
    assert.ok(isDrawnId(message.payload.resultId), String(message.payload.resultId));
  else
    assert.deepEqual(message.payload.resultId, 7);
  return trusted;
}

/** An id the script drew for a call: a whole number from 1 below 2^53. */
function isDrawnId(id) {
  return Number.isSafeInteger(id) && id > 0;
}

/** An answer as the native side hands it to the document: the script it evaluates. */
function answer(document, promiseId, result) {
  const text = JSON.stringify({ promiseId, result }).replace(/\\/g, "\\\\").replace(/'/g, "\\'");
  vm.runInContext(`window.__JUCE__.backend.emitByBackend("__juce__complete", '${text}');`, document.window);
}

/** What reaches the bridge's own listeners for an event. */
function listen(document, eventId) {
  const heard = [];
  document.window.__JUCE__.backend.addEventListener(eventId, (payload) => heard.push(JSON.parse(JSON.stringify(payload))));
  return heard;
}

//==============================================================================
test("only a top-level document of a trusted origin gets the key", () => {
  const cases = [
    // address                                           top    trusted
    ["http://127.0.0.1:47651/client",                    true,  true],
    ["http://127.0.0.1:47651/client",                    false, false],
    ["http://127.0.0.1:47651/other/page?x=1#y",          true,  true],
    ["http://127.0.0.1:47651",                           true,  true],
    ["HTTP://127.0.0.1:47651/CLIENT",                    true,  true],
    ["http://evil.test@127.0.0.1:47651/client",          true,  true],    // user information is no part of it
    ["http://127.0.0.1:47651@evil.test/client",          true,  false],
    ["http://127.0.0.1:47651.evil.test/client",          true,  false],
    ["http://127.0.0.1.evil.test:47651/client",          true,  false],
    ["http://127.0.0.1:47652/client",                    true,  false],
    ["http://127.0.0.1/client",                          true,  false],
    ["http://localhost:47651/client",                    true,  false],
    ["https://127.0.0.1:47651/client",                   true,  false],
    ["ws://127.0.0.1:47651/client",                      true,  false],
    ["blob:http://127.0.0.1:47651/4b1d3a8e-97c1-4f3e",   true,  true],
    ["blob:http://127.0.0.1:47651/4b1d3a8e-97c1-4f3e",   false, false],
    ["blob:http://127.0.0.1:47652/4b1d3a8e-97c1-4f3e",   true,  false],
    ["blob:null/4b1d3a8e-97c1-4f3e",                     true,  false],
    ["blob:blob:http://127.0.0.1:47651/4b1d3a8e",        true,  false],
    ["blob:juce://juce.backend/4b1d3a8e",                true,  false],
    ["about:blank",                                      true,  false],
    ["about:blank",                                      false, false],
    ["about:srcdoc",                                     false, false],
    ["data:text/html,<script>1</script>",                true,  false],
    ["javascript:void(0)",                               true,  false],
    ["file:///client",                                   true,  false],
    ["",                                                 true,  false],
    ["juce://juce.backend/",                             true,  true],
    ["juce://juce.backend/index.html",                   true,  true],
    ["juce://juce.backend/index.html",                   false, false],
    ["juce://juce.backend.evil.test/",                   true,  false],
    ["https://juce.backend/",                            true,  false],
  ];

  for (const [href, top, trusted] of cases)
    assert.equal(isTrusted(makeDocument({ href, top })), trusted, `${href} (${top ? "top" : "frame"})`);
});

test("with WebView2, which runs the script in every frame, only the top-level document gets the key", () => {
  const cases = [
    ["https://client.vorlune.example/client",            true,  true],
    ["https://CLIENT.Vorlune.example:443/client",        true,  true],
    ["https://client.vorlune.example/client",            false, false],
    ["http://client.vorlune.example/client",             true,  false],
    ["https://client.vorlune.example:8443/client",       true,  false],
    ["https://client.vorlune.example.evil.test/",        true,  false],
    ["https://juce.backend/index.html",                  true,  true],
    ["https://juce.backend/index.html",                  false, false],
    ["blob:https://client.vorlune.example/4b1d3a8e",     true,  true],
    ["juce://juce.backend/",                             true,  false],
  ];

  for (const [href, top, trusted] of cases) {
    const document = makeDocument({ href, top, platform: "windows", origins: windowsOrigins });
    assert.equal(isTrusted(document), trusted, `${href} (${top ? "top" : "frame"})`);
  }
});

test("an untrusted document is left exactly as the framework made it", () => {
  for (const [href, top] of [["http://127.0.0.1:47652/", true], ["http://127.0.0.1:47651/", false], ["about:blank", true]]) {
    const document = makeDocument({ href, top });
    assert.equal(snapshot(document.window), document.before, href);
    assert.equal(Object.hasOwn(document.window.__JUCE__.backend, "emitEvent"), false, href);
    assert.deepEqual(document.sent, [], href);
    assert.deepEqual(document.listeners, [], href);
  }

  // Without the framework's bridge there is nothing to change, and no error.
  const bare = makeDocument({ href: "http://127.0.0.1:47651/client", withBridge: false });
  assert.equal(snapshot(bare.window), bare.before);
});

test("a trusted document tells its showing under the key: at once, and when the browser shows or hides it", () => {
  const first = makeDocument({ href: "http://127.0.0.1:47651/client" });
  const second = makeDocument({ href: "juce://juce.backend/" });

  const messages = (document) => document.sent.map((text) => JSON.parse(text));
  const [told] = messages(first);
  assert.equal(first.sent.length, 1);
  assert.equal(told.eventId, pageEventId);
  const [sentKey, documentId, shown] = told.payload;
  assert.equal(sentKey, key);
  assert.match(documentId, /^[0-9a-f]{32}$/);
  assert.equal(shown, true);
  assert.notEqual(messages(second)[0].payload[1], documentId);

  // The listeners are the window's first, in its capture phase, and pass by events
  // the page makes itself.
  assert.deepEqual(first.listeners.map(({ type, options }) => [type, options]), [["pageshow", true], ["pagehide", true]]);
  const fire = (type, isTrusted) => {
    first.sent.length = 0;
    for (const { listener } of first.listeners.filter((l) => l.type === type))
      listener({ type, isTrusted, persisted: true });
    return messages(first).map(({ payload }) => payload);
  };

  assert.deepEqual(fire("pagehide", true), [[key, documentId, false]]);
  assert.deepEqual(fire("pageshow", true), [[key, documentId, true]]);
  assert.deepEqual(fire("pagehide", false), []);
  assert.deepEqual(fire("pageshow", false), []);
});

//==============================================================================
test("a trusted call carries the key first and the page's arguments as the bridge writes them", () => {
  const document = makeDocument({ href: "http://127.0.0.1:47651/client" });
  const long = "\u00e9\u{1F3B5}\"\\\n".repeat(20000);

  const argumentLists = [
    [],
    ["Ann"],
    ["Bo", 1, 2.5, true, null, { a: [1, "b"] }],
    [undefined, () => 1, Symbol("s")],           // written as null, as JSON.stringify writes them in a list
    [long],
    [{ toJSON: () => "own form" }],
  ];

  for (const params of argumentLists) {
    const message = callThroughBridge(document, "sayHello", params, 41);
    assert.ok(isDrawnId(message.payload.resultId));
    const expected = JSON.parse(JSON.stringify({ eventId: "__juce__invoke",
                                                 payload: { name: "sayHello", params: [key, ...params],
                                                            resultId: message.payload.resultId } }));
    assert.deepEqual(message, expected);
  }
});

test("anything but a call with a list of arguments goes out as the bridge writes it, without the key", () => {
  const document = makeDocument({ href: "http://127.0.0.1:47651/client" });

  const events = [
    ["__juce__invoke", { name: "sayHello", params: "not a list", resultId: 1 }],
    ["__juce__invoke", { name: "sayHello", params: { 0: "x", length: 1 }, resultId: 2 }],
    ["__juce__invoke", { name: "sayHello", resultId: 3 }],
    ["__juce__invoke", null],
    ["__juce__invoke", "text"],
    ["someEvent", { params: ["x"] }],
    [{ toString: () => "__juce__invoke" }, { name: "sayHello", params: [], resultId: 4 }],
  ];

  for (const [eventId, payload] of events) {
    document.sent.length = 0;
    document.window.__JUCE__.backend.emitEvent(eventId, payload);
    assert.deepEqual(document.sent, [JSON.stringify({ eventId, payload })]);
    assert.ok(!document.sent[0].includes(key));
  }
});

test("the key is in nothing the document can read", () => {
  const document = makeDocument({ href: "http://127.0.0.1:47651/client" });
  const { window } = document;

  assert.ok(!String(window.__JUCE__.backend.emitEvent).includes(key));
  assert.ok(!snapshot(window).includes(key));
  for (const { listener } of document.listeners)
    assert.ok(!String(listener).includes(key));

  for (const object of [window, window.__JUCE__, window.__JUCE__.backend])
    for (const name of Reflect.ownKeys(object)) {
      const value = object[name];
      const text = typeof value === "function" ? String(value) : typeof value === "string" ? value : "";
      assert.ok(!text.includes(key), String(name));
    }
});

/** Whether the key is anywhere in a value: a text, a function's source, or any own
    data property reached from it, read without running any of the document's code. */
function holdsKey(value, depth = 0, visited = new Set()) {
  if (typeof value === "string")
    return value.includes(key);

  if ((typeof value !== "object" && typeof value !== "function") || value === null || visited.has(value) || depth > 8)
    return false;

  visited.add(value);

  if (typeof value === "function" && Function.prototype.toString.call(value).includes(key))
    return true;

  for (const name of Reflect.ownKeys(value)) {
    const descriptor = Reflect.getOwnPropertyDescriptor(value, name);
    if (descriptor && "value" in descriptor && holdsKey(descriptor.value, depth + 1, visited))
      return true;
  }

  return false;
}

test("a page that replaces the builtins after the script ran sees no key, and the call still goes out with it", () => {
  const document = makeDocument({ href: "http://127.0.0.1:47651/client" });
  const seen = [];

  // Everything a page could hook, hooked in the document's own realm: each hook
  // records its receiver and arguments, then does what the builtin does.
  vm.runInContext(`(function (seen) {
    const apply = Reflect.apply, define = Object.defineProperty;
    const record = (what, self, args) => { seen[seen.length] = { what, self, args }; };
    const hook = (object, name) => {
      const original = object[name];
      define(object, name, { configurable: true, writable: true,
                             value: function () { record(name, this, arguments); return apply(original, this, arguments); } });
    };

    hook(JSON, "stringify");
    hook(Array, "isArray");
    for (const name of ["concat", "join", "push", "slice", "map", "some", Symbol.iterator])
      hook(Array.prototype, name);
    for (const name of ["concat", "slice", "replace", "toString", "valueOf"])
      hook(String.prototype, name);
    for (const name of ["call", "apply", "bind"])
      hook(Function.prototype, name);
    for (const proto of [Object.prototype, Array.prototype, String.prototype])
      define(proto, "toJSON", { configurable: true, value: function () { record("toJSON", this, arguments); return this; } });

    window.webkit.messageHandlers.__JUCE__.postMessage = function () { record("handler postMessage", this, arguments); };
    window.__JUCE__.postMessage = function () { record("bridge postMessage", this, arguments); };
  })`, document.window)(seen);

  const params = vm.runInContext(`new Proxy(["Ann", { nested: [1] }], {
    get(target, name, receiver) { return Reflect.get(target, name, receiver); } })`, document.window);

  // A call, then the browser hiding and showing the document.
  document.sent.length = 0;
  seen.length = 0;
  document.window.__JUCE__.backend.emitEvent("__juce__invoke", { name: "sayHello", params, resultId: 5 });
  for (const { type, listener } of document.listeners)
    listener({ type, isTrusted: true, persisted: true });
  const calls = seen.splice(0);      // what the hooks saw of these (and nothing the checks below do)

  const [call, ...showing] = document.sent.map((text) => JSON.parse(text));
  assert.ok(isDrawnId(call.payload.resultId));
  assert.deepEqual(call, { eventId: "__juce__invoke",
                           payload: { name: "sayHello", params: [key, "Ann", { nested: [1] }],
                                      resultId: call.payload.resultId } });
  assert.deepEqual(showing.map(({ payload }) => [payload[0], payload[2]]), [[key, true], [key, false]]);
  assert.ok(calls.some(({ what }) => what === "toJSON"));     // the hooks did run on the page's own values
  for (const { what, self, args } of calls)
    assert.ok(!holdsKey(self) && !holdsKey(args), String(what));
});

//==============================================================================
test("a trusted document's calls go out under ids drawn for each, and only their answers reach it", () => {
  const document = makeDocument({ href: "http://127.0.0.1:47651/client" });
  const heard = listen(document, "__juce__complete");

  // Calls numbered from 0, as the framework's helpers number them in every document.
  const sentIds = [0, 1, 2, 3].map((bridgeId) => callThroughBridge(document, "version", [], bridgeId).payload.resultId);
  assert.ok(sentIds.every(isDrawnId), String(sentIds));
  assert.equal(new Set(sentIds).size, 4);
  assert.ok(sentIds.every((id) => id > 3));

  const cases = [
    // what answers                                    promise id       heard as
    ["another document's call 0",                      0,               null],
    ["another document's calls 1 to 3",                [1, 2, 3],       null],
    ["an id near one sent",                            sentIds[2] + 1,  null],
    ["the id sent as text",                            String(sentIds[2]), null],
    ["no id",                                          undefined,       null],
    ["call 2",                                         sentIds[2],      2],
    ["call 2 again",                                   sentIds[2],      null],
    ["call 0",                                         sentIds[0],      0],
  ];

  for (const [what, ids, heardAs] of cases) {
    for (const id of Array.isArray(ids) ? ids : [ids])
      answer(document, id, "answer " + what);

    const expected = heardAs === null ? [] : [{ promiseId: heardAs, result: "answer " + what }];
    assert.deepEqual(heard.splice(0), expected, what);
  }

  // An answer that is no object, and an answer whose text is large, beyond ASCII and
  // quoted: dropped, or handed on as it came.
  answer(document, null, "x");
  vm.runInContext(`window.__JUCE__.backend.emitByBackend("__juce__complete", '7');`, document.window);
  assert.deepEqual(heard.splice(0), []);
  const long = "\u00e9\u{1F3B5}'\"\\\n".repeat(50000);
  answer(document, sentIds[3], long);
  assert.deepEqual(heard.splice(0), [{ promiseId: 3, result: long }]);
});

test("other events from the native side reach a trusted document as the bridge hands them on", () => {
  const document = makeDocument({ href: "http://127.0.0.1:47651/client" });
  const heard = listen(document, "someEvent");
  vm.runInContext(`window.__JUCE__.backend.emitByBackend("someEvent", '{"promiseId":0,"x":[1]}');`, document.window);
  assert.deepEqual(heard, [{ promiseId: 0, x: [1] }]);
});

test("an answer to a trusted document's call reaches no other document", () => {
  const first = makeDocument({ href: "http://127.0.0.1:47651/client" });
  const second = makeDocument({ href: "http://127.0.0.1:47651/client" });
  const foreign = makeDocument({ href: "http://127.0.0.1:47652/client" });
  const heardBySecond = listen(second, "__juce__complete");
  const heardByForeign = listen(foreign, "__juce__complete");

  const sentByFirst = callThroughBridge(first, "getRecordedAudio", [], 0).payload.resultId;
  callThroughBridge(second, "version", [], 0);

  answer(second, sentByFirst, "the first one's take");
  assert.deepEqual(heardBySecond, []);

  // A foreign document is left as the framework made it: it hears every answer.
  answer(foreign, 0, "");
  assert.deepEqual(heardByForeign, [{ promiseId: 0, result: "" }]);
});
