"""Real parts for the end-to-end tests: an Xvfb display, the loopback server that
serves the test page at the web client's address and relays commands to it, and
the programs under test (the harness that hosts the plug-in, or the standalone
application)."""

import base64
import json
import os
import struct
import queue
import select
import signal
import subprocess
import tempfile
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

HERE = Path(__file__).resolve().parent
PAGE_DIR = HERE / "page"


def env_path(name):
    value = os.environ.get(name)
    if not value:
        raise RuntimeError(f"{name} is not set: run these tests through CTest")
    return Path(value)


def process_group_members(group):
    """The processes, zombies left out, whose process group is group."""
    members = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            # The fields after the command's name in parentheses: state, parent, group.
            fields = (entry / "stat").read_text().rpartition(")")[2].split()
        except OSError:
            continue                    # ended while it was read
        if fields[0] != "Z" and int(fields[2]) == group:
            members.append(int(entry.name))
    return members


class ProcessGroup:
    """A program under test started in a session of its own, so that everything it starts
    (the framework's browser helper process and WebKit's processes with it) can be ended
    together with it. As a context manager, it ends them on leaving the block, however
    the block ends."""

    def __init__(self, args, **popen_arguments):
        self.process = subprocess.Popen(args, start_new_session=True, **popen_arguments)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def stop(self, grace=20):
        """Asks the whole group to end (SIGTERM), gives the program grace seconds, then
        kills whatever of the group is left and waits until none of it runs."""
        group = self.process.pid
        self.signal_group(signal.SIGTERM)
        try:
            self.process.wait(timeout=grace)
        except subprocess.TimeoutExpired:
            pass
        self.wait_until_group_ends(group)

    def wait_until_group_ends(self, group, timeout=10):
        """Kills what is left of the group and waits for it."""
        deadline = time.monotonic() + timeout
        while True:
            self.signal_group(signal.SIGKILL)
            if self.process.poll() is None:
                try:
                    self.process.wait(timeout=0.1)
                except subprocess.TimeoutExpired:
                    pass
            left = process_group_members(group)
            if not left and self.process.poll() is not None:
                return
            if time.monotonic() > deadline:
                raise RuntimeError(f"processes {left} of group {group} did not end")
            time.sleep(0.05)

    def signal_group(self, number):
        try:
            os.killpg(self.process.pid, number)
        except ProcessLookupError:
            pass                        # the whole group has ended


