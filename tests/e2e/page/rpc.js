// Runs what the test asks for: polls the test server for the next command, runs
// it through the framework's bridge (or fetches an address, adds a frame, posts a
// raw message...), and posts the answer. The same page serves as the web client, as
// a foreign page and as a frame.
import "/frame-bridge.js";
import * as Juce from "/juce/index.js";

const origin = location.origin;
const where = window === window.top ? "top" : "frame";

// Every answer the native side sends to this document, as it sends it (in the web
// client's document, before the page-trust script keeps all but the answers to the
// document's own calls): the test may want to see the answers to calls that other
// documents made, and whether any reached this document at all.
const completions = [];
{
  const backend = window.__JUCE__.backend;
  const emitByBackend = backend.emitByBackend;
  backend.emitByBackend = function (eventId, text) {
    if (eventId === "__juce__complete")
      completions.push(text);
    return emitByBackend.call(this, eventId, text);
  };
}

async function post(path, body) {
  await fetch(path, { method: "POST", body: JSON.stringify(body) });
}

/** A call through the framework's helper. Answers go to the top-level document, so
    in a frame the call gives up after a while. */
async function callNative(name, args) {
  const answer = Juce.getNativeFunction(name)(...args);
  if (where === "top")
    return await answer;
  const noAnswer = new Promise((resolve) => setTimeout(() => resolve({ noAnswer: true }), 3000));
  return await Promise.race([answer, noAnswer]);
}

async function run(command) {
  if (command.fetch !== undefined) {
    try {
      const response = await fetch(command.fetch);
      return JSON.stringify({ status: response.status,
                              type: response.headers.get("Content-Type"),
                              body: await response.text() });
    } catch (error) {
      return JSON.stringify({ error: String(error) });
    }
  }

  if (command.frame !== undefined || command.srcdoc !== undefined) {
    const frame = document.createElement("iframe");
    if (command.srcdoc !== undefined)
      frame.srcdoc = command.srcdoc;
    else
      frame.src = command.frame;
    document.body.appendChild(frame);
    return "ok";
  }

  if (command.raw !== undefined) {
    // A message posted straight to the native side, as any script in the page could.
    window.webkit.messageHandlers.__JUCE__.postMessage(command.raw);
    return "posted";
  }

  if (command.postsWhenTold !== undefined) {
    // Raw messages posted straight to the browser's message handler the moment the
    // parent window says so (window.postMessage), with no round trip to the test.
    window.addEventListener("message", (event) => {
      if (event.data === command.postsWhenTold)
        for (const text of command.posts)
          window.webkit.messageHandlers.__JUCE__.postMessage(text);
    });
    return "ready";
  }

  if (command.posts !== undefined) {
    // Messages posted straight to the browser's message handler, or to the bridge's
    // own postMessage: one answer a message.
    return command.posts.map((text) => {
      try {
        if (command.via === "bridge")
          window.__JUCE__.postMessage(text);
        else
          window.webkit.messageHandlers.__JUCE__.postMessage(text);
        return "posted";
      } catch (error) {
        return String(error);
      }
    });
  }

  if (command.reachTop !== undefined) {
    // A frame reaching for the top-level document's bridge.
    try {
      window.top.__JUCE__.backend.emitEvent("__juce__invoke", { name: command.reachTop, params: [], resultId: 1 });
      return "reached";
    } catch (error) {
      return error.name;
    }
  }

  if (command.takeCompletions !== undefined)
    return completions.splice(0).map((text) => JSON.parse(text));

  if (command.download !== undefined) {
    // Saves a file the way pages do: a link to a blob, with a download name, clicked.
    const link = document.createElement("a");
    link.href = URL.createObjectURL(new Blob([command.download], { type: "audio/flac" }));
    link.download = command.name;
    document.body.appendChild(link);
    link.click();
    return "clicked";
  }

  if (command.navigate !== undefined) {
    // Leaves for another address and, while the browser is on its way, goes on
    // calling. The browser stops this page's requests once it is on its way, so the
    // answers stay in window.answersWhileLeaving for the test to read.
    window.answersWhileLeaving = [];
    location.href = command.navigate;
    for (const [name, ...args] of command.calls ?? [])
      window.answersWhileLeaving.push(await callNative(name, args));
    return "left";
  }

  if (command.repeat !== undefined) {
    // A long argument built here: the text repeated, then the answer compared with it.
    const text = command.repeat.repeat(command.times);
    const answer = await Juce.getNativeFunction(command.name)(text);
    return answer === command.prefix + text ? "same" : "differs, " + answer.length + " characters";
  }

  if (command.midi !== undefined) {
    // A data address built here, from bytes the test sent as numbers.
    const bytes = new Uint8Array(command.midi);
    let binary = "";
    for (const b of bytes) binary += String.fromCharCode(b);
    return await callNative("dragMidi", ["data:audio/midi;base64," + btoa(binary), command.name]);
  }

  if (command.script !== undefined) {
    // A test's own steps: the body of an async function that is given the bridge's module.
    const AsyncFunction = Object.getPrototypeOf(async function () {}).constructor;
    return await new AsyncFunction("Juce", command.script)(Juce);
  }

  return await callNative(command.name, command.args);
}

async function loop() {
  await post("/loaded", { origin, href: location.href, where });
  document.getElementById("status").textContent = "running";

  for (;;) {
    let command;

    try {
      command = await (await fetch("/next?origin=" + encodeURIComponent(origin) + "&where=" + where)).json();
    } catch (error) {
      await new Promise((resolve) => setTimeout(resolve, 100));
      continue;
    }

    if (command.wait) {
      await new Promise((resolve) => setTimeout(resolve, 30));
      continue;
    }

    let result;
    try {
      result = await run(command);
    } catch (error) {
      result = { error: String(error) };
    }

    try {
      await post("/answer", { id: command.id, result });
    } catch (error) {
      // A page on its way elsewhere: the browser has stopped its requests.
    }
  }
}

loop();
