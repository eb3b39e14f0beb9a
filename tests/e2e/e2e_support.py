"""Real parts for the end-to-end tests: an Xvfb display, the loopback server that
serves the test page at the web client's address and relays commands to it, and
the programs under test (the harness that hosts the plug-in, or the standalone
application)."""

import base64
import html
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
    """Serves the test pages on the web client's origin (and on the other loopback
    origins given, as foreign pages) and hands each page one command at a time.

        /client        the page that runs the test's commands (page/rpc.js), or the
                       page that client_page names; with ?hold=1 it holds an image
                       that never finishes loading, with ?frame=<address> it has a
                       frame in its markup, with ?delay=<s> it is answered later
        /early         a page that calls native functions from its first script
                       line, while an image holds its load for 4 s (page/early.html)
        /slow          a page that takes its time (?seconds=, 5 by default)
        /none          an empty page
        /redirect?to=  a redirect to that address

    Each page says where it runs, "top" or "frame"; commands go to the pages of an
    origin and place."""

    GIF = base64.b64decode("R0lGODlhAQABAAAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==")

    def __init__(self, origin, juce_dir, other_origins=()):
        self.ports = []
        for each in (origin, *other_origins):
            parsed = urllib.parse.urlsplit(each)
            if parsed.scheme != "http" or parsed.hostname not in ("127.0.0.1", "localhost"):
                raise RuntimeError(f"the end-to-end tests need loopback http origins, not {each}")
            self.ports.append(parsed.port or 80)
        self.juce_scripts = Path(juce_dir) / "modules/juce_gui_extra/native/javascript"
        self.client_page = "client.html"
        self.commands = {}            # (page origin, "top" or "frame") -> queue of commands
        self.answers = {}
        self.pages = []               # the pages that loaded, oldest first
        self.reports = queue.Queue()
        self.stopping = threading.Event()
        self.next_id = 0
        self.lock = threading.Lock()
        self.answered = threading.Condition(self.lock)
        self.page_loaded = threading.Condition(self.lock)

    def queue_for(self, origin, where="top"):
        with self.lock:
            return self.commands.setdefault((origin, where), queue.Queue())

    def page(self, query):
        """The command page, with what the query asks for added to its markup."""
        markup = (PAGE_DIR / self.client_page).read_text()
        extra = '<img src="/never.gif" alt="">' if query.get("hold") else ""
        for address in query.get("frame", []):
            extra += f'<iframe src="{html.escape(address)}"></iframe>'
        return markup.replace("</body>", extra + "</body>")

    def __enter__(self):
        owner = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def send(self, status, body, content_type, headers=()):
                data = body if isinstance(body, bytes) else body.encode()
                try:
                    self.send_response(status)
                    self.send_header("Content-Type", content_type)
                    self.send_header("Content-Length", str(len(data)))
                    self.send_header("Cache-Control", "no-store")
                    for name, value in headers:
                        self.send_header(name, value)
                    self.end_headers()
                    self.wfile.write(data)
                except (BrokenPipeError, ConnectionResetError):
                    pass        # a page that navigated away while it waited

            def do_GET(self):
                path, _, query_text = self.path.partition("?")
                query = urllib.parse.parse_qs(query_text)
                if path == "/client":
                    if query.get("delay"):
                        owner.stopping.wait(float(query["delay"][0]))
                    self.send(200, owner.page(query), "text/html")
                elif path == "/early":
                    self.send(200, (PAGE_DIR / "early.html").read_bytes(), "text/html")
                elif path in ("/rpc.js", "/frame-bridge.js"):
                    self.send(200, (PAGE_DIR / path[1:]).read_bytes(), "text/javascript")
                elif path in ("/juce/index.js", "/juce/check_native_interop.js"):
                    self.send(200, (owner.juce_scripts / path[len("/juce/"):]).read_bytes(), "text/javascript")
                elif path == "/slow":
                    # A page that takes its time: a navigation elsewhere supersedes its load.
                    owner.stopping.wait(float(query.get("seconds", ["5"])[0]))
                    self.send(200, "<p>slow</p>", "text/html")
                elif path == "/none":
                    self.send(200, "<!DOCTYPE html><title>none</title>", "text/html")
                elif path == "/redirect":
                    self.send(302, "", "text/plain", [("Location", query["to"][0])])
                elif path in ("/slow.gif", "/never.gif"):
                    owner.stopping.wait(4 if path == "/slow.gif" else 600)
                    self.send(200, owner.GIF, "image/gif")
                elif path == "/next":
                    origin = query.get("origin", [""])[0]
                    where = query.get("where", ["top"])[0]
                    try:
                        command = owner.queue_for(origin, where).get_nowait()
                    except queue.Empty:
                        command = {"wait": True}
                    self.send(200, json.dumps(command), "application/json")
                else:
                    self.send(404, "not found", "text/plain")

            def do_POST(self):
                body = json.loads(self.rfile.read(int(self.headers.get("Content-Length", 0))) or b"{}")
                if self.path == "/loaded":
                    with owner.page_loaded:
                        owner.pages.append(body)
                        owner.page_loaded.notify_all()
                elif self.path == "/report":
                    owner.reports.put(body)
                elif self.path == "/answer":
                    with owner.answered:
                        owner.answers[body["id"]] = body["result"]
                        owner.answered.notify_all()
                self.send(200, "ok", "text/plain")

        self.servers = []
        try:
            for port in self.ports:
                server = ThreadingHTTPServer(("127.0.0.1", port), Handler)
                server.daemon_threads = True
                self.servers.append(server)
                threading.Thread(target=server.serve_forever, daemon=True).start()
        except BaseException:
            self.__exit__()
            raise
        return self

    def __exit__(self, *exc):
        self.stopping.set()
        for server in self.servers:
            server.shutdown()
            server.server_close()

    def forget_pages(self):
        """Forgets the pages that loaded so far, so that the next wait is for a new one."""
        with self.lock:
            self.pages.clear()

    def wait_for_page(self, origin, timeout=60, where="top"):
        """Waits until a page from this origin (top-level, or in a frame) has loaded and
        runs its loop; takes the oldest such page off the list of loaded pages."""
        def take():
            for index, page in enumerate(self.pages):
                if page["origin"] == origin and page.get("where", "top") == where:
                    return self.pages.pop(index)
            return None

        deadline = time.monotonic() + timeout
        with self.page_loaded:
            while (page := take()) is None:
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise AssertionError(f"no page from {origin} ({where}) loaded within {timeout} s")
                self.page_loaded.wait(remaining)
            return page

    def wait_for_report(self, timeout=60):
        """The next report a page posted to /report."""
        return self.reports.get(timeout=timeout)

    def send(self, command, origin, where="top"):
        """Hands the pages of an origin and place a command without waiting for its answer."""
        with self.lock:
            self.next_id += 1
            command = dict(command, id=self.next_id)
        self.queue_for(origin, where).put(command)
        return command

    def run(self, command, origin, timeout=30, where="top"):
        command = self.send(command, origin, where)
        with self.answered:
            if not self.answered.wait_for(lambda: command["id"] in self.answers, timeout):
                raise AssertionError(f"the page from {origin} ({where}) did not answer {command}")
            return self.answers.pop(command["id"])

    def call(self, name, *args, origin, where="top"):
        return self.run({"name": name, "args": list(args)}, origin, where=where)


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


def enter_plugin_editor(test_class, origin, other_origins=()):
    """Sets a test class up with the plug-in's editor in the test host, under an Xvfb of
    its own, with the test page served at origin (and at the other origins given) and
    loaded: through the class's enterClassContext, so that everything ends with the
    class, or when the set-up fails half-way. The system's opener is a stand-in, first
    on the PATH, that records each address it is asked to open, one a line, in the file
    `opened`. The class gets root (a temporary folder), bin, opened, temp (the
    plug-in's temporary folder), home (the harness's home folder, where the browser
    keeps its data and saves downloads), xvfb, server and harness."""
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
    cls.home = root / "home"
    cls.home.mkdir()

    cls.xvfb = cls.enterClassContext(Xvfb())
    cls.server = cls.enterClassContext(TestPageServer(origin, env_path("VORLUNE_JUCE_DIR"), other_origins))
    cls.harness = cls.enterClassContext(Harness(cls.xvfb.display, env={"PATH": f"{cls.bin}:{os.environ['PATH']}",
                                                                       "TMPDIR": str(cls.temp),
                                                                       "HOME": str(cls.home)}))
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
