"""The stand-in web client: its loopback server and the MIDI file its page builds.

Run from the repository root:  python3 -m unittest discover -s tests/webclient -v
"""

import base64
import http.client
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WEBCLIENT = os.path.join(ROOT, "webclient")
SERVER = os.path.join(WEBCLIENT, "server.py")
JUCE_BRIDGE = os.path.join(ROOT, "third_party", "juce", "modules", "juce_gui_extra",
                           "native", "javascript", "index.js")


def start_server(*args):
    """Starts server.py on a free port; returns the process and its port."""
    process = subprocess.Popen([sys.executable, SERVER, "0", *args],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    line = process.stdout.readline()
    match = re.search(r"http://127\.0\.0\.1:(\d+)/client", line)

    if match is None:
        process.kill()
        _, errors = process.communicate()
        raise AssertionError(f"server.py did not start: {line!r} {errors!r}")

    return process, int(match.group(1))


def stop_server(process):
    process.send_signal(signal.SIGTERM)
    process.communicate(timeout=30)
    return process.returncode


class ServerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.process, cls.port = start_server()

    @classmethod
    def tearDownClass(cls):
        stop_server(cls.process)

    def get(self, path):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        try:
            connection.request("GET", path)   # sent as written: no normalisation on the way
            response = connection.getresponse()
            return response.status, response.getheader("Content-Type", ""), response.read()
        finally:
            connection.close()

    def test_client_page_is_html_with_a_module_script(self):
        status, content_type, body = self.get("/client")
        self.assertEqual(status, 200)
        self.assertTrue(content_type.startswith("text/html"), content_type)
        self.assertRegex(body.decode(), r'<script[^>]*type="module"')

    def test_bridge_is_served_from_the_juce_tree(self):
        status, content_type, body = self.get("/juce/index.js")
        self.assertEqual(status, 200)
        self.assertRegex(content_type, r"^(text|application)/javascript")
        with open(JUCE_BRIDGE, "rb") as f:
            self.assertEqual(body, f.read())

    def test_everything_the_page_loads_is_served(self):
        # The page, its scripts and the bridge pull in further files; each must answer.
        wanted = set()
        for page, pattern in (("/client", r'(?:src|href)="(/[^"]*)"'),
                              ("/client.js", r'from\s+"([^"]+)"'),
                              ("/juce/index.js", r'import\s+"([^"]+)"')):
            _, _, body = self.get(page)
            base = page.rsplit("/", 1)[0] + "/"
            for target in re.findall(pattern, body.decode()):
                wanted.add(target if target.startswith("/") else base + target.removeprefix("./"))

        self.assertIn("/juce/index.js", wanted)
        self.assertIn("/juce/check_native_interop.js", wanted)

        for path in sorted(wanted):
            with self.subTest(path=path):
                self.assertEqual(self.get(path)[0], 200)

    def test_unknown_path_is_not_found(self):
        for path in ("/nothing-here", "/client/extra", "/server.py", "/juce/package.json"):
            with self.subTest(path=path):
                self.assertEqual(self.get(path)[0], 404)

    def test_paths_do_not_escape_the_webclient_folder(self):
        # Targets outside the folder, some of them of a kind the server does serve.
        bridge = "third_party/juce/modules/juce_gui_extra/native/javascript/index.js"
        fallback = "fallback/Assets/webviewplugin-gui-fallback.html"
        up = "%2e%2e/" * 6                       # from the bridge's folder to the repository root

        for path in ("/../../etc/passwd",
                     "/%2e%2e/%2e%2e/etc/passwd",
                     "/..%2f..%2f..%2fetc%2fpasswd",
                     "/juce/../../../../../../../../etc/passwd",
                     "/../" + bridge,
                     "/%2E%2E/" + bridge,
                     "/..%2f" + fallback,
                     "/juce/" + up + fallback):
            with self.subTest(path=path):
                status, _, body = self.get(path)
                self.assertEqual(status, 404)
                self.assertNotIn(b"root:", body)


class HostTest(unittest.TestCase):
    def test_non_loopback_hosts_are_refused(self):
        for host in ("0.0.0.0", "::", "10.1.2.3", "example.com"):
            with self.subTest(host=host):
                process = subprocess.Popen([sys.executable, SERVER, "0", "--host", host],
                                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                line = process.stdout.readline()      # a refused host ends it without a word
                if line:
                    process.kill()
                process.communicate()
                self.assertEqual(line, "")
                self.assertNotEqual(process.returncode, 0)

    def test_stops_cleanly_on_sigterm(self):
        process, _ = start_server()
        self.assertEqual(stop_server(process), 0)


#==============================================================================
def read_variable_length(data, at):
    value = 0
    for _ in range(4):
        byte = data[at]
        at += 1
        value = (value << 7) | (byte & 0x7F)
        if byte < 0x80:
            return value, at
    raise ValueError("variable-length number longer than four bytes")


def parse_midi_file(data):
    """Checks a one-track Standard MIDI File; returns (division, events) where each
    event is (tick, kind, fields)."""
    if data[:4] != b"MThd":
        raise ValueError("no MThd")
    header_length, fmt, tracks, division = struct.unpack(">IHHH", data[4:14])
    if header_length != 6 or fmt != 0 or tracks != 1 or division & 0x8000 or division == 0:
        raise ValueError(f"bad header {header_length} {fmt} {tracks} {division}")

    if data[14:18] != b"MTrk":
        raise ValueError("no MTrk")
    (track_length,) = struct.unpack(">I", data[18:22])
    track = data[22:]
    if len(track) != track_length:
        raise ValueError(f"track chunk says {track_length} bytes, holds {len(track)}")

    events, at, tick, running = [], 0, 0, None
    while at < len(track):
        delta, at = read_variable_length(track, at)
        tick += delta
        status = track[at]
        if status >= 0x80:
            at += 1
        elif running is None:
            raise ValueError("data byte without status")
        else:
            status = running

        if status == 0xFF:
            kind = track[at]
            length, at = read_variable_length(track, at + 1)
            events.append((tick, "meta", (kind, bytes(track[at:at + length]))))
            at += length
            running = None
            if kind == 0x2F:
                break
        elif status in (0xF0, 0xF7):
            length, at = read_variable_length(track, at)
            at += length
            running = None
        else:
            size = 1 if status & 0xF0 in (0xC0, 0xD0) else 2
            fields = bytes(track[at:at + size])
            if len(fields) != size or any(b >= 0x80 for b in fields):
                raise ValueError("bad channel event data")
            events.append((tick, status & 0xF0, fields))
            at += size
            running = status

    if at != len(track) or not events or events[-1][1:] != ("meta", (0x2F, b"")):
        raise ValueError("track does not end with its end-of-track event")
    if track[-3:] != b"\xFF\x2F\x00":
        raise ValueError("track does not end with FF 2F 00")

    return division, events


class MidiPhraseTest(unittest.TestCase):
    prefix = "data:audio/midi;base64,"

    @classmethod
    def setUpClass(cls):
        if shutil.which("node") is None:
            raise AssertionError("node is not installed (Debian's nodejs): run scripts/setup")
        with open(os.path.join(WEBCLIENT, "midi.js"), encoding="utf-8") as f:
            source = f.read()
        program = source + "\nprocess.stdout.write(phraseDataAddress());\n"
        result = subprocess.run(["node", "--input-type=module"], input=program,
                                capture_output=True, text=True, timeout=60)
        if result.returncode != 0:
            raise AssertionError(f"midi.js failed under node: {result.stderr}")
        cls.address = result.stdout

    def test_data_address_carries_base64(self):
        self.assertTrue(self.address.startswith(self.prefix), self.address[:40])
        base64.b64decode(self.address[len(self.prefix):], validate=True)

    def test_phrase_is_a_valid_midi_file(self):
        data = base64.b64decode(self.address[len(self.prefix):], validate=True)
        _, events = parse_midi_file(data)

        self.assertIn(0x51, [fields[0] for _, kind, fields in events if kind == "meta"], "no tempo")

        sounding, notes = {}, []
        for tick, kind, fields in events:
            if kind == 0x90 and fields[1] > 0:
                self.assertNotIn(fields[0], sounding, "note started twice")
                sounding[fields[0]] = tick
            elif kind == 0x80 or (kind == 0x90 and fields[1] == 0):
                self.assertIn(fields[0], sounding, "note ended without starting")
                self.assertGreater(tick, sounding.pop(fields[0]), "note without length")
                notes.append(fields[0])

        self.assertEqual(sounding, {}, "notes left sounding")
        self.assertTrue(4 <= len(notes) <= 8, notes)

    def test_parser_rejects_a_broken_file(self):
        data = bytearray(base64.b64decode(self.address[len(self.prefix):]))
        with self.assertRaises(ValueError):
            parse_midi_file(bytes(data[:-1]))            # end-of-track cut short
        data[21] += 1                                    # track length off by one
        with self.assertRaises(ValueError):
            parse_midi_file(bytes(data))


if __name__ == "__main__":
    unittest.main()
