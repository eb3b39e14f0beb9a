"""The pipes between the plug-in and its browser's helper process belong to the two of
them alone: an editor that closes closes its ends, so that a host opening and closing
the window a few hundred times never runs out of descriptors, and no other process
holds one - neither the helpers of later editors nor a program the plug-in launches
(the system's opener, for "openWebsite"). Checked in the plug-in, whose helper is the
framework's helper program loading the plug-in's library, and in the standalone
application, which starts itself as its helper."""

import os
import re
import subprocess
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from e2e_support import (ProcessGroup, TestPageServer, Xvfb, enter_plugin_editor, env_path,  # noqa: E402
                         temporary_folder)
from test_browser_helper_death import browser_helpers, helper_pipes, pipes  # noqa: E402

ORIGIN = os.environ.get("VORLUNE_WEB_CLIENT_ORIGIN", "")

# The editor is closed and opened again this many times, and the host may then hold at
# most ALLOWED_GROWTH descriptors more than before: fewer than one for each reopen.
REOPENS = 12
ALLOWED_GROWTH = 3


def descriptors(pid):
    """The process's open descriptors: number -> what it names."""
    found = {}
    for entry in (Path("/proc") / str(pid) / "fd").iterdir():
        try:
            found[int(entry.name)] = os.readlink(entry)
        except OSError:
            pass                        # closed while it was read
    return found


def browser_pipes(host):
    """The pipes the host holds an end of, its standard streams (the test's own pipes to
    it) left out: in the test host and the standalone application, the pipes of the
    browser, to its helper process and to its own thread."""
    held = descriptors(host)
    standard = {held.get(fd) for fd in (0, 1, 2)}
    return {target for target in held.values() if target.startswith("pipe:") and target not in standard}


def add_descriptor_recorder(folder):
    """A stand-in for the system's opener in folder/bin, to be put first on the PATH: each
    time it runs it lists its open descriptors (ls -l /proc/<pid>/fd) into a file
    folder/launched-<pid>. Returns a function that waits for the first such list and
    gives it as number -> what it names."""
    bin_folder = folder / "bin"
    bin_folder.mkdir(exist_ok=True)
    opener = bin_folder / "xdg-open"
    listing = f'"{folder}/listing-$$"'
    opener.write_text(f'#!/bin/sh\nls -l /proc/$$/fd/ > {listing} && mv {listing} "{folder}/launched-$$"\n')
    opener.chmod(0o755)

    def first_launch(timeout=20):
        deadline = time.monotonic() + timeout
        while not (lists := sorted(folder.glob("launched-*"))):
            if time.monotonic() > deadline:
                raise AssertionError(f"the opener did not run within {timeout} s")
            time.sleep(0.1)
        return {int(m[1]): m[2] for m in re.finditer(r" (\d+) -> (.+)$", lists[0].read_text(), re.MULTILINE)}

    return first_launch


class BrowserPipeChecks:
    """The checks of one host (the test host or the standalone application) and the
    processes it started."""

    def assert_helper_holds_only_its_own_pipes(self, host):
        helpers = browser_helpers(host)
        self.assertEqual(len(helpers), 1, f"the browser helpers of {host}")
        helper = helpers[0]
        own = helper_pipes(helper)
        self.assertTrue(None not in own and len(own) == 2, f"the helper's pipes on its command line: {own}")
        self.assertEqual(pipes(helper) & browser_pipes(host), own,
                         "the helper holds the browser's pipes beside its own two (an earlier editor's, "
                         "or the host's ends)")

    def assert_launched_program_holds_no_browser_pipe(self, host, first_launch, call):
        self.assertEqual(call("openWebsite", "https://example.test/descriptors"), "ok")
        launched = first_launch()
        self.assertTrue(launched, "the opener listed no descriptors")
        held = {fd: target for fd, target in launched.items() if target in browser_pipes(host)}
        self.assertEqual(held, {}, "the program the plug-in launched holds the browser's pipes")


class PluginEditorDescriptors(BrowserPipeChecks, unittest.TestCase):
    """The plug-in in the test host, its editor closed and opened again."""

    @classmethod
    def setUpClass(cls):
        enter_plugin_editor(cls, ORIGIN)
        # Takes the place of the opener that enter_plugin_editor put first on the PATH.
        cls.first_launch = staticmethod(add_descriptor_recorder(cls.root))

    def call(self, name, *args):
        return self.server.call(name, *args, origin=ORIGIN)

    def reopen(self):
        self.assertEqual(self.harness.command("reopen"), "ok")
        self.server.wait_for_page(ORIGIN)
        self.assertEqual(self.call("version"), "1.1.0")

    def test_reopening_the_editor_leaves_no_descriptors_behind(self):
        host = self.harness.process.pid
        self.reopen()                   # whatever is opened once, on the first reopen
        before = len(descriptors(host))
        for _ in range(REOPENS):
            self.reopen()
        grown = len(descriptors(host)) - before
        self.assertLessEqual(grown, ALLOWED_GROWTH,
                             f"the host holds {grown} descriptors more after {REOPENS} reopens of the editor "
                             f"({grown / REOPENS:.2f} a reopen)")

    def test_a_later_editors_helper_holds_only_its_own_pipes(self):
        self.reopen()
        self.reopen()
        self.assert_helper_holds_only_its_own_pipes(self.harness.process.pid)

    def test_a_program_the_plugin_launches_holds_no_browser_pipe(self):
        self.assert_launched_program_holds_no_browser_pipe(self.harness.process.pid, self.first_launch, self.call)


class StandaloneDescriptors(BrowserPipeChecks, unittest.TestCase):
    """The standalone application, whose helper is the application itself started again."""

    def test_helper_and_launched_program_hold_only_their_own_pipes(self):
        with temporary_folder() as folder, Xvfb() as xvfb, \
                TestPageServer(ORIGIN, env_path("VORLUNE_JUCE_DIR")) as server:
            folder = Path(folder)
            first_launch = add_descriptor_recorder(folder)
            home = folder / "home"
            home.mkdir()
            environment = dict(os.environ, DISPLAY=xvfb.display, HOME=str(home), NO_AT_BRIDGE="1",
                               XDG_CONFIG_HOME=str(home / ".config"),
                               PATH=f"{folder / 'bin'}:{os.environ['PATH']}")
            with ProcessGroup([str(env_path("VORLUNE_STANDALONE"))], env=environment,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) as application:
                server.wait_for_page(ORIGIN)
                call = lambda name, *args: server.call(name, *args, origin=ORIGIN)  # noqa: E731
                self.assertEqual(call("isStandalone"), "true")

                host = application.process.pid
                self.assert_helper_holds_only_its_own_pipes(host)
                self.assert_launched_program_holds_no_browser_pipe(host, first_launch, call)


if __name__ == "__main__":
    unittest.main()
