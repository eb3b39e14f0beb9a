// Runs what the test asks for: polls the test server for the next command, runs
// it through the framework's bridge (or fetches an address), and posts the answer.
import * as Juce from "/juce/index.js";

const origin = location.origin;

async function post(path, body) {
  await fetch(path, { method: "POST", body: JSON.stringify(body) });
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

  if (command.frame !== undefined) {
    const frame = document.createElement("iframe");
    frame.src = command.frame;
    document.body.appendChild(frame);
    return "ok";
  }

  if (command.raw !== undefined) {
    // A message posted straight to the native side, as any script in the page could.
    window.webkit.messageHandlers.__JUCE__.postMessage(command.raw);
    return "posted";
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
    return await Juce.getNativeFunction("dragMidi")("data:audio/midi;base64," + btoa(binary), command.name);
  }

  if (command.script !== undefined) {
    // A test's own steps: the body of an async function that is given the bridge's module.
    const AsyncFunction = Object.getPrototypeOf(async function () {}).constructor;
    return await new AsyncFunction("Juce", command.script)(Juce);
  }

  return await Juce.getNativeFunction(command.name)(...command.args);
}

async function loop() {
  await post("/loaded", { origin, href: location.href });
  document.getElementById("status").textContent = "running";

  for (;;) {
    let command;

    try {
      command = await (await fetch("/next?origin=" + encodeURIComponent(origin))).json();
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

    await post("/answer", { id: command.id, result });
  }
}

loop();
