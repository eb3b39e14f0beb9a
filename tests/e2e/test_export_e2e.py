"""The export through the real browser: the page's "getRecordedAudio" is answered
later, from the export's own thread, while the page's other calls are answered
meanwhile; calls made while an export runs share its answer; an editor closed in
the middle of an export, or while its answer is on the way to the browser's
helper, leaves the application working."""

import json
import os
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from e2e_support import decode_flac_answer, enter_plugin_editor  # noqa: E402

ORIGIN = os.environ.get("VORLUNE_WEB_CLIENT_ORIGIN", "")

# The blocks that fill the whole take at the harness's 48 kHz: 930 s in blocks of 4800.
FULL_TAKE_BLOCKS = 9300


class Export(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        enter_plugin_editor(cls, ORIGIN)

    def call(self, name, *args):
        return self.server.call(name, *args, origin=ORIGIN)

    def script(self, source, timeout=120):
        return self.server.run({"script": source}, origin=ORIGIN, timeout=timeout)

    def record(self, blocks, samples, value):
        self.call("clearRecording")
        self.assertEqual(self.call("startRecording"), "recording_started")
        self.assertEqual(self.harness.command("feed", blocks, samples, value), "fed")
        self.assertEqual(self.call("stopRecording"), "recording_stopped")

    def test_other_calls_are_answered_while_the_take_is_exported(self):
        self.record(FULL_TAKE_BLOCKS, 4800, 0.25)

        # Asked one after the other: the export's answer comes last, once the export
        # is done; the calls made after it are answered before.
        order = self.script("""
            const order = [];
            const exported = Juce.getNativeFunction("getRecordedAudio")().then((a) => order.push("export " + a.length));
            const cheap = [];
            for (let i = 0; i < 3; ++i)
                cheap.push(Juce.getNativeFunction("isRecording")().then((a) => order.push("isRecording " + a)));
            await Promise.all([exported, ...cheap]);
            return order;
        """)
        self.assertEqual(order[:3], ["isRecording false"] * 3)
        self.assertTrue(order[3].startswith("export "), order)
        self.assertGreater(int(order[3].split()[1]), 1000)

    def test_calls_during_an_export_share_its_answer(self):
        self.record(1, 4800, 0.5)
        single = json.loads(self.call("getRecordedAudio"))
        self.assertEqual(decode_flac_answer(single), [16384] * 4800)

        result = self.script("""
            const calls = [];
            for (let i = 0; i < 200; ++i)
                calls.push(Juce.getNativeFunction("getRecordedAudio")());
            const answers = await Promise.all(calls);
            return { count: answers.length, distinct: [...new Set(answers)] };
        """)
        self.assertEqual(result["count"], 200)
        self.assertEqual(result["distinct"], [json.dumps(single, separators=(",", ":"))])

    def test_editor_closed_during_an_export(self):
        self.record(FULL_TAKE_BLOCKS, 4800, -0.5)

        self.assertEqual(self.script("""
            Juce.getNativeFunction("getRecordedAudio")();
            return "asked";
        """), "asked")
        self.assertEqual(self.harness.command("reopen"), "ok")

        # The new editor's page works, and the take is still there to export.
        self.server.wait_for_page(ORIGIN)
        self.assertEqual(self.call("isRecording"), "false")
        self.assertEqual(self.call("getRecordingLength"), "930.00")

        self.call("clearRecording")
        self.assertEqual(self.call("getRecordedAudio"), "")

    def test_editor_closed_while_the_answer_is_on_its_way(self):
        # A take of noise whose answer is tens of megabytes: after the export, the
        # browser takes a while to hand it to its helper, and the editor closes at
        # points over that while (the helper reading it, or not yet).
        self.assertTrue(self.harness.command("take", "noisy", 44100).startswith("took "))
        exported = float(self.harness.command("export")) / 1000
        waited = self.script("""
            const start = performance.now();
            const answer = await Juce.getNativeFunction("getRecordedAudio")();
            return [answer.length, (performance.now() - start) / 1000];
        """)
        self.assertGreater(waited[0], 10000000)
        on_its_way = max(waited[1] - exported, 0.2)

        for share in (0.0, 0.25, 0.5, 0.75):
            with self.subTest(share=share):
                self.server.forget_pages()
                self.server.send({"script": 'Juce.getNativeFunction("getRecordedAudio")(); return "asked";'}, ORIGIN)
                time.sleep(exported + share * on_its_way)
                self.assertEqual(self.harness.command("reopen"), "ok")

                # The new editor's page works, and gets the whole take.
                self.server.wait_for_page(ORIGIN)
                self.assertEqual(self.call("isRecording"), "false")

        answer = self.script("""
            const answer = await Juce.getNativeFunction("getRecordedAudio")();
            return [answer.length, answer.startsWith('{"data":"ZkxhQ')];
        """)
        self.assertEqual(answer, [waited[0], True])


if __name__ == "__main__":
    unittest.main()
