#!/usr/bin/python3
"""The chat page in a real headless Chromium, against the real daemon, with a
plain chat client on the other side."""

import argparse
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from selenium import webdriver
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from tls_files import TestCertificate

ARGS = None
LIMIT = 20.0
HERE = os.path.dirname(os.path.abspath(__file__))
AXE = os.path.join(HERE, "node_modules", "axe-core", "axe.min.js")
NAME_RULE = os.path.join(HERE, "..", "support", "name_rule.txt")


def name_rule_cases():
    """The name table the terminal client is tested on: (accepted, name)."""
    cases = []
    with open(NAME_RULE, encoding="utf-8") as table:
        for line in table.read().split("\n"):
            if not line or line.startswith("#"):
                continue
            verdict, name = line.split("\t", 1)
            raw = re.sub(rb"\\x([0-9a-f]{2})", lambda m: bytes([int(m.group(1), 16)]),
                         name.encode()).replace(b"\\\\", b"\\")
            cases.append((verdict == "accept", raw.decode("utf-8")))
    return cases


class Daemon:
    """parlan-serverd on ports of the system's choice, or on given ones, with
    a history file of its own unless one is given ("": none), and further
    arguments (extra); ready once its stderr has said ready."""

    def __init__(self, chat_port=0, web_port=0, history=None, extra=(), ready="web page on",
                 serverd=None):
        if history is None:
            history = os.path.join(tempfile.mkdtemp(prefix="parlan-history-"), "history.sqlite")
        self.history = history
        self.process = subprocess.Popen(
            [serverd or ARGS.serverd, "--port", str(chat_port), "--web", str(web_port)] +
            (["--history", history] if history else ["--no-history"]) + list(extra),
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        text = ""
        while ready not in text:
            line = self.process.stderr.readline().decode()
            if not line:
                raise RuntimeError("daemon ended: " + text)
            text += line
        self.chat_port = int(re.search(r"listening on 0\.0\.0\.0:(\d+)", text).group(1))
        self.web_port = int(re.search(r"web page on https?://0\.0\.0\.0:(\d+)/", text).group(1))

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        self.process.wait(timeout=10)
        self.process.stderr.close()


class ChatClient:
    """A plain TCP chat client that answers every poll with its name."""

    def __init__(self, port, name):
        self.name = name
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=LIMIT)
        self.sock.setblocking(False)
        self.messages = []

    def pump(self):
        while True:
            try:
                data = self.sock.recv(65536)
            except BlockingIOError:
                return
            if not data:
                return
            # Messages that arrived together are split at the tags; the
            # tests' texts hold no "#".
            messages = [m for m in re.split(rb"(?=#[NUMP])", data) if m]
            self.messages += messages
            # One answer for polls that came together: answers sent back to
            # back would reach the server as one message.
            if b"#N" in messages:
                self.sock.sendall(b"#N" + self.name)

    def send(self, data):
        self.sock.sendall(data)

    def users(self):
        """The names of the latest user list, as a set: answers to polls
        that overlap are all listed, so a name may be there twice."""
        lists = [m for m in self.messages if m.startswith(b"#U")]
        return set(lists[-1][2:].split(b";")[:-1]) if lists else set()

    def texts(self):
        return [m for m in self.messages if m.startswith(b"#M")]

    def close(self):
        self.sock.close()


