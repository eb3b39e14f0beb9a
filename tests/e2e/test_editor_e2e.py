"""The editor with its real browser, under Xvfb: a test page served at the web
client's address calls the native functions through the framework's bridge, and
these tests check every answer."""

import json
import os
import stat
import subprocess
import sys
import time
import unittest
import urllib.parse
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from e2e_support import (ProcessGroup, TestPageServer, Xvfb, decode_flac_answer,  # noqa: E402
                         enter_plugin_editor, env_path, temporary_folder)

ORIGIN = os.environ.get("VORLUNE_WEB_CLIENT_ORIGIN", "")
OTHER_ORIGIN = ORIGIN.replace("127.0.0.1", "localhost")


class PluginEditor(unittest.TestCase):
    """The plug-in's branch: the processor and editor hosted in a test host."""

    @classmethod
    def setUpClass(cls):
        enter_plugin_editor(cls, ORIGIN)

    def call(self, name, *args, origin=ORIGIN):
        return self.server.call(name, *args, origin=origin)

    def feed(self, blocks, samples, value):
        self.assertEqual(self.harness.command("feed", blocks, samples, value), "fed")

    def test_recording_controls_against_fed_audio(self):
        self.call("stopRecording")
        self.call("clearRecording")
        self.assertEqual(self.call("isRecording"), "false")
        self.assertEqual(self.call("getRecordingLevel"), "0.000")
        self.assertEqual(self.call("getRecordingLength"), "0.00")

        self.assertEqual(self.call("startRecording", "ignored", 1), "recording_started")
        for level in ("0.300", "0.510", "0.657"):
            self.feed(1, 512, -1.0)
            self.assertEqual(self.call("getRecordingLevel"), level)
        self.assertEqual(self.call("isRecording"), "true")

        self.feed(1, 48000, 0.0)                       # 1536 + 48000 samples at 48 kHz
        self.assertEqual(self.call("getRecordingLength"), "1.03")

        self.assertEqual(self.call("clearRecording"), "recording_cleared")
        self.assertEqual(self.call("isRecording"), "true")
        self.assertEqual(self.call("getRecordingLength"), "0.00")
        self.feed(1, 480, 0.5)
        self.assertEqual(self.call("getRecordingLength"), "0.01")

        self.assertEqual(self.call("stopRecording"), "recording_stopped")
        self.assertEqual(self.call("isRecording"), "false")
        self.assertEqual(self.call("getRecordingLevel"), "0.000")
        self.assertEqual(self.call("getRecordingLength"), "0.01")
        self.feed(1, 480, 0.5)
        self.assertEqual(self.call("getRecordingLength"), "0.01")

        self.assertEqual(self.call("startRecording"), "recording_started")
        self.assertEqual(self.call("getRecordingLength"), "0.00")
        self.assertEqual(self.call("stopRecording"), "recording_stopped")

    def test_host_and_system_functions_in_the_plugin(self):
        self.assertEqual(self.call("sayHello", "Ann"), "Hello Ann")
        self.assertEqual(self.call("sayHello"), "Hello ")
        self.assertEqual(self.call("sayHello", "Bo", "ignored"), "Hello Bo")
        self.assertEqual(self.call("version"), "1.1.0")
        self.assertEqual(self.call("isStandalone"), "false")
        self.assertEqual(self.call("hasAudioInput"), "true")
        self.assertEqual(self.call("openAudioSettings"), "error_not_standalone")
        self.assertEqual(self.call("deviceId"), self.call("deviceId"))

    def test_editor_size_and_file_drag_interest(self):
        self.assertEqual(self.harness.command("size"), "640 900 0 0 640 900")

        cases = [
            (["/x/take.WAV"], "true"),
            (["/x/notes.txt"], "false"),
            (["/x/notes.txt", "/x/take.wav"], "true"),
            (["/x/take.wav.bak"], "false"),
            ([], "false"),
        ]
        for paths, expected in cases:
            with self.subTest(paths=paths):
                self.assertEqual(self.harness.command("wantsFiles", *paths), expected)

        before = self.harness.command("state")
        self.assertEqual(self.harness.command("drop", "/x/take.wav"), "ok")
        self.assertEqual(self.harness.command("state"), before)

    def test_open_website_launches_only_web_addresses_and_nothing_the_shell_expands(self):
        marker = self.root / "MARKER"
        script = self.root / "run-me.sh"
        script.write_text(f'#!/bin/sh\ntouch "{marker}"\n')
        script.chmod(script.stat().st_mode | stat.S_IEXEC)

        def opened():
            return self.opened.read_text().splitlines() if self.opened.exists() else []

        for text in [f"https://example.test/$(touch {marker})", f"https://example.test/`touch {marker}`",
                     str(script), f"file://{script}", ""]:
            with self.subTest(text=text):
                self.assertEqual(self.call("openWebsite", text), "ok")
        self.assertEqual(self.call("openWebsite"), "ok")

        self.assertEqual(self.call("openWebsite", "https://example.test/a?b=1&c=two#top"), "ok")
        self.assertEqual(self.call("openWebsite", "https://example.test/app#/pricing?x=a+b"), "ok")
        deadline = time.monotonic() + 10
        while len(opened()) < 4 and time.monotonic() < deadline:
            time.sleep(0.1)
        time.sleep(0.5)

        self.assertFalse(marker.exists())
        self.assertEqual(len(opened()), 4, opened())
        for address in opened():
            self.assertTrue(address.startswith("https://example.test/"), address)
            for character in "$`\"\\ ":
                self.assertNotIn(character, address)
        self.assertIn("https://example.test/a?b=1&c=two#top", opened())
        self.assertIn("https://example.test/app#/pricing?x=a+b", opened())

    def test_native_functions_answer_only_the_web_client(self):
        self.assertEqual(self.call("stopRecording"), "recording_stopped")
        self.server.forget_pages()
        self.assertEqual(self.harness.command("navigate", OTHER_ORIGIN + "/client"), "ok")
        self.server.wait_for_page(OTHER_ORIGIN)

        for name in ("version", "sayHello", "startRecording", "isStandalone"):
            with self.subTest(name=name):
                self.assertEqual(self.call(name, origin=OTHER_ORIGIN), "")
        self.assertTrue(self.harness.command("state").startswith("false "))

        # The foreign page loads an address of the web client into a frame: that does
        # not lend it the functions.
        self.assertEqual(self.server.run({"frame": ORIGIN + "/juce/index.js"}, origin=OTHER_ORIGIN), "ok")
        for _ in range(10):
            self.assertEqual(self.call("version", origin=OTHER_ORIGIN), "")
            time.sleep(0.2)

        # Back on the web client, its very first call is answered.
        self.server.forget_pages()
        self.assertEqual(self.harness.command("navigate", ORIGIN + "/client"), "ok")
        self.server.wait_for_page(ORIGIN)
        self.assertEqual(self.call("version"), "1.1.0")

    def test_page_fetches_the_take_as_flac(self):
        self.assertEqual(self.call("startRecording"), "recording_started")
        self.feed(3, 1600, 0.5)
        self.feed(1, 1600, -0.25)
        self.assertEqual(self.call("stopRecording"), "recording_stopped")

        answer = json.loads(self.call("getRecordedAudio"))
        self.assertEqual(list(answer), ["data", "mimeType"])
        self.assertEqual(answer["mimeType"], "audio/flac")

        samples = decode_flac_answer(answer)

        # Both channels carried the same value, so the mix is that value, in 16 bits.
        self.assertEqual(samples, [16384] * 4800 + [-8192] * 1600)

    def test_page_hands_midi_over_as_a_file(self):
        midi = bytes.fromhex("4d546864000000060000000101e04d54726b0000000d00903c40816000803c0000ff2f00")
        answer = self.server.run({"midi": list(midi), "name": "folder/e2e-phrase.mid"}, origin=ORIGIN)
        self.assertEqual(answer, "ok")
        self.assertEqual((self.temp / "e2e-phrase.mid").read_bytes(), midi)
        self.assertFalse((self.temp / "folder").exists())

    def test_resource_root_serves_the_fallback_page(self):
        answer = self.server.run({"fetch": "juce://juce.backend/"}, origin=ORIGIN)
        response = json.loads(answer)
        self.assertEqual(response.get("status"), 200, answer)
        self.assertEqual(response["type"], "text/html")
        self.assertEqual(response["body"], env_path("VORLUNE_FALLBACK_PAGE").read_text())

        missing = json.loads(self.server.run({"fetch": "juce://juce.backend/other.css"}, origin=ORIGIN))
        self.assertNotEqual(missing.get("status"), 200)

    def test_closing_and_reopening_the_editor_keeps_the_recording(self):
        self.assertEqual(self.call("startRecording"), "recording_started")
        self.feed(2, 4800, 0.25)
        self.assertEqual(self.harness.command("reopen"), "ok")
        self.server.wait_for_page(ORIGIN)

        self.assertEqual(self.call("isRecording"), "true")
        self.assertEqual(self.call("getRecordingLength"), "0.20")
        self.feed(1, 4800, 0.25)
        self.assertEqual(self.call("getRecordingLength"), "0.30")
        self.assertEqual(self.call("stopRecording"), "recording_stopped")


