#!/usr/bin/env python3
"""Holds N large replies unread: N connections ask 127.0.0.1:PORT for PATH, take the head and a
few bytes, and read nothing more. The server drops a client that stops reading after a while,
so each connection asks again every few seconds, and N replies are always waiting on clients.

Prints "held K" once all N have their first bytes (K = how many got a 200), then runs until it
is killed.
Usage: holders.py PORT PATH N
"""
import socket
import sys
import time

RENEW_SECONDS = 4


def ask(port: int, path: str) -> tuple[socket.socket, bool]:
    s = socket.create_connection(("127.0.0.1", port), timeout=30)
    # A small receive buffer, so that the waiting bytes stay with the server.
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())
    head = s.recv(4096)
    return s, head.startswith(b"HTTP/1.1 200")


def main() -> None:
    port, path, n = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
    held = [ask(port, path) for _ in range(n)]
    print(f"held {sum(ok for _, ok in held)}", flush=True)
    while True:
        time.sleep(RENEW_SECONDS / n)
        s, _ = held.pop(0)
        s.close()
        held.append(ask(port, path))


if __name__ == "__main__":
    main()
