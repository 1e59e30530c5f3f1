#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The office service under 500 pours: a Mosquitto broker and the service of the bench's own on
the loopback, 500 pours publishing a reading (and their state) every 5 s, as monitors do, at
QoS 1. Measures the lag from a reading's publication to the page's event stream beside a bare
subscriber on the broker, the service's CPU and memory, /api/pours and the page's first paint
with 500 pours, and a month of one pour drawn in the pour's chart. Prints a Markdown table."""

import argparse
import http.client
import json
import os
import platform
import socket
import struct
import sys
import threading
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
from office_service import OfficeService, wait_until  # noqa: E402


# ---- MQTT 3.1.1, as little of it as a load and a bare subscriber need ----

def length(n):
    out = bytearray()
    while True:
        byte, n = n % 128, n // 128
        out.append(byte | (0x80 if n else 0))
        if not n:
            return bytes(out)


def text(s):
    data = s.encode()
    return struct.pack("!H", len(data)) + data


class Client:
    def __init__(self, port, name):
        self.socket = socket.create_connection(("127.0.0.1", port))
        self.socket.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        body = text("MQTT") + bytes([4, 0x02]) + struct.pack("!H", 60) + text(name)
        self.socket.sendall(b"\x10" + length(len(body)) + body)
        self.ids = 0
        self.lock = threading.Lock()
        self.on_publish = None
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()

    def receive(self, n):
        data = b""
        while len(data) < n:
            chunk = self.socket.recv(n - len(data))
            if not chunk:
                raise EOFError
            data += chunk
        return data

    def read(self):
        try:
            while True:
                header = self.receive(1)[0]
                size, shift = 0, 0
                while True:
                    byte = self.receive(1)[0]
                    size |= (byte & 0x7F) << shift
                    shift += 7
                    if not byte & 0x80:
                        break
                body = self.receive(size)
                if header >> 4 == 3 and self.on_publish:
                    topic_length = struct.unpack("!H", body[:2])[0]
                    start = 2 + topic_length + (2 if header & 0x06 else 0)
                    self.on_publish(body[2:2 + topic_length].decode(), body[start:])
        except (EOFError, OSError):
            pass

    def publish(self, topic, payload, retain=False):
        with self.lock:
            self.ids = self.ids % 65535 + 1
            body = text(topic) + struct.pack("!H", self.ids) + payload
            self.socket.sendall(bytes([0x32 | int(retain)]) + length(len(body)) + body)

    def subscribe(self, pattern):
        body = struct.pack("!H", 1) + text(pattern) + b"\x00"
        self.socket.sendall(b"\x82" + length(len(body)) + body)

    def close(self):
        self.socket.sendall(b"\xe0\x00")
        self.socket.close()


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))] if ordered else float("nan")


def stamp(at):
    return time.strftime("%Y-%m-%dT%H:%M:%S+01:00", time.gmtime(at + 3600))


