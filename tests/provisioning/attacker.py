#!/usr/bin/env python3
"""A compromised computer on the provisioning network, run inside its own network namespace by the attack
tests. Each subcommand is one attack: it announces collection digests by multicast from one or many
addresses of the computer's interface and answers the daemons' collection requests in its own way.

The messages are encoded by hand (rogue_peer.py), independently of the daemon's code. Every run ends by
itself after --seconds, or earlier once the file "stop" appears in the --control directory; the other
words the test sends are files there too. One line per event goes to standard output, flushed at once, so
that the test can follow the attack while it runs; a summary line ends each run.
"""
import argparse
import json
import os
import secrets
import select
import socket
import struct
import threading
import time

from rogue_peer import announcement, collection_digest, framed, parse_request, read_exactly, reply

EMPTY = "X" * 32


def version_of(texts):
    """The collection digest a daemon computes for these manifest texts."""
    return collection_digest(texts) if texts else EMPTY


def subsets(texts, count):
    """`count` distinct non-empty subsets of `texts`, in a fixed order, each with its version."""
    available = (1 << len(texts)) - 1
    result = []
    for i in range(count):
        bits = i % available + 1
        chosen = [text for bit, text in enumerate(texts) if bits >> bit & 1]
        result.append((version_of(chosen), chosen))
    return result


class Attack:
    def __init__(self, args):
        self.args = args
        self.deadline = time.monotonic() + args.seconds
        self.index = socket.if_nametoindex(args.interface)
        self.sender = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
        self.sender.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_MULTICAST_IF, struct.pack("@I", self.index))
        self.print_lock = threading.Lock()
        self.acceptors = []
        self.workers = []  # appended to by the acceptors only
        manifests = {}
        if args.manifests:
            with open(args.manifests) as source:
                manifests = json.load(source)
        self.manifests = manifests

    def said(self, word):
        return os.path.exists(os.path.join(self.args.control, word))

    def running(self):
        return time.monotonic() < self.deadline and not self.said("stop")

    def emit(self, *words):
        with self.print_lock:
            print(" ".join(str(word) for word in words), flush=True)

    def pause(self, seconds):
        """Sleeps, but never past the end of the run."""
        time.sleep(max(0.0, min(seconds, self.deadline - time.monotonic())))

    def texts(self, keys):
        return [self.manifests[key] for key in keys]

    def announce(self, source, digest):
        """One announcement of `digest` with `source` (an address of this computer) as sender."""
        info = socket.inet_pton(socket.AF_INET6, source) + struct.pack("@I", self.index)
        try:
            self.sender.sendmsg([announcement(digest)], [(socket.IPPROTO_IPV6, socket.IPV6_PKTINFO, info)], 0,
                               (self.args.group, self.args.udp_port, 0, self.index))
        except OSError as error:
            self.emit("SEND-ERROR", source, error)

    def serve(self, answer, address="::"):
        """Accepts collection requests on `address` (every address of the computer by default) until the run
        ends; answer(conn, local, peer, requested) serves each on a thread of its own."""
        listener = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind((address, self.args.tcp_port, 0, 0 if address == "::" else self.index))
        listener.listen(512)
        listener.settimeout(0.1)

        def handle(conn, peer):
            try:
                local = conn.getsockname()[0]
                length = read_exactly(conn, 4, 2)
                requested = ""
                if len(length) == 4:
                    requested = parse_request(read_exactly(conn, min(struct.unpack(">I", length)[0], 64), 2))
                answer(conn, local, peer, requested)
            except OSError:
                pass
            finally:
                conn.close()

        def accept():
            while self.running():
                try:
                    conn, peer = listener.accept()
                except socket.timeout:
                    continue
                except OSError:
                    break
                worker = threading.Thread(target=handle, args=(conn, peer[0]), daemon=True)
                worker.start()
                self.workers.append(worker)
            listener.close()

        acceptor = threading.Thread(target=accept, daemon=True)
        acceptor.start()
        self.acceptors.append(acceptor)

    def finish(self):
        """Waits for the acceptors, then a little for the threads serving requests; each ends with the run."""
        for acceptor in self.acceptors:
            acceptor.join()
        for worker in self.workers:
            worker.join(timeout=max(0.1, self.deadline + 2 - time.monotonic()))


