#!/usr/bin/env python3
"""A client of both noment sockets written from the wire tables alone, without the project's codecs.

Usage: raw_client.py QUERY_SOCKET DYNAMIC_SOCKET
Expects the static collection "=fallback.domain", "(1,2,3)exact.domain" and an authorising line that
covers this process. Prints one line per check and exits 1 if any failed.
"""
import socket
import struct
import sys

TIMEOUT = 20.0
results = []


def connect(path):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(TIMEOUT)
    s.connect(path)
    return s


def recv_exactly(s, count):
    """Up to `count` bytes; fewer when the daemon closes first. A daemon that closes while bytes it never
    read are still waiting makes the kernel report a reset instead of an orderly end."""
    data = b""
    while len(data) < count:
        try:
            chunk = s.recv(count - len(data))
        except ConnectionResetError:
            break
        if not chunk:
            break
        data += chunk
    return data


def closed(s):
    return recv_exactly(s, 1) == b""


def check(name, got, expected):
    ok = got == expected
    results.append(ok)
    print(("ok   " if ok else "FAIL ") + name + ("" if ok else f": got {got!r}, expected {expected!r}"))


def query(request_id, pid, uid, gid, version=2):
    # version 1 byte, type 1 byte, request ID 2 bytes, PID signed 4, UID 4, GID 4, all big-endian
    return struct.pack(">BBHiII", version, 1, request_id, pid, uid, gid)


def answer(request_id, domain):
    if domain is None:
        return struct.pack(">BBH", 2, 3, request_id)
    raw = domain.encode()
    return struct.pack(">BBHBB", 2, 0, request_id, 1, len(raw)) + raw


def change(kind, domain, pid, uid, gid, version=1):
    raw = domain.encode()
    return struct.pack(">BBB", version, kind, len(raw)) + raw + struct.pack(">iII", pid, uid, gid)


ADD, DELETE = 1, 3
ANY = 0xFFFFFFFF


def main():
    query_path, dynamic_path = sys.argv[1], sys.argv[2]

    q = connect(query_path)
    q.sendall(query(0x1234, 1, 2, 3))
    check("query: exact triple", recv_exactly(q, 18), answer(0x1234, "exact.domain"))
    q.sendall(query(0x0001, 1, 2, 4))
    check("query: no match gives the default", recv_exactly(q, 21), answer(1, "fallback.domain"))
    q.sendall(query(0xFFFF, -1, ANY, ANY))
    check("query: all wildcards match the one entry", recv_exactly(q, 18), answer(0xFFFF, "exact.domain"))
    q.sendall(query(7, 1, 2, 3) + query(8, 9, 9, 9))
    check("query: back to back", recv_exactly(q, 39), answer(7, "exact.domain") + answer(8, "fallback.domain"))
    q.sendall(bytes([2, 7]))
    check("query: type 7 gives status 4", recv_exactly(q, 2), bytes([2, 4]))
    q.sendall(query(9, 1, 2, 3, version=1))
    check("query: version 1 still answered", recv_exactly(q, 18), answer(9, "exact.domain"))
    q.sendall(query(10, 1, 2, 3)[:10])
    q.shutdown(socket.SHUT_WR)
    check("query: 10 of 16 bytes get no answer", recv_exactly(q, 1), b"")
    q.close()

    d = connect(dynamic_path)
    d.sendall(change(ADD, "raw.domain", 10, 20, 30))
    check("add: done", recv_exactly(d, 2), bytes([2, 0]))
    d.sendall(change(ADD, "other.domain", 1, 2, 3))
    check("add: static triple refused", recv_exactly(d, 2), bytes([2, 3]))
    d.sendall(change(DELETE, "ignored", 1, 2, 3))
    check("delete: static triple, nothing removed", recv_exactly(d, 2), bytes([4, 0]))
    d.sendall(change(DELETE, "", 5, 5, 5))
    check("delete: unknown triple", recv_exactly(d, 2), bytes([4, 0]))
    d.sendall(change(ADD, "", 40, 50, 60))
    check("add: 0-byte domain for a new triple", recv_exactly(d, 2), bytes([2, 0]))
    d.sendall(change(ADD, "L" * 255, 41, 51, 61))
    check("add: 255-byte domain", recv_exactly(d, 2), bytes([2, 0]))

    q = connect(query_path)
    q.sendall(query(20, 10, 20, 30))
    check("query: sees the registration", recv_exactly(q, 16), answer(20, "raw.domain"))
    q.sendall(query(21, 1, 2, 3))
    check("query: static entry unchanged", recv_exactly(q, 18), answer(21, "exact.domain"))
    q.sendall(query(22, 40, 50, 60))
    check("query: empty domain", recv_exactly(q, 6), bytes([2, 0, 0, 22, 1, 0]))
    q.sendall(query(23, 41, 51, 61))
    check("query: 255-byte domain", recv_exactly(q, 261), answer(23, "L" * 255))

    d.sendall(change(DELETE, "", 10, 20, 30))
    check("delete: done", recv_exactly(d, 2), bytes([4, 0]))
    q.sendall(query(24, 10, 20, 30))
    check("query: registration gone", recv_exactly(q, 21), answer(24, "fallback.domain"))
    q.close()

    d.sendall(change(ADD, "x", 1, 1, 1, version=2))
    check("add: version 2 closes without an answer", recv_exactly(d, 1), b"")
    d.close()
    d = connect(dynamic_path)
    d.sendall(bytes([1, 2]))
    check("message type 2 closes without an answer", recv_exactly(d, 1), b"")
    d.close()
    d = connect(dynamic_path)
    d.sendall(bytes([1, 1, 10]) + b"abcde")
    d.shutdown(socket.SHUT_WR)
    check("add: 5 of 10 domain bytes is malformed", recv_exactly(d, 2), bytes([2, 1]))
    check("add: then the connection ends", closed(d), True)
    d.close()

    passed = sum(results)
    print(f"{passed} passed, {len(results) - passed} failed")
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main())
