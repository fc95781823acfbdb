#!/usr/bin/env python3
"""A small receiving server for the tests and the demonstration, on 127.0.0.1 only.

It speaks the two-step upload exchange (a URL-encoded form answered by a "response_info" document, then a
multipart upload that carries the granted session id), serves downloads from <state>/files/, records every
request it receives and can be told to misbehave.

Usage: receiving_server.py --state DIR [--tls] [--port N]

  <state>/port           written (atomically) once the server listens: the port number
  <state>/cert.pem       with --tls: the self-signed certificate (for 127.0.0.1 and localhost) made at start
  <state>/requests/N.meta, N.body
                         each request as received, numbered from 1: the request line and the headers, and the
                         body's bytes; written before the answer is sent
  <state>/uploads/       each accepted payload, named after its session id and file name
  <state>/scenario.json  read at every request; its absence means "behave": an object whose optional members
                         "initial" (the form request), "upload" (the multipart request) and "paths" (an object
                         from GET paths to behaviours) each give one behaviour; "uploads", a list of behaviours,
                         gives the n-th multipart request since the start its n-th entry (and "upload" once the
                         list is used up); "read_rate", bytes per second, makes the server read every request
                         body at that pace (a slow network):
                           status   the HTTP status (default 200)
                           body     the body as text
                           bytes    the body as text whose characters U+0000..U+00FF are sent as those bytes
                                    (for answers that are not UTF-8)
                           garbage  a count of random bytes sent as the body instead
                           delay    seconds to wait before answering
                           close    true: close the connection without answering
                           reset    true: reset the connection (TCP RST) once the request has been read
                           headers  an object of extra headers

The server stops when it is sent SIGTERM or when the process that started it ends.
"""

import argparse
import http.server
import json
import os
import re
import socket
import ssl
import struct
import subprocess
import sys
import threading
import time
import xml.etree.ElementTree as ElementTree

DEFAULT_UPLOAD_ANSWER = b'<?xml version="1.0" encoding="UTF-8"?>\n<response_info />\n'
SESSION_ID_PATTERN = re.compile(r"^[A-Za-z0-9_.{}-]{1,64}$")


class State:
    def __init__(self, folder):
        self.folder = folder
        self.lock = threading.Lock()
        self.count = 0
        self.upload_count = 0
        self.sessions = set()
        os.makedirs(os.path.join(folder, "requests"), exist_ok=True)
        os.makedirs(os.path.join(folder, "uploads"), exist_ok=True)
        os.makedirs(os.path.join(folder, "files"), exist_ok=True)

    def next_number(self):
        with self.lock:
            self.count += 1
            return self.count

    def next_upload(self):
        with self.lock:
            self.upload_count += 1
            return self.upload_count

    def new_session(self):
        with self.lock:
            session = "S%d" % (len(self.sessions) + 1)
            self.sessions.add(session)
            return session

    def remember_sessions(self, body):
        """Every session id that an answer grants becomes acceptable for an upload."""
        try:
            root = ElementTree.fromstring(body)
        except ElementTree.ParseError:
            return
        for child in root:
            if child.get("name", "").lower() == "request_session_id" and child.get("value"):
                with self.lock:
                    self.sessions.add(child.get("value"))

    def knows(self, session):
        with self.lock:
            return session in self.sessions

    def scenario(self):
        try:
            with open(os.path.join(self.folder, "scenario.json"), "rb") as source:
                return json.load(source)
        except (OSError, ValueError):
            return {}


def write_atomically(path, data):
    temporary = path + ".tmp"
    with open(temporary, "wb") as target:
        target.write(data)
    os.replace(temporary, path)


def parse_multipart(body, boundary):
    """The parts of a multipart body as (headers text, content) pairs."""
    delimiter = b"--" + boundary
    parts = []
    for piece in body.split(delimiter)[1:]:
        if piece.startswith(b"--"):
            break
        piece = piece[2:] if piece.startswith(b"\r\n") else piece
        head, _, content = piece.partition(b"\r\n\r\n")
        if content.endswith(b"\r\n"):
            content = content[:-2]
        parts.append((head.decode("utf-8", "replace"), content))
    return parts


def part_named(parts, name):
    for head, content in parts:
        match = re.search(r'name="([^"]*)"(?:; filename="([^"]*)")?', head)
        if match and match.group(1) == name:
            return match.group(2), content
    return None, None


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "ReceivingServer"
    sys_version = ""

    def log_message(self, format, *args):
        pass

    def read_body(self, rate=0):
        length = int(self.headers.get("Content-Length", "0") or "0")
        if length <= 0:
            return b""
        if not rate:
            return self.rfile.read(length)
        # A tenth of a second's worth at a time, so the client meets a slow network rather than a stall.
        step = max(1, int(rate) // 10)
        pieces = []
        while length > 0:
            piece = self.rfile.read(min(step, length))
            if not piece:
                break
            pieces.append(piece)
            length -= len(piece)
            time.sleep(len(piece) / float(rate))
        return b"".join(pieces)

    def record(self, body):
        state = self.server.state
        number = state.next_number()
        lines = ["%s %s" % (self.command, self.path)]
        lines += ["%s: %s" % (name, value) for name, value in self.headers.items()]
        folder = os.path.join(state.folder, "requests")
        write_atomically(os.path.join(folder, "%d.body" % number), body)
        write_atomically(os.path.join(folder, "%d.meta" % number), ("\n".join(lines) + "\n").encode("utf-8"))

    def answer(self, behaviour, default_status, default_body):
        if behaviour.get("delay"):
            time.sleep(float(behaviour["delay"]))
        if behaviour.get("close"):
            self.close_connection = True
            return
        if behaviour.get("reset"):
            self.reset_connection()
            return
        status = int(behaviour.get("status", default_status))
        if "garbage" in behaviour:
            body = os.urandom(int(behaviour["garbage"]))
        elif "bytes" in behaviour:
            body = behaviour["bytes"].encode("latin-1")
        elif "body" in behaviour:
            body = behaviour["body"].encode("utf-8")
        else:
            body = default_body
        if status in (204, 304):
            body = b""
        self.send_response(status)
        for name, value in behaviour.get("headers", {}).items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def reset_connection(self):
        # A close with a zero linger time sends RST instead of FIN; the reader's reference must go first, or the
        # close would only drop a reference.
        self.close_connection = True
        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.rfile.close()
        self.connection.close()

    def safely(self, action):
        try:
            action()
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, TimeoutError):
            self.close_connection = True

    def do_POST(self):
        self.safely(self.post)

    def do_GET(self):
        self.safely(self.get)

    def post(self):
        scenario = self.server.state.scenario()
        body = self.read_body(scenario.get("read_rate", 0))
        self.record(body)
        content_type = self.headers.get("Content-Type", "")
        if content_type.startswith("multipart/form-data"):
            number = self.server.state.next_upload()
            listed = scenario.get("uploads", [])
            behaviour = listed[number - 1] if number <= len(listed) else scenario.get("upload", {})
            self.upload(body, content_type, behaviour)
        elif content_type.startswith("application/x-www-form-urlencoded"):
            self.initial(body, scenario.get("initial", {}))
        else:
            self.answer({}, 400, b"unknown request")

    def initial(self, body, behaviour):
        # The form's raw fields may themselves hold "&" or "=", so only the presence of the first field and the
        # mode field is checked here; the tests read the recorded body.
        if not body.startswith(b"MAP_FILE_ID=") or b"&LX4_MODE=" not in body:
            self.answer(behaviour, 400, b"not a request form")
            return
        if "body" in behaviour or "garbage" in behaviour:
            default = b""
        else:
            session = self.server.state.new_session()
            default = (
                '<?xml version="1.0" encoding="UTF-8"?>\n<response_info>\n'
                '    <param name="request_session_id" value="%s" />\n'
                '    <param name="send" value="yes" />\n</response_info>\n' % session
            ).encode("utf-8")
        if "body" in behaviour:
            self.server.state.remember_sessions(behaviour["body"])
        self.answer(behaviour, 200, default)

    def upload(self, body, content_type, behaviour):
        match = re.search(r"boundary=(\S+)", content_type)
        parts = parse_multipart(body, match.group(1).encode("ascii")) if match else []
        _, session = part_named(parts, "REQ_SESSION_ID")
        file_name, payload = part_named(parts, "LocalFile")
        session = session.decode("utf-8", "replace") if session is not None else ""
        accepted = (
            payload is not None
            and file_name
            and SESSION_ID_PATTERN.match(session)
            and self.server.state.knows(session)
        )
        if accepted and behaviour.get("status", 200) == 200:
            safe_name = os.path.basename(file_name).replace("..", "_")
            write_atomically(os.path.join(self.server.state.folder, "uploads", session + "-" + safe_name), payload)
        self.answer(behaviour, 200 if accepted else 500, DEFAULT_UPLOAD_ANSWER if accepted else b"")

    def get(self):
        self.record(b"")
        paths = self.server.state.scenario().get("paths", {})
        path = self.path.split("?", 1)[0]
        if path in paths:
            self.answer(paths[path], 200, b"")
            return
        name = os.path.basename(path)
        file_path = os.path.join(self.server.state.folder, "files", name)
        if name and os.path.isfile(file_path):
            with open(file_path, "rb") as source:
                self.answer({}, 200, source.read())
        else:
            self.answer({}, 404, b"not found")


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        # A client that drops the connection or refuses the certificate is part of what the tests do.
        pass


def make_certificate(folder):
    certificate = os.path.join(folder, "cert.pem")
    key = os.path.join(folder, "key.pem")
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
         "-keyout", key, "-out", certificate],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return certificate, key


def watch_parent(parent):
    while True:
        if os.getppid() != parent:
            os._exit(0)
        time.sleep(0.5)


def main():
    parser = argparse.ArgumentParser(description="Receiving server for the tests and the demonstration")
    parser.add_argument("--state", required=True)
    parser.add_argument("--tls", action="store_true")
    parser.add_argument("--port", type=int, default=0)
    arguments = parser.parse_args()

    state = State(os.path.abspath(arguments.state))
    server = Server(("127.0.0.1", arguments.port), Handler)
    server.state = state
    if arguments.tls:
        certificate, key = make_certificate(state.folder)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(certificate, key)
        server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)

    threading.Thread(target=watch_parent, args=(os.getppid(),), daemon=True).start()
    write_atomically(os.path.join(state.folder, "port"), str(server.server_address[1]).encode("ascii"))
    try:
        server.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
