"""The browser's helper process and the WebKit processes it starts allocate through the
C library, which asks for transparent huge pages (Malloc=1 and glibc.malloc.hugetlb=1
in their environment, beside the host's own variables), while the host's own
environment stays as the host made it; the page works with it, a take of tens of
megabytes of answer included."""

import os
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from e2e_support import enter_plugin_editor  # noqa: E402
from test_browser_helper_death import children, the_browser_helper  # noqa: E402

ORIGIN = os.environ.get("VORLUNE_WEB_CLIENT_ORIGIN", "")


def environment(pid):
    """The process's environment as it was started: name -> value."""
    variables = (Path("/proc") / str(pid) / "environ").read_bytes().split(b"\0")
    return dict(v.decode(errors="replace").partition("=")[::2] for v in variables if v)


def descendants(pid):
    found = []
    for child in children(pid):
        found += [child] + descendants(child)
    return found


def program(pid):
    return Path(f"/proc/{pid}/exe").resolve().name


class HelperEnvironment(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        enter_plugin_editor(cls, ORIGIN)

    def test_helper_and_webkit_processes_allocate_with_huge_pages_and_the_host_does_not(self):
        host = self.harness.process.pid
        helper = the_browser_helper(self.harness)
        webkit = [pid for pid in descendants(helper) if program(pid).startswith("WebKit")]
        self.assertTrue(any(program(pid) == "WebKitWebProcess" for pid in webkit), [program(p) for p in webkit])

        host_environment = environment(host)
        self.assertNotIn("Malloc", host_environment)
        self.assertNotIn("GLIBC_TUNABLES", host_environment)

        for pid in [helper] + webkit:
            with self.subTest(program(pid)):
                started = environment(pid)
                self.assertEqual(started.get("Malloc"), "1")
                self.assertIn("glibc.malloc.hugetlb=1", started.get("GLIBC_TUNABLES", "").split(":"))
                # The host's own variables go with them.
                self.assertEqual(started.get("HOME"), host_environment["HOME"])
                self.assertEqual(started.get("TMPDIR"), host_environment["TMPDIR"])

    def test_page_gets_a_take_of_tens_of_megabytes_of_answer(self):
        self.assertTrue(self.harness.command("take", "noisy", 44100).startswith("took "))
        answer = self.server.run({"script": """
            const answer = await Juce.getNativeFunction("getRecordedAudio")();
            return [answer.length, answer.startsWith('{"data":"ZkxhQ'), answer.endsWith('","mimeType":"audio/flac"}')];
        """}, origin=ORIGIN, timeout=120)
        self.assertGreater(answer[0], 20000000)
        self.assertEqual(answer[1:], [True, True])


if __name__ == "__main__":
    unittest.main()