def run_serve(attack, args):
    """Announces and serves one collection from one address; on the word "withdraw", announces and serves the
    empty collection instead."""
    state = {"texts": attack.texts(args.collection)}
    lock = threading.Lock()

    def answer(conn, local, peer, requested):
        with lock:
            texts = state["texts"]
        current = version_of(texts)
        whole = requested == current
        conn.sendall(framed(reply(current, texts if whole else [])))
        attack.emit("REQUEST", peer, requested, "served" if whole else "other")

    attack.serve(answer, args.address)
    attack.emit("SERVING", args.address, version_of(state["texts"]))
    withdrawn = False
    while attack.running():
        if not withdrawn and attack.said("withdraw"):
            with lock:
                state["texts"] = []
            withdrawn = True
            attack.emit("WITHDRAWN", args.address, EMPTY)
        attack.announce(args.address, version_of(state["texts"]))
        attack.pause(args.period)
    attack.finish()
    attack.emit("END serve")


def run_self(attack, args):
    """From inside a daemon's own namespace: its own address and digest first, then random digests."""
    sent = 0
    for _ in range(5):
        attack.announce(args.address, args.digest)
        sent += 1
        attack.pause(0.1)
    while attack.running():
        attack.announce(args.address, secrets.token_hex(16))
        sent += 1
        attack.pause(1.0 / args.rate)
    attack.emit("END self sent=%d" % sent)


def read_addresses(path):
    with open(path) as source:
        return [line.strip() for line in source if line.strip()]


