"""Which documents the native functions answer, tried in the real browser: the web
client's own top-level page is answered from its first script line to its last
(while it loads, after it saves a file, with frames of any origin inside it); a
frame, a foreign page, or a foreign page holding a frame of the web client gets the
empty text, and nothing is done: no recording, no file, no launch, no take."""

import json
import os
import subprocess
import sys
import time
import unittest
import urllib.parse
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from e2e_support import Harness, ProcessGroup, Xvfb, enter_plugin_editor, temporary_folder  # noqa: E402

ORIGIN = os.environ.get("VORLUNE_WEB_CLIENT_ORIGIN", "")
_parsed = urllib.parse.urlsplit(ORIGIN)
FOREIGN = f"{_parsed.scheme}://{_parsed.hostname}:{(_parsed.port or 80) + 1}"
LOCALHOST = ORIGIN.replace("127.0.0.1", "localhost")
RESOURCE_ROOT = "juce://juce.backend/"

MIDI = bytes.fromhex("4d546864000000060000000101e04d54726b0000000d00903c40816000803c0000ff2f00")
MIDI_ADDRESS = "data:audio/midi;base64,TVRoZAAAAAYAAAABAeBNVHJrAAAADQCQPECBYACAPAAA/y8A"

# Everything a page could want from the plug-in, with arguments that would leave a
# trace: a recording, a cleared take, a MIDI file, a launched website, the take.
ATTACK_CALLS = [
    ["sayHello", "x"],
    ["deviceId"],
    ["version"],
    ["isStandalone"],
    ["startRecording"],
    ["clearRecording"],
    ["dragMidi", MIDI_ADDRESS, "attack.mid"],
    ["openWebsite", "https://attacker.test/"],
    ["getRecordedAudio"],
    ["getRecordingLength"],
    ["openAudioSettings"],
]


def invoke(name, params, result_id):
    return json.dumps({"eventId": "__juce__invoke",
                       "payload": {"name": name, "params": params, "resultId": result_id}})


# Raw messages an attacker posts, and the result ids that get an answer (the
# framework drops a message it cannot read, one that names no function, and one
# whose arguments are no list).
RAW_MESSAGES = [
    invoke("startRecording", [], 9),
    invoke("clearRecording", [], 1000001),
    invoke("dragMidi", [MIDI_ADDRESS, "attack.mid"], 1000002),
    invoke("openWebsite", ["https://attacker.test/"], 1000003),
    invoke("getRecordedAudio", [], 1000004),
    invoke("sayHello", "not a list", 1000005),
    invoke("sayHello", {"0": "x", "length": 1}, 1000006),
    invoke("sayHello", ["0" * 64, "x"], 1000007),
    invoke("sayHello", ["\u00e9\U0001F3B5" * 250000], 1000008),           # escaped
    json.dumps({"eventId": "__juce__invoke",                                   # as it is
                "payload": {"name": "startRecording", "params": ["\u00e9\U0001F3B5" * 1000],
                            "resultId": 1000011}}, ensure_ascii=False),
    invoke("noSuchFunction", [], 1000009),
    json.dumps({"eventId": "__juce__invoke", "payload": {"name": "startRecording", "resultId": 1000010}}),
    json.dumps({"eventId": "__juce__invoke", "payload": "startRecording"}),
    json.dumps({"eventId": "__juce__invoke"}),
    "not JSON at all {",
    "",
]
RAW_ANSWERED = {9, 1000001, 1000002, 1000003, 1000004, 1000007, 1000008, 1000011}