def pump_until(clients, condition, limit):
    """Whether condition() held within limit seconds, the chat clients read
    meanwhile; a page caught between states counts as not yet."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        for client in clients:
            client.pump()
        try:
            if condition():
                return True
        except WebDriverException:
            pass
        time.sleep(0.05)
    return False


def make_driver(language="ru", flags=()):
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    # Chromium will not start as root with its sandbox; users keep theirs.
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    for flag in ("--headless=new", "--disable-gpu", "--disable-quic",
                 "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--disable-dev-shm-usage",
                 "--window-size=1024,640", f"--lang={language}",
                 f"--user-data-dir={tempfile.mkdtemp(prefix='parlan-chromium-')}", *flags):
        options.add_argument(flag)
    options.add_experimental_option("prefs", {"intl.accept_languages": language})
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = shutil.which("chromedriver") or "/usr/bin/chromedriver"
    return webdriver.Chrome(service=Service(driver), options=options)


class BrowserChatTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.driver = make_driver()

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()

    def setUp(self):
        # A fresh server, and no page of an earlier test still answering polls.
        self.driver.get("about:blank")
        self.daemon = Daemon()
        self.clients = []

    def tearDown(self):
        for client in self.clients:
            client.close()
        self.daemon.stop()
        # A script error on the page loses what that handler was showing.
        errors = [entry["message"] for entry in self.driver.get_log("browser")
                  if entry["level"] == "SEVERE" and "Uncaught" in entry["message"]]
        self.assertEqual(errors, [])

    def chat_client(self, name):
        client = ChatClient(self.daemon.chat_port, name)
        self.clients.append(client)
        return client

    def wait(self, condition, what, limit=LIMIT):
        if pump_until(self.clients, condition, limit):
            return
        self.fail(f"timed out waiting for {what}; page users {self.users()}, log {self.log_texts()}, "
                  f"clients {[c.messages[-3:] for c in self.clients]}")

    def open_page(self, name):
        self.open_blank_page()
        field = self.driver.find_element(By.ID, "name")
        field.clear()
        field.send_keys(name, Keys.ENTER)
        # Settled before anybody else connects: answers to overlapping
        # polls are all listed.
        self.wait(lambda: name in self.users(), name + " listed")

    def open_blank_page(self):
        self.driver.get(f"http://127.0.0.1:{self.daemon.web_port}/")
        self.driver.execute_script("localStorage.clear()")
        self.driver.refresh()

    def users(self):
        return [li.text for li in self.driver.find_elements(By.CSS_SELECTOR, "#users li")]

    def notices(self):
        return [e.text for e in self.driver.find_elements(By.CSS_SELECTOR, "#log .notice .text")]

    def log_texts(self):
        return [e.text for e in self.driver.find_elements(By.CSS_SELECTOR, "#log .line .text")]

    def chat_lines(self):
        """The log's chat texts, without its notices (joins, leaves)."""
        return [e.text for e in
                self.driver.find_elements(By.CSS_SELECTOR, "#log .line:not(.notice) .text")]

    def say(self, line):
        box = self.driver.find_element(By.ID, "message")
        box.send_keys(line, Keys.ENTER)

    def test_browser_and_chat_client_talk_both_ways(self):
        self.open_page("Анна")
        tcp = self.chat_client(b"Tcp")
        self.wait(lambda: set(self.users()) == {"Tcp", "Анна"}, "both names in the page")
        self.wait(lambda: tcp.users() == {b"Tcp", "Анна".encode()}, "both names at the client")

        self.say("привет всем")
        self.wait(lambda: "#MАнна: привет всем".encode() in tcp.messages, "the browser's line")
        tcp.send(b"#MTcp: hello")
        self.wait(lambda: self.log_texts()[-2:] == ["Анна: привет всем", "Tcp: hello"],
                  "both lines in the page, newest last")
        stamp = self.driver.find_elements(By.CSS_SELECTOR, "#log .line time")[-1].text
        self.assertRegex(stamp, r"\d{1,2}:\d{2}")
        self.assertEqual(self.driver.find_element(By.ID, "name").get_attribute("value"), "Анна")

    def test_cyrillic_in_both_encodings_markup_as_text_and_private_style(self):
        self.open_page("Боб")
        tcp = self.chat_client("Вера".encode("cp1251"))
        self.wait(lambda: set(self.users()) == {"Боб", "Вера"}, "a 1251 name decoded")
        markup = "<img src=x onerror=\"document.title='owned'\"><b>жирный</b>"
        for data in (b"#M" + "Юникод: ёЁ".encode("utf-8"),
                     b"#M" + "Кодировка 1251: ёЁ".encode("cp1251"),
                     b"#M" + markup.encode("utf-8"),
                     b"#P" + "шёпотом".encode("utf-8")):
            tcp.send(data)
            time.sleep(0.05)  # one read each
        self.wait(lambda: self.log_texts()[-4:] ==
                  ["Юникод: ёЁ", "Кодировка 1251: ёЁ", markup, "шёпотом"], "decoded lines")
        log = self.driver.find_element(By.ID, "log")
        self.assertEqual(log.find_elements(By.CSS_SELECTOR, "img, b"), [])
        self.assertNotEqual(self.driver.title, "owned")
        lines = self.driver.find_elements(By.CSS_SELECTOR, "#log .line")
        self.assertIn("private", lines[-1].get_attribute("class"))
        self.assertNotIn("private", lines[-2].get_attribute("class"))

    def test_closing_a_tab_takes_its_name_off_the_list(self):
        self.open_page("Первый")
        tcp = self.chat_client(b"Tcp")
        first = self.driver.current_window_handle
        self.driver.switch_to.new_window("tab")
        self.open_page("Второй")
        self.wait(lambda: tcp.users() == {b"Tcp", "Второй".encode(), "Первый".encode()}, "three names")
        self.driver.close()
        self.driver.switch_to.window(first)
        # The departure polls everybody afresh: exactly the two that remain.
        tcp.messages.clear()
        self.wait(lambda: tcp.users() == {b"Tcp", "Первый".encode()}, "the closed tab's name gone")
        self.wait(lambda: self.users() == ["Tcp", "Первый"], "the page's list without it")

    def test_reconnects_after_the_server_restarts(self):
        self.open_page("Стойкий")
        self.wait(lambda: self.users() == ["Стойкий"], "listed")
        state = self.driver.find_element(By.ID, "state")
        online = state.text
        chat_port, web_port = self.daemon.chat_port, self.daemon.web_port
        self.daemon.stop()
        self.wait(lambda: "offline" in state.get_attribute("class"), "the offline state")
        self.assertEqual(self.users(), [])
        self.daemon = Daemon(chat_port, web_port)
        self.wait(lambda: state.text == online and self.users() == ["Стойкий"],
                  "back online and listed", limit=30)
        tcp = self.chat_client(b"Tcp")
        self.say("снова здесь")
        self.wait(lambda: "#MСтойкий: снова здесь".encode() in tcp.messages, "chat after restart")

    def test_rename_is_kept_for_the_next_visit(self):
        self.open_page("Старое")
        self.wait(lambda: self.users() == ["Старое"], "listed")
        field = self.driver.find_element(By.ID, "name")
        field.clear()
        field.send_keys("Новое", Keys.ENTER)
        self.wait(lambda: "Новое" in self.users(), "the new name announced")
        self.driver.refresh()
        self.assertEqual(self.driver.find_element(By.ID, "name").get_attribute("value"), "Новое")
        self.wait(lambda: self.users() == ["Новое"], "only the new name after a reload")

    def test_the_first_line_typed_after_the_name_is_a_chat_text(self):
        tcp = self.chat_client(b"Tcp")
        self.open_blank_page()
        self.driver.find_element(By.ID, "name").send_keys("Zoe", Keys.ENTER)
        # What a person does: go on typing, wherever the focus went.
        self.wait(lambda: self.driver.switch_to.active_element.get_attribute("id") == "message",
                  "the message box focused")
        self.driver.switch_to.active_element.send_keys("Hello from the browser", Keys.ENTER)
        self.wait(lambda: b"#MZoe: Hello from the browser" in tcp.messages, "the chat text")
        self.wait(lambda: tcp.users() == {b"Tcp", b"Zoe"}, "the name unchanged")
        self.assertEqual(self.driver.find_element(By.ID, "name").get_attribute("value"), "Zoe")

        # Enter in the name box sets the name and nothing else.
        field = self.driver.find_element(By.ID, "name")
        field.send_keys(Keys.ENTER)
        self.driver.switch_to.active_element.send_keys("   ", Keys.ENTER)
        self.say("after a blank line")
        self.wait(lambda: tcp.texts()[-1:] == [b"#MZoe: after a blank line"], "the next text")
        self.assertEqual(tcp.texts(), [b"#MZoe: Hello from the browser",
                                       b"#MZoe: after a blank line"], "no blank text sent")

    def test_a_name_the_server_would_change_is_refused_with_its_reason(self):
        tcp = self.chat_client(b"Tcp")
        self.open_blank_page()
        field = self.driver.find_element(By.ID, "name")
        problem = self.driver.find_element(By.ID, "name-problem")
        for name, reason in (("Ev;il", "«;»"), ("Ha#Mck", "«#M»")):
            field.clear()
            field.send_keys(name, Keys.ENTER)
            self.wait(lambda: reason in problem.text, f"the reason for {name}")
            self.assertTrue(problem.is_displayed())
            self.assertEqual(field.get_attribute("aria-invalid"), "true")
            self.assertEqual(self.driver.switch_to.active_element.get_attribute("id"), "name")
        time.sleep(0.3)
        tcp.pump()
        self.assertEqual(tcp.users(), {b"Tcp"}, "nobody joined under a refused name")
        field.clear()
        field.send_keys("Eve", Keys.ENTER)
        self.wait(lambda: problem.text == "" and tcp.users() == {b"Tcp", b"Eve"}, "Eve listed")

    def test_the_page_and_the_terminal_client_take_the_same_names(self):
        self.open_page("Rule")
        cases = name_rule_cases()
        answers = self.driver.execute_script(
            "return arguments[0].map((n) => nameProblem(n));", [name for _, name in cases])
        for (accepted, name), problem in zip(cases, answers):
            self.assertEqual(problem == "", accepted, f"{name!r}: {problem!r}")

    def test_joins_leaves_and_namesakes_from_settled_lists(self):
        self.open_page("Хозяйка")
        time.sleep(1)  # the first list settled: who comes now joins
        first = self.chat_client(b"Alice")
        self.wait(lambda: "Alice — в чате" in self.notices(), "the join line")
        second = self.chat_client(b"Alice")
        self.wait(lambda: sorted(self.users()) == ["Alice", "Alice (2)", "Хозяйка"],
                  "a namesake listed as such")
        self.wait(lambda: "Alice (2) — в чате" in self.notices(), "the namesake's join line")
        second.close()
        self.clients.remove(second)
        self.wait(lambda: "Alice (2) — вышел(а) из чата" in self.notices(), "the leave line")
        time.sleep(1)  # a settled list more, without change
        self.assertEqual(self.notices(), ["Alice — в чате", "Alice (2) — в чате",
                                          "Alice (2) — вышел(а) из чата"],
                         "the answers growing a list are no leaves and joins")
        self.assertNotIn("Хозяйка — в чате", self.notices(), "the people already here")
        first.close()
        self.clients.remove(first)

    def test_a_long_paste_arrives_as_several_texts_that_join_to_the_line(self):
        self.open_page("Paste")
        tcp = self.chat_client(b"Tcp")
        self.wait(lambda: tcp.users() == {b"Tcp", b"Paste"}, "both listed")
        line = " ".join(f"слово{i}" for i in range(1500)) + " end"
        self.assertGreater(len(line.encode()), 8000)
        box = self.driver.find_element(By.ID, "message")
        self.driver.execute_script("arguments[0].value = arguments[1]", box, line)
        box.send_keys(Keys.ENTER)
        prefix = b"#MPaste: "
        self.wait(lambda: tcp.texts() and tcp.texts()[-1].endswith(b" end"), "the last piece",
                  limit=30)
        pieces = [m[len(prefix):] for m in tcp.texts()]
        self.assertTrue(all(m.startswith(prefix) for m in tcp.texts()))
        # Each cut after the last blank of its last 200 bytes.
        self.assertGreaterEqual(len(pieces), 3)
        self.assertTrue(all(3800 < len(p) <= 4000 and p.endswith(b" ") for p in pieces[:-1]),
                        [len(p) for p in pieces])
        self.assertEqual(b"".join(pieces).decode(), line)
        self.assertEqual(len([n for n in self.notices() if "4000" in n]), 1, "told once")

    def test_senders_own_texts_mentions_and_links(self):
        self.open_page("Zoe")
        tcp = self.chat_client(b"Tcp")
        self.wait(lambda: "Tcp" in self.users(), "Tcp listed")
        self.say("my own")
        self.wait(lambda: self.log_texts() == ["Zoe: my own"], "the own text back")
        for data in (b"#MTcp: hello zoe, see https://example.org/a?b=1. or javascript:alert(1)",
                     b"#MTcp: Zoey is somebody else, ftp://example.org/ too"):
            tcp.send(data)
            time.sleep(0.05)
        self.wait(lambda: len(self.log_texts()) >= 3, "three lines")
        lines = self.driver.find_elements(By.CSS_SELECTOR, "#log .line:not(.notice)")[-3:]
        classes = [line.get_attribute("class").split() for line in lines]
        self.assertIn("own", classes[0])
        self.assertIn("mention", classes[1])
        self.assertNotIn("mention", classes[2])
        senders = [line.find_element(By.CSS_SELECTOR, ".sender") for line in lines]
        self.assertEqual([s.text for s in senders], ["Zoe", "Tcp", "Tcp"])
        self.assertEqual(senders[1].get_attribute("class"), senders[2].get_attribute("class"),
                         "one colour per name")
        self.assertEqual(senders[0].tag_name, "b")
        links = self.driver.find_elements(By.CSS_SELECTOR, "#log a")
        self.assertEqual([a.get_attribute("href") for a in links], ["https://example.org/a?b=1"])
        self.assertEqual(links[0].get_attribute("rel"), "noopener noreferrer")
        self.assertEqual(lines[1].text.split("\n")[-1],
                         "Tcp: hello zoe, see https://example.org/a?b=1. or javascript:alert(1)")

    def test_unread_count_in_the_title_while_the_tab_is_hidden(self):
        self.open_page("Reader")
        tcp = self.chat_client(b"Tcp")
        self.wait(lambda: "Tcp" in self.users(), "Tcp listed")
        page = self.driver.current_window_handle
        page_target = self.driver.execute_cdp_cmd("Target.getTargetInfo", {})["targetInfo"]
        self.driver.switch_to.new_window("tab")

        def page_title():
            targets = self.driver.execute_cdp_cmd("Target.getTargets", {})["targetInfos"]
            return [t["title"] for t in targets if t["targetId"] == page_target["targetId"]][0]

        for i in range(3):
            tcp.send(b"#MTcp: unseen %d" % i)
            time.sleep(0.05)
        self.wait(lambda: page_title() == "(3) Tobel Parlan", "the unread count")
        self.driver.close()
        self.driver.switch_to.window(page)
        self.wait(lambda: self.driver.title == "Tobel Parlan", "the count gone once seen")

    def test_notifications_are_asked_for_only_after_a_click(self):
        self.open_page("Clicker")
        asked = "return localStorage.getItem('parlan.notifications-asked')"
        self.assertIsNone(self.driver.execute_script(asked))
        self.assertEqual(self.driver.execute_script("return Notification.permission"), "default")
        self.driver.find_element(By.ID, "log").click()
        self.wait(lambda: self.driver.execute_script(asked) == "1", "asked after the click")
    # What was said before the page opened, its seam with the live texts
    # (texts keep coming while the page connects), a reload, and scrolling
    # back to the start.
    def test_history_then_live_texts_with_nothing_lost_or_doubled(self):
        said = []
        early = self.chat_client(b"Early")
        for i in range(230):
            said.append(f"Early: old {i}")
            early.send(b"#M" + said[-1].encode())
            # Among the last: the list of its own answer may come after it.
            self.wait(lambda: b"#M" + said[-1].encode() in early.messages[-3:], "the echo")

        # Texts keep coming while the page connects and loads its history.
        running = threading.Event()
        running.set()
        live = []

        def talk():
            sender = socket.create_connection(("127.0.0.1", self.daemon.chat_port), timeout=LIMIT)
            sender.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            i = 0
            while running.is_set() or i < 20:
                live.append(f"Live: {i}")
                sender.sendall(b"#M" + live[-1].encode())
                i += 1
                time.sleep(0.02)
            sender.close()

        talker = threading.Thread(target=talk)
        talker.start()
        try:
            self.open_page("Читатель")
        finally:
            running.clear()
            talker.join()
        everything = said + live

        def texts_shown(lines):
            # One read is one message: two live texts that reached the server
            # together are one line, as on every client.
            return [text for line in lines for text in line.split("#M")]

        def tail_shown(count=None):
            # A notice (Early seen joining when its answer came late) is no text.
            lines = self.chat_lines()
            shown = texts_shown(lines)
            return (len(shown) >= 100 if count is None else len(lines) == count) \
                and shown == everything[-len(shown):]
        self.wait(tail_shown, "the end of everything said, in order, each once")
        first = self.driver.find_element(By.CSS_SELECTOR, "#log .line time")
        self.assertRegex(first.get_attribute("datetime"), r"^\d{4}-\d{2}-\d{2}T")

        self.driver.refresh()
        self.wait(lambda: tail_shown(100), "the last 100 after a reload")

        top = "return document.getElementById('log').scrollTop"
        exhausted = "return past.oldest === null"
        count = 100
        while not self.driver.execute_script(exhausted):
            self.driver.execute_script("document.getElementById('log').scrollTop = 0")
            self.wait(lambda: self.driver.execute_script(exhausted) or
                      len(self.chat_lines()) >= count + 100,
                      f"{count + 100} lines after scrolling up")
            lines = self.chat_lines()
            shown = texts_shown(lines)
            # Whole pages of 100 before what was shown, none skipped.
            self.assertEqual(shown, everything[-len(shown):])
            self.assertTrue(len(lines) % 100 == 0 or self.driver.execute_script(exhausted))
            # The lines that were at the top stay in view.
            self.assertGreater(self.driver.execute_script(top), 0)
            count = len(lines)
        self.assertEqual(texts_shown(self.chat_lines()), everything)

    def test_a_server_without_history_shows_live_texts_only(self):
        self.daemon.stop()
        self.daemon = Daemon(history="")
        self.open_page("Без истории")
        tcp = self.chat_client(b"Tcp")
        self.wait(lambda: "Tcp" in self.users(), "Tcp listed")
        tcp.send(b"#MTcp: now")
        self.wait(lambda: self.log_texts() == ["Tcp: now"], "the live text alone")
        answer = self.driver.execute_script(
            "return fetch('/history').then((r) => r.status)")
        self.assertEqual(answer, 404)


