#!/usr/bin/env python3
"""Opens N event streams to 127.0.0.1:PORT and holds them until it is killed.

Prints "open K" once every stream has its response header (K = how many succeeded).
Usage: streams.py PORT N
"""
import signal
import socket
import sys


def main() -> None:
    port, n = int(sys.argv[1]), int(sys.argv[2])
    socks, ok = [], 0
    request = (f"GET /api/v1/events HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
               "Accept: text/event-stream\r\n\r\n").encode()
    for _ in range(n):
        s = socket.create_connection(("127.0.0.1", port), timeout=10)
        s.sendall(request)
        socks.append(s)
    for s in socks:
        try:
            head = s.recv(4096)
            if head.startswith(b"HTTP/1.1 200"):
                ok += 1
        except OSError:
            pass
    print(f"open {ok}", flush=True)
    signal.pause()  # the caller ends us; the streams close with the process


if __name__ == "__main__":
    main()
