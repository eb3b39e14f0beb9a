// Runs in each document of the editor's browser before any script of the document
// itself, after the framework's bridge is set up (in the top-level window only on
// Linux, in every frame with WebView2).
//
// In the web client's own top-level document - its address is of a trusted origin,
// or a blob: address of one - it makes the bridge put the editor's key in front of
// the arguments of every native function call, and it tells the editor, under the
// key, when this document is shown and when not (so that an answer made later goes
// only to the document that asked). It also sends each call under an id of its own
// drawing and hands the bridge only the answers to those ids, under the bridge's
// own: every answer reaches whichever top-level document is shown, so an answer to
// another document's call - one made before this document started, or while it
// sat in the page cache - settles none of this document's calls, though the bridge
// numbers them from 0 in every document. In any other document, and in every
// frame, it changes nothing at all.
//
// The editor calls this function with the key (a text of hex digits), the trusted
// origins ("scheme://host[:port]") and the id of the event that tells the document's
// showing. The key stays in this function's scope: nothing the document can reach
// holds it, and it is in the source of no function the document can read.
(function (key, trustedOrigins, pageEventId) {
  "use strict";

  // Neither `window` nor `top` can be redefined by a page, and in a frame nothing
  // below runs, so a parent that reaches into a frame of its own origin finds nothing.
  if (window !== window.top)
    return;

  // No script of this document has run yet: what is used from here to the end of
  // this function is the browser's own.
  const originOf = (address) => {
    let url;

    try {
      url = new URL(address);

      if (url.protocol === "blob:") {
        url = new URL(url.pathname);

        if (url.protocol !== "http:" && url.protocol !== "https:")
          return "";
      }
    } catch (error) {
      return "";
    }

    return url.host === "" ? "" : url.protocol + "//" + url.host;
  };

  const documentOrigin = originOf(window.location.href);

  if (documentOrigin === "" || !trustedOrigins.some((origin) => originOf(origin) === documentOrigin))
    return;

  const bridge = window.__JUCE__;
  const backend = typeof bridge === "object" && bridge !== null ? bridge.backend : undefined;

  if (typeof backend !== "object" || backend === null)
    return;

  // The native end of the bridge, held here so that a later change to the globals
  // it hangs from cannot redirect what is sent.
  const post = (() => {
    const handlers = window.webkit && window.webkit.messageHandlers;
    const handler = handlers && handlers.__JUCE__;

    if (handler && typeof handler.postMessage === "function")
      return handler.postMessage.bind(handler);

    const webview = window.chrome && window.chrome.webview;

    if (webview && typeof webview.postMessage === "function")
      return webview.postMessage.bind(webview);

    return typeof bridge.postMessage === "function" ? bridge.postMessage.bind(bridge) : null;
  })();

  if (post === null)
    return;

  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const isArray = Array.isArray;
  const keyText = stringify(key);
  const getRandomValues = window.crypto.getRandomValues.bind(window.crypto);
  const completeEventId = "__juce__complete";

  // The calls on their way: the id each went out under -> the bridge's id for it.
  // Ids out are drawn at random below 2^53 (exact as numbers and as the native
  // side's 64-bit integers), so that no other document can name one.
  const callsOut = new Map();
  const mapHas = Map.prototype.has, mapGet = Map.prototype.get;
  const mapSet = Map.prototype.set, mapDelete = Map.prototype.delete;
  const reflectApply = Reflect.apply;

  const newCallId = () => {
    const words = new Uint32Array(2);

    for (;;) {
      getRandomValues(words);
      const id = (words[0] & 0x1fffff) * 0x100000000 + words[1];

      if (id !== 0 && !reflectApply(mapHas, callsOut, [id]))
        return id;
    }
  };

  // The call's message is written here piece by piece, so that the key is never in an
  // object or array the document's code could be handed (a toJSON method, a getter,
  // an iterator). Everything else is written by JSON.stringify as the bridge does.
  const emitEvent = (eventId, object) => {
    const params = typeof object === "object" && object !== null ? object.params : undefined;

    if (eventId !== "__juce__invoke" || !isArray(params)) {
      post(stringify({ eventId: eventId, payload: object }));
      return;
    }

    let list = "[" + keyText;

    for (let i = 0; i < params.length; ++i) {
      const text = stringify(params[i]);
      list += "," + (typeof text === "string" ? text : "null");
    }

    const name = stringify(object.name);
    const bridgeId = object.resultId;
    let resultId = "";

    // A call the bridge waits for goes out under an id of this script's own.
    if (typeof stringify(bridgeId) === "string") {
      const callId = newCallId();
      reflectApply(mapSet, callsOut, [callId, bridgeId]);
      resultId = ",\"resultId\":" + callId;
    }

    post("{\"eventId\":\"__juce__invoke\",\"payload\":{"
         + (typeof name === "string" ? "\"name\":" + name + "," : "")
         + "\"params\":" + list + "]"
         + resultId
         + "}}");
  };

  backend.emitEvent = emitEvent;

  // What the native side hands this document, as the bridge's own emitByBackend
  // hands it on, except that an answer goes on only when it answers one of this
  // document's calls still on its way, under the bridge's id for the call; any
  // other answer is dropped.
  backend.emitByBackend = function (eventId, text) {
    let payload = parse(text);

    if (eventId === completeEventId) {
      const callId = typeof payload === "object" && payload !== null ? payload.promiseId : undefined;

      if (!reflectApply(mapHas, callsOut, [callId]))
        return;

      const bridgeId = reflectApply(mapGet, callsOut, [callId]);
      reflectApply(mapDelete, callsOut, [callId]);
      payload = { promiseId: bridgeId, result: payload.result };
    }

    this.listeners.emitEvent(eventId, payload);
  };

  // This document's showing: now, and whenever the browser shows it again (back
  // from its page cache) or hides it (for another page). The messages are written
  // now; the listeners, first on the window, pass by events the page dispatches.
  const random = new Uint32Array(4);
  window.crypto.getRandomValues(random);
  const documentId = [...random].map((n) => n.toString(16).padStart(8, "0")).join("");

  const pageMessage = (shown) => stringify({ eventId: pageEventId, payload: [key, documentId, shown] });
  const shownMessage = pageMessage(true), hiddenMessage = pageMessage(false);

  post(shownMessage);
  window.addEventListener("pageshow", (event) => { if (event.isTrusted) post(shownMessage); }, true);
  window.addEventListener("pagehide", (event) => { if (event.isTrusted) post(hiddenMessage); }, true);
})