class HttpsBrowserTest(unittest.TestCase):
    """The page over TLS. Chromium trusts the test's certificate by its key
    alone (every other check stays on), and chats with a TCP client."""

    def test_the_page_over_https_chats_with_a_chat_client(self):
        certificate = TestCertificate()
        daemon = Daemon(history="", extra=["--web-cert", certificate.cert,
                                           "--web-key", certificate.key])
        spki = certificate.spki_sha256()
        driver = make_driver(flags=[f"--ignore-certificate-errors-spki-list={spki}"])
        tcp = None

        def wait(condition, what):
            deadline = time.monotonic() + LIMIT
            while not condition():
                if tcp:
                    tcp.pump()
                self.assertLess(time.monotonic(), deadline, "timed out waiting for " + what)
                time.sleep(0.05)

        def log_texts():
            return [e.text for e in driver.find_elements(By.CSS_SELECTOR, "#log .line .text")]

        try:
            driver.get(f"https://127.0.0.1:{daemon.web_port}/")
            self.assertEqual(driver.execute_script("return location.protocol"), "https:")
            self.assertTrue(driver.execute_script("return window.isSecureContext"))
            driver.find_element(By.ID, "name").send_keys("Анна", Keys.ENTER)
            tcp = ChatClient(daemon.chat_port, b"Tcp")
            wait(lambda: tcp.users() == {b"Tcp", "Анна".encode()}, "both names at the client")
            wait(lambda: len(driver.find_elements(By.CSS_SELECTOR, "#users li")) == 2,
                 "both names in the page")
            driver.find_element(By.ID, "message").send_keys("через TLS", Keys.ENTER)
            wait(lambda: "#MАнна: через TLS".encode() in tcp.messages, "the browser's text")
            tcp.send(b"#MTcp: hello over wss")
            wait(lambda: log_texts()[-1:] == ["Tcp: hello over wss"], "the chat client's text")
            if ARGS.shots:
                driver.save_screenshot(os.path.join(ARGS.shots, "web-page-https.png"))
        finally:
            if tcp:
                tcp.close()
            driver.quit()
            daemon.stop()