def reading(at, concrete, sent=None):
    payload = {"time": stamp(at), "kind": "poll", "concrete_c": concrete, "ambient_c": -3,
               "current_a": 16}
    if sent is not None:
        payload["sent_ms"] = sent
    return json.dumps(payload).encode()


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def peak_memory_mb(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return float("nan")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--office", required=True)
    parser.add_argument("--pours", type=int, default=500)
    parser.add_argument("--seconds", type=int, default=60)
    options = parser.parse_args()
    service = OfficeService(options.office)
    broker_port, http_port, office = service.broker_port, service.http_port, service.office
    browser = None
    try:
        names = [f"betonaz-{i:03d}" for i in range(options.pours)]

        # The bare subscriber: the broker's own share of the lag.
        bare_lags = []
        bare = Client(broker_port, "bare")

        def bare_received(topic, payload):
            if topic.endswith("/reading"):
                sent = json.loads(payload).get("sent_ms")
                if sent:
                    bare_lags.append(time.time() * 1000 - sent)
        bare.on_publish = bare_received
        bare.subscribe("ovladani/+/reading")

        # The page's stream.
        page_lags = []
        stream = http.client.HTTPConnection("127.0.0.1", http_port)
        stream.request("GET", "/api/events")
        events = stream.getresponse()

        def read_events():
            for line in events:
                if line.startswith(b"data: "):
                    change = json.loads(line[6:])
                    sent = change.get("payload", {}).get("sent_ms")
                    if change.get("topic") == "reading" and sent:
                        page_lags.append(time.time() * 1000 - sent)
        threading.Thread(target=read_events, daemon=True).start()

        # Ten connections of 50 pours each, as a broker sees many monitors.
        publishers = [Client(broker_port, f"monitor-{i}") for i in range(10)]
        for i, name in enumerate(names):
            client = publishers[i % len(publishers)]
            client.publish(f"ovladani/{name}/pour", json.dumps({
                "name": name, "site": "Brno", "element": f"strop {i}", "placed": stamp(time.time() - 86400),
                "limits": {"min_concrete_c": 5, "max_concrete_c": 40, "max_cooling_c_per_h": 3},
                "strength": {"target_mpa": 5, "strip_mpa": None}}).encode(), True)
            client.publish(f"ovladani/{name}/availability", b"online", True)
        cpu_before = cpu_seconds(office.pid)
        started = time.monotonic()
        sent = 0
        # Each pour every 5 s, spread evenly over the 5 s.
        period = 5.0 / options.pours
        while time.monotonic() - started < options.seconds:
            for i, name in enumerate(names):
                due = started + (sent // options.pours) * 5.0 + i * period
                delay = due - time.monotonic()
                if delay > 0:
                    time.sleep(delay)
                now = time.time()
                client = publishers[i % len(publishers)]
                payload = reading(now, 12 + i % 7, int(now * 1000))
                client.publish(f"ovladani/{name}/reading", payload)
                client.publish(f"ovladani/{name}/state", payload, True)
                sent += 1
        elapsed = time.monotonic() - started
        time.sleep(2)
        cpu = (cpu_seconds(office.pid) - cpu_before) / elapsed
        memory = peak_memory_mb(office.pid)

        # /api/pours with 500 pours.
        timings = []
        for _ in range(5):
            begin = time.monotonic()
            connection = http.client.HTTPConnection("127.0.0.1", http_port)
            connection.request("GET", "/api/pours")
            body = connection.getresponse().read()
            timings.append((time.monotonic() - begin) * 1000)
        pours_ms, pours_kb = percentile(timings, 0.5), len(body) / 1024

        # The page's first paint and all 500 cards.
        settings = webdriver.ChromeOptions()
        for argument in ["--headless=new", "--no-sandbox", "--disable-gpu",
                         "--disable-dev-shm-usage", "--window-size=1920,1080"]:
            settings.add_argument(argument)
        browser = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=settings)
        browser.get("about:blank")
        begin = time.monotonic()
        browser.get(f"http://127.0.0.1:{http_port}/")
        assert wait_until(lambda: browser.execute_script(
            "return document.querySelectorAll('.card').length") == options.pours, 30, 0.01)
        paint_ms, cards_ms = browser.execute_script(
            "const p = performance.getEntriesByName('first-contentful-paint')[0];"
            "const c = performance.getEntriesByName('ovladani-cards')[0];"
            "return [p ? p.startTime : null, c ? c.startTime : null];")

        # A month of one pour, a reading a minute, drawn in its chart.
        month = 30 * 24 * 60
        client = publishers[0]
        client.publish("ovladani/mesic/pour", json.dumps({"name": "mesic", "limits": {}}).encode(), True)
        first = time.time() - month * 60
        for minute in range(month):
            client.publish("ovladani/mesic/reading", reading(first + 60 * minute, 10 + minute % 9))
        def stored():
            connection = http.client.HTTPConnection("127.0.0.1", http_port)
            connection.request("GET", "/api/pours/mesic/readings?from=2000-01-01T00:00:00Z&points=2")
            response = connection.getresponse()
            return json.loads(response.read()).get("count", 0) if response.status == 200 else 0
        assert wait_until(lambda: stored() >= month, 120, 0.5)
        timings = []
        for _ in range(5):
            begin = time.monotonic()
            connection = http.client.HTTPConnection("127.0.0.1", http_port)
            connection.request("GET", "/api/pours/mesic/readings?from=2000-01-01T00:00:00Z&points=3000")
            connection.getresponse().read()
            timings.append((time.monotonic() - begin) * 1000)
        month_api_ms = percentile(timings, 0.5)
        begin = time.monotonic()
        browser.execute_script("location.hash = '#mesic';")
        assert wait_until(lambda: browser.execute_script(
            "if (typeof Chart === 'undefined') return 0;"
            "const c = Chart.getChart(document.getElementById('detail-chart'));"
            "return c ? c.data.datasets[0].data.length : 0;") > 0, 30, 0.01)
        month_chart_ms = (time.monotonic() - begin) * 1000
        drawn = browser.execute_script(
            "return Chart.getChart(document.getElementById('detail-chart')).data.datasets[0].data.length;")

        cpu_name = "?"
        with open("/proc/cpuinfo") as info:
            for line in info:
                if line.startswith("model name"):
                    cpu_name = line.split(":", 1)[1].strip()
                    break
        print(f"One run on {time.strftime('%Y-%m-%d')}, {os.cpu_count()} cores ({cpu_name}), "
              f"{platform.system()} {platform.release()}: {options.pours} pours, a reading and its "
              f"state every 5 s each ({2 * options.pours / 5:.0f} messages/s) for {elapsed:.0f} s, "
              f"{len(page_lags)} readings timed.\n")
        print("| Measure | ovladani-office | bare subscriber | aim |")
        print("|---|---|---|---|")
        print(f"| publication to the page's event stream, median | {percentile(page_lags, 0.5):.1f} ms "
              f"| {percentile(bare_lags, 0.5):.1f} ms | |")
        print(f"| publication to the page's event stream, 99th percentile | "
              f"{percentile(page_lags, 0.99):.1f} ms | {percentile(bare_lags, 0.99):.1f} ms | < 1 s |")
        print(f"| the service's CPU under the load | {100 * cpu:.1f} % of a core | | |")
        print(f"| the service's peak memory | {memory:.0f} MB | | |")
        print(f"| /api/pours with {options.pours} pours | {pours_ms:.0f} ms, {pours_kb:.0f} KiB | | |")
        print(f"| the page: first contentful paint (its title) | {paint_ms:.0f} ms | | |")
        print(f"| the page: all {options.pours} cards drawn, from the navigation | {cards_ms:.0f} ms "
              "| | < 1 s |")
        print(f"| a month of one pour ({month:,} readings): /api readings at 3,000 points | "
              f"{month_api_ms:.0f} ms | | |")
        print(f"| the same month drawn in the pour's chart ({drawn} points) | {month_chart_ms:.0f} ms | | |")
    finally:
        if browser:
            browser.quit()
        service.stop()


if __name__ == "__main__":
    sys.exit(main())
