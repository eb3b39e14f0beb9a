#!/usr/bin/env python3
"""Serves the stand-in web client on a loopback address.

    /client           the page (client.html)
    /juce/<name>.js   JUCE's JavaScript bridge, read from the JUCE tree
    /<name>           the page's own files in this folder (.js, .css, ...)

Only loopback addresses are accepted for --host: the page drives the plug-in's
native functions, so nothing off this machine may reach it.
"""

import argparse
import http.server
import ipaddress
import os
import signal
import socket
import sys
import threading
import urllib.parse

HERE = os.path.dirname(os.path.realpath(__file__))
ROOT = os.path.dirname(HERE)
JUCE_JAVASCRIPT = os.path.join(ROOT, "third_party", "juce", "modules", "juce_gui_extra",
                               "native", "javascript")

DEFAULT_PORT = 47651

CONTENT_TYPES = {
    ".html": "text/html; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".css": "text/css; charset=utf-8",
    ".svg": "image/svg+xml",
    ".png": "image/png",
    ".ico": "image/x-icon",
}

ROUTES = {
    "/client": os.path.join(HERE, "client.html"),
}


def resolve_inside(folder, relative):
    """The real path of 'relative' inside 'folder', or None when it is not a plain
    file there (a missing file, a folder, or anything that leads outside it)."""
    parts = relative.split("/")

    if any(p in ("", ".", "..") or "\\" in p or "\0" in p for p in parts):
        return None

    candidate = os.path.realpath(os.path.join(folder, *parts))

    if os.path.commonpath([candidate, folder]) != folder or not os.path.isfile(candidate):
        return None

    return candidate


def file_for(path):
    """The file that answers a request path (already percent-decoded), or None."""
    if path in ROUTES:
        return ROUTES[path]

    if not path.startswith("/"):
        return None

    if path.startswith("/juce/"):
        folder, relative = JUCE_JAVASCRIPT, path[len("/juce/"):]
    else:
        folder, relative = HERE, path[1:]

    if os.path.splitext(relative)[1] not in CONTENT_TYPES:
        return None

    return resolve_inside(os.path.realpath(folder), relative)


class Handler(http.server.BaseHTTPRequestHandler):
    verbose = False

    def version_string(self):
        return "VorluneWebClient/1.0"

    def do_GET(self):
        self.answer(with_body=True)

    def do_HEAD(self):
        self.answer(with_body=False)

    def answer(self, with_body):
        raw_path = urllib.parse.urlsplit(self.path).path

        if raw_path == "/":
            self.send_response(302)
            self.send_header("Location", "/client")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return

        try:
            file = file_for(urllib.parse.unquote(raw_path, errors="strict"))
        except UnicodeDecodeError:
            file = None

        if file is None:
            self.send_error(404)
            return

        try:
            with open(file, "rb") as f:
                body = f.read()
        except OSError:
            self.send_error(404)
            return

        self.send_response(200)
        self.send_header("Content-Type", CONTENT_TYPES[os.path.splitext(file)[1]])
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.send_header("X-Content-Type-Options", "nosniff")
        self.end_headers()

        if with_body:
            self.wfile.write(body)

    def log_message(self, format, *args):
        if self.verbose:
            super().log_message(format, *args)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


class Server6(Server):
    address_family = socket.AF_INET6


def loopback_host(text):
    """argparse type: a loopback address (or "localhost"), refused otherwise."""
    if text == "localhost":
        return "127.0.0.1"

    try:
        address = ipaddress.ip_address(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"'{text}' is not an IP address or 'localhost'")

    if not address.is_loopback:
        raise argparse.ArgumentTypeError(f"'{text}' is not a loopback address")

    return str(address)


def port_number(text):
    try:
        port = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"'{text}' is not a port number")

    if not 0 <= port <= 65535:
        raise argparse.ArgumentTypeError(f"'{text}' is not a port number")

    return port


def main(argv=None):
    parser = argparse.ArgumentParser(description="Serves the stand-in web client on loopback.")
    parser.add_argument("port", nargs="?", type=port_number, default=DEFAULT_PORT,
                        help=f"port to listen on (default {DEFAULT_PORT}; 0 picks a free one)")
    parser.add_argument("--host", type=loopback_host, default="127.0.0.1",
                        help="loopback address to listen on (default 127.0.0.1)")
    parser.add_argument("--verbose", action="store_true", help="log every request")
    args = parser.parse_args(argv)

    if not os.path.isfile(os.path.join(JUCE_JAVASCRIPT, "index.js")):
        print(f"server.py: JUCE's JavaScript bridge is missing from {JUCE_JAVASCRIPT} "
              "(run scripts/setup)", file=sys.stderr)
        return 1

    Handler.verbose = args.verbose
    server_class = Server6 if ":" in args.host else Server

    try:
        server = server_class((args.host, args.port), Handler)
    except OSError as e:
        print(f"server.py: cannot listen on {args.host} port {args.port}: {e.strerror}", file=sys.stderr)
        return 1

    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())

    host, port = server.server_address[:2]
    shown_host = f"[{host}]" if ":" in host else host
    print(f"Serving the web client at http://{shown_host}:{port}/client", flush=True)

    worker = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.2}, name="serve")
    worker.start()

    while not stop.wait(0.5):
        pass

    server.shutdown()
    worker.join()
    server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
