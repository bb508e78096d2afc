#!/usr/bin/env python3
"""A misbehaving computer on the provisioning network, run inside its own network namespace.

It sends datagrams that are no valid announcements, then announces one fresh digest per phase and answers
every collection request of that phase in one wrong way (or, in one phase, with a tampered manifest inside
a collection whose digest adds up). It also sends malformed requests to one daemon's server. The messages
are encoded by hand from the schema, independently of the daemon's code. Prints one line per finding and then a JSON report.
"""
import argparse
import hashlib
import json
import secrets
import socket
import struct
import threading
import time


def varint(value):
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        if value:
            out.append(byte | 0x80)
        else:
            out.append(byte)
            return bytes(out)


def field_bytes(number, data):
    return varint((number << 3) | 2) + varint(len(data)) + data


def announcement(digest, version=2):
    return varint(1 << 3) + varint(version) + field_bytes(2, digest.encode())


def request(digest):
    return field_bytes(1, digest.encode())


def reply(digest, manifests):
    return field_bytes(1, digest.encode()) + b"".join(field_bytes(2, m.encode()) for m in manifests)


def framed(payload):
    return struct.pack(">I", len(payload)) + payload


def manifest_digest(text):
    return hashlib.sha256(text.encode()).digest()[:16]


def collection_digest(texts):
    result = bytes(16)
    for text in texts:
        result = bytes(a ^ b for a, b in zip(result, manifest_digest(text)))
    return result.hex()


def read_exactly(conn, count, timeout):
    conn.settimeout(timeout)
    data = b""
    try:
        while len(data) < count:
            chunk = conn.recv(count - len(data))
            if not chunk:
                break
            data += chunk
    except OSError:
        pass
    return data


def parse_request(payload):
    # Field 1, length-delimited: the requested digest.
    if len(payload) < 2 or payload[0] != 0x0A:
        return ""
    return payload[2:2 + payload[1]].decode(errors="replace")


