"""Answers the web client did not ask for, tried in the real browser. Every answer
reaches the top-level document shown, under the id the call named, whoever sent
the call, and the framework's helpers number a document's calls from 0; so a
foreign frame inside the web client, or a foreign page the web client comes back
from, could post calls under the web client's ids and have their empty answers
settle the web client's own calls. The web client's calls must settle with their
own answers only: its take (decoded by the real flac tool), never the empty text."""

import json
import os
import sys
import time
import unittest
import urllib.parse
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from e2e_support import decode_flac_answer, enter_plugin_editor  # noqa: E402

ORIGIN = os.environ.get("VORLUNE_WEB_CLIENT_ORIGIN", "")
_parsed = urllib.parse.urlsplit(ORIGIN)
FOREIGN = f"{_parsed.scheme}://{_parsed.hostname}:{(_parsed.port or 80) + 1}"

# The take: a few seconds at the harness's 48 kHz, in runs of values that 16 bits
# hold exactly.
TAKE = [(0.25, 8192), (-0.5, -16384), (0.125, 4096), (0.5, 16384), (-0.25, -8192)]
BLOCKS_PER_RUN, BLOCK = 40, 4800


def invoke(name, result_id):
    return json.dumps({"eventId": "__juce__invoke",
                       "payload": {"name": name, "params": [], "resultId": result_id}})


# Calls under the ids the framework's helpers give a document's first calls (and
# those the early page gives its own), of functions that answer at once.
NAMES = ["version", "getRecordedAudio", "isRecording", "clearRecording"]
FORGED = [invoke(NAMES[i % len(NAMES)], i) for i in range(51)]
FORGED_EARLY = [invoke("version", 500000 + i) for i in range(51)]


class UnaskedAnswers(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        enter_plugin_editor(cls, ORIGIN, [FOREIGN])

    def run_command(self, command, origin=ORIGIN, where="top", timeout=60):
        return self.server.run(command, origin, where=where, timeout=timeout)

    def call(self, name, *args):
        return self.server.call(name, *args, origin=ORIGIN)

    def go_to(self, address, origin):
        self.server.forget_pages()
        self.assertEqual(self.harness.command("navigate", address), "ok")
        return self.server.wait_for_page(origin)

    def record_take(self):
        self.go_to(ORIGIN + "/client", ORIGIN)
        self.assertEqual(self.call("stopRecording"), "recording_stopped")
        self.assertEqual(self.call("clearRecording"), "recording_cleared")
        self.assertEqual(self.call("startRecording"), "recording_started")
        for value, _ in TAKE:
            self.assertEqual(self.harness.command("feed", BLOCKS_PER_RUN, BLOCK, value), "fed")
        self.assertEqual(self.call("stopRecording"), "recording_stopped")
        self.take = self.harness.command("state")

    def assert_is_the_take(self, answer):
        self.assertGreater(len(answer), 100, answer)
        samples = decode_flac_answer(json.loads(answer))
        expected = []
        for _, sample in TAKE:
            expected += [sample] * (BLOCKS_PER_RUN * BLOCK)
        self.assertEqual(len(samples), len(expected))
        self.assertTrue(samples == expected, "the decoded take differs from the one recorded")

    def test_a_foreign_frame_settles_none_of_the_web_clients_calls(self):
        self.record_take()

        # A fresh document of the web client, whose calls are numbered from 0, with a
        # foreign frame that posts calls under ids 0 to 50 the moment the web client
        # has its calls under way (the web client tells it: no round trip to the test).
        frame = urllib.parse.quote(FOREIGN + "/client", safe="")
        self.server.forget_pages()
        self.assertEqual(self.harness.command("navigate", f"{ORIGIN}/client?frame={frame}"), "ok")
        self.server.wait_for_page(ORIGIN)
        self.server.wait_for_page(FOREIGN, where="frame")
        self.assertEqual(self.run_command({"postsWhenTold": "now", "posts": FORGED}, FOREIGN, where="frame"), "ready")

        answers = self.run_command({"script": """
            const call = (name, ...args) => Juce.getNativeFunction(name)(...args);
            const calls = [call("getRecordedAudio"), call("getRecordedAudio"), call("sayHello", "Ann"),
                           call("version"), call("isRecording"), call("getRecordingLength")];
            document.querySelector("iframe").contentWindow.postMessage("now", "*");
            return await Promise.all(calls);
        """})

        exports, others = answers[:2], answers[2:]
        self.assertEqual(others, ["Hello Ann", "1.1.0", "false", "20.00"])
        for answer in exports:
            self.assert_is_the_take(answer)

        # Nothing the frame posted was answered: what reached the web client's
        # document is the answers to its own six calls and its next one.
        self.assertEqual(self.call("version"), "1.1.0")
        reached = sorted(event["result"] for event in self.run_command({"takeCompletions": True}))
        self.assertEqual(reached.count(""), 0, "the frame's calls were answered")
        self.assertEqual(reached, sorted(answers + ["1.1.0"]))
        self.assertEqual(self.harness.command("state"), self.take)       # nothing done

    def test_answers_on_their_way_settle_none_of_the_next_pages_calls(self):
        self.record_take()
        self.go_to(FOREIGN + "/client", FOREIGN)

        # The foreign page, as the browser hides it for the web client's page, posts
        # calls under the ids of that page's first calls. Its own calls are answered
        # (no page of the web client is shown), and the answers are on their way while
        # the web client's page starts and calls from its first script line.
        self.server.forget_pages()
        self.server.send({"script": f"""
            const posts = {json.dumps(FORGED_EARLY + FORGED)};
            const handler = window.webkit.messageHandlers.__JUCE__;
            addEventListener("pagehide", () => {{ for (const text of posts) handler.postMessage(text); }});
            setTimeout(() => {{ location.href = {json.dumps(ORIGIN + "/early")}; }}, 0);
            return "leaving";
        """}, FOREIGN)
        report = self.server.wait_for_report()

        for round_ in report["rounds"]:
            with self.subTest(readyState=round_["readyState"]):
                answers = round_["answers"]
                self.assertEqual(answers["version"], "1.1.0")
                self.assertEqual(answers["isStandalone"], "false")
                self.assertEqual(answers["hasAudioInput"], "true")
                self.assertNotEqual(answers["deviceId"], "")

        # The web client's page still gets its take.
        self.go_to(ORIGIN + "/client", ORIGIN)
        self.assert_is_the_take(self.call("getRecordedAudio"))
        self.assertEqual(self.harness.command("state"), self.take)


if __name__ == "__main__":
    unittest.main()
