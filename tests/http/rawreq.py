#!/usr/bin/env python3
"""Raw HTTP clients for the server probes, loopback only.

rawreq.py send PORT [keep]   send stdin as is, print the answer until the
                             server closes; "keep" leaves our side open
                             (no half-close) so the server sees no end of data
rawreq.py slow PORT N        N clients that hold connections: half of them
                             silent, half sending one header byte a second;
                             prints "closed K of N" once the server has closed
                             them all or after 30 s
"""
import socket
import sys
import threading
import time


def send(port, keep):
    data = sys.stdin.buffer.read()
    s = socket.create_connection(("127.0.0.1", port), timeout=30)
    s.sendall(data)
    if not keep:
        s.shutdown(socket.SHUT_WR)
    out = b""
    try:
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            out += chunk
    except (ConnectionResetError, socket.timeout):
        pass
    sys.stdout.buffer.write(out)


def hold(port, trickle, closed, lock):
    s = socket.create_connection(("127.0.0.1", port), timeout=1)
    s.sendall(b"GET / HTTP/1.0\r\n")
    end = time.time() + 30
    while time.time() < end:
        try:
            if trickle:
                s.sendall(b"X")
            if s.recv(1024) == b"":
                break
        except socket.timeout:
            continue
        except OSError:
            break
    else:
        return
    with lock:
        closed[0] += 1


def slow(port, n):
    closed, lock = [0], threading.Lock()
    threads = [threading.Thread(target=hold, args=(port, i % 2 == 1, closed, lock)) for i in range(n)]
    for t in threads:
        t.start()
    print("holding", flush=True)
    for t in threads:
        t.join()
    print("closed %d of %d" % (closed[0], n), flush=True)


if __name__ == "__main__":
    if sys.argv[1] == "send":
        send(int(sys.argv[2]), len(sys.argv) > 3 and sys.argv[3] == "keep")
    else:
        slow(int(sys.argv[2]), int(sys.argv[3]))
