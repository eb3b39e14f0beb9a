"""Pages that hand the plug-in odd or hostile input through the real browser's
bridge: objects where text is expected, megabytes of address, links planted at the
name of the MIDI file. The plug-in answers, stays responsive and writes nothing
outside its temporary folder."""

import json
import os
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from e2e_support import enter_plugin_editor  # noqa: E402

ORIGIN = os.environ.get("VORLUNE_WEB_CLIENT_ORIGIN", "")
MEBIBYTE = 1 << 20
MIDI = bytes.fromhex("4d546864000000060000000101e04d54726b0000000d00903c40816000803c0000ff2f00")


def compact_json(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


class PageInput(unittest.TestCase):
    """The plug-in's editor in the test host, its opener a stand-in that records
    what it is asked to open, its temporary folder one of the test's own."""

    @classmethod
    def setUpClass(cls):
        enter_plugin_editor(cls, ORIGIN)
        cls.outside = cls.root / "outside"
        cls.outside.mkdir()

    def call(self, name, *args, timeout=30):
        return self.server.run({"name": name, "args": list(args)}, origin=ORIGIN, timeout=timeout)

    def opened_addresses(self):
        return self.opened.read_text().splitlines() if self.opened.exists() else []

    def test_objects_and_lists_arrive_as_json_text(self):
        for argument in [{"a": 1}, [1, [2, "x"], {}], {}, [], {"name": "Jo", "q": "\"\\"},
                         {"name": "Jos\u00e9", "\u65e5\u672c": ["\U0001f600", "\u2028"]},
                         {"nested": {"list": [True, None, 2.5]}}]:
            with self.subTest(argument=argument):
                answer = self.call("sayHello", argument)
                self.assertEqual(answer, "Hello " + compact_json(argument))
                self.assertNotIn("0x", answer)

        for argument, text in [(None, ""), (True, "1"), (False, "0"), (7, "7"), (2.5, "2.5"), ("text", "text")]:
            with self.subTest(argument=argument):
                self.assertEqual(self.call("sayHello", argument), "Hello " + text)

        # A name that is an object gives the name of its JSON text, inside the folder.
        self.assertEqual(self.call("dragMidi", "TWFu", {"a": "b"}), "ok")
        self.assertEqual((self.temp / '"b"}').read_bytes(), b"Man")

    def test_megabytes_of_address_are_answered_and_the_next_call_too(self):
        # The timeout is the test's own (CTest's) alone: these must be answered, however long.
        forever = 24 * 3600
        for address in ["https://example.test/" + "$" * MEBIBYTE,
                        "https://example.test/?" + "%" * MEBIBYTE,
                        "https://" + "h" * MEBIBYTE + "/",
                        "https://example.test/#" + "\"`\\ " * (MEBIBYTE // 4)]:
            with self.subTest(address=address[:30]):
                self.assertEqual(self.call("openWebsite", address, timeout=forever), "ok")
                self.assertEqual(self.call("version"), "1.1.0")

        # Short enough for the system to run the opener with it.
        self.assertEqual(self.call("openWebsite", "https://example.test/" + "$" * 4096), "ok")
        expected = "https://example.test/" + "%24" * 4096
        deadline = time.monotonic() + 10
        while expected not in self.opened_addresses() and time.monotonic() < deadline:
            time.sleep(0.1)

        self.assertIn(expected, self.opened_addresses())
        for address in self.opened_addresses():
            self.assertTrue(address.startswith("https://"), address[:80])
            for character in "$`\"\\ ":
                self.assertNotIn(character, address)

    def test_links_at_the_name_of_the_midi_file_are_not_followed(self):
        hard_victim = self.outside / "hard-victim"
        soft_victim = self.outside / "soft-victim"
        hard_victim.write_bytes(b"outside, hard-linked")
        soft_victim.write_bytes(b"outside, linked to")
        os.link(hard_victim, self.temp / "hard.mid")
        os.symlink(soft_victim, self.temp / "soft.mid")
        os.symlink(self.outside / "created", self.temp / "dangling.mid")
        os.symlink(self.outside, self.temp / "folder.mid")

        for name in ("hard.mid", "soft.mid", "dangling.mid", "folder.mid", "sub/hard.mid"):
            with self.subTest(name=name):
                answer = self.server.run({"midi": list(MIDI), "name": name}, origin=ORIGIN)
                self.assertEqual(answer, "ok")

        self.assertEqual(hard_victim.read_bytes(), b"outside, hard-linked")
        self.assertEqual(soft_victim.read_bytes(), b"outside, linked to")
        self.assertEqual(sorted(p.name for p in self.outside.iterdir()), ["hard-victim", "soft-victim"])

        hard = self.temp / "hard.mid"
        self.assertFalse(hard.is_symlink())
        self.assertEqual(hard.read_bytes(), MIDI)
        self.assertEqual(hard.stat().st_nlink, 1)
        self.assertEqual(hard_victim.stat().st_nlink, 1)


if __name__ == "__main__":
    unittest.main()
