"""A small blocking WebSocket client for the tests: just enough of the
protocol to talk to the server and to break it on purpose."""

import base64
import os
import socket
import struct
import time

OP_CONT, OP_TEXT, OP_BINARY, OP_CLOSE, OP_PING, OP_PONG = 0, 1, 2, 8, 9, 10


class Closed(Exception):
    def __init__(self, code=None):
        super().__init__(f"closed ({code})")
        self.code = code


def handshake_request(host, port, path="/chat", origin=None, scheme="http"):
    key = base64.b64encode(os.urandom(16)).decode()
    origin = origin if origin is not None else f"{scheme}://{host}:{port}"
    lines = [f"GET {path} HTTP/1.1", f"Host: {host}:{port}", "Upgrade: websocket",
             "Connection: Upgrade", f"Sec-WebSocket-Key: {key}", "Sec-WebSocket-Version: 13"]
    if origin:
        lines.append(f"Origin: {origin}")
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


def frame(opcode, payload, fin=True, mask=True):
    head = bytes([(0x80 if fin else 0) | opcode])
    size = len(payload)
    bit = 0x80 if mask else 0
    if size < 126:
        head += bytes([bit | size])
    elif size < 65536:
        head += bytes([bit | 126]) + struct.pack("!H", size)
    else:
        head += bytes([bit | 127]) + struct.pack("!Q", size)
    if not mask:
        return head + payload
    key = os.urandom(4)
    masked = bytes(b ^ key[i % 4] for i, b in enumerate(payload)) if size < 4096 else \
        _mask_fast(payload, key)
    return head + key + masked


def _mask_fast(payload, key):
    repeated = (key * (len(payload) // 4 + 1))[:len(payload)]
    return (int.from_bytes(payload, "big") ^ int.from_bytes(repeated, "big")).to_bytes(len(payload), "big")


class WebSocket:
    def __init__(self, port, host="127.0.0.1", origin=None, path="/chat", timeout=10.0,
                 answer_pings=True, tls=None):
        """tls: an ssl.SSLContext for wss://, whose page origin is https://."""
        self.sock = socket.create_connection((host, port), timeout=timeout)
        if tls is not None:
            self.sock = tls.wrap_socket(self.sock, server_hostname=host)
        self.buffer = b""
        self.answer_pings = answer_pings
        self.sock.sendall(handshake_request(host, port, path, origin,
                                            "https" if tls is not None else "http"))
        self.status = self._read_head()

    def _read_head(self):
        while b"\r\n\r\n" not in self.buffer:
            try:
                chunk = self.sock.recv(65536)
            except ConnectionError:
                chunk = b""
            if not chunk:
                return ""
            self.buffer += chunk
        head, self.buffer = self.buffer.split(b"\r\n\r\n", 1)
        return head.split(b"\r\n")[0].decode()

    @property
    def open(self):
        return " 101 " in self.status

    def send(self, payload, opcode=OP_BINARY):
        self.sock.sendall(frame(opcode, payload))

    def _need(self, count, deadline):
        while len(self.buffer) < count:
            self.sock.settimeout(max(0.01, deadline - time.monotonic()))
            chunk = self.sock.recv(1 << 20)
            if not chunk:
                raise Closed()
            self.buffer += chunk

    def _take(self, count, deadline):
        self._need(count, deadline)
        data, self.buffer = self.buffer[:count], self.buffer[count:]
        return data

    def receive(self, timeout=10.0):
        """The next whole data message; answers pings, raises Closed on close."""
        deadline = time.monotonic() + timeout
        message = b""
        while True:
            first, second = self._take(2, deadline)
            opcode, fin = first & 0x0F, first & 0x80
            size = second & 0x7F
            if size == 126:
                size = struct.unpack("!H", self._take(2, deadline))[0]
            elif size == 127:
                size = struct.unpack("!Q", self._take(8, deadline))[0]
            payload = self._take(size, deadline)
            if opcode == OP_PING:
                if self.answer_pings:
                    self.send(payload, OP_PONG)
                self.pings = getattr(self, "pings", 0) + 1
                continue
            if opcode == OP_PONG:
                continue
            if opcode == OP_CLOSE:
                code = struct.unpack("!H", payload[:2])[0] if len(payload) >= 2 else None
                raise Closed(code)
            message += payload
            if fin:
                return message

    def receive_until(self, wanted, timeout=10.0):
        """Messages up to and including the first equal to wanted."""
        deadline = time.monotonic() + timeout
        seen = []
        while True:
            message = self.receive(max(0.01, deadline - time.monotonic()))
            seen.append(message)
            if message == wanted:
                return seen

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass
