#!/usr/bin/env python3
"""Holds many kept-alive connections open on a server while something else is measured.

Each connection asks for the address once, then again every few seconds: often enough that a
server which closes idle connections after five seconds keeps them, and rarely enough that
they add only a trickle of requests. Prints "ready" once every connection has had its first
answer, and on SIGTERM how many connections the server closed meanwhile.
"""
import random
import resource
import selectors
import signal
import socket
import sys
import time
from urllib.parse import urlsplit


def main():
    url, count = sys.argv[1], int(sys.argv[2])
    every = float(sys.argv[3]) if len(sys.argv) > 3 else 4.0
    parts = urlsplit(url)
    target = (parts.path or "/") + ("?" + parts.query if parts.query else "")
    request = f"GET {target} HTTP/1.1\r\nHost: {parts.netloc}\r\n\r\n".encode()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    selector = selectors.DefaultSelector()
    due = {}
    closed = 0

    def open_one():
        s = socket.create_connection((parts.hostname, parts.port))
        s.setblocking(False)
        s.send(request)
        selector.register(s, selectors.EVENT_READ)
        due[s] = time.monotonic() + random.uniform(every / 2, every)

    for _ in range(count):
        open_one()
    answered = set()
    while len(answered) < count:
        for key, _ in selector.select(timeout=5):
            if key.fileobj.recv(65536):
                answered.add(key.fileobj)
    print("ready", flush=True)

    running = True

    def stop(*_):
        nonlocal running
        running = False

    signal.signal(signal.SIGTERM, stop)
    while running:
        for key, _ in selector.select(timeout=0.05):
            s = key.fileobj
            try:
                data = s.recv(65536)
            except OSError:
                data = b""
            if not data:
                closed += 1
                selector.unregister(s)
                del due[s]
                s.close()
                open_one()
        now = time.monotonic()
        for s, when in list(due.items()):
            if when <= now:
                s.send(request)
                due[s] = now + every
    print(f"closed by the server meanwhile: {closed}", flush=True)


if __name__ == "__main__":
    main()
