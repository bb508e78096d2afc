#!/usr/bin/env python3
"""An MQTT client driven line by line over standard input, for the broker tests.

Usage: mqtt_agent.py BIND_ADDRESS BROKER_ADDRESS PORT CLIENT_ID_HEX

Commands (texts hexadecimal) and answers, one line each:
  connect                        -> rc N          (CONNACK reason code; -1 when none came)
  subscribe FILTER               -> reason N      (SUBACK reason code; -1 when none came)
  unsubscribe FILTER             -> reason N      (UNSUBACK reason code; -1 when none came)
  publish TOPIC PAYLOAD          -> acked 0|1     (QoS 1: whether the broker acknowledged it)
  wait TOPIC PAYLOAD             -> found 0|1     (whether that message arrived within the time-out)
  received                       -> messages TOPIC:PAYLOAD,...
  connected                      -> connected 0|1
  rawconnect                     -> rc N          (a second, bare MQTT 3.1.1 connection for pings)
  pings SECONDS PREFIX           -> pings N MS    (pings on the bare connection for SECONDS while this
                                                   client publishes to PREFIX/0, PREFIX/1 ...; N answered,
                                                   MS the slowest, -1 when one went unanswered)
  quit
"""
import socket
import sys
import threading
import time

import paho.mqtt.client as mqtt

TIMEOUT = 30.0
PING_TIMEOUT = 10.0


def encode_string(data):
    return len(data).to_bytes(2, "big") + data


def receive_exactly(sock, count):
    data = b""
    while len(data) < count:
        chunk = sock.recv(count - len(data))
        if not chunk:
            raise OSError("connection closed")
        data += chunk
    return data


def code(value):
    if isinstance(value, list):
        value = value[0] if value else -1
    return getattr(value, "value", value)


