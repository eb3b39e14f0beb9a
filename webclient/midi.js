// Builds a short phrase as a Standard MIDI File (format 0, one track), for the
// page's "Drag MIDI" control.

export const ticksPerQuarter = 480;
export const beatsPerMinute = 120;

// [note number, length in ticks]
export const phrase = [
  [60, 240], [64, 240], [67, 240], [69, 240],
  [67, 240], [64, 240], [62, 240], [60, 480],
];

const noteNames = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"];

export function noteName(number) {
  return noteNames[number % 12] + (Math.floor(number / 12) - 1);
}

function variableLength(value) {
  const bytes = [value & 0x7f];

  for (value >>>= 7; value > 0; value >>>= 7)
    bytes.unshift((value & 0x7f) | 0x80);

  return bytes;
}

function uint32(value) {
  return [(value >>> 24) & 0xff, (value >>> 16) & 0xff, (value >>> 8) & 0xff, value & 0xff];
}

function ascii(text) {
  return Array.from(text, (c) => c.charCodeAt(0) & 0x7f);
}

function metaEvent(type, data) {
  return [0x00, 0xff, type, ...variableLength(data.length), ...data];
}

/** The file's bytes. */
export function buildPhrase(notes = phrase, velocity = 96) {
  const microsecondsPerQuarter = Math.round(60000000 / beatsPerMinute);

  const track = [
    ...metaEvent(0x03, ascii("Vorlune phrase")),
    ...metaEvent(0x58, [4, 2, 24, 8]),                                   // 4/4
    ...metaEvent(0x51, uint32(microsecondsPerQuarter).slice(1)),         // tempo
    0x00, 0xc0, 0x00,                                                    // program 1
  ];

  for (const [note, length] of notes) {
    track.push(0x00, 0x90, note, velocity);
    track.push(...variableLength(length), 0x80, note, 0x40);
  }

  track.push(...metaEvent(0x2f, []));                                    // end of track

  return new Uint8Array([
    ...ascii("MThd"), ...uint32(6),
    0x00, 0x00,                                                          // format 0
    0x00, 0x01,                                                          // one track
    (ticksPerQuarter >> 8) & 0xff, ticksPerQuarter & 0xff,
    ...ascii("MTrk"), ...uint32(track.length),
    ...track,
  ]);
}

export function toBase64(bytes) {
  let text = "";

  for (let i = 0; i < bytes.length; i += 0x8000)
    text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));

  return btoa(text);
}

/** The phrase as the data address that "dragMidi" takes. */
export function phraseDataAddress() {
  return "data:audio/midi;base64," + toBase64(buildPhrase());
}