class PageLookTest(unittest.TestCase):
    """English captions for an English browser, and the screenshots."""

    def test_english_captions_and_screenshots(self):
        daemon = Daemon()
        tcp = None
        try:
            for language, theme in (("en-US", "light"), ("ru", "dark")):
                driver = make_driver(language)
                try:
                    driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {
                        "features": [{"name": "prefers-color-scheme", "value": theme}]})
                    driver.get(f"http://127.0.0.1:{daemon.web_port}/")
                    driver.find_element(By.ID, "name").send_keys("Ольга", Keys.ENTER)
                    if tcp is None:
                        tcp = ChatClient(daemon.chat_port, "Иван".encode("cp1251"))
                    deadline = time.monotonic() + LIMIT
                    while len(driver.find_elements(By.CSS_SELECTOR, "#users li")) < 2:
                        tcp.pump()
                        self.assertLess(time.monotonic(), deadline, "no user list")
                        time.sleep(0.05)
                    for line in ("Иван: Добрый день! Кто идёт на планёрку?",
                                 "Ольга: Я, через пять минут",
                                 "Иван: <b>разметка</b> остаётся текстом"):
                        tcp.send(b"#M" + line.encode("cp1251"))
                        time.sleep(0.1)
                    tcp.send(b"#P" + "Иван: лично для Ольги".encode("utf-8"))
                    deadline = time.monotonic() + LIMIT
                    while len(driver.find_elements(By.CSS_SELECTOR, "#log .line")) < 4:
                        tcp.pump()
                        self.assertLess(time.monotonic(), deadline, "no log lines")
                        time.sleep(0.05)
                    send = driver.find_element(By.ID, "send-button").text
                    self.assertEqual(send, "Send" if language == "en-US" else "Отправить")
                    background = driver.execute_script(
                        "return getComputedStyle(document.body).backgroundColor")
                    self.assertEqual(background != "rgb(246, 247, 249)", theme == "dark")
                    if ARGS.shots:
                        driver.save_screenshot(os.path.join(ARGS.shots, f"web-page-{theme}.png"))
                        if theme == "light":
                            driver.set_window_size(390, 844)
                            driver.save_screenshot(os.path.join(ARGS.shots, "web-page-phone.png"))
                finally:
                    driver.quit()
        finally:
            if tcp:
                tcp.close()
            daemon.stop()


