// The stand-in web client: one control for each native function of the plug-in.
// Native functions are reached only through JUCE's bridge (getNativeFunction).

import * as Juce from "/juce/index.js";
import { buildPhrase, phrase, beatsPerMinute, noteName, phraseDataAddress } from "./midi.js";

const $ = (id) => document.getElementById(id);

// Without the plug-in around the page, JUCE's bridge puts a placeholder in
// window.__JUCE__ that knows no functions; calls through it would never answer.
const nativeFunctionNames = window.__JUCE__?.initialisationData?.__juce__functions ?? [];
const hasNativeSide = nativeFunctionNames.length > 0;

const nativeFunctions = new Map();

function call(name, ...args) {
  if (!nativeFunctions.has(name))
    nativeFunctions.set(name, Juce.getNativeFunction(name));

  return nativeFunctions.get(name)(...args);
}

function withTimeout(promise, milliseconds) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error("no answer")), milliseconds);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

//==============================================================================
function describe(answer) {
  if (answer === undefined || answer === null) return "(no answer)";
  const text = String(answer);
  return text.length === 0 ? "(empty answer)" : text;
}

function showAnswer(output, text, isError = false) {
  output.textContent = text;
  output.classList.toggle("error", isError);
  output.classList.remove("fresh");
  void output.offsetWidth;
  output.classList.add("fresh");
}

/** Runs a native call for a control: the control waits while the call is out,
    and the answer (or what went wrong) lands in the output. */
async function run(control, output, task) {
  control.disabled = true;

  try {
    showAnswer(output, await task());
  } catch (error) {
    showAnswer(output, error?.message ?? String(error), true);
  } finally {
    control.disabled = false;
  }
}

function showYesNo(element, answer) {
  const text = describe(answer);
  element.textContent = text === "true" ? "yes" : text === "false" ? "no" : text;
  element.classList.toggle("yes", text === "true");
  element.classList.toggle("no", text === "false");
}

function formatLength(seconds) {
  if (!Number.isFinite(seconds) || seconds < 0) return "–";
  const minutes = Math.floor(seconds / 60);
  const rest = seconds - minutes * 60;
  return `${minutes}:${rest.toFixed(2).padStart(5, "0")}`;
}

//==============================================================================
// Who is there: version, device, host, input.
async function showIdentity() {
  const [version, deviceId, isStandalone] = await Promise.all([call("version"), call("deviceId"), call("isStandalone")]);
  $("version").textContent = "v" + describe(version);
  $("device-id").textContent = describe(deviceId);
  $("device-id").title = describe(deviceId);
  showYesNo($("is-standalone"), isStandalone);
}

async function showAudioInput() {
  showYesNo($("has-audio-input"), await call("hasAudioInput"));
}

//==============================================================================
// Recorder: buttons, and a meter and length that follow the plug-in while the
// page is visible.
const meterFloorDb = -60;

function showLevel(answer) {
  const level = parseFloat(answer);
  const db = level > 0 ? 20 * Math.log10(level) : -Infinity;
  const fill = Math.min(1, Math.max(0, (db - meterFloorDb) / -meterFloorDb));

  $("meter-mask").style.width = `${(1 - fill) * 100}%`;
  $("meter").setAttribute("aria-valuenow", Number.isFinite(level) ? String(level) : "0");
  $("level-raw").textContent = `getRecordingLevel: ${describe(answer)}`
    + (Number.isFinite(db) ? `  (${db.toFixed(1)} dB)` : "");
}

function showLength(answer) {
  $("length").textContent = formatLength(parseFloat(answer));
  $("length-raw").textContent = `getRecordingLength: ${describe(answer)} s`;
}

function showRecording(answer) {
  const on = answer === "true";
  $("state").classList.toggle("on", on);
  $("state-text").textContent = on ? "Recording" : answer === "false" ? "Stopped" : describe(answer);
}

async function pollOnce() {
  const [level, length, recording] = await withTimeout(
    Promise.all([call("getRecordingLevel"), call("getRecordingLength"), call("isRecording")]), 2000);

  showLevel(level);
  showLength(length);
  showRecording(recording);
}

let polling = false;

async function poll() {
  if (polling) return;
  polling = true;

  while (!document.hidden) {
    try {
      await pollOnce();
    } catch {
      $("state-text").textContent = "no answer";
    }

    await new Promise((resolve) => setTimeout(resolve, 100));
  }

  polling = false;
}

function setUpRecorder() {
  const output = $("record-answer");

  for (const [id, name] of [["start", "startRecording"], ["stop", "stopRecording"], ["clear", "clearRecording"]])
    $(id).addEventListener("click", (e) => run(e.currentTarget, output, async () => `${name}: ${describe(await call(name))}`));

  document.addEventListener("visibilitychange", () => { if (!document.hidden) poll(); });
  poll();
}