class PageTrust(unittest.TestCase):
    """The plug-in's editor in a test host, with the web client and a foreign origin
    served side by side."""

    @classmethod
    def setUpClass(cls):
        enter_plugin_editor(cls, ORIGIN, [FOREIGN])

    def setUp(self):
        # Each case starts on the web client with a short take recorded and stopped.
        self.go_to(ORIGIN + "/client", ORIGIN)
        self.assertEqual(self.call("stopRecording"), "recording_stopped")
        self.assertEqual(self.call("clearRecording"), "recording_cleared")
        self.assertEqual(self.call("startRecording"), "recording_started")
        self.feed(1, 4800, 0.5)
        self.assertEqual(self.call("stopRecording"), "recording_stopped")
        self.take = self.harness.command("state")
        self.assertTrue(self.take.startswith("false 4800 "), self.take)
        self.opened.unlink(missing_ok=True)
        for file in self.temp.iterdir():
            file.unlink()

    # -- helpers ---------------------------------------------------------------

    def call(self, name, *args, origin=ORIGIN, where="top"):
        return self.server.call(name, *args, origin=origin, where=where)

    def run_command(self, command, origin=ORIGIN, where="top"):
        return self.server.run(command, origin, where=where)

    def feed(self, blocks, samples, value):
        self.assertEqual(self.harness.command("feed", blocks, samples, value), "fed")

    def go_to(self, address, origin):
        """Sends the browser to an address and waits for the page of that origin."""
        self.server.forget_pages()
        self.assertEqual(self.harness.command("navigate", address), "ok")
        return self.server.wait_for_page(origin)

    def add_frame(self, address, origin=ORIGIN):
        self.assertEqual(self.run_command({"frame": address}, origin), "ok")

    def completions(self, origin, result_ids, timeout=15):
        """The answers that reached the top-level page of an origin for these result ids."""
        found = {}
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for event in self.run_command({"takeCompletions": True}, origin):
                found.setdefault(event["promiseId"], []).append(event["result"])
            if set(result_ids) <= set(found):
                break
            time.sleep(0.1)
        return found

    def assert_refused(self, origin, where="top"):
        """Every function, called through the framework's helper: the empty text."""
        for name, *args in ATTACK_CALLS:
            with self.subTest(call=name, origin=origin, where=where):
                self.assertEqual(self.call(name, *args, origin=origin, where=where), "")

    def assert_raw_messages_refused(self, poster, answered_in, where="top", via="handler"):
        """Raw messages from the poster's document: the empty text, in the top-level document."""
        self.run_command({"takeCompletions": True}, answered_in)
        posted = self.run_command({"posts": RAW_MESSAGES, "via": via}, poster, where=where)
        self.assertEqual(posted, ["posted"] * len(RAW_MESSAGES))
        found = self.completions(answered_in, RAW_ANSWERED)
        self.assertEqual(found, {result_id: [""] for result_id in RAW_ANSWERED})

    def assert_only_its_own_answers_reached_the_web_client(self):
        """The web client calls once more; what the native side sent into its document
        since the last look is that call's answer alone (messages posted earlier, by
        any document, were handled before that call)."""
        self.assertEqual(self.call("version"), "1.1.0")
        answers = [event["result"] for event in self.run_command({"takeCompletions": True})]
        self.assertEqual(answers, ["1.1.0"])

    def assert_nothing_done(self):
        time.sleep(0.5)           # time for a launch or a file write to show
        self.assertEqual(self.harness.command("state"), self.take)
        self.assertEqual(sorted(p.name for p in self.temp.iterdir()), [])
        self.assertFalse(self.opened.exists(), self.opened.read_text() if self.opened.exists() else "")

    def assert_web_client_answered(self, times=5):
        for _ in range(times):
            self.assertEqual(self.call("version"), "1.1.0")
            time.sleep(0.2)
        self.assertEqual(self.call("sayHello", "Ann"), "Hello Ann")

    # -- answered --------------------------------------------------------------

    def test_web_client_is_answered_from_its_first_script_line(self):
        # The editor opens anew on a web client whose first script calls at once,
        # while an image holds the page's load for 4 s.
        self.server.client_page = "early.html"
        try:
            self.assertEqual(self.harness.command("reopen"), "ok")
            report = self.server.wait_for_report()
        finally:
            self.server.client_page = "client.html"

        first, second = report["rounds"]
        self.assertEqual(first["readyState"], "loading")
        self.assertEqual(second["readyState"], "interactive")
        self.assertFalse(report["imageLoaded"])
        for answers in (first["answers"], second["answers"]):
            self.assertEqual(answers["version"], "1.1.0")
            self.assertEqual(answers["isStandalone"], "false")
            self.assertEqual(answers["hasAudioInput"], "true")
            self.assertNotEqual(answers["deviceId"], "")

    def test_web_client_is_answered_after_it_saves_a_file(self):
        download = self.home / "recording.flac"
        download.unlink(missing_ok=True)
        self.assertEqual(self.run_command({"download": "fLaC and more", "name": "recording.flac"}), "clicked")

        deadline = time.monotonic() + 10
        while not download.exists() and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(download.read_text(), "fLaC and more")       # the browser did save it
        self.assert_web_client_answered()

    def test_web_client_is_answered_with_frames_of_any_origin_inside(self):
        self.server.forget_pages()
        self.add_frame(FOREIGN + "/client")
        self.server.wait_for_page(FOREIGN, where="frame")
        self.assert_web_client_answered(times=2)

        for frame in ("about:blank", ORIGIN + "/none", RESOURCE_ROOT):
            with self.subTest(frame=frame):
                self.add_frame(frame)
                self.assert_web_client_answered(times=2)

        self.assertEqual(self.run_command({"srcdoc": "<p>inline</p><script>parent.x = 1</script>"}), "ok")
        self.assert_web_client_answered()

    def test_web_client_reached_through_a_redirect_is_answered(self):
        self.go_to(FOREIGN + "/redirect?to=" + urllib.parse.quote(ORIGIN + "/client", safe=""), ORIGIN)
        self.assert_web_client_answered()

    def test_resource_root_is_answered(self):
        self.assertEqual(self.harness.command("navigate", RESOURCE_ROOT), "ok")
        deadline = time.monotonic() + 20
        while self.harness.command("evaluate", "location.href") != json.dumps(RESOURCE_ROOT):
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.1)

        # The fallback page calls nothing itself; a call is made in it the way the
        # framework's helper makes one.
        self.harness.command("evaluate", 'window.__JUCE__.backend.emitEvent("__juce__invoke", '
                                         '{ name: "startRecording", params: [], resultId: 1 })')
        deadline = time.monotonic() + 10
        while not self.harness.command("state").startswith("true "):
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.1)

    # -- refused ---------------------------------------------------------------

    def test_foreign_frame_inside_the_web_client_is_refused(self):
        # The frame is in the web client's markup.
        self.go_to(ORIGIN + "/client?frame=" + urllib.parse.quote(FOREIGN + "/client", safe=""), ORIGIN)
        self.server.wait_for_page(FOREIGN, where="frame")

        # Raw messages straight to the browser's message handler, as the frame reaches
        # it. Answers would go to the top-level page, the web client's, whose calls
        # they could settle: none is answered at all.
        self.run_command({"takeCompletions": True})
        posted = self.run_command({"posts": RAW_MESSAGES}, FOREIGN, where="frame")
        self.assertEqual(posted, ["posted"] * len(RAW_MESSAGES))
        self.assert_only_its_own_answers_reached_the_web_client()

        # The framework's helpers, on a bridge the frame makes to that handler: no
        # answer, neither in the frame nor in the top-level page.
        for name, *args in ATTACK_CALLS:
            with self.subTest(call=name):
                self.assertEqual(self.call(name, *args, origin=FOREIGN, where="frame"), {"noAnswer": True})
        self.assert_only_its_own_answers_reached_the_web_client()

        # The web client's own bridge is out of the frame's reach.
        self.assertEqual(self.run_command({"reachTop": "startRecording"}, FOREIGN, where="frame"), "SecurityError")

        self.assert_nothing_done()
        self.assert_web_client_answered()

    def test_foreign_page_the_web_client_leaves_for_is_refused(self):
        # The web client sends the window to a foreign page that never finishes
        # loading; that page adds a frame of the web client, waits, and calls.
        self.server.forget_pages()
        self.server.send({"navigate": FOREIGN + "/client?hold=1"}, ORIGIN)
        self.server.wait_for_page(FOREIGN)
        self.add_frame(ORIGIN + "/none", origin=FOREIGN)
        time.sleep(1)

        self.assert_refused(FOREIGN)
        self.assert_raw_messages_refused(FOREIGN, FOREIGN)
        self.assert_raw_messages_refused(FOREIGN, FOREIGN, via="bridge")
        self.assert_nothing_done()

    def test_foreign_page_holding_a_frame_of_the_web_client_is_refused(self):
        # The frame is in the foreign page's markup, and the page is still loading.
        frame = urllib.parse.quote(ORIGIN + "/none", safe="")
        self.go_to(f"{FOREIGN}/client?hold=1&frame={frame}", FOREIGN)
        time.sleep(1)

        self.assert_refused(FOREIGN)
        self.assert_raw_messages_refused(FOREIGN, FOREIGN)
        self.assert_nothing_done()

    def test_other_origins_are_refused(self):
        cases = [
            ("foreign page", FOREIGN + "/client", FOREIGN),
            ("localhost for 127.0.0.1", LOCALHOST + "/client", LOCALHOST),
            ("redirect from the web client's address", ORIGIN + "/redirect?to="
             + urllib.parse.quote(FOREIGN + "/client", safe=""), FOREIGN),
        ]
        for what, address, origin in cases:
            with self.subTest(what):
                self.go_to(address, origin)
                self.assert_refused(origin)
                self.assert_raw_messages_refused(origin, origin, via="bridge")
                self.assert_nothing_done()

    def test_foreign_page_calling_while_it_leaves_for_the_web_client_is_refused(self):
        self.go_to(FOREIGN + "/client", FOREIGN)
        self.server.forget_pages()

        # The web client answers 5 s late; the foreign page calls meanwhile. The
        # browser stops the page's requests once it is on its way, so its answers
        # are read from the page.
        self.server.send({"navigate": ORIGIN + "/client?delay=5", "calls": ATTACK_CALLS}, FOREIGN)
        deadline = time.monotonic() + 4
        while True:
            answers = json.loads(self.harness.command("evaluate", "window.answersWhileLeaving ?? null"))
            if answers is not None and len(answers) == len(ATTACK_CALLS) or time.monotonic() > deadline:
                break
            time.sleep(0.1)
        self.assertEqual(answers, [""] * len(ATTACK_CALLS))
        self.server.wait_for_page(ORIGIN)
        self.assert_nothing_done()
        self.assert_web_client_answered()


