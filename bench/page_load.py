#!/usr/bin/python3
"""How soon the page shows its first screen of history: parlan-serverd with
TEXTS texts stored, and beside it one with none (the baseline: the page
online with nothing to show), each loaded in turn within a round in one
headless Chromium. The time is from the navigation's start to the frame in
which the condition first holds (a MutationObserver, then
requestAnimationFrame), as the page itself measures it.

    bench/page_load.py --serverd PATH [--texts 10000] [--runs 5]

Prints one line per load and a RESULT line of medians for bench/page."""

import argparse
import os
import re
import shutil
import socket
import statistics
import subprocess
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

# Runs in the page before its own scripts: notes when the condition first
# holds, in the frame that shows it.
WATCH = """
window.__shown = null;
const condition = () => { %s };
const observer = new MutationObserver(() => {
  if (window.__shown !== null || !condition())
    return;
  observer.disconnect();
  window.__shown = -1;
  requestAnimationFrame(() => { window.__shown = performance.now(); });
});
observer.observe(document, { childList: true, subtree: true, attributes: true });
"""

ONLINE = "const s = document.getElementById('state'); return !!s && s.classList.contains('online');"
LAST_LINE = ("const lines = document.querySelectorAll('#log .line .text');"
             " return lines.length === %d && lines[lines.length - 1].textContent === %r;")


class Daemon:
    def __init__(self, serverd, folder):
        self.history = os.path.join(folder, "history.sqlite")
        self.process = subprocess.Popen(
            [serverd, "--port", "0", "--web", "0", "--history", self.history,
             "--no-flood-limit", "--no-chat-log"],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        text = ""
        while "web page on" not in text:
            line = self.process.stderr.readline().decode()
            if not line:
                raise RuntimeError("the daemon ended: " + text)
            text += line
        self.chat_port = int(re.search(r"listening on [^ ]*:(\d+)", text).group(1))
        self.web_port = int(re.search(r"web page on http://[^ ]*:(\d+)/", text).group(1))

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=30)


def text_of(i):
    return f"Filler: text {i}, as long as an ordinary line of chat is"


def fill(daemon, count, serverd):
    """count texts, each sent once the one before came back, so that each is
    one stored text; then waits until the writer has stored them all."""
    sock = socket.create_connection(("127.0.0.1", daemon.chat_port), timeout=30)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    received = b""
    for i in range(count):
        message = b"#M" + text_of(i).encode()
        sock.sendall(message)
        while message not in received:
            received = received[-4096:] + sock.recv(65536)
    sock.close()
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline:
        printed = subprocess.run([serverd, "--print-history", "--history", daemon.history],
                                 capture_output=True, check=True).stdout
        if printed.count(b"\n") >= count:
            return
        time.sleep(0.2)
    raise RuntimeError("the history did not reach %d texts" % count)


def make_driver():
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    # Chromium will not start as root with its sandbox; users keep theirs.
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    for flag in ("--headless=new", "--disable-gpu", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--disable-dev-shm-usage", "--window-size=1024,640",
                 f"--user-data-dir={tempfile.mkdtemp(prefix='parlan-bench-chromium-')}"):
        options.add_argument(flag)
    driver = shutil.which("chromedriver") or "/usr/bin/chromedriver"
    return webdriver.Chrome(service=Service(driver), options=options)


def load(driver, port, condition):
    """Milliseconds from the navigation's start until condition showed."""
    url = f"http://127.0.0.1:{port}/"
    script = driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument",
                                    {"source": WATCH % condition})
    try:
        driver.get(url)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            shown = driver.execute_script("return window.__shown")
            if shown is not None and shown >= 0:
                loaded = driver.execute_script(
                    "return performance.getEntriesByType('navigation')[0]"
                    ".domContentLoadedEventEnd")
                return shown, loaded
            time.sleep(0.02)
        raise RuntimeError("the page never showed it: " + condition)
    finally:
        driver.execute_cdp_cmd("Page.removeScriptToEvaluateOnNewDocument",
                               {"identifier": script["identifier"]})
        driver.get("about:blank")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--serverd", required=True)
    parser.add_argument("--texts", type=int, default=10000)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()

    folder = tempfile.mkdtemp(prefix="parlan-bench-page-")
    empty = Daemon(args.serverd, os.path.join(folder, "empty"))
    full = Daemon(args.serverd, os.path.join(folder, "full"))
    driver = None
    try:
        started = time.monotonic()
        fill(full, args.texts, args.serverd)
        print(f"# filled {args.texts} texts in {time.monotonic() - started:.1f} s")
        driver = make_driver()
        # The page connects only with a name; each origin keeps its own.
        for daemon in (empty, full):
            driver.get(f"http://127.0.0.1:{daemon.web_port}/")
            driver.execute_script("localStorage.setItem('parlan.name', 'Bench')")
        last = text_of(args.texts - 1)
        # One load of each first, not counted: the browser's own start-up.
        load(driver, empty.web_port, ONLINE)
        load(driver, full.web_port, LAST_LINE % (100, last))
        online, history = [], []
        for round in range(args.runs):
            shown, loaded = load(driver, empty.web_port, ONLINE)
            online.append(shown)
            print(f"round {round + 1}: none stored: online at {shown:.1f} ms"
                  f" (DOMContentLoaded {loaded:.1f} ms)")
            shown, loaded = load(driver, full.web_port, LAST_LINE % (100, last))
            history.append(shown)
            print(f"round {round + 1}: {args.texts} stored: the last of 100 lines at"
                  f" {shown:.1f} ms (DOMContentLoaded {loaded:.1f} ms)")
        ratios = [h / o for h, o in zip(history, online)]
        print(f"RESULT texts={args.texts} runs={args.runs}"
              f" first_screen_ms={statistics.median(history):.1f}"
              f" empty_online_ms={statistics.median(online):.1f}"
              f" ratio={statistics.median(ratios):.2f}")
    finally:
        if driver:
            driver.quit()
        empty.stop()
        full.stop()


if __name__ == "__main__":
    main()