def run_flood(attack, args):
    """Many addresses, each announcing a digest of its own: the even ones serve a subset of the given
    manifests that adds up to it, the odd ones an empty collection."""
    addresses = read_addresses(args.addresses)
    collections = subsets(attack.texts(args.collection), (len(addresses) + 1) // 2)
    offers = {}
    for i, address in enumerate(addresses):
        offers[address] = collections[i // 2] if i % 2 == 0 else (secrets.token_hex(16), None)
    requests = {}
    lock = threading.Lock()

    def answer(conn, local, peer, requested):
        digest, texts = offers.get(local, (EMPTY, None))
        if texts is not None and requested == digest:
            conn.sendall(framed(reply(digest, texts)))
        else:
            conn.sendall(framed(reply(EMPTY, [])))
        with lock:
            requests[peer] = requests.get(peer, 0) + 1

    attack.serve(answer)
    rounds = 0
    while attack.running():
        for address in addresses:
            attack.announce(address, offers[address][0])
        rounds += 1
        attack.pause(args.period)
    attack.finish()
    with lock:
        counts = " ".join("%s=%d" % item for item in sorted(requests.items()))
    attack.emit("END flood addresses=%d rounds=%d requests %s" % (len(addresses), rounds, counts))


def run_slow(attack, args):
    """Many addresses, each announcing a digest of its own and answering every request with a length and
    then one byte at a time. Reports, per requesting peer, how many of its fetches were open at once at most
    and how long the longest was held."""
    addresses = read_addresses(args.addresses)
    digests = {address: secrets.token_hex(16) for address in addresses}
    lock = threading.Lock()
    held = {}  # peer -> [[start, end or None], ...]

    def answer(conn, local, peer, requested):
        with lock:
            interval = [time.monotonic(), None]
            held.setdefault(peer, []).append(interval)
        attack.emit("OPEN", peer, local)
        closed = False
        try:
            conn.sendall(struct.pack(">I", args.claim))
            due = time.monotonic() + args.byte_interval
            while attack.running():
                # Waiting on the socket rather than sleeping: its end is seen at once.
                readable, _, _ = select.select([conn], [], [], max(0.0, min(0.1, due - time.monotonic())))
                if readable and not conn.recv(4096):
                    closed = True
                    break
                if time.monotonic() >= due:
                    conn.send(b"\x00")
                    due += args.byte_interval
        except OSError:
            closed = True
        with lock:
            interval[1] = time.monotonic()
        attack.emit("CLOSED" if closed else "HELD", peer, local, "held=%.1f" % (interval[1] - interval[0]))

    def peak(intervals):
        # A connection counts as ended a little before its end was seen, so that the fetch its end made room
        # for is not counted beside it.
        grace = 0.2
        events = sorted([(start, 1) for start, _ in intervals] +
                        [(max(start, end - grace), -1) for start, end in intervals if end is not None])
        most = current = 0
        for _, step in events:
            current += step
            most = max(most, current)
        return most

    attack.serve(answer)
    while attack.running():
        for address in addresses:
            attack.announce(address, digests[address])
        attack.pause(args.period)
    attack.finish()
    with lock:
        now = time.monotonic()
        for peer, intervals in sorted(held.items()):
            longest = max((end or now) - start for start, end in intervals)
            attack.emit("END slow peer=%s peak=%d longest=%.1f connections=%d" %
                        (peer, peak(intervals), longest, len(intervals)))
        if not held:
            attack.emit("END slow no requests")


def run_storm(attack, args):
    """One address announcing another collection every interval, each a subset of the given manifests that
    adds up; a request for any digest it announced gets that collection."""
    collections = subsets(attack.texts(args.collection), int(args.seconds / args.interval) + 1)
    offered = {}
    latest = [EMPTY]
    lock = threading.Lock()
    requests = {}

    def answer(conn, local, peer, requested):
        with lock:
            texts = offered.get(requested)
            current = latest[0]
            requests[peer] = requests.get(peer, 0) + 1
        conn.sendall(framed(reply(requested, texts) if texts is not None else reply(current, [])))

    attack.serve(answer, args.address)
    announced = 0
    while attack.running() and announced < len(collections):
        digest, texts = collections[announced]
        with lock:
            offered[digest] = texts
            latest[0] = digest
        attack.announce(args.address, digest)
        announced += 1
        attack.pause(args.interval)
    attack.finish()
    with lock:
        counts = " ".join("%s=%d" % item for item in sorted(requests.items()))
    attack.emit("END storm announced=%d requests %s" % (announced, counts))


def checksum(data):
    if len(data) % 2:
        data += b"\x00"
    total = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF or 0xFFFF


def spoofed_frame(mac, source, group, port, payload):
    """An Ethernet frame carrying a UDP datagram from `source` to the multicast `group`."""
    src = socket.inet_pton(socket.AF_INET6, source)
    dst = socket.inet_pton(socket.AF_INET6, group)
    length = 8 + len(payload)
    pseudo = src + dst + struct.pack("!I3xB", length, socket.IPPROTO_UDP)
    header = struct.pack("!HHHH", port, port, length, 0)
    udp = struct.pack("!HHHH", port, port, length, checksum(pseudo + header + payload)) + payload
    ip = struct.pack("!IHBB", 6 << 28, length, socket.IPPROTO_UDP, 255) + src + dst
    destination_mac = b"\x33\x33" + dst[-4:]
    return destination_mac + mac + struct.pack("!H", 0x86DD) + ip + udp


def run_spoof(attack, args):
    """Announcements of random digests that carry another computer's address as sender, written to the
    link as whole frames."""
    with open("/sys/class/net/%s/address" % args.interface) as source:
        mac = bytes.fromhex(source.read().strip().replace(":", ""))
    link = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
    link.bind((args.interface, 0))
    sent = 0
    while attack.running():
        payload = announcement(secrets.token_hex(16))
        link.send(spoofed_frame(mac, args.source, args.group, args.udp_port, payload))
        sent += 1
        attack.pause(args.interval)
    attack.emit("END spoof sent=%d" % sent)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--interface", default="eth0")
    parser.add_argument("--group", required=True)
    parser.add_argument("--udp-port", type=int, required=True)
    parser.add_argument("--tcp-port", type=int, required=True)
    parser.add_argument("--control", required=True, help="directory of the words from the test")
    parser.add_argument("--seconds", type=float, required=True, help="the run ends by itself after this")
    parser.add_argument("--manifests", help="JSON object: name -> signed manifest text")
    commands = parser.add_subparsers(dest="command", required=True)

    serve = commands.add_parser("serve")
    serve.add_argument("--address", required=True)
    serve.add_argument("--collection", nargs="*", default=[])
    serve.add_argument("--period", type=float, default=0.2)

    itself = commands.add_parser("self")
    itself.add_argument("--address", required=True)
    itself.add_argument("--digest", required=True)
    itself.add_argument("--rate", type=float, default=50)

    flood = commands.add_parser("flood")
    flood.add_argument("--addresses", required=True, help="file: one address of the interface a line")
    flood.add_argument("--collection", nargs="+", required=True)
    flood.add_argument("--period", type=float, default=0.5)

    slow = commands.add_parser("slow")
    slow.add_argument("--addresses", required=True, help="file: one address of the interface a line")
    slow.add_argument("--claim", type=int, required=True, help="reply length announced")
    slow.add_argument("--byte-interval", type=float, default=0.3)
    slow.add_argument("--period", type=float, default=1.0)

    storm = commands.add_parser("storm")
    storm.add_argument("--address", required=True)
    storm.add_argument("--collection", nargs="+", required=True)
    storm.add_argument("--interval", type=float, default=0.01)

    spoof = commands.add_parser("spoof")
    spoof.add_argument("--source", required=True)
    spoof.add_argument("--interval", type=float, default=0.01)

    args = parser.parse_args()
    attack = Attack(args)
    {"serve": run_serve, "self": run_self, "flood": run_flood, "slow": run_slow, "storm": run_storm,
     "spoof": run_spoof}[args.command](attack, args)


if __name__ == "__main__":
    main()
