#!/usr/bin/env python3
"""Independent peer of the capability query codec.

Talks to the C++ test over an inherited socket and builds and checks every frame by hand: type byte,
version byte, two-byte big-endian payload length, then a protobuf message encoded by the Python protobuf
runtime. Any mismatch ends the script with status 1 and a line on standard error.

Usage: wire_peer.py <socket fd> <directory of CapabilityQuery_pb2.py>
"""

import socket
import struct
import sys

sys.path.insert(0, sys.argv[2])
import CapabilityQuery_pb2 as pb  # noqa: E402

sock = socket.socket(fileno=int(sys.argv[1]))
sock.settimeout(20)


def fail(text):
    sys.stderr.write("FAIL: " + text + "\n")
    sys.exit(1)


def expect(what, got, wanted):
    if got != wanted:
        fail("%s: got %r, expected %r" % (what, got, wanted))


def recv_exact(count):
    data = b""
    while len(data) < count:
        chunk = sock.recv(count - len(data))
        if not chunk:
            fail("stream ended after %d of %d bytes" % (len(data), count))
        data += chunk
    return data


def frame(frame_type, payload, version=1):
    return struct.pack(">BBH", frame_type, version, len(payload)) + payload


def read_frame():
    """Returns (type, raw frame, payload) of the next frame, checking the header."""
    header = recv_exact(4)
    frame_type, version, length = struct.unpack(">BBH", header)
    expect("version byte", version, 1)
    payload = recv_exact(length)
    return frame_type, header + payload, payload


def read_response(wanted_type):
    frame_type, raw, payload = read_frame()
    expect("frame type of a response", frame_type, 1)
    response = pb.QueryResponse()
    response.ParseFromString(payload)
    expect("messageType", response.messageType, wanted_type)
    return response, raw


# 1. Action query -> allowed answer.
request = pb.QueryRequest(messageType=pb.ACTION_QUERY, requestId=41)
request.action.domain = "fe80::1"
request.action.protocol = "someip"
request.action.service = "climate"
request.action.resource = "temperature"
request.action.action = "subscribe"
sock.sendall(frame(1, request.SerializeToString()))
response, raw = read_response(pb.ACTION_QUERY)
expect("requestId", response.requestId, 41)
expect("returnCode", response.returnCode, 1)
expected = pb.QueryResponse(messageType=pb.ACTION_QUERY, requestId=41, returnCode=1).SerializeToString()
expect("action answer bytes", raw, frame(1, expected))

# 2. Server capabilities query with wildcard port and level -1 -> two entries.
request = pb.QueryRequest(messageType=pb.SERVER_CAPABILITIES_QUERY, requestId=42)
request.serverCapability.domain = "vehicle.example"
request.serverCapability.protocol = "tcp"
request.serverCapability.service = ""
request.serverCapability.port = 65535
request.serverCapability.securityLevel = 0xFFFFFFFF
sock.sendall(frame(1, request.SerializeToString()))
response, raw = read_response(pb.SERVER_CAPABILITIES_QUERY)
expect("requestId", response.requestId, 42)
expect("returnCode", response.returnCode, 0)
entries = [(c.domain, c.protocol, c.service, c.port, c.securityLevel) for c in response.serverCapability]
expect("server capabilities", entries,
       [("app.one.vehicle.example", "tcp", "diag", 13400, 2),
        ("app.two.vehicle.example", "tcp", "log", 8080, 0xFFFFFFFF)])

# 3. Unsolicited notification: exactly six bytes.
expect("notification frame", recv_exact(6), bytes([0x02, 0x01, 0x00, 0x02, 0x08, 0x01]))

# 4. Reload request sent with request id 7 -> answered with request id 0 and code 1.
sock.sendall(frame(1, pb.QueryRequest(messageType=pb.RELOAD_COMMAND, requestId=7).SerializeToString()))
response, raw = read_response(pb.RELOAD_COMMAND)
expect("reload requestId", response.requestId, 0)
expect("reload returnCode", response.returnCode, 1)

# 5. Queries built by the codec's client half.
frame_type, raw, payload = read_frame()
expect("frame type of a query", frame_type, 1)
query = pb.QueryRequest()
query.ParseFromString(payload)
expect("query kind", query.messageType, pb.SERVICE_QUERY)
expect("query oneof", query.WhichOneof("query"), "service")
expect("service", (query.requestId, query.service.domain, query.service.protocol, query.service.service,
                   query.service.port), (77, "app.vehicle.example", "udp", "radio", 30501))
frame_type, raw, payload = read_frame()
query = pb.QueryRequest()
query.ParseFromString(payload)
expect("query kind", query.messageType, pb.SERVER_CAPABILITIES_QUERY)
expect("sign-extended filter level", query.serverCapability.securityLevel, 0xFFFFFFFF)
expect("reload frame", recv_exact(6), bytes([0x01, 0x01, 0x00, 0x02, 0x08, 0x06]))

# 6. Daemon frames for the codec's client half: a security level answer of -1, a notification, and a frame
#    with a wrong version byte.
answer = pb.QueryResponse(messageType=pb.SECURITY_QUERY, requestId=9, returnCode=-1)
sock.sendall(frame(1, answer.SerializeToString()))
sock.sendall(frame(2, pb.ServerNotification(event=pb.CACHE_INVALIDATED).SerializeToString()))
sock.sendall(frame(1, answer.SerializeToString(), version=2))

sock.close()
print("wire peer: all frames as expected")