class Rogue:
    def __init__(self, args, manifests):
        self.args = args
        self.manifests = manifests
        self.index = socket.if_nametoindex(args.interface)
        self.sender = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
        self.sender.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_MULTICAST_IF, struct.pack("@I", self.index))
        self.listener = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind((args.address, args.tcp_port, 0, self.index))
        self.listener.listen(16)
        self.listener.settimeout(0.1)

    def send_datagram(self, data):
        self.sender.sendto(data, (self.args.group, self.args.udp_port, 0, self.index))

    @staticmethod
    def read_request(conn):
        length = read_exactly(conn, 4, 5)
        if len(length) < 4:
            return ""
        return parse_request(read_exactly(conn, struct.unpack(">I", length)[0], 5))

    def serve(self, conn, behaviour, digest):
        valid = self.manifests["valid"]
        try:
            if behaviour == "length-too-long":
                body = reply(digest, [valid])
                conn.sendall(struct.pack(">I", len(body) + 100) + body)
            elif behaviour == "closes-mid-reply":
                body = framed(reply(digest, [valid]))
                conn.sendall(body[: len(body) // 2])
            elif behaviour == "stalls":
                body = framed(reply(digest, [valid]))
                conn.sendall(body[: len(body) // 2])
                time.sleep(2)
            elif behaviour == "wrong-digest":
                conn.sendall(framed(reply(secrets.token_hex(16), [])))
            elif behaviour == "does-not-add-up":
                conn.sendall(framed(reply(digest, [valid])))
            elif behaviour == "oversized":
                conn.sendall(framed(reply(digest, [valid + "A" * (2 * 1024 * 1024)])))
            elif behaviour == "tampered-but-consistent":
                conn.sendall(framed(reply(digest, [valid, self.manifests["tampered"]])))
        except OSError:
            pass
        finally:
            conn.close()

    def phase(self, behaviour, digest):
        """Announces `digest` until every expected peer has fetched once; serves each fetch its way."""
        requests, workers, seen = [], [], set()
        deadline = time.time() + 60
        while time.time() < deadline and not set(self.args.expect) <= seen:
            self.send_datagram(announcement(digest))
            try:
                conn, address = self.listener.accept()
            except socket.timeout:
                continue
            requested = self.read_request(conn)
            requests.append({"peer": address[0], "requested": requested})
            # A fetch left over from an earlier phase asks for that phase's digest; it does not count.
            if requested == digest:
                seen.add(address[0])
            worker = threading.Thread(target=self.serve, args=(conn, behaviour, digest))
            worker.start()
            workers.append(worker)
        for worker in workers:
            worker.join()
        return {"behaviour": behaviour, "digest": digest, "requests": requests,
                "complete": set(self.args.expect) <= seen}

    def noise_then_first_request(self):
        """Datagrams that name no collection, then one real announcement: the first request must name it."""
        good = secrets.token_hex(16)
        for data in (b"hello, is anybody there?", announcement(secrets.token_hex(16), 3),
                     announcement(secrets.token_hex(16), 1), announcement("X" * 32),
                     announcement("not-hex-" * 4), announcement(secrets.token_hex(20)),
                     announcement("'); DROP TABLE Manifests; --"), b"\x12" * 1700, b""):
            self.send_datagram(data)
        return self.phase("wrong-digest", good)

    def poke_server(self):
        """Malformed and foreign requests to one daemon's server: what comes back before it closes."""
        results = {}
        cases = {
            "length-51": framed(b"x" * 51),
            "length-0": struct.pack(">I", 0),
            "half-a-length": b"\x00\x00",
            "length-says-20-34-come": struct.pack(">I", 20) + request(secrets.token_hex(16)),
            "unknown-digest": framed(request(secrets.token_hex(16))),
        }
        for name, data in cases.items():
            conn = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
            conn.settimeout(10)
            conn.connect((self.args.target, self.args.tcp_port, 0, self.index))
            conn.sendall(data)
            received, closed = b"", False
            try:
                while True:
                    chunk = conn.recv(65536)
                    if not chunk:
                        closed = True
                        break
                    received += chunk
            except ConnectionResetError:
                closed = True
            except socket.timeout:
                pass
            conn.close()
            results[name] = {"closed": closed, "reply": received.hex()}
        return results


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--interface", default="eth0")
    parser.add_argument("--address", required=True)
    parser.add_argument("--group", required=True)
    parser.add_argument("--udp-port", type=int, required=True)
    parser.add_argument("--tcp-port", type=int, required=True)
    parser.add_argument("--target", required=True, help="a daemon whose server receives malformed requests")
    parser.add_argument("--expect", nargs="+", required=True, help="addresses of the daemons that must fetch")
    parser.add_argument("--manifests", required=True, help="JSON file: valid and tampered manifest texts")
    args = parser.parse_args()
    with open(args.manifests) as source:
        manifests = json.load(source)
    rogue = Rogue(args, manifests)
    report = {"noise": rogue.noise_then_first_request(), "phases": []}
    for behaviour in ("length-too-long", "closes-mid-reply", "stalls", "wrong-digest", "does-not-add-up",
                      "oversized"):
        report["phases"].append(rogue.phase(behaviour, secrets.token_hex(16)))
    consistent = [manifests["valid"], manifests["tampered"]]
    report["phases"].append(rogue.phase("tampered-but-consistent", collection_digest(consistent)))
    report["server"] = rogue.poke_server()
    # One line per finding, for the test to read; the whole report after them.
    noise = report["noise"]
    first = noise["requests"][0]["requested"] if noise["requests"] else ""
    print("NOISE %s first=%s complete=%d" % (noise["digest"], first or "-", noise["complete"]))
    for phase in report["phases"]:
        print("PHASE %s %s complete=%d" % (phase["behaviour"], phase["digest"], phase["complete"]))
    for name, result in report["server"].items():
        print("SERVER %s closed=%d reply=%s" % (name, result["closed"], result["reply"] or "-"))
    print(json.dumps(report))


if __name__ == "__main__":
    main()
