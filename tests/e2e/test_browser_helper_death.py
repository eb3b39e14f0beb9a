"""The browser's helper process dies before the plug-in (killed, out of memory, a
crash): the plug-in's next writes to it (a navigation, the quit sent as the editor
closes, a native function's answer still in flight) fail quietly, the window it
showed may be clicked, the host process lives on and answers, uses no busy core,
opens a new editor whose page works and closes cleanly."""

import os
import signal
import subprocess
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from e2e_support import Harness, TestPageServer, Xvfb, env_path, temporary_folder  # noqa: E402

ORIGIN = os.environ.get("VORLUNE_WEB_CLIENT_ORIGIN", "")

# The processor time a process idles with may take over a window of this many seconds.
# A thread spinning on a closed pipe takes the whole window.
IDLE_WINDOW = 2.0
IDLE_BOUND = 0.6


def process_fields(pid):
    """The fields of /proc/<pid>/stat after the command's name: state first."""
    return (Path("/proc") / str(pid) / "stat").read_text().rpartition(")")[2].split()


def processor_seconds(pid):
    fields = process_fields(pid)
    # utime and stime, the 14th and 15th fields of the line, count all its threads.
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def children(parent):
    found = []
    for entry in Path("/proc").iterdir():
        try:
            if entry.name.isdigit() and int(process_fields(entry.name)[1]) == parent:
                found.append(int(entry.name))
        except OSError:
            pass                        # ended while it was read
    return found


def alive(pid):
    try:
        return process_fields(pid)[0] != "Z"
    except OSError:
        return False


def command_line(pid):
    return (Path("/proc") / str(pid) / "cmdline").read_bytes().split(b"\0")


def browser_helpers(parent):
    """The live browser helper processes that parent started: the executable, or a copy
    of the framework's helper program that loads it, run with the helper argument."""
    helpers = []
    for pid in children(parent):
        try:
            if alive(pid) and b"--juce-gtkwebkitfork-child" in command_line(pid):
                helpers.append(pid)
        except OSError:
            pass                        # ended while it was read
    return helpers


def the_browser_helper(harness):
    helpers = browser_helpers(harness.process.pid)
    if len(helpers) != 1:
        raise AssertionError(f"the harness {harness.process.pid} should run one browser helper, not {helpers}")
    return helpers[0]


def kill_browser_helper(harness):
    """Kills the harness's browser helper, as the system does when memory runs out, and
    waits until it and the WebKit processes it started, which follow it, are gone."""
    helper = the_browser_helper(harness)
    started = children(helper)
    os.kill(helper, signal.SIGKILL)
    deadline = time.monotonic() + 30
    while any(alive(pid) for pid in [helper] + started):
        if time.monotonic() > deadline:
            raise AssertionError(f"the browser helper {helper} or its processes {started} did not end")
        time.sleep(0.05)


def pipe_of(pid, fd):
    """The pipe (by inode) that the process's descriptor is an end of, or None."""
    try:
        target = os.readlink(Path("/proc") / str(pid) / "fd" / str(fd))
    except OSError:
        return None
    return target if target.startswith("pipe:") else None


def helper_pipes(helper):
    """The two pipes between the plug-in and its helper, named by the descriptors that
    follow the helper argument on the helper's command line."""
    arguments = command_line(helper)
    at = arguments.index(b"--juce-gtkwebkitfork-child")
    return {pipe_of(helper, int(fd)) for fd in arguments[at + 1:at + 3]}


def pipes(pid):
    """The pipes that the process holds an end of, by inode."""
    return {p for p in (pipe_of(pid, fd.name) for fd in (Path("/proc") / str(pid) / "fd").iterdir()) if p}


class HelperDeath(unittest.TestCase):
    """Each test has a harness of its own, showing the test page, whose helper it kills."""

    def setUp(self):
        home = self.enterContext(temporary_folder())     # where the browser keeps its data
        self.xvfb = self.enterContext(Xvfb())
        self.server = self.enterContext(TestPageServer(ORIGIN, env_path("VORLUNE_JUCE_DIR")))
        self.harness = self.enterContext(Harness(self.xvfb.display, env={"HOME": home}))
        self.server.wait_for_page(ORIGIN)

    def call(self, name, *args, timeout=30):
        return self.server.run({"name": name, "args": list(args)}, ORIGIN, timeout=timeout)

    def reopen_and_wait_for_page(self):
        self.assertEqual(self.harness.command("reopen"), "ok")
        self.server.wait_for_page(ORIGIN)
        self.assertEqual(self.call("version"), "1.1.0")

    def assert_alive_and_idle(self, context, settle=60):
        """The harness answers, and within settle seconds (work it was given may end
        first) spends less than IDLE_BOUND processor seconds over IDLE_WINDOW."""
        self.assertIsNone(self.harness.process.poll(), f"the harness ended after {context}")
        self.assertTrue(self.harness.command("state").startswith(("true ", "false ")), context)
        pid = self.harness.process.pid
        deadline = time.monotonic() + settle
        while True:
            before = processor_seconds(pid)
            time.sleep(IDLE_WINDOW)
            used = processor_seconds(pid) - before
            if used < IDLE_BOUND:
                break
            if time.monotonic() > deadline:
                self.fail(f"the harness still used {used:.2f} s of processor time in {IDLE_WINDOW} s, "
                          f"{settle} s after {context}")
        self.assertIsNone(self.harness.process.poll(), f"the harness ended after {context}")

    def test_only_the_helper_holds_its_pipes_to_the_plugin(self):
        # Else the plug-in sees neither the helper end nor the pipe break while WebKit's
        # processes, which the helper started, live on.
        helper = the_browser_helper(self.harness)
        ends = helper_pipes(helper)
        self.assertEqual(len(ends), 2, ends)
        self.assertTrue(None not in ends and ends <= pipes(self.harness.process.pid), ends)
        webkit = children(helper)
        self.assertTrue(webkit, "the helper started no WebKit processes")
        for pid in webkit:
            with self.subTest(pid=pid):
                self.assertEqual(ends & pipes(pid), set(),
                                 "a WebKit process holds a pipe between the plug-in and its helper")

    def user(self, *arguments):
        """What xdotool, playing the user on the harness's display, says."""
        return subprocess.run(["xdotool", *arguments], env=dict(os.environ, DISPLAY=self.xvfb.display),
                              check=True, capture_output=True, text=True, timeout=30).stdout

    def click_in_the_editor(self):
        window = self.user("search", "--onlyvisible", "--pid", str(self.harness.process.pid)).split()[0]
        width, height = self.harness.command("size").split()[:2]
        self.user("mousemove", "--window", window, str(int(width) // 2), str(int(height) // 2), "click", "1")

    def test_commands_and_input_after_the_helper_died_do_no_harm(self):
        cases = [
            ("a navigation", lambda: self.assertEqual(self.harness.command("navigate", ORIGIN + "/client"), "ok")),
            ("a reload", lambda: self.assertEqual(self.harness.command("reload"), "ok")),
            ("a click where the page was", self.click_in_the_editor),
            ("the Tab key", lambda: self.user("key", "Tab")),
            ("a second navigation", lambda: self.assertEqual(self.harness.command("navigate", "about:blank"), "ok")),
        ]
        kill_browser_helper(self.harness)
        self.assert_alive_and_idle("the helper was killed")
        for description, action in cases:
            with self.subTest(description):
                action()
                self.assert_alive_and_idle(description + " after the helper died")

    def test_an_editor_whose_helper_died_closes_and_a_new_one_works(self):
        kill_browser_helper(self.harness)
        # Closing the editor tells its helper to quit and waits for it to end.
        self.reopen_and_wait_for_page()
        self.assertEqual(len(browser_helpers(self.harness.process.pid)), 1)
        self.assert_alive_and_idle("a new editor replaced the one whose helper died")

    def test_answers_to_calls_the_dead_helper_passed_on_are_dropped(self):
        # A take of 10 s, so that the export is answered later, from a thread of its own.
        self.assertEqual(self.call("startRecording"), "recording_started")
        self.assertEqual(self.harness.command("feed", 100, 4800, 0.25), "fed")
        self.assertEqual(self.call("stopRecording"), "recording_stopped")

        # The plug-in is held still while its page calls, and its helper passes the calls
        # on and dies: running again, the plug-in reads them and answers a helper that is gone.
        pid = self.harness.process.pid
        os.kill(pid, signal.SIGSTOP)
        try:
            self.assertEqual(self.server.run({"script": """
                Juce.getNativeFunction("getRecordedAudio")();
                for (let i = 0; i < 50; ++i)
                    Juce.getNativeFunction("sayHello")("José " + i);
                return "asked";
            """}, ORIGIN), "asked")
            time.sleep(1)               # for the helper to pass the calls on
            kill_browser_helper(self.harness)
        finally:
            os.kill(pid, signal.SIGCONT)
        self.assert_alive_and_idle("answers were sent to a dead helper")

        self.reopen_and_wait_for_page()
        self.assertEqual(self.call("getRecordingLength"), "10.00")
        self.assert_alive_and_idle("a new editor replaced the one whose helper died")

    def test_the_host_quits_cleanly(self):
        kill_browser_helper(self.harness)
        self.harness.process.stdin.write("quit\n")
        self.harness.process.stdin.flush()
        try:
            status = self.harness.process.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.fail("the harness did not quit within 60 s after its browser helper died")
        self.assertEqual(status, 0, "the harness's exit status after its browser helper died")


if __name__ == "__main__":
    unittest.main()