//==============================================================================
// Export: the take as FLAC, offered as a download.
let downloadAddress = null;

function bytesFromBase64(text) {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);

  for (let i = 0; i < binary.length; ++i)
    bytes[i] = binary.charCodeAt(i);

  return bytes;
}

function setUpExport() {
  const output = $("export-answer");
  const link = $("download");

  $("export").addEventListener("click", (e) => run(e.currentTarget, output, async () => {
    link.hidden = true;

    if (downloadAddress !== null) {
      URL.revokeObjectURL(downloadAddress);
      downloadAddress = null;
    }

    const answer = await call("getRecordedAudio");

    if (typeof answer !== "string" || answer.length === 0) {
      $("export-length").textContent = "—";
      $("export-size").textContent = "—";
      return "getRecordedAudio: (empty answer) — nothing recorded";
    }

    let parsed;
    try {
      parsed = JSON.parse(answer);
    } catch {
      throw new Error(`getRecordedAudio: not JSON (${answer.length} characters)`);
    }

    if (typeof parsed?.data !== "string")
      throw new Error("getRecordedAudio: JSON without a \"data\" text");

    let flac;
    try {
      flac = bytesFromBase64(parsed.data);
    } catch {
      throw new Error("getRecordedAudio: \"data\" is not base64");
    }

    const length = await call("getRecordingLength");
    $("export-length").textContent = `${formatLength(parseFloat(length))} (${describe(length)} s)`;
    $("export-size").textContent = `${flac.length.toLocaleString("en")} bytes`;

    downloadAddress = URL.createObjectURL(new Blob([flac], { type: "audio/flac" }));
    link.href = downloadAddress;
    link.download = "recording.flac";
    link.hidden = false;

    const magic = String.fromCharCode(...flac.subarray(0, 4));
    return `getRecordedAudio: ${describe(parsed.mimeType)}, ${parsed.data.length.toLocaleString("en")} base64 characters`
      + (magic === "fLaC" ? "" : " — does not start with fLaC");
  }));
}

//==============================================================================
// MIDI: a short phrase that a press on "Drag MIDI" hands to the plug-in, which
// starts a drag of it as a file out of the window.
const midiFileName = "vorlune-phrase.mid";

function setUpMidi() {
  const handle = $("drag-midi");
  const output = $("midi-answer");
  const address = phraseDataAddress();

  $("midi-info").textContent = `${phrase.length} notes · ${beatsPerMinute} BPM · ${buildPhrase().length} bytes\n`
    + phrase.map(([note]) => noteName(note)).join(" ");

  if (!hasNativeSide) {
    handle.classList.add("disabled");
    return;
  }

  const press = async (event) => {
    if (event.button !== 0) return;

    try {
      showAnswer(output, `dragMidi: ${describe(await call("dragMidi", address, midiFileName))}`);
    } catch (error) {
      showAnswer(output, String(error), true);
    }
  };

  handle.addEventListener(window.PointerEvent ? "pointerdown" : "mousedown", press);
}

//==============================================================================
// More: hello, website, audio settings.
function setUpTools() {
  $("hello-form").addEventListener("submit", (e) => {
    e.preventDefault();
    run(e.submitter ?? e.currentTarget.querySelector("button"), $("hello-answer"),
        async () => `sayHello: ${describe(await call("sayHello", $("hello-name").value))}`);
  });

  $("website-form").addEventListener("submit", (e) => {
    e.preventDefault();
    run(e.submitter ?? e.currentTarget.querySelector("button"), $("website-answer"),
        async () => `openWebsite: ${describe(await call("openWebsite", $("website-address").value.trim()))}`);
  });

  $("audio-settings").addEventListener("click", (e) => run(e.currentTarget, $("audio-settings-answer"), async () => {
    const answer = await call("openAudioSettings");
    showAudioInput().catch(() => {});
    return `openAudioSettings: ${describe(answer)}`;
  }));

  // The audio device may have changed while the window was in the background.
  window.addEventListener("focus", () => showAudioInput().catch(() => {}));
}

//==============================================================================
function start() {
  setUpMidi();

  if (!hasNativeSide) {
    $("notice").hidden = false;

    for (const control of document.querySelectorAll("[data-native]"))
      control.disabled = true;

    for (const id of ["version", "device-id", "is-standalone", "has-audio-input", "state-text"])
      $(id).textContent = "—";

    $("version").textContent = "v—";
    $("level-raw").textContent = "getRecordingLevel: —";
    $("length-raw").textContent = "getRecordingLength: —";
    return;
  }

  setUpRecorder();
  setUpExport();
  setUpTools();

  showIdentity().catch((error) => { $("device-id").textContent = String(error); });
  showAudioInput().catch(() => {});
}

start();
