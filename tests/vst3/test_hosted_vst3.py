"""The VST3 bundle in a host: the framework's own VST3 hosting loads it from disk,
opens its editor under Xvfb (its browser runs in the plug-in's helper process), and
the test page records a known signal that the host feeds in real time; the take the
page fetches is decoded by the real flac tool and compared with that signal."""

import json
import math
import os
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "e2e"))
from e2e_support import Harness, TestPageServer, Xvfb, decode_flac_answer, env_path  # noqa: E402

ORIGIN = os.environ.get("VORLUNE_WEB_CLIENT_ORIGIN", "")
RATE = 48000
BLOCK = 480


def fed_signal(channel, position):
    """What the host feeds, sample by sample (the same formula as the host's)."""
    frequency, amplitude = (441.0, 0.5) if channel == 0 else (1234.5, 0.3)
    return amplitude * math.sin(2.0 * math.pi * frequency * position / RATE)


def to_16_bit(value):
    return max(-32768, min(32767, round(value * 32767.0)))


class HostedPlugin(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        # Left again, in reverse, when the class ends or its set-up fails half-way.
        cls.xvfb = cls.enterClassContext(Xvfb())
        cls.server = cls.enterClassContext(TestPageServer(ORIGIN, env_path("VORLUNE_JUCE_DIR")))
        cls.host = cls.enterClassContext(Harness(cls.xvfb.display,
                                                 program=[str(env_path("VORLUNE_VST3_HOST")),
                                                          str(env_path("VORLUNE_VST3_BUNDLE").resolve())]))

    def test_1_what_a_host_sees(self):
        seen = json.loads(self.host.command("describe"))

        self.assertEqual(seen["format"], "VST3")
        self.assertEqual(seen["name"], "Vorlune Transcription Plugin")
        self.assertEqual(seen["manufacturer"], "Vorlune GmbH")
        self.assertEqual(seen["version"], "1.1.0")
        self.assertEqual(seen["category"], "Fx")
        self.assertFalse(seen["isInstrument"])
        self.assertEqual(seen["inputBuses"], [{"name": "Input", "layout": "Stereo", "enabledByDefault": True}])
        self.assertEqual(seen["outputBuses"], [])
        self.assertTrue(seen["acceptsStereo"])
        self.assertTrue(seen["acceptsMono"])
        self.assertFalse(seen["acceptsSurround"])
        self.assertFalse(seen["acceptsMidi"])
        self.assertTrue(seen["producesMidi"])       # the MIDI output event bus

    def test_2_records_what_the_host_feeds(self):
        self.assertEqual(self.host.command("prepare"), "prepared")
        self.assertEqual(self.host.command("open"), "640 900")
        self.server.wait_for_page(ORIGIN)
        call = lambda name, *args: self.server.call(name, *args, origin=ORIGIN)  # noqa: E731

        self.assertEqual(call("isStandalone"), "false")
        self.assertEqual(call("startRecording"), "recording_started")
        blocks = 150                                   # 1.5 s, fed in real time
        self.assertEqual(self.host.command("play", blocks), "played")
        self.assertEqual(call("stopRecording"), "recording_stopped")
        self.assertEqual(call("getRecordingLength"), "1.50")

        answer = json.loads(call("getRecordedAudio"))
        self.assertEqual(answer["mimeType"], "audio/flac")

        samples = decode_flac_answer(answer)

        frames = blocks * BLOCK
        self.assertEqual(len(samples), frames)
        expected = [to_16_bit(((fed_signal(0, n) + fed_signal(1, n))) / 2.0) for n in range(frames)]
        worst = max(abs(a - b) for a, b in zip(samples, expected))
        self.assertLessEqual(worst, 1, "the decoded take differs from the fed signal")


if __name__ == "__main__":
    unittest.main()