class LaterAnswers(unittest.TestCase):
    """An answer made later (the export's) goes to the document that asked, and to
    no other document shown by then."""

    @classmethod
    def setUpClass(cls):
        enter_plugin_editor(cls, ORIGIN, [FOREIGN])

    def test_take_asked_for_before_leaving_is_not_handed_to_the_next_page(self):
        server, harness = self.server, self.harness
        # A whole take of noise at 8 kHz: its export takes a while.
        self.assertTrue(harness.command("take", "noisy", 8000).startswith("took "))

        # Staying, the web client gets the take: that long does an export take.
        length, seconds = server.run({"script": """
            const start = performance.now();
            const answer = await Juce.getNativeFunction("getRecordedAudio")();
            return [answer.length, (performance.now() - start) / 1000];
        """}, ORIGIN)
        self.assertGreater(length, 1000000)
        wait = 3 * seconds + 2

        cases = [
            # a foreign page that never finishes loading and holds a frame of the web client
            ("a foreign page", FOREIGN + "/client?hold=1", FOREIGN, ORIGIN + "/none"),
            ("the web client's next page", ORIGIN + "/client", ORIGIN, None),
        ]
        for what, address, origin, frame in cases:
            with self.subTest(what):
                server.forget_pages()
                self.assertEqual(harness.command("navigate", ORIGIN + "/client"), "ok")
                server.wait_for_page(ORIGIN)

                server.forget_pages()
                server.send({"script": f"""
                    Juce.getNativeFunction("getRecordedAudio")();
                    location.href = {json.dumps(address)};
                    return "left";
                """}, ORIGIN)
                server.wait_for_page(origin)
                if frame:
                    self.assertEqual(server.run({"frame": frame}, origin), "ok")
                time.sleep(wait)

                answers = server.run({"takeCompletions": True}, origin)
                self.assertEqual([a for a in answers if len(str(a["result"])) > 100], [])     # no take
                if origin == FOREIGN:
                    self.assertEqual(server.call("getRecordedAudio", origin=FOREIGN), "")


