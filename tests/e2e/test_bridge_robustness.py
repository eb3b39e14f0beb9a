"""The page bridge under attack and under text beyond ASCII, in the real WebKitGTK
browser with the real editor: messages posted straight to the native side that
crashed the framework or put it out of step, every kind of character through the
functions and back, a long answer, and page loads that fail or are superseded."""

import json
import os
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from e2e_support import Harness, TestPageServer, Xvfb, enter_plugin_editor, env_path  # noqa: E402

ORIGIN = os.environ.get("VORLUNE_WEB_CLIENT_ORIGIN", "")
REPLACEMENT = "\ufffd"


def invoke(name, params, result_id=1):
    """The text that the framework's JavaScript posts for a call, with params as given."""
    return json.dumps({"eventId": "__juce__invoke",
                       "payload": {"name": name, "params": params, "resultId": result_id}})


def nested_invoke(opening, closing, depth):
    return ('{"eventId":"__juce__invoke","payload":{"name":"version","resultId":1,"params":['
            + opening * depth + "1" + closing * depth + ']}}')


class RawMessagesAndText(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        enter_plugin_editor(cls, ORIGIN)

    def run_command(self, command, timeout=30):
        return self.server.run(command, ORIGIN, timeout=timeout)

    def assert_still_answering(self, context):
        self.assertTrue(self.harness.process.poll() is None, f"the application ended after {context}")
        self.assertEqual(self.run_command({"name": "version", "args": []}), "1.1.0", context)

    def test_raw_messages_leave_the_application_running_and_answering(self):
        cases = [
            ("100,000 nested arrays", nested_invoke("[", "]", 100000)),
            ("100,000 nested objects", nested_invoke('{"a":', "}", 100000)),
            ("params as text", invoke("sayHello", "x")),
            ("params as null", invoke("dragMidi", None)),
            ("params as an object", invoke("openWebsite", {"0": "https://example.test/"})),
            ("params as a number", invoke("sayHello", 5)),
            ("params missing", json.dumps({"eventId": "__juce__invoke",
                                           "payload": {"name": "sayHello", "resultId": 1}})),
            ("unknown function", invoke("noSuchFunction", [])),
            ("payload not an object", json.dumps({"eventId": "__juce__invoke", "payload": [1, 2]})),
            ("no payload", json.dumps({"eventId": "__juce__invoke"})),
            ("name not text", json.dumps({"eventId": "__juce__invoke",
                                          "payload": {"name": {"x": 1}, "params": [], "resultId": 1}})),
            ("result id not a number", json.dumps({"eventId": "__juce__invoke",
                                                   "payload": {"name": "version", "params": [], "resultId": "one"}})),
            ("unknown event", json.dumps({"eventId": "__juce__other", "payload": {}})),
            ("truncated text", invoke("version", [])[:-3]),
            ("not JSON", "this is not JSON"),
            ("empty text", ""),
            ("a list", "[1,2,3]"),
            ("bad escape", '{"eventId":"__juce__invoke","payload":{"name":"sayHello","params":["\\ud800\\uzzzz"]}}'),
            ("non-ASCII junk", "é" * 1000 + "\u2028😀"),
            ("an object, not text", {"eventId": "__juce__invoke",
                                     "payload": {"name": "version", "params": [], "resultId": 1}}),
            ("a number, not text", 12),
        ]
        for description, message in cases:
            with self.subTest(description):
                self.assertEqual(self.run_command({"raw": message}), "posted")
                self.assert_still_answering(description)

    def test_a_call_whose_params_are_not_a_list_is_not_made(self):
        self.assertEqual(self.run_command({"name": "stopRecording", "args": []}), "recording_stopped")
        for params in ("x", None, {"0": "a"}, 1):
            with self.subTest(params=params):
                self.assertEqual(self.run_command({"raw": invoke("startRecording", params)}), "posted")
                self.assert_still_answering(f"startRecording with params {params!r}")
                self.assertTrue(self.harness.command("state").startswith("false "))

    def test_text_beyond_ascii_reaches_the_function_and_its_answer_the_page(self):
        controls = "".join(chr(c) for c in range(1, 32)) + "\x7f"
        cases = [
            ("José", None),
            ("Chanson été naïve façade Ørsted", None),
            ("日本語のテキスト 中文 한국어", None),
            ("😀🎵 𝄞 \U0010FFFF", None),
            ('"double" quotes', None),
            ("'single' quotes and ' alone", None),
            ("back\\slash \\\\ \\u0041 \\n \\'", None),
            ("</script><script>alert(1)</script> ${x} `x` %41%", None),
            ("line\u2028separator\u2029paragraph", None),
            (controls, None),
            ("\u00a0\ufeff\u200be\u0301 שלום", None),
            ("é'\"\\😀\n\u2028", None),
            ("a\x00b", "a" + REPLACEMENT + "b"),
            ("\x00", REPLACEMENT),
            ("lone \ud800 high", "lone " + REPLACEMENT + " high"),
            ("lone \udc00 low", "lone " + REPLACEMENT + " low"),
            ("", None),
        ]
        for text, arrives_as in cases:
            expected = "Hello " + (text if arrives_as is None else arrives_as)
            with self.subTest(text=text):
                try:
                    answer = self.run_command({"name": "sayHello", "args": [text]}, timeout=10)
                except AssertionError as error:
                    self.fail(f"no answer for {text!r}: {error}")
                self.assertEqual(answer, expected)
        self.assert_still_answering("the table of texts")

    def test_a_midi_file_name_beyond_ascii_names_the_file(self):
        midi = bytes.fromhex("4d546864000000060000000101e04d54726b0000000d00903c40816000803c0000ff2f00")
        for name in ("Chanson été.mid", "歌 🎵.mid"):
            with self.subTest(name=name):
                answer = self.run_command({"midi": list(midi), "name": name}, timeout=10)
                self.assertEqual(answer, "ok")
                self.assertEqual((self.temp / name).read_bytes(), midi)

    def test_a_website_address_beyond_ascii_is_launched_with_its_characters(self):
        address = "https://example.test/café/日本?q=été&r=😀#été"
        self.assertEqual(self.run_command({"name": "openWebsite", "args": [address]}, timeout=10), "ok")
        deadline = time.monotonic() + 10
        while not self.opened.exists() and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(self.opened.read_text().splitlines(),
                         ["https://example.test/caf%C3%A9/%E6%97%A5%E6%9C%AC?q=%C3%A9t%C3%A9&r=%F0%9F%98%80#%C3%A9t%C3%A9"])

    def test_a_long_argument_and_its_answer_arrive_whole(self):
        # 6 M characters, a quarter of them quotes and backslashes, some beyond ASCII.
        unit = 'é"\'\\😀abc\n日本'
        answer = self.run_command({"repeat": unit, "times": 500000, "name": "sayHello", "prefix": "Hello "},
                                  timeout=120)
        self.assertEqual(answer, "same")
        self.assert_still_answering("a long argument")


class PageLoads(unittest.TestCase):
    """Loads that are superseded are no errors; a page that cannot be reached shows an
    error from which a reload or the next navigation recovers."""

    def start_harness(self):
        self.xvfb = self.enterContext(Xvfb())
        self.harness = self.enterContext(Harness(self.xvfb.display))

    def serve(self):
        return self.enterContext(TestPageServer(ORIGIN, env_path("VORLUNE_JUCE_DIR")))

    def assert_page_stays(self, server):
        time.sleep(2)       # time for an error page, had one been shown, to replace the page
        self.assertEqual(server.run({"name": "version", "args": []}, ORIGIN, timeout=10), "1.1.0")

    def test_a_superseded_load_does_not_replace_the_page_navigated_to(self):
        server = self.serve()
        self.start_harness()
        server.wait_for_page(ORIGIN)

        self.assertEqual(self.harness.command("navigate", ORIGIN + "/slow?seconds=4"), "ok")
        time.sleep(0.5)
        self.assertEqual(self.harness.command("navigate", ORIGIN + "/client"), "ok")
        server.wait_for_page(ORIGIN, timeout=20)
        self.assert_page_stays(server)

    def test_a_web_client_unreachable_at_start_is_loaded_by_a_reload_once_it_is_up(self):
        self.start_harness()
        time.sleep(3)       # the first load fails: nothing listens at the web client's address
        server = self.serve()

        self.assertEqual(self.harness.command("reload"), "ok")
        server.wait_for_page(ORIGIN, timeout=20)
        self.assert_page_stays(server)

        # A page that cannot be reached later does not stop the next navigation either.
        server.__exit__()
        self.assertEqual(self.harness.command("navigate", ORIGIN + "/client"), "ok")
        time.sleep(2)
        server = self.serve()
        self.assertEqual(self.harness.command("navigate", ORIGIN + "/client"), "ok")
        server.wait_for_page(ORIGIN, timeout=20)
        self.assert_page_stays(server)


if __name__ == "__main__":
    unittest.main()