class AccessibilityTest(unittest.TestCase):
    """axe-core, from npm, inside the page in light and dark, in both languages,
    with every kind of line on show."""

    def axe_violations(self, driver):
        driver.set_script_timeout(60)
        with open(AXE, encoding="utf-8") as source:
            driver.execute_script(source.read())
        return driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            axe.run(document, {resultTypes: ['violations']})
              .then((r) => done(r.violations.map((v) => ({
                id: v.id, impact: v.impact,
                nodes: v.nodes.map((n) => n.target.join(' ') + ': ' + n.failureSummary)}))))
              .catch((e) => done([{id: 'axe failed', nodes: [String(e)]}]));""")

    def test_axe_finds_no_violation_in_either_theme_or_language(self):
        self.assertTrue(os.path.exists(AXE), "axe-core missing: run script/bootstrap --test")
        daemon = Daemon()
        try:
            for language, theme in (("ru", "light"), ("ru", "dark"), ("en-US", "light"),
                                    ("en-US", "dark")):
                with self.subTest(language=language, theme=theme):
                    self.check_page(daemon, language, theme)
        finally:
            daemon.stop()

    def check_page(self, daemon, language, theme):
        driver = make_driver(language)
        tcp = None
        try:
            driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {
                "features": [{"name": "prefers-color-scheme", "value": theme}]})
            driver.get(f"http://127.0.0.1:{daemon.web_port}/")
            driver.find_element(By.ID, "name").send_keys("Ольга", Keys.ENTER)
            deadline = time.monotonic() + LIMIT
            while driver.execute_script("return document.activeElement.id") != "message":
                self.assertLess(time.monotonic(), deadline, "never online")
                time.sleep(0.05)
            time.sleep(1)
            tcp = ChatClient(daemon.chat_port, "Иван".encode())
            while len(driver.find_elements(By.CSS_SELECTOR, "#log .notice")) < 1:
                tcp.pump()
                self.assertLess(time.monotonic(), deadline + LIMIT, "no join line")
                time.sleep(0.05)
            driver.find_element(By.ID, "message").send_keys("мой текст", Keys.ENTER)
            for data in ("#MИван: Ольга, смотри https://example.org/", "#PИван шёпотом",
                         "#Mбез имени"):
                tcp.send(data.encode())
                time.sleep(0.05)
            while len(driver.find_elements(By.CSS_SELECTOR, "#log .line")) < 5:
                tcp.pump()
                self.assertLess(time.monotonic(), deadline + 2 * LIMIT, "no log lines")
                time.sleep(0.05)
            # A refused rename shows its reason beside the box.
            field = driver.find_element(By.ID, "name")
            field.clear()
            field.send_keys("a;b", Keys.ENTER)
            self.assertNotEqual(driver.find_element(By.ID, "name-problem").text, "")
            self.assertEqual(len(driver.find_elements(By.CSS_SELECTOR, "#log .mention")), 1)
            self.assertEqual(self.axe_violations(driver), [])
        finally:
            if tcp:
                tcp.close()
            driver.quit()


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--serverd", required=True)
    parser.add_argument("--shots", default="")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
