"""Real parts for the end-to-end tests: an Xvfb display, the loopback server that
serves the test page at the web client's address and relays commands to it, and
the programs under test (the harness that hosts the plug-in, or the standalone
application)."""

import base64
import json
import os
import struct
import queue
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


class Xvfb:
    """An X server on a display that it picks itself."""

    def __enter__(self):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            number = pipe.readline().strip()
        if not number:
            self.process.kill()
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number
        return self

    def __exit__(self, *exc):
        self.process.terminate()
        self.process.wait(timeout=10)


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


class Harness:
    """A program that takes one command a line and answers each with one line: by
    default the test host of the plug-in (the real processor and editor in one
    process)."""

    def __init__(self, display, env=None, program=None):
        environment = dict(os.environ, DISPLAY=display, NO_AT_BRIDGE="1", **(env or {}))
        program = program or [str(env_path("VORLUNE_HARNESS"))]
        self.process = subprocess.Popen(program, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                        env=environment, text=True, bufsize=1)
        assert self.send_line_and_read(None) == "ready"

    def send_line_and_read(self, line):
        if line is not None:
            self.process.stdin.write(line + "\n")
            self.process.stdin.flush()
        answer = self.process.stdout.readline()
        if not answer:
            raise AssertionError("the harness ended")
        return answer.strip()

    def command(self, *words):
        return self.send_line_and_read(" ".join(str(w) for w in words))

    def close(self):
        try:
            self.command("quit")
        except (AssertionError, BrokenPipeError):
            pass
        try:
            self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def temporary_folder():
    return tempfile.TemporaryDirectory(prefix="vorlune-e2e-")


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
