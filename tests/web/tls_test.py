#!/usr/bin/python3
"""The page and its WebSocket over TLS against the real daemon, with a
certificate the test makes, verified by Python's ssl; and the files the
daemon refuses to start with."""

import argparse
import http.client
import os
import re
import socket
import ssl
import subprocess
import sys
import threading
import time
import unittest

from tls_files import TestCertificate
from wsclient import WebSocket

ARGS = None
LIMIT = 20.0


class TlsDaemon:
    """parlan-serverd on ports of the system's choice, its page over TLS
    (plain without a certificate). Its standard error is kept, read all the
    time."""

    def __init__(self, certificate, extra=()):
        tls = ["--web-cert", certificate.cert, "--web-key", certificate.key] if certificate else []
        self.process = subprocess.Popen(
            [ARGS.serverd, "--port", "0", "--web", "0", "--no-history", *tls, *extra],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.lines = []
        started = threading.Event()

        def read():
            for line in self.process.stderr:
                self.lines.append(line.decode(errors="replace"))
                if "web page on " in self.lines[-1]:
                    started.set()
            started.set()

        self.reader = threading.Thread(target=read, daemon=True)
        self.reader.start()
        started.wait(LIMIT)
        text = "".join(self.lines)
        scheme = "https" if certificate else "http"
        found = re.search(r"listening on 0\.0\.0\.0:(\d+).*web page on " + scheme +
                          r"://0\.0\.0\.0:(\d+)/", text, re.S)
        if not found:
            self.stop()
            raise RuntimeError(f"no {scheme} page: " + text)
        self.chat_port, self.web_port = int(found.group(1)), int(found.group(2))

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
        self.process.wait(timeout=10)
        self.reader.join(timeout=10)
        self.process.stderr.close()

    def errors(self):
        return "".join(self.lines)


def verifying_context(certificate):
    """Trusts the test's certificate and nothing else; names are checked."""
    context = ssl.create_default_context(cafile=certificate.cert)
    context.set_alpn_protocols(["h2", "http/1.1"])
    return context


class ChatClient:
    """A blocking TCP chat client that answers polls with its name."""

    def __init__(self, port, name):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=LIMIT)
        self.name = name
        self.received = b""

    def wait_for(self, wanted):
        deadline = time.monotonic() + LIMIT
        while wanted not in self.received:
            self.sock.settimeout(max(0.01, deadline - time.monotonic()))
            data = self.sock.recv(65536)
            if not data:
                raise AssertionError(f"closed before {wanted!r}: {self.received!r}")
            if b"#N" in data:
                self.sock.sendall(b"#N" + self.name)
            self.received += data

    def close(self):
        self.sock.close()


def answer_polls_until(web, wanted, name=b"Web"):
    """Reads the browser stand-in's messages up to wanted, answering polls."""
    deadline = time.monotonic() + LIMIT
    while True:
        message = web.receive(max(0.01, deadline - time.monotonic()))
        if message == wanted:
            return
        if message == b"#N":
            web.send(b"#N" + name)


def ended_within(sock, limit):
    """Reads until the server ends the connection; what came, or None when
    it was still open at the limit."""
    sock.settimeout(limit)
    data = b""
    try:
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                return data
            data += chunk
    except ConnectionResetError:
        return data
    except socket.timeout:
        return None


class PageOverTlsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.certificate = TestCertificate()
        cls.daemon = TlsDaemon(cls.certificate)
        cls.context = verifying_context(cls.certificate)

    @classmethod
    def tearDownClass(cls):
        cls.daemon.stop()
        assert cls.certificate.key_text() not in cls.daemon.errors()

    def get(self, path, host=None):
        connection = http.client.HTTPSConnection("127.0.0.1", self.daemon.web_port,
                                                 context=self.context, timeout=LIMIT)
        try:
            headers = {"Host": host} if host else {}
            connection.request("GET", path, headers=headers)
            answer = connection.getresponse()
            answer.read()
            return answer, connection.sock.selected_alpn_protocol()
        finally:
            connection.close()

    def test_page_is_verified_http11_with_the_safety_headers_and_no_hsts(self):
        for path, status in (("/", 200), ("/chat.js", 200), ("/nothing", 404)):
            with self.subTest(path=path):
                answer, protocol = self.get(path)
                self.assertEqual(answer.status, status)
                self.assertEqual(protocol, "http/1.1", "HTTP/2 is not offered")
                self.assertEqual(answer.getheader("Content-Security-Policy"), "default-src 'self'")
                self.assertEqual(answer.getheader("X-Content-Type-Options"), "nosniff")
                self.assertIsNone(answer.getheader("Strict-Transport-Security"), "off by default")

    def test_websocket_over_tls_relays_texts_both_ways_with_a_chat_client(self):
        web = WebSocket(self.daemon.web_port, tls=self.context)
        tcp = None
        try:
            self.assertTrue(web.open, web.status)
            self.assertEqual(web.receive(LIMIT), b"#N")
            web.send(b"#NWeb")
            tcp = ChatClient(self.daemon.chat_port, b"Tcp")
            tcp.wait_for(b"#N")
            answer_polls_until(web, b"#UTcp;Web;")
            web.send(b"#MWeb: over TLS")
            tcp.wait_for(b"#MWeb: over TLS")
            tcp.sock.sendall(b"#MTcp: back")
            answer_polls_until(web, b"#MTcp: back")
        finally:
            web.close()
            if tcp:
                tcp.close()

    def test_large_texts_cross_tls_whole_and_in_order(self):
        # Records of 16 KiB each way, and writes the socket takes in part.
        web = WebSocket(self.daemon.web_port, tls=self.context)
        tcp = None
        try:
            self.assertEqual(web.receive(LIMIT), b"#N")
            web.send(b"#NWeb")
            tcp = ChatClient(self.daemon.chat_port, b"Tcp")
            tcp.wait_for(b"#N")
            answer_polls_until(web, b"#UTcp;Web;")
            texts = [b"#MWeb: " + bytes([65 + i]) * (200 << 10) for i in range(12)]
            for text in texts:
                web.send(text)
            for text in texts:
                answer_polls_until(web, text)
            tcp.wait_for(texts[-1])
            self.assertEqual(tcp.received[tcp.received.index(b"#MWeb: "):], b"".join(texts))
        finally:
            web.close()
            if tcp:
                tcp.close()

    def test_the_upgrade_wants_the_https_origin_of_this_page(self):
        port = self.daemon.web_port
        for origin in (f"http://127.0.0.1:{port}", f"https://127.0.0.1:{port + 1}",
                       "https://evil.example", ""):
            with self.subTest(origin=origin):
                web = WebSocket(port, tls=self.context, origin=origin)
                self.assertFalse(web.open, web.status)
                web.close()

    def test_plain_http_and_a_stalled_handshake_hold_up_nobody(self):
        port = self.daemon.web_port
        # The start of a ClientHello that promises more and sends nothing.
        stalled = socket.create_connection(("127.0.0.1", port), timeout=LIMIT)
        stalled.sendall(b"\x16\x03\x01\x02\x00\x01")
        plain = socket.create_connection(("127.0.0.1", port), timeout=LIMIT)
        plain.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        answer = ended_within(plain, LIMIT)
        plain.close()
        self.assertIsNotNone(answer, "plain HTTP was left hanging")
        self.assertNotIn(b"200 OK", answer)
        # Meanwhile the page is served.
        self.assertEqual(self.get("/")[0].status, 200)
        # The handshake limit (10 s) lets the stalled peer go.
        self.assertIsNotNone(ended_within(stalled, 3 * LIMIT), "a stalled handshake kept")
        stalled.close()
        self.assertEqual(self.get("/")[0].status, 200)


