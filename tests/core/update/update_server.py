#!/usr/bin/env python3
"""Stand-in for the update server: plain HTTP on 127.0.0.1, for the tests.

Usage: update_server.py ROOT LOG
Prints the port once it listens. Every request is logged to LOG as one JSON line
(method, path, user agent, cache headers). Paths:
  /                     a short page (the probe target)
  /<file>               the file under ROOT, with its length
  /chunked/<file>       the file without an announced length (chunked)
  /truncate/<file>      announces the file's length, sends half of it and closes
  /stallbody/<file>     announces the file's length, sends half of it, then waits
  /stall/...            reads the request and never answers
  /drip/<file>          announces the file's length, sends one byte every 0.2 s
  /dripheaders/...      the status line, then one header line every 50 ms, forever
  /slow/<ms>/...        a short page after <ms> milliseconds (a slow but working link)
  /huge/<name>          announces 5 GB and sends zeros until the client hangs up
  /endless/<name>       no announced length, zeros until the client hangs up
  /junk/...             answers with bytes that are not HTTP, then closes
  /status/<code>        answers with that status and a short body
  /redirect/<path>      302 to /<path>
  /any/...              a short body with status 200, whatever follows
  /swap/<file>          a lying server: the image of the other role (QXR05R-... and
                        QXR05T-... swapped in the file name) under the name asked for
  /as/<build>/<file>    a lying server: the file whose six-digit build number before
                        ".bin" is <build> instead, under the name asked for
  /<folder>/            a listing of the folder (status 200)
"""
import json
import os
import re
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import unquote

ROOT = os.path.realpath(sys.argv[1])
LOG = open(sys.argv[2], "a", buffering=1)
LOG_LOCK = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def file_bytes(self, rel):
        path = os.path.realpath(os.path.join(ROOT, unquote(rel)))
        if not path.startswith(ROOT + os.sep) or not os.path.isfile(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    def head(self, status, length=None, extra=()):
        self.send_response(status)
        self.send_header("Content-Type", "application/octet-stream")
        if length is not None:
            self.send_header("Content-Length", str(length))
        for k, v in extra:
            self.send_header(k, v)
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True

    def not_found(self):
        body = b"<html>not found</html>"
        self.head(404, len(body))
        self.wfile.write(body)

    def do_GET(self):
        with LOG_LOCK:
            LOG.write(json.dumps({
                "path": self.path,
                "agent": self.headers.get("User-Agent", ""),
                "cacheControl": self.headers.get("Cache-Control", ""),
                "pragma": self.headers.get("Pragma", ""),
            }) + "\n")
        p = self.path.split("?", 1)[0]
        if p == "/":
            body = b"<html>ok</html>"
            self.head(200, len(body))
            self.wfile.write(body)
        elif p.startswith("/stall/"):
            time.sleep(3600)
        elif p.startswith("/dripheaders/"):
            self.wfile.write(b"HTTP/1.1 200 OK\r\n")
            for i in range(100000):
                self.wfile.write(b"X-Drip-%d: 1\r\n" % i)
                self.wfile.flush()
                time.sleep(0.05)
        elif p.startswith("/slow/"):
            time.sleep(int(p.split("/")[2]) / 1000)
            body = b"<html>ok</html>"
            self.head(200, len(body))
            self.wfile.write(body)
        elif p.startswith("/drip/"):
            data = self.file_bytes(p[len("/drip/"):])
            if data is None:
                return self.not_found()
            self.head(200, len(data))
            for i in range(len(data)):
                self.wfile.write(data[i:i + 1])
                self.wfile.flush()
                time.sleep(0.2)
        elif p.startswith("/huge/") or p.startswith("/endless/"):
            if p.startswith("/huge/"):
                self.head(200, 5 * 1024 ** 3)
            else:
                self.head(200, None, [("Transfer-Encoding", "chunked")])
            block = bytes(65536)
            chunk = b"%x\r\n%s\r\n" % (len(block), block)
            while True:
                self.wfile.write(block if p.startswith("/huge/") else chunk)
        elif p.startswith("/junk/"):
            self.wfile.write(b"\x00\xff garbage \x1b[2J not a response\r\n\r\n" * 20)
            self.wfile.flush()
            self.close_connection = True
        elif p.startswith("/any/"):
            body = b"payload"
            self.head(200, len(body))
            self.wfile.write(body)
        elif p.endswith("/") and os.path.isdir(os.path.join(ROOT, unquote(p).strip("/"))):
            body = "\n".join(sorted(os.listdir(os.path.join(ROOT, unquote(p).strip("/"))))).encode()
            self.head(200, len(body))
            self.wfile.write(body)
        elif p.startswith("/swap/"):
            rel = p[len("/swap/"):]
            folder, _, name = rel.rpartition("/")
            other = {"R": "T", "T": "R"}
            if name[5:6] in other:
                name = name[:5] + other[name[5]] + name[6:]
            data = self.file_bytes((folder + "/" if folder else "") + name)
            if data is None:
                return self.not_found()
            self.head(200, len(data))
            self.wfile.write(data)
        elif p.startswith("/as/"):
            build, _, rel = p[len("/as/"):].partition("/")
            data = self.file_bytes(re.sub(r"\d{6}(?=\.bin$)", build, rel))
            if data is None:
                return self.not_found()
            self.head(200, len(data))
            self.wfile.write(data)
        elif p.startswith("/status/"):
            body = b"<html>status</html>"
            self.head(int(p[len("/status/"):]), len(body))
            self.wfile.write(body)
        elif p.startswith("/redirect/"):
            self.head(302, 0, [("Location", "/" + p[len("/redirect/"):])])
        elif p.startswith("/chunked/"):
            data = self.file_bytes(p[len("/chunked/"):])
            if data is None:
                return self.not_found()
            self.head(200, None, [("Transfer-Encoding", "chunked")])
            for i in range(0, len(data), 5000):
                piece = data[i:i + 5000]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            self.wfile.write(b"0\r\n\r\n")
        elif p.startswith("/truncate/") or p.startswith("/stallbody/"):
            stall = p.startswith("/stallbody/")
            data = self.file_bytes(p.split("/", 2)[2])
            if data is None:
                return self.not_found()
            self.head(200, len(data))
            self.wfile.write(data[: len(data) // 2])
            self.wfile.flush()
            if stall:
                time.sleep(3600)
        else:
            data = self.file_bytes(p.lstrip("/"))
            if data is None:
                return self.not_found()
            self.head(200, len(data))
            self.wfile.write(data)


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # Clients that hang up mid-body are part of the tests.
        if not isinstance(sys.exc_info()[1], (BrokenPipeError, ConnectionResetError)):
            super().handle_error(request, client_address)


server = Server(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
