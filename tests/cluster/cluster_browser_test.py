#!/usr/bin/python3
"""The chat page in a real headless Chromium on one node of a room, showing
what a chat client said on another node before the page was opened."""

import argparse
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "web"))
from browser_test import ChatClient, Daemon, make_driver, pump_until  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402

ARGS = None
LIMIT = 20.0


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Redis:
    """redis-server on a free loopback port, keeping nothing on disk. A port
    that another test's server took first is given up for another."""

    def __init__(self):
        for _ in range(5):
            self.port = free_port()
            self.process = subprocess.Popen(
                ["redis-server", "--port", str(self.port), "--bind", "127.0.0.1", "--save", "",
                 "--appendonly", "no"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if self.answers_as_ours():
                return
            self.stop()
        raise RuntimeError("redis-server did not answer")

    def answers_as_ours(self):
        deadline = time.monotonic() + LIMIT
        while time.monotonic() < deadline and self.process.poll() is None:
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1) as probe:
                    probe.sendall(b"INFO server\r\n")
                    answer = b""
                    while b"process_id:" not in answer or not answer.endswith(b"\r\n"):
                        chunk = probe.recv(65536)
                        if not chunk:
                            break
                        answer += chunk
                    found = re.search(rb"process_id:(\d+)", answer)
                    if found:
                        return int(found.group(1)) == self.process.pid
            except OSError:
                pass
            time.sleep(0.05)
        return False

    def url(self):
        return f"redis://127.0.0.1:{self.port}/browser"

    def stop(self):
        self.process.send_signal(signal.SIGCONT)
        self.process.send_signal(signal.SIGTERM)
        self.process.wait(timeout=10)


def node(url, folder, name):
    """parlan-serverd in the room, with a page and a history file of its own."""
    return Daemon(history=os.path.join(folder, name + ".sqlite"), extra=["--cluster", url],
                  ready="joined room", serverd=ARGS.serverd)


class RoomHistoryTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="parlan-room-")
        self.redis = Redis()
        self.nodes = []
        self.clients = []
        self.driver = make_driver("en")

    def tearDown(self):
        self.driver.quit()
        for client in self.clients:
            client.close()
        for node in self.nodes:
            node.stop()
        self.redis.stop()
        shutil.rmtree(self.folder, ignore_errors=True)

    def wait(self, condition, what):
        if pump_until(self.clients, condition, LIMIT):
            return
        self.fail(f"timed out waiting for {what}; log {self.log_texts()[-5:]}")

    def log_texts(self):
        # Chat texts only: a join or leave notice may come while Redis is stopped.
        return [e.text for e in self.driver.find_elements(By.CSS_SELECTOR, "#log .line:not(.notice) .text")]

    def open_page_after_150_texts(self):
        """Node a hears 150 texts; node b, started afterwards, shows the last
        100 of them on its page: its own file never saw them."""
        a = node(self.redis.url(), self.folder, "a")
        self.nodes.append(a)
        early = ChatClient(a.chat_port, b"Early")
        self.clients.append(early)
        said = []
        for i in range(150):
            said.append(f"Early: on node a {i}")
            early.send(b"#M" + said[-1].encode())
            self.wait(lambda: b"#M" + said[-1].encode() in early.messages[-3:], "the echo")

        b = node(self.redis.url(), self.folder, "b")
        self.nodes.append(b)
        self.driver.get(f"http://127.0.0.1:{b.web_port}/")
        self.driver.execute_script("localStorage.clear()")
        self.driver.refresh()
        field = self.driver.find_element(By.ID, "name")
        field.clear()
        field.send_keys("Reader", Keys.ENTER)
        self.wait(lambda: self.log_texts() == said[-100:], "the last 100 texts of node a")
        return early, said

    def test_a_page_on_one_node_shows_what_was_said_on_another_before_it_opened(self):
        early, said = self.open_page_after_150_texts()
        self.driver.execute_script("document.getElementById('log').scrollTop = 0")
        self.wait(lambda: self.log_texts() == said, "all 150 after scrolling up")

        early.send(b"#MEarly: live")
        self.wait(lambda: self.log_texts() == said + ["Early: live"], "a live text after them")

    def test_an_earlier_page_redis_could_not_give_comes_when_it_answers_again(self):
        _, said = self.open_page_after_150_texts()
        # Redis stops answering while the person is at the top of the log,
        # where no further scroll can ask again.
        self.redis.process.send_signal(signal.SIGSTOP)
        try:
            self.driver.execute_script("document.getElementById('log').scrollTop = 0")
            self.wait(lambda: self.driver.execute_script("return past.retryMs > RETRY_FIRST_MS"),
                      "a load that failed")
            self.assertEqual(self.log_texts(), said[-100:])
        finally:
            self.redis.process.send_signal(signal.SIGCONT)
        self.wait(lambda: self.log_texts() == said, "all 150 without scrolling again")

if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--serverd", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
