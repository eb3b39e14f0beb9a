// Imported before the framework's helpers. In a frame, where the framework sets up
// no bridge, it makes one the way the framework does in its own documents: straight
// to the browser's message handler, which is reachable from every frame. The
// helpers then add their part to it, as they do to the framework's.
if (window.__JUCE__ === undefined && window.webkit?.messageHandlers?.__JUCE__) {
  window.__JUCE__ = {
    postMessage: (text) => window.webkit.messageHandlers.__JUCE__.postMessage(text),
  };
}