class Agent:
    def __init__(self, bind, broker, port, client_id):
        self.bind, self.broker, self.port = bind, broker, port
        self.lock = threading.Condition()
        self.connack = None
        self.dropped = False
        self.acks = {}
        self.messages = []
        self.client = mqtt.Client(client_id=client_id, protocol=mqtt.MQTTv5)
        self.client.on_connect = self.on_connect
        self.client.on_subscribe = self.on_subscribe
        self.client.on_unsubscribe = self.on_unsubscribe
        self.client.on_message = self.on_message
        self.client.on_disconnect = self.on_disconnect
        self.client_id = client_id
        self.raw = None

    def on_connect(self, client, userdata, flags, reason, properties=None):
        with self.lock:
            self.connack = code(reason)
            self.lock.notify_all()

    def on_disconnect(self, client, userdata, reason, properties=None):
        # No reconnection: the test wants to see that the broker dropped the client.
        client.disconnect()
        with self.lock:
            self.dropped = True
            self.lock.notify_all()

    def on_subscribe(self, client, userdata, mid, reasons, properties=None):
        with self.lock:
            self.acks[mid] = code(reasons)
            self.lock.notify_all()

    def on_unsubscribe(self, client, userdata, mid, properties=None, reasons=None):
        with self.lock:
            self.acks[mid] = code(reasons) if reasons is not None else 0
            self.lock.notify_all()

    def on_message(self, client, userdata, message):
        with self.lock:
            self.messages.append((message.topic.encode("utf-8", "surrogateescape"), message.payload))
            self.lock.notify_all()

    def wait(self, condition):
        deadline = time.monotonic() + TIMEOUT
        with self.lock:
            while not condition():
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                self.lock.wait(left)
            return True

    def connect(self):
        try:
            self.client.connect(self.broker, self.port, keepalive=60, bind_address=self.bind)
        except OSError:
            return "rc -1"
        self.client.loop_start()
        if not self.wait(lambda: self.connack is not None or self.dropped):
            return "rc -1"
        if self.connack is None:
            return "rc -1"
        return "rc %d" % self.connack

    def acked(self, result):
        rc, mid = result
        if rc != mqtt.MQTT_ERR_SUCCESS or not self.wait(lambda: mid in self.acks or self.dropped):
            return -1
        if mid not in self.acks:
            return -1
        return self.acks[mid]

    def publish(self, topic, payload):
        info = self.client.publish(topic, payload, qos=1)
        if info.rc != mqtt.MQTT_ERR_SUCCESS:
            return "acked 0"
        deadline = time.monotonic() + TIMEOUT
        while not info.is_published():
            if time.monotonic() > deadline or self.dropped:
                return "acked 0"
            time.sleep(0.005)
        return "acked 1"

    def raw_connect(self):
        # MQTT 3.1.1 CONNECT with a clean session and no keep-alive, written byte by byte.
        try:
            self.raw = socket.create_connection((self.broker, self.port), timeout=TIMEOUT,
                                                source_address=(self.bind, 0))
            body = encode_string(b"MQTT") + bytes([4, 0x02, 0, 0]) + encode_string(
                (self.client_id + "-ping").encode("utf-8", "surrogateescape"))
            self.raw.sendall(bytes([0x10, len(body)]) + body)
            ack = receive_exactly(self.raw, 4)
        except OSError:
            return "rc -1"
        return "rc %d" % ack[3] if ack[0] == 0x20 else "rc -1"

    def pings(self, seconds, prefix):
        stop = time.monotonic() + seconds

        def flood():
            count = 0
            while time.monotonic() < stop:
                self.client.publish("%s/%d" % (prefix, count), b"load", qos=0)
                count += 1
                time.sleep(0.002)

        loader = threading.Thread(target=flood)
        loader.start()
        answered, slowest = 0, 0.0
        self.raw.settimeout(PING_TIMEOUT)
        try:
            while time.monotonic() < stop:
                sent = time.monotonic()
                self.raw.sendall(bytes([0xC0, 0]))
                if receive_exactly(self.raw, 2) != bytes([0xD0, 0]):
                    raise OSError("not a ping response")
                slowest = max(slowest, time.monotonic() - sent)
                answered += 1
                time.sleep(0.02)
        except OSError:
            slowest = -0.001
        loader.join()
        return "pings %d %d" % (answered, round(slowest * 1000))

    def run(self, words):
        command, args = words[0], [bytes.fromhex(word) for word in words[1:]]
        if command == "connect":
            return self.connect()
        if command == "subscribe":
            return "reason %d" % self.acked(self.client.subscribe(args[0].decode("utf-8", "surrogateescape"), qos=1))
        if command == "unsubscribe":
            return "reason %d" % self.acked(self.client.unsubscribe(args[0].decode("utf-8", "surrogateescape")))
        if command == "publish":
            return self.publish(args[0].decode("utf-8", "surrogateescape"), args[1])
        if command == "wait":
            found = self.wait(lambda: (args[0], args[1]) in self.messages)
            return "found %d" % found
        if command == "received":
            with self.lock:
                return "messages " + ",".join(t.hex() + ":" + p.hex() for t, p in self.messages)
        if command == "rawconnect":
            return self.raw_connect()
        if command == "pings":
            return self.pings(float(args[0].decode()), args[1].decode("utf-8", "surrogateescape"))
        if command == "connected":
            return "connected %d" % (self.client.is_connected() and not self.dropped)
        return "error unknown command " + command


def main():
    bind, broker, port, client_id = sys.argv[1], sys.argv[2], int(sys.argv[3]), bytes.fromhex(sys.argv[4])
    agent = Agent(bind, broker, port, client_id.decode("utf-8", "surrogateescape"))
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        if words[0] == "quit":
            break
        try:
            answer = agent.run(words)
        except Exception as error:  # the test reads the reason instead of a dead pipe
            answer = "error " + repr(error).replace("\n", " ")
        sys.stdout.write(answer + "\n")
        sys.stdout.flush()
    agent.client.loop_stop()
    agent.client.disconnect()


if __name__ == "__main__":
    main()