class HstsTest(unittest.TestCase):
    def test_every_answer_over_tls_carries_hsts_when_asked(self):
        certificate = TestCertificate()
        daemon = TlsDaemon(certificate, ["--web-hsts", "31536000"])
        context = verifying_context(certificate)
        try:
            # A page, a miss, a refused Host, and the library's own refusal.
            for method, path, host, status in (("GET", "/", None, 200),
                                               ("GET", "/nothing", None, 404),
                                               ("GET", "/", "evil.example", 403),
                                               ("BREW", "/", None, 403)):
                with self.subTest(method=method, path=path, host=host):
                    connection = http.client.HTTPSConnection("127.0.0.1", daemon.web_port,
                                                             context=context, timeout=LIMIT)
                    connection.request(method, path, headers={"Host": host} if host else {})
                    answer = connection.getresponse()
                    self.assertEqual(answer.status, status)
                    self.assertEqual(answer.getheader("Strict-Transport-Security"),
                                     "max-age=31536000")
                    connection.close()
        finally:
            daemon.stop()


    def test_a_plain_page_never_sends_hsts_and_says_so(self):
        daemon = TlsDaemon(None, ["--web-hsts", "600"])
        try:
            connection = http.client.HTTPConnection("127.0.0.1", daemon.web_port, timeout=LIMIT)
            connection.request("GET", "/")
            answer = connection.getresponse()
            self.assertEqual(answer.status, 200)
            self.assertIsNone(answer.getheader("Strict-Transport-Security"))
            connection.close()
        finally:
            daemon.stop()
        self.assertIn("Strict-Transport-Security is sent only over TLS", daemon.errors())


class RefusedFilesTest(unittest.TestCase):
    """What the daemon will not start with: exit 1, one line naming the
    file, nothing listening, and never a byte of the key."""

    def run_daemon(self, cert, key):
        arguments = [ARGS.serverd, "--port", "0", "--web", "0", "--no-history"]
        if cert:
            arguments += ["--web-cert", cert]
        if key:
            arguments += ["--web-key", key]
        return subprocess.run(arguments, capture_output=True, timeout=LIMIT, text=True)

    def test_each_unusable_pair_is_refused_with_a_clear_line(self):
        good = TestCertificate()
        other = TestCertificate()
        open_key = TestCertificate(key_mode=0o644)
        group_key = TestCertificate(key_mode=0o640)
        missing = os.path.join(good.folder, "missing.pem")
        cases = (
            ("a key readable by everybody", open_key.cert, open_key.key,
             [open_key.key, "mode 0644", "chmod 600"]),
            ("a key readable by its group", group_key.cert, group_key.key,
             [group_key.key, "mode 0640"]),
            ("no certificate file", missing, good.key, [missing, "No such file"]),
            ("no key file", good.cert, missing, [missing, "No such file"]),
            ("another certificate's key", good.cert, other.key, [other.key, "does not belong"]),
            ("the key as the certificate", good.key, good.key, [good.key, "no PEM certificate"]),
            ("a certificate without its key", good.cert, None, [good.cert, "without its key"]),
            ("a key without its certificate", None, good.key, [good.key, "without its certificate"]),
        )
        for what, cert, key, words in cases:
            with self.subTest(what):
                result = self.run_daemon(cert, key)
                self.assertEqual(result.returncode, 1, result.stderr)
                lines = [line for line in result.stderr.splitlines() if words[0] in line]
                self.assertEqual(len(lines), 1, result.stderr)
                for word in words:
                    self.assertIn(word, lines[0])
                self.assertNotIn("listening on", result.stderr)
                for certificate in (good, other, open_key, group_key):
                    self.assertNotIn(certificate.key_text(), result.stderr + result.stdout)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--serverd", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