class Xvfb(ProcessGroup):
    """An X server of its own. It takes the first display from 90 upward that has neither
    a lock file nor a socket (low numbers are the desktop's, and a program that finds no
    DISPLAY tries :0) and says itself when it is ready (-displayfd); another server that
    wins a race for the number makes it try the next one."""

    FIRST, LAST = 90, 189

    def __init__(self):
        for number in range(self.FIRST, self.LAST + 1):
            if any(os.path.lexists(path) for path in (f"/tmp/.X{number}-lock", f"/tmp/.X11-unix/X{number}")):
                continue
            if self.start(number):
                self.display = f":{number}"
                return
        raise RuntimeError(f"Xvfb could not start on any display from :{self.FIRST} to :{self.LAST}")

    def start(self, number):
        read_end, write_end = os.pipe()
        try:
            super().__init__(["Xvfb", f":{number}", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
                              "-nolisten", "tcp"],
                             pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        except FileNotFoundError:
            os.close(read_end)
            raise RuntimeError("Xvfb is not installed: run scripts/setup") from None
        finally:
            os.close(write_end)
        with os.fdopen(read_end) as pipe:
            ready, _, _ = select.select([pipe], [], [], 30)
            announced = pipe.readline().strip() if ready else ""
        if announced == str(number):
            return True
        self.stop()
        return False


class TestPageServer:
    """Serves the test page at "/client" and hands the page one command at a time."""

    def __init__(self, origin, juce_dir):
        parsed = urllib.parse.urlsplit(origin)
        if parsed.scheme != "http" or parsed.hostname not in ("127.0.0.1", "localhost"):
            raise RuntimeError(f"the end-to-end tests need a loopback http web client origin, not {origin}")
        self.port = parsed.port or 80
        self.juce_scripts = Path(juce_dir) / "modules/juce_gui_extra/native/javascript"
        self.commands = {}            # page origin -> queue of commands
        self.answers = {}
        self.loaded = queue.Queue()
        self.next_id = 0
        self.lock = threading.Lock()
        self.answered = threading.Condition(self.lock)

    def queue_for(self, origin):
        with self.lock:
            return self.commands.setdefault(origin, queue.Queue())

    def __enter__(self):
        owner = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def send(self, status, body, content_type):
                data = body if isinstance(body, bytes) else body.encode()
                try:
                    self.send_response(status)
                    self.send_header("Content-Type", content_type)
                    self.send_header("Content-Length", str(len(data)))
                    self.send_header("Cache-Control", "no-store")
                    self.end_headers()
                    self.wfile.write(data)
                except (BrokenPipeError, ConnectionResetError):
                    pass        # a page that navigated away while it waited

            def do_GET(self):
                path, _, query = self.path.partition("?")
                if path == "/client":
                    self.send(200, (PAGE_DIR / "client.html").read_bytes(), "text/html")
                elif path == "/rpc.js":
                    self.send(200, (PAGE_DIR / "rpc.js").read_bytes(), "text/javascript")
                elif path in ("/juce/index.js", "/juce/check_native_interop.js"):
                    self.send(200, (owner.juce_scripts / path[len("/juce/"):]).read_bytes(), "text/javascript")
                elif path == "/slow":
                    # A page that takes its time: a navigation elsewhere supersedes its load.
                    time.sleep(float(urllib.parse.parse_qs(query).get("seconds", ["5"])[0]))
                    self.send(200, "<p>slow</p>", "text/html")
                elif path == "/next":
                    origin = urllib.parse.parse_qs(query).get("origin", [""])[0]
                    try:
                        command = owner.queue_for(origin).get_nowait()
                    except queue.Empty:
                        command = {"wait": True}
                    self.send(200, json.dumps(command), "application/json")
                else:
                    self.send(404, "not found", "text/plain")

            def do_POST(self):
                body = json.loads(self.rfile.read(int(self.headers.get("Content-Length", 0))) or b"{}")
                if self.path == "/loaded":
                    owner.loaded.put(body)
                elif self.path == "/answer":
                    with owner.answered:
                        owner.answers[body["id"]] = body["result"]
                        owner.answered.notify_all()
                self.send(200, "ok", "text/plain")

        self.server = ThreadingHTTPServer(("127.0.0.1", self.port), Handler)
        self.server.daemon_threads = True
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()

    def wait_for_page(self, origin, timeout=60):
        """Waits until a page from this origin has loaded and runs its loop."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                page = self.loaded.get(timeout=0.5)
            except queue.Empty:
                continue
            if page["origin"] == origin:
                return page
        raise AssertionError(f"no page from {origin} loaded within {timeout} s")

    def run(self, command, origin, timeout=30):
        with self.lock:
            self.next_id += 1
            command = dict(command, id=self.next_id)
        self.queue_for(origin).put(command)
        with self.answered:
            if not self.answered.wait_for(lambda: command["id"] in self.answers, timeout):
                raise AssertionError(f"the page from {origin} did not answer {command}")
            return self.answers.pop(command["id"])

    def call(self, name, *args, origin):
        return self.run({"name": name, "args": list(args)}, origin)


class Harness(ProcessGroup):
    """A program that takes one command a line and answers each with one line: by
    default the test host of the plug-in (the real processor and editor in one
    process). It is ready once it has said "ready"; when it does not, it is ended
    before the error is raised."""

    def __init__(self, display, env=None, program=None, timeout=120):
        environment = dict(os.environ, DISPLAY=display, NO_AT_BRIDGE="1", **(env or {}))
        program = program or [str(env_path("VORLUNE_HARNESS"))]
        super().__init__(program, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                         env=environment, text=True, bufsize=1)
        self.timeout = timeout
        self.lines = queue.Queue()
        threading.Thread(target=self.read_lines, daemon=True).start()
        try:
            answer = self.read_line()
            if answer != "ready":
                raise AssertionError(f"the harness said {answer!r} instead of \"ready\"")
        except BaseException:
            self.stop()
            raise

    def read_lines(self):
        for line in self.process.stdout:
            self.lines.put(line)
        self.lines.put("")              # the end of its output

    def read_line(self):
        """The next line the harness writes. A harness that ended gives none, even when a
        process it started still holds its output open."""
        deadline = time.monotonic() + self.timeout
        answer = None
        while answer is None:
            ended = self.process.poll() is not None
            try:
                answer = self.lines.get(timeout=0.2)
            except queue.Empty:
                if ended:
                    answer = ""
                elif time.monotonic() > deadline:
                    raise AssertionError(f"the harness did not answer within {self.timeout} s") from None
        if not answer:
            self.lines.put("")          # it stays ended for every later read
            raise AssertionError(f"the harness ended (exit status {self.process.poll()})")
        return answer.strip()

    def send_line_and_read(self, line):
        try:
            self.process.stdin.write(line + "\n")
            self.process.stdin.flush()
        except BrokenPipeError:
            raise AssertionError("the harness ended") from None
        return self.read_line()

    def command(self, *words):
        return self.send_line_and_read(" ".join(str(w) for w in words))

    def close(self):
        """Lets the harness quit on its own, then ends whatever of its group is left."""
        try:
            self.process.stdin.write("quit\n")
            self.process.stdin.close()
            self.process.wait(timeout=20)
        except (BrokenPipeError, subprocess.TimeoutExpired):
            pass
        self.stop()

    def __exit__(self, *exc):
        self.close()


def temporary_folder():
    return tempfile.TemporaryDirectory(prefix="vorlune-e2e-")


def enter_plugin_editor(test_class, origin):
    """Sets a test class up with the plug-in's editor in the test host, under an Xvfb of
    its own, with the test page served at origin and loaded: through the class's
    enterClassContext, so that everything ends with the class, or when the set-up
    fails half-way. The system's opener is a stand-in, first on the PATH, that records
    each address it is asked to open, one a line, in the file `opened`. The class gets
    root (a temporary folder), bin, opened, temp (the plug-in's temporary folder),
    xvfb, server and harness."""
    cls = test_class
    root = cls.root = Path(cls.enterClassContext(temporary_folder()))

    cls.bin = root / "bin"
    cls.bin.mkdir()
    cls.opened = root / "opened.txt"
    opener = cls.bin / "xdg-open"
    opener.write_text(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{cls.opened}"\n')
    opener.chmod(0o755)

    cls.temp = root / "tmp"
    cls.temp.mkdir()

    cls.xvfb = cls.enterClassContext(Xvfb())
    cls.server = cls.enterClassContext(TestPageServer(origin, env_path("VORLUNE_JUCE_DIR")))
    cls.harness = cls.enterClassContext(Harness(cls.xvfb.display, env={"PATH": f"{cls.bin}:{os.environ['PATH']}",
                                                                       "TMPDIR": str(cls.temp)}))
    cls.server.wait_for_page(origin)


def decode_flac_answer(answer):
    """The 16-bit samples of the FLAC stream in an export answer's "data" member,
    checked and decoded by the real flac tool."""
    with temporary_folder() as folder:
        flac = Path(folder) / "take.flac"
        raw = Path(folder) / "take.raw"
        flac.write_bytes(base64.b64decode(answer["data"], validate=True))
        subprocess.run(["flac", "--silent", "-t", str(flac)], check=True)
        subprocess.run(["flac", "--silent", "-d", "--force-raw-format", "--endian=little",
                        "--sign=signed", "-o", str(raw), str(flac)], check=True)
        return list(struct.unpack(f"<{raw.stat().st_size // 2}h", raw.read_bytes()))