def capture_devices_present():
    try:
        return "capture" in Path("/proc/asound/pcm").read_text()
    except OSError:
        return False


class StandaloneApplication(unittest.TestCase):
    """The standalone application's branch: the deliverable itself, under Xvfb."""

    def test_standalone_answers(self):
        with temporary_folder() as home, Xvfb() as xvfb, \
                TestPageServer(ORIGIN, env_path("VORLUNE_JUCE_DIR")) as server:
            environment = dict(os.environ, DISPLAY=xvfb.display, HOME=home, NO_AT_BRIDGE="1",
                               XDG_CONFIG_HOME=os.path.join(home, ".config"))
            # A session of its own, so that the browser's helper process goes with it.
            with ProcessGroup([str(env_path("VORLUNE_STANDALONE"))], env=environment,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL):
                server.wait_for_page(ORIGIN)
                call = lambda name, *args: server.call(name, *args, origin=ORIGIN)  # noqa: E731

                self.assertEqual(call("isStandalone"), "true")
                self.assertEqual(call("version"), "1.1.0")
                self.assertEqual(call("hasAudioInput"), "true" if capture_devices_present() else "false")
                self.assertEqual(call("openAudioSettings"), "audio_settings_opened")
                self.assertEqual(call("openAudioSettings"), "audio_settings_opened")

                windows = subprocess.run(["xdotool", "search", "--name", "Audio/MIDI Settings"],
                                         env=environment, capture_output=True, text=True).stdout.split()
                self.assertGreaterEqual(len(windows), 1)

                # The window with its settings dialog open, for people to look at.
                screenshots = os.environ.get("VORLUNE_SCREENSHOT_DIR")
                if screenshots:
                    Path(screenshots).mkdir(parents=True, exist_ok=True)
                    subprocess.run(["import", "-window", "root", os.path.join(screenshots, "standalone.png")],
                                   env=environment, check=False)

if __name__ == "__main__":
    unittest.main()