class StandInWebClient(unittest.TestCase):
    """The stand-in web client itself (webclient/), driven through its own controls."""

    def wait_for(self, expression, expected, timeout=20):
        deadline = time.monotonic() + timeout
        while (answer := self.harness.command("evaluate", expression)) != json.dumps(expected):
            if time.monotonic() > deadline:
                self.fail(f"{expression} is {answer}, not {expected!r}")
            time.sleep(0.1)

    def click(self, selector):
        self.assertEqual(self.harness.command("evaluate", f'document.querySelector("{selector}").click(), 0'), "0")

    def test_download_link_leaves_the_functions_answering(self):
        port = str(urllib.parse.urlsplit(ORIGIN).port)
        server_script = Path(__file__).resolve().parents[2] / "webclient" / "server.py"
        with temporary_folder() as home, Xvfb() as xvfb, \
                ProcessGroup([sys.executable, str(server_script), port], stdout=subprocess.PIPE, text=True) as server:
            self.assertIn("Serving the web client", server.process.stdout.readline())
            with Harness(xvfb.display, env={"HOME": home}) as self.harness:
                self.wait_for('document.getElementById("version").textContent', "v1.1.0")

                self.click("#start")
                self.wait_for('document.getElementById("record-answer").textContent', "startRecording: recording_started")
                self.assertEqual(self.harness.command("feed", 2, 4800, 0.25), "fed")
                self.click("#stop")
                self.wait_for('document.getElementById("record-answer").textContent', "stopRecording: recording_stopped")
                self.click("#export")
                self.wait_for('document.getElementById("download").hidden', False)

                self.click("#download")
                saved = Path(home) / "recording.flac"
                deadline = time.monotonic() + 10
                while not saved.exists() and time.monotonic() < deadline:
                    time.sleep(0.1)
                self.assertEqual(saved.read_bytes()[:4], b"fLaC")

                self.click("#hello-form button")
                self.wait_for('document.getElementById("hello-answer").textContent', "sayHello: Hello Vorlune")
                self.click("#export")
                self.wait_for('document.getElementById("export-length").textContent', "0:00.20 (0.20 s)")
            server.process.stdout.close()


if __name__ == "__main__":
    unittest.main()
