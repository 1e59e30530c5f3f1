#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The office service end to end: a Mosquitto broker and the service of the test's own on the
loopback, pours published as the monitor publishes them, and the page in headless Chromium."""

import email
import email.policy
import http.server
import json
import math
import os
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request

from selenium import webdriver
from selenium.common.exceptions import NoAlertPresentException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from loopback import free_port, wait_until  # noqa: E402

OFFICE = os.environ["OVLADANI_OFFICE"]
MONITOR = os.environ.get("OVLADANI_MONITOR", "")
SIM = os.environ.get("OVLADANI_SIM", "")
# The browser's clock, which the page shows every time on: the sites below write at +01:00.
os.environ["TZ"] = "Europe/Prague"
time.tzset()
SOURCE = os.environ["OVLADANI_SOURCE_DIR"]
SCREENSHOT = os.environ.get("OVLADANI_OFFICE_SCREENSHOT")


def moment(minutes_ago):
    """A time as the record writes it, `minutes_ago` before now, at +01:00."""
    return time.strftime("%Y-%m-%dT%H:%M:%S+01:00",
                         time.gmtime(time.time() - 60 * minutes_ago + 3600))


class Broker:
    def __init__(self, folder):
        self.port = free_port()
        self.folder = folder
        self.config = os.path.join(folder, "mosquitto.conf")
        with open(self.config, "w") as config:
            config.write(f"listener {self.port} 127.0.0.1\nallow_anonymous true\n"
                         f"persistence true\npersistence_location {folder}/\n"
                         "max_queued_messages 100000\nlog_dest stderr\nlog_type error\n"
                         f"user {os.environ.get('USER') or 'root'}\n")
        self.process = None
        self.start()

    def start(self):
        self.process = subprocess.Popen(["mosquitto", "-c", self.config], stderr=subprocess.DEVNULL)
        assert wait_until(self.accepts), "mosquitto did not start"

    def accepts(self):
        with socket.socket() as probe:
            return probe.connect_ex(("127.0.0.1", self.port)) == 0

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            self.process.wait(10)

    def publish(self, topic, payloads, retain=False):
        """Each payload a message of its own, QoS 1, in order."""
        command = ["mosquitto_pub", "-p", str(self.port), "-q", "1", "-t", topic]
        if retain:
            command.append("-r")
        if len(payloads) == 1:
            subprocess.run(command + ["-s"], input=payloads[0], check=True)
        else:
            subprocess.run(command + ["-l"], input=b"\n".join(payloads) + b"\n", check=True)


    def clear(self, topic):
        """Ends a retained topic, as --forget does: an empty retained message."""
        subprocess.run(["mosquitto_pub", "-p", str(self.port), "-q", "1", "-t", topic, "-r", "-n"],
                       check=True)


class Office:
    def __init__(self, folder, broker, http=""):
        self.port = free_port()
        self.log_path = os.path.join(folder, "office.log")
        self.config = os.path.join(folder, "office.toml")
        with open(self.config, "w") as config:
            config.write(f'[mqtt]\nurl = "mqtt://127.0.0.1:{broker.port}"\n'
                         f'[http]\nlisten = "127.0.0.1:{self.port}"\n{http}'
                         '[store]\npath = "office.db"\n')
        self.process = None
        self.start()

    def start(self):
        before = len(self.log()) if os.path.exists(self.log_path) else 0
        log = open(self.log_path, "a")
        self.process = subprocess.Popen([OFFICE, "--config", self.config], stderr=log)
        log.close()
        assert wait_until(lambda: "connected to" in self.log()[before:]), self.log()

    def log(self):
        with open(self.log_path, encoding="utf-8") as log:
            return log.read()

    def stop(self, how=signal.SIGTERM):
        if self.process and self.process.poll() is None:
            self.process.send_signal(how)
            self.process.wait(10)

    def url(self, path=""):
        return f"http://127.0.0.1:{self.port}/{path}"

    def get(self, path):
        with urllib.request.urlopen(self.url(path), timeout=5) as response:
            return json.load(response)

    def readings(self, pour):
        ahead = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(time.time() + 2 * 86400))
        query = urllib.parse.urlencode({"from": "2000-01-01T00:00:00Z", "to": ahead, "points": 20000})
        return self.get(f"api/pours/{pour}/readings?{query}")["count"]


def reading(minutes_ago, concrete, ambient=-3.0, current=16.0):
    return json.dumps({"time": moment(minutes_ago), "kind": "poll", "concrete_c": concrete,
                       "ambient_c": ambient, "current_a": current}).encode()


def pour(name, site, element):
    return json.dumps({"name": name, "site": site, "element": element,
                       "placed": "2026-12-14T08:00:00+01:00",
                       "limits": {"min_concrete_c": 5, "max_concrete_c": 40,
                                  "max_cooling_c_per_h": 3},
                       "strength": {"target_mpa": 5, "strip_mpa": None}}).encode()


def state(concrete, ambient, current):
    return json.dumps({"time": moment(0), "kind": "poll", "concrete_c": concrete,
                       "ambient_c": ambient, "current_a": current, "heating_allowed": 1,
                       "setpoint_c": 20}).encode()


def czech_browser(height):
    """Headless Chromium whose person reads Czech."""
    options = webdriver.ChromeOptions()
    for argument in ["--headless=new", "--no-sandbox", "--disable-gpu",
                     "--disable-dev-shm-usage", f"--window-size=1400,{height}", "--lang=cs"]:
        options.add_argument(argument)
    options.add_experimental_option("prefs", {"intl.accept_languages": "cs-CZ,cs"})
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


class OfficeTest(unittest.TestCase):
    http = ""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="ovladani-office-")
        self.broker = Broker(self.folder)
        self.office = Office(self.folder, self.broker, self.http)

    def tearDown(self):
        self.office.stop()
        self.broker.stop()
        shutil.rmtree(self.folder, ignore_errors=True)


class PageTest(OfficeTest):
    def setUp(self):
        super().setUp()
        self.browser = czech_browser(760)

    def tearDown(self):
        self.browser.quit()
        super().tearDown()

    # Read in one script: the cards are made anew at each change.
    def card(self, name):
        found = self.browser.execute_script(
            "const card = [...document.querySelectorAll('.card')]"
            ".find(c => c.dataset.pour === arguments[0]);"
            "return card ? {text: card.innerText, class: card.className} : null;", name)
        return found or {"text": "", "class": ""}

    def cards(self):
        return self.browser.execute_script(
            "return [...document.querySelectorAll('.card')].map(c => c.dataset.pour);")

    def test_cards_follow_the_pours_and_a_click_opens_the_record(self):
        b = self.broker
        b.publish("ovladani/strop-2np/pour", [pour("strop-2np", "Brno, Údolní 5", "strop 2.NP")], True)
        b.publish("ovladani/zed-a/pour", [pour("zed-a", "Jihlava", "stěna A")], True)
        b.publish("ovladani/deska/pour", [pour("deska", "Zlín", "<img src=x onerror=alert(1)>")], True)
        for name, concrete in [("strop-2np", 12), ("zed-a", 9), ("deska", 18)]:
            b.publish(f"ovladani/{name}/availability", [b"online"], True)
            b.publish(f"ovladani/{name}/state", [state(concrete, -3, 16)], True)
        # A day at ten minutes a reading, the concrete swinging with the heater.
        b.publish("ovladani/strop-2np/reading",
                  [reading(10 * (144 - i), round(12 + 3 * math.sin(i / 12)), current=16.0 * (i % 3 > 0))
                   for i in range(144)])
        b.publish("ovladani/strop-2np/strength", [json.dumps({
            "time": moment(0), "strength_mpa": 6.2, "beyond_calibration": False,
            "target_reached": "2026-12-15T16:10:00+01:00", "strip_reached": None,
            "target_expected": None, "strip_expected": None}).encode()], True)
        self.assertTrue(self.wait_for_pour("strop-2np"))
        self.assertTrue(wait_until(lambda: self.office.readings("strop-2np") == 144))
        # The API takes at most 20,000 points: more would cost the service's memory.
        with self.assertRaises(urllib.error.HTTPError) as refused:
            self.office.get("api/pours/strop-2np/readings?points=20001")
        self.assertEqual(refused.exception.code, 400)
        self.assertEqual(json.load(refused.exception),
                         {"error": "points: 2 to 20000 are needed"})
        # The alarms' titles come from the service's catalogue, in both languages.
        titles = {alarm["id"]: alarm["title"] for alarm in self.office.get("api/alarms")}
        self.assertEqual(titles["concrete-cold"],
                         {"cs": "Beton je příliš studený", "en": "Concrete too cold"})

        self.browser.get(self.office.url())
        self.assertTrue(wait_until(lambda: len(self.cards()) == 3), self.cards())
        self.assertEqual(self.cards(), ["deska", "strop-2np", "zed-a"])
        strop = self.card("strop-2np")["text"]
        self.assertIn("Beton 12 °C", strop)
        self.assertIn("Okolí −3 °C", strop)
        self.assertIn("Topení: topí, 16 A", strop)
        self.assertIn("Pevnost 6,2 MPa; cílová 5,0 MPa dosažena 15. 12. 2026 16:10", strop)
        self.assertIn("Brno, Údolní 5 · strop 2.NP", strop)
        # What a pour publishes is text, never markup.
        self.assertIn("Zlín · <img src=x onerror=alert(1)>", self.card("deska")["text"])
        self.assertEqual(self.browser.find_elements(By.CSS_SELECTOR, ".card img"), [])

        # An alarm raised shows on its card, first, within 2 s and without a reload.
        raised = time.monotonic()
        b.publish("ovladani/zed-a/alarm", [json.dumps(
            {"concrete-cold": {"since": "2026-12-16T05:41:00+01:00"}}).encode()], True)
        self.assertTrue(wait_until(lambda: "alarm" in self.card("zed-a")["class"], 2))
        self.assertLess(time.monotonic() - raised, 2)
        self.assertIn("Beton je příliš studený od 16. 12. 2026 5:41", self.card("zed-a")["text"])
        self.assertEqual(self.cards()[0], "zed-a")
        # A pour gone offline turns grey, after the alarms.
        b.publish("ovladani/deska/availability", [b"offline"], True)
        self.assertTrue(wait_until(lambda: "offline" in self.card("deska")["class"], 2))
        self.assertIn("nedostupný, naposledy", self.card("deska")["text"])
        self.assertEqual(self.cards(), ["zed-a", "deska", "strop-2np"])
        with self.assertRaises(NoAlertPresentException):
            self.browser.switch_to.alert.text
        # Without a users file the page is read-only: no login to offer.
        self.assertFalse(self.browser.find_element(By.ID, "account").is_displayed())
        if SCREENSHOT:
            self.browser.save_screenshot(os.path.join(SCREENSHOT, "office-page.png"))

        # The pour's record in the chart, and a new reading added to it as it comes.
        self.browser.find_element(By.CSS_SELECTOR, '.card[data-pour="strop-2np"]').click()
        # Chart.js comes with the first chart opened.
        count = ("if (typeof Chart === 'undefined') return -1;"
                 "const c = Chart.getChart(document.getElementById('detail-chart'));"
                 "return c ? c.data.datasets[0].data.length : -1;")
        self.assertTrue(wait_until(lambda: self.browser.execute_script(count) == 144, 5))
        b.publish("ovladani/strop-2np/reading", [reading(0, 14)])
        self.assertTrue(wait_until(lambda: self.browser.execute_script(count) == 145, 2))
        limits = self.browser.execute_script(
            "return Chart.getChart(document.getElementById('detail-chart')).data.datasets"
            ".filter(d => d.borderDash).map(d => d.data[0].y);")
        self.assertEqual(limits, [5, 40])
        if SCREENSHOT:
            self.browser.save_screenshot(os.path.join(SCREENSHOT, "office-pour.png"))

        # On a phone: one column.
        self.browser.find_element(By.ID, "back").click()
        self.browser.set_window_size(400, 900)
        self.assertTrue(wait_until(lambda: len({card.location["x"] for card in
                                                self.browser.find_elements(By.CSS_SELECTOR, ".card")}) == 1))

    def test_follows_the_browsers_language_and_switches(self):
        self.broker.publish("ovladani/strop/pour", [pour("strop", "Brno", "strop 2.NP")], True)
        self.broker.publish("ovladani/strop/state", [state(12, -3, 0)], True)
        self.assertTrue(self.wait_for_pour("strop"))
        options = webdriver.ChromeOptions()
        for argument in ["--headless=new", "--no-sandbox", "--disable-gpu",
                         "--disable-dev-shm-usage", "--lang=en-US"]:
            options.add_argument(argument)
        options.add_experimental_option("prefs", {"intl.accept_languages": "en-US,en"})
        english = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        try:
            english.get(self.office.url())
            text = lambda: english.execute_script(
                "const c = document.querySelector('.card'); return c ? c.innerText : '';")
            self.assertTrue(wait_until(lambda: "Concrete 12 °C" in text(), 5), text())
            self.assertIn("Heating: idle", text())
            self.assertEqual(english.title, "Pours")
            english.find_element(By.ID, "language").click()
            self.assertTrue(wait_until(lambda: "Beton 12 °C" in text(), 5), text())
            self.assertEqual(english.title, "Betonáže")
        finally:
            english.quit()
        # The test's own browser asks for Czech.
        self.browser.get(self.office.url())
        self.assertTrue(wait_until(lambda: "Beton 12 °C" in self.card("strop")["text"], 5))

    def test_one_clock_and_alarms_raised_before_the_office_heard_them(self):
        b = self.broker
        b.publish("ovladani/strop/pour", [pour("strop", "Brno", "strop 2.NP")], True)
        b.publish("ovladani/strop/reading", [reading(60 - i, 9) for i in range(60)])
        # Raised before the office subscribed: no event of it ever reaches the office. A site PC
        # on UTC writes its times at +00:00.
        # One moment for both: a minute may turn between the raising and the check.
        moment = time.time() - 1800
        raised = time.strftime("%Y-%m-%dT%H:%M:00+00:00", time.gmtime(moment))
        b.publish("ovladani/strop/alarm", [json.dumps({"concrete-cold": {"since": raised}}).encode()],
                  True)
        self.assertTrue(self.wait_for_pour("strop"))
        self.assertTrue(wait_until(lambda: self.office.readings("strop") == 60))
        self.browser.get(self.office.url())
        self.assertTrue(wait_until(lambda: "alarm" in self.card("strop")["class"], 5))
        local = time.strftime("%-d. %-m. %Y %-H:%M", time.localtime(moment))
        self.assertIn(f"Beton je příliš studený od {local}", self.card("strop")["text"])
        self.assertEqual(self.browser.find_element(By.ID, "zone").text, "časy v místním čase (UTC+1)")

        self.browser.find_element(By.CSS_SELECTOR, '.card[data-pour="strop"]').click()
        episodes = ("if (typeof Chart === 'undefined') return -1;"
                    "const c = Chart.getChart(document.getElementById('detail-chart'));"
                    "return c && c.$episodes ? c.$episodes.length : -1;")
        self.assertTrue(wait_until(lambda: self.browser.execute_script(episodes) == 1, 5))
        listed = self.browser.execute_script(
            "return [...document.querySelectorAll('#events li')].map(li => li.textContent);")
        self.assertEqual(listed, [f"{local}: Beton je příliš studený vyhlášen"])

    def test_a_chart_says_what_it_has(self):
        b = self.broker
        for name in ["napred", "novy"]:
            b.publish(f"ovladani/{name}/pour", [pour(name, "Brno", name)], True)
        # A site PC whose clock runs 40 minutes fast.
        b.publish("ovladani/napred/reading", [reading(-40 + 30 - i, 9) for i in range(30)])
        self.assertTrue(self.wait_for_pour("novy"))
        self.assertTrue(wait_until(lambda: self.office.readings("napred") == 30))
        count = ("if (typeof Chart === 'undefined') return -1;"
                 "const c = Chart.getChart(document.getElementById('detail-chart'));"
                 "return c ? c.data.datasets[0].data.length : -1;")
        note = "return document.getElementById('detail-note').textContent;"
        self.browser.get(self.office.url("#napred"))
        self.assertTrue(wait_until(lambda: self.browser.execute_script(count) == 30, 5),
                        self.browser.execute_script(count))
        self.assertIn("napřed před hodinami tohoto prohlížeče", self.browser.execute_script(note))
        self.browser.get(self.office.url("#novy"))
        self.assertTrue(wait_until(lambda: self.browser.execute_script(note) ==
                                   "Zatím žádná měření: graf ukáže první, jakmile přijde.", 5))

    def test_a_click_opens_the_pour_however_busy_the_page(self):
        b = self.broker
        for name in ["strop", "sklep"]:
            b.publish(f"ovladani/{name}/pour", [pour(name, "Brno", name)], True)
        self.assertTrue(self.wait_for_pour("sklep"))
        self.browser.get(self.office.url())
        self.assertTrue(wait_until(lambda: len(self.cards()) == 2, 5))
        # Ten states a second on the card being clicked, from one client, as a busy site's would.
        publisher = subprocess.Popen(["mosquitto_pub", "-p", str(b.port), "-q", "1", "-t",
                                      "ovladani/strop/state", "-l"], stdin=subprocess.PIPE)
        stop = threading.Event()

        def busy():
            while not stop.is_set():
                publisher.stdin.write(state(10 + time.time() % 5, -3, 16) + b"\n")
                publisher.stdin.flush()
                time.sleep(0.1)
        feeder = threading.Thread(target=busy, daemon=True)
        feeder.start()
        try:
            opened = 0
            for _ in range(20):
                self.browser.find_element(By.CSS_SELECTOR, '.card[data-pour="strop"]').click()
                if wait_until(lambda: self.browser.execute_script("return location.hash;") == "#strop", 1):
                    opened += 1
                self.browser.execute_script("location.hash = '';")
                wait_until(lambda: self.browser.find_element(By.ID, "overview").is_displayed(), 2)
        finally:
            stop.set()
            feeder.join(5)
            publisher.stdin.close()
            publisher.wait(10)
        self.assertEqual(opened, 20)

    def test_a_pours_events_come_a_page_at_a_time(self):
        b = self.broker
        b.publish("ovladani/strop/pour", [pour("strop", "Brno", "strop 2.NP")], True)
        self.assertTrue(self.wait_for_pour("strop"))
        times = [moment(100 - i) for i in range(80)]
        b.publish("ovladani/strop/event", [json.dumps({
            "id": "concrete-cold", "event": "raised" if i % 2 == 0 else "cleared",
            "time": times[i]}).encode() for i in range(80)])

        def events(query):
            return self.office.get(f"api/pours/strop/events?{urllib.parse.urlencode(query)}")
        self.assertTrue(wait_until(lambda: len(events({"limit": 500})["events"]) == 80))
        latest = events({"limit": 30})
        self.assertTrue(latest["more"])
        self.assertEqual([e["time"] for e in latest["events"]], times[50:])
        older = events({"limit": 100, "before": latest["events"][0]["time"]})
        self.assertFalse(older["more"])
        self.assertEqual(len(older["events"]), 50)
        for query, why in [({"limit": 501}, "limit: 1 to 500 are needed"),
                           ({"before": "včera"}, "before: an ISO 8601 time is needed")]:
            with self.assertRaises(urllib.error.HTTPError) as refused:
                events(query)
            self.assertEqual((refused.exception.code, json.load(refused.exception)), (400, {"error": why}))

        self.browser.get(self.office.url("#strop"))
        listed = "return document.querySelectorAll('#events li').length;"
        self.assertTrue(wait_until(lambda: self.browser.execute_script(listed) == 50, 5),
                        (self.browser.execute_script(listed), self.browser.get_log("browser")))
        older_button = self.browser.find_element(By.ID, "older-events")
        self.assertEqual(older_button.text, "Starší události")
        older_button.click()
        self.assertTrue(wait_until(lambda: self.browser.execute_script(listed) == 80, 5))
        self.assertFalse(older_button.is_displayed())

    def wait_for_pour(self, name):
        return wait_until(lambda: any(p["name"] == name for p in self.office.get("api/pours")))


    def test_a_finished_pour_leaves_the_page_with_its_record_to_download(self):
        b = self.broker
        for name in ["strop", "zed"]:
            b.publish(f"ovladani/{name}/pour", [pour(name, "Brno, Údolní 5", f"prvek {name}")], True)
            b.publish(f"ovladani/{name}/availability", [b"offline"], True)
            b.publish(f"ovladani/{name}/state", [state(12, -3, 16)], True)
        b.publish("ovladani/strop/reading", [reading(30 - i, 10 + i) for i in range(30)])
        self.assertTrue(wait_until(lambda: self.office.readings("strop") == 30))
        self.browser.get(self.office.url())
        self.assertTrue(wait_until(lambda: self.cards() == ["strop", "zed"]), self.cards())
        for topic in ["pour", "availability", "state"]:
            b.clear(f"ovladani/strop/{topic}")
        # Off the page while it is open, and off the list the API gives.
        self.assertTrue(wait_until(lambda: self.cards() == ["zed"]), self.cards())
        self.assertEqual([p["name"] for p in self.office.get("api/pours")], ["zed"])
        self.assertIn("pour strop finished", self.office.log())
        self.assertNotIn("skipped", self.office.log())

        self.browser.find_element(By.ID, "finished-link").click()
        listed = lambda: self.browser.find_element(By.ID, "finished-list").text  # noqa: E731
        self.assertTrue(wait_until(lambda: "strop, Brno, Údolní 5, prvek strop" in listed()), listed())
        self.assertIn(": 30 měření od ", listed())
        link = self.browser.find_element(By.CSS_SELECTOR, "#finished-list a.download")
        self.assertTrue(link.get_attribute("href").endswith("/api/pours/strop/record.csv"))
        with urllib.request.urlopen(link.get_attribute("href"), timeout=5) as response:
            self.assertEqual(response.headers["Content-Disposition"],
                             'attachment; filename="strop.csv"')
            lines = response.read().decode().splitlines()
        self.assertTrue(lines[0].startswith("time,action,concrete_c,ambient_c,current_a,"))
        self.assertEqual(len(lines), 31)
        self.assertTrue(lines[1].endswith(",poll,10,-3,16,,,,,,"), lines[1])
        # Kept across a restart; a pour that publishes again is back on the page.
        self.office.stop()
        self.office.start()
        self.assertEqual([p["name"] for p in self.office.get("api/finished")], ["strop"])
        b.publish("ovladani/strop/availability", [b"online"], True)
        self.browser.find_element(By.ID, "finished-back").click()
        self.assertTrue(wait_until(lambda: sorted(self.cards()) == ["strop", "zed"]), self.cards())
        self.assertEqual(self.office.get("api/finished"), [])


class Monitor:
    """A pour's monitor on a simulated controller, taking commands from the broker."""

    def __init__(self, folder, broker, name, site, play=None):
        self.sim = subprocess.Popen([SIM] + (["--play", play] if play else []),
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        terminal = self.sim.stdout.readline().decode().strip()
        config = os.path.join(folder, f"{name}.toml")
        with open(config, "w", encoding="utf-8") as pour_file:
            pour_file.write(f'[pour]\nname = "{name}"\nsite = "{site}"\n'
                            f'[mqtt]\nurl = "mqtt://127.0.0.1:{broker.port}"\n'
                            '[remote]\nenabled = true\n')
        self.log_path = os.path.join(folder, f"{name}.log")
        self.record = os.path.join(folder, f"{name}.csv")
        with open(self.log_path, "w") as log:
            self.process = subprocess.Popen([MONITOR, "--config", config, "--port", terminal,
                                             "--log", self.record, "--period", "5"], stderr=log)

    def log(self):
        with open(self.log_path, encoding="utf-8") as log:
            return log.read()

    def stop(self):
        for process in [self.process, self.sim]:
            if process.poll() is None:
                process.terminate()
                process.wait(10)
        self.sim.stdout.close()


def add_user(folder, name, role, password, pours=None):
    config = os.path.join(folder, "users-only.toml")
    with open(config, "w") as settings:
        settings.write('[mqtt]\nurl = "mqtt://127.0.0.1:1"\n[store]\npath = "unused.db"\n'
                       '[users]\nfile = "users.toml"\n')
    command = [OFFICE, "--config", config, "--add-user", name, "--role", role]
    if pours:
        command += ["--pours", pours]
    done = subprocess.run(command, input=password.encode() + b"\n", capture_output=True, check=True)
    return done.stdout.decode()


class DeskTest(OfficeTest):
    """The page with a users file: a login, and the commands of its people."""
    http = '[users]\nfile = "users.toml"\n'
    # The simulator's cold night: an alarm to acknowledge.
    play = "cold-night"
    card = PageTest.card

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="ovladani-office-")
        self.assertIn("novak: operator in", add_user(self.folder, "novak", "operator",
                                                     "heslo-novaka", "strop"))
        add_user(self.folder, "host", "viewer", "heslo-hosta")
        add_user(self.folder, "spravce", "admin", "heslo-spravce", "*")
        self.broker = Broker(self.folder)
        self.office = Office(self.folder, self.broker, self.http)
        self.monitor = Monitor(self.folder, self.broker, "strop", "Brno, Údolní 5", self.play)
        self.broker.publish("ovladani/zed/pour", [pour("zed", "Jihlava", "stěna A")], True)
        self.browser = czech_browser(900)

    def tearDown(self):
        self.browser.quit()
        self.monitor.stop()
        super().tearDown()

    def post(self, path, body, headers=None, cookie=None):
        request = urllib.request.Request(self.office.url(path), data=json.dumps(body).encode(),
                                         method="POST",
                                         headers={"Content-Type": "application/json",
                                                  **(headers or {})})
        if cookie:
            request.add_header("Cookie", cookie)
        try:
            with urllib.request.urlopen(request, timeout=30) as response:
                return response.status, json.load(response), response.headers
        except urllib.error.HTTPError as refused:
            return refused.code, json.load(refused), refused.headers

    def visible(self, element_id):
        return self.browser.find_element(By.ID, element_id).is_displayed()

    def open_pour(self, name):
        self.browser.get(self.office.url() + "#" + name)
        self.assertTrue(wait_until(lambda: self.visible("detail")))

    def test_an_operator_sets_a_set_point_and_sees_the_answer_and_the_audit(self):
        self.assertTrue(wait_until(lambda: "strop" in [p["name"] for p in self.office.get("api/pours")]
                                   and "online" == next(p for p in self.office.get("api/pours")
                                                        if p["name"] == "strop")["availability"], 20))
        # Before a login, and as a viewer, the page has no controls.
        self.open_pour("strop")
        self.assertTrue(self.visible("login-form"))
        self.assertFalse(self.visible("controls"))
        self.login("host", "heslo-hosta")
        self.assertTrue(wait_until(lambda: "host (prohlížení)" in self.text("who")), self.text("who"))
        self.assertFalse(self.visible("controls"))
        self.browser.find_element(By.ID, "logout").click()
        self.assertTrue(wait_until(lambda: self.visible("login-form")))

        self.login("novak", "heslo-novaka")
        self.assertTrue(wait_until(lambda: self.visible("controls")))
        Select(self.browser.find_element(By.ID, "command-setting")).select_by_value("setpoint_c")
        self.browser.find_element(By.ID, "command-value").send_keys("16")
        self.browser.find_element(By.ID, "command-send").click()
        self.assertTrue(self.browser.find_element(By.ID, "command-send").get_attribute("disabled"))
        self.assertTrue(wait_until(lambda: "provedeno" in self.text("command-answer"), 25),
                        self.text("command-answer") + self.monitor.log())
        self.assertIn("setpoint_c 16", self.text("command-answer"))
        self.assertTrue(wait_until(lambda: "novak: setpoint_c: 16 – provedeno" in self.text("commands")),
                        self.text("commands"))
        # The monitor says who, and so does the record the report is made from.
        self.assertIn("from novak applied: setpoint_c from", self.monitor.log())
        with open(self.monitor.record, encoding="utf-8") as record:
            self.assertRegex(record.read(), r",remote:applied\?id=[0-9a-f-]+&by=novak,")
        # The audit is the service's, through the API too.
        commands = self.office.get("api/pours/strop/commands")["commands"]
        self.assertEqual(commands[0]["by"], "novak")
        self.assertEqual(commands[0]["answer"]["status"], "applied")
        # Pour zed is not novak's: no controls on its panel.
        self.open_pour("zed")
        self.assertFalse(self.visible("controls"))

    def login(self, name, password):
        self.browser.find_element(By.ID, "login-name").clear()
        self.browser.find_element(By.ID, "login-name").send_keys(name)
        self.browser.find_element(By.ID, "login-password").send_keys(password)
        self.browser.find_element(By.ID, "login").click()

    def text(self, element_id):
        return self.browser.find_element(By.ID, element_id).text

    def test_an_operator_acknowledges_an_alarm_and_everyone_sees_who(self):
        self.assertTrue(wait_until(lambda: "alarm raised: concrete-cold" in self.monitor.log(), 60),
                        self.monitor.log())
        self.open_pour("strop")
        self.login("novak", "heslo-novaka")
        button = '#command-alarms button.acknowledge[data-alarm="concrete-cold"]'
        self.assertTrue(wait_until(lambda: self.browser.find_elements(By.CSS_SELECTOR, button)),
                        self.text("controls"))
        self.browser.find_element(By.CSS_SELECTOR, button).click()
        self.assertTrue(wait_until(lambda: "provedeno" in self.text("command-answer"), 25),
                        self.text("command-answer") + self.monitor.log())
        # The alarm stays raised, acknowledged, on the panel and on the card.
        self.assertTrue(wait_until(lambda: "potvrzeno: novak" in self.text("command-alarms")),
                        self.text("command-alarms"))
        self.assertFalse(self.browser.find_elements(By.CSS_SELECTOR, button))
        self.browser.find_element(By.ID, "back").click()
        self.assertTrue(wait_until(lambda: "potvrzeno: novak" in self.card("strop")["text"]),
                        self.card("strop"))
        alarm = next(p for p in self.office.get("api/pours") if p["name"] == "strop")["alarm"]
        self.assertEqual(alarm["concrete-cold"]["acknowledged"]["by"], "novak")
        with open(self.monitor.record, encoding="utf-8") as record:
            self.assertIn(",alarm-acknowledged:concrete-cold?by=novak,", record.read())

    def test_an_admin_manages_the_users_and_nobody_else_does(self):
        status, answer, headers = self.post("api/login", {"name": "novak", "password": "heslo-novaka"})
        novak = {"cookie": headers["Set-Cookie"].split(";")[0], "csrf": answer["csrf"]}
        status, answer, _ = self.post("api/users", {"name": "x", "role": "admin", "password": "12345678"},
                                      {"X-CSRF-Token": novak["csrf"]}, novak["cookie"])
        self.assertEqual(status, 403, answer)

        self.browser.get(self.office.url())
        self.login("spravce", "heslo-spravce")
        self.assertTrue(wait_until(lambda: self.visible("users-link")))
        self.browser.find_element(By.ID, "users-link").click()
        self.assertTrue(wait_until(lambda: "novak: obsluha, betonáže strop" in self.text("users-list")),
                        self.text("users-list"))
        self.browser.find_element(By.ID, "user-name").send_keys("dvorak")
        Select(self.browser.find_element(By.ID, "user-role")).select_by_value("operator")
        self.browser.find_element(By.ID, "user-pours").send_keys("strop, zed")
        self.browser.find_element(By.ID, "user-password").send_keys("heslo-dvoraka")
        self.browser.find_element(By.ID, "user-save").click()
        self.assertTrue(wait_until(lambda: "dvorak: obsluha, betonáže strop, zed" in self.text("users-list")),
                        self.text("users-list") + self.text("user-said") + self.office.log()[-2000:])
        status, answer, _ = self.post("api/login", {"name": "dvorak", "password": "heslo-dvoraka"})
        self.assertEqual(status, 200, answer)
        self.assertEqual(answer["user"]["pours"], ["strop", "zed"])
        # Removed, novak's session ends with him; an admin cannot remove themselves.
        self.browser.find_element(By.CSS_SELECTOR, 'button.remove-user[data-user="novak"]').click()
        self.assertTrue(wait_until(lambda: "novak:" not in self.text("users-list")), self.text("users-list"))
        status, answer, _ = self.post("api/pours/strop/command", {"setpoint_c": 16},
                                      {"X-CSRF-Token": novak["csrf"]}, novak["cookie"])
        self.assertEqual(status, 403, answer)
        self.assertFalse(self.browser.find_elements(By.CSS_SELECTOR,
                                                    'button.remove-user[data-user="spravce"]'))
        self.assertIn("spravce removed user novak", self.office.log())
        with open(os.path.join(self.folder, "users.toml"), encoding="utf-8") as users:
            written = users.read()
        self.assertNotIn("novak", written)
        self.assertNotIn("heslo-dvoraka", written)

    def test_the_api_refuses_what_a_person_may_not_do(self):
        # A form of another site can post text, not JSON without asking: a login must be JSON.
        status, answer, headers = self.post("api/login", {"name": "novak", "password": "heslo-novaka"},
                                            {"Content-Type": "text/plain"})
        self.assertEqual(status, 415, answer)
        self.assertNotIn("Set-Cookie", headers)
        status, answer, headers = self.post("api/login", {"name": "novak", "password": "heslo-novaka"})
        self.assertEqual(status, 200, answer)
        cookie = headers["Set-Cookie"]
        self.assertIn("HttpOnly", cookie)
        self.assertIn("SameSite=Strict", cookie)
        self.assertNotIn("Secure", cookie)  # plain HTTP on the loopback
        # Behind nginx on this host, which says the browser came over TLS: Secure.
        status, _, proxied = self.post("api/login", {"name": "novak", "password": "heslo-novaka"},
                                       {"X-Forwarded-Proto": "https"})
        self.assertEqual(status, 200)
        self.assertIn("; Secure", proxied["Set-Cookie"])
        session = cookie.split(";")[0]
        csrf = {"X-CSRF-Token": answer["csrf"]}
        for name, path, body, extra, code in [
            ("no session", "api/pours/strop/command", {"setpoint_c": 16}, None, 403),
            ("no anti-CSRF token", "api/pours/strop/command", {"setpoint_c": 16}, {}, 403),
            ("a wrong token", "api/pours/strop/command", {"setpoint_c": 16},
             {"X-CSRF-Token": "x" * 43}, 403),
            ("another pour", "api/pours/zed/command", {"setpoint_c": 16}, csrf, 403),
            ("who it is from", "api/pours/strop/command", {"setpoint_c": 16, "by": "jiny"}, csrf, 400),
            ("no such pour", "api/pours/nikde/command", {"setpoint_c": 16}, csrf, 404),
        ]:
            with self.subTest(name):
                status, answer, _ = self.post(path, body, extra,
                                              cookie=None if name == "no session" else session)
                self.assertEqual(status, code, answer)
                self.assertIn("error", answer)
        self.assertEqual(self.office.get("api/pours/strop/commands")["commands"], [])
        # A GET changes nothing: the command route takes POST only.
        with self.assertRaises(urllib.error.HTTPError) as refused:
            self.office.get("api/pours/strop/command")
        self.assertIn(refused.exception.code, (404, 405))

        # Five wrong passwords: the sixth try waits, even with the right password.
        for attempt in range(5):
            status, answer, _ = self.post("api/login", {"name": "host", "password": "spatne"})
            self.assertEqual(status, 401, (attempt, answer))
        status, answer, headers = self.post("api/login", {"name": "host", "password": "heslo-hosta"})
        self.assertEqual(status, 429, answer)
        self.assertEqual(headers["Retry-After"], "30")
        self.assertIn("failed logins from 127.0.0.1 or for host are slowed", self.office.log())


class MailServer:
    """A local mail server that asks for STARTTLS and a login, as a company's does."""

    def __init__(self, folder, port=None):
        from aiosmtpd.controller import Controller
        from aiosmtpd.smtp import AuthResult
        self.folder = folder
        self.certificate = os.path.join(folder, "mail.pem")
        self.key = os.path.join(folder, "mail.key")
        if not os.path.exists(self.certificate):
            subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                            "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                            "-keyout", self.key, "-out", self.certificate],
                           check=True, capture_output=True)
        self.port = port or free_port()
        self.mails = []
        server = self

        class Keep:
            async def handle_DATA(self, smtp, session, envelope):
                server.mails.append(envelope)
                return "250 OK"

        def authenticate(smtp, session, envelope, mechanism, auth_data):
            ok = auth_data.login == b"ovladani" and auth_data.password == b"heslo-posty"
            return AuthResult(success=ok)

        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(self.certificate, self.key)
        self.controller = Controller(Keep(), hostname="127.0.0.1", port=self.port,
                                     tls_context=context, require_starttls=True,
                                     authenticator=authenticate, auth_require_tls=True)
        self.controller.start()

    def texts(self):
        return [email.message_from_bytes(m.original_content, policy=email.policy.default)
                for m in self.mails]

    def stop(self):
        self.controller.stop()


class Webhook:
    """An HTTP receiver for the webhook, as a chat or SMS gateway would be."""

    def __init__(self):
        self.bodies = []
        received = self.bodies

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                received.append(json.loads(self.rfile.read(int(self.headers["Content-Length"]))))
                self.send_response(204)
                self.end_headers()

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class NotifyTest(OfficeTest):
    """The people on call, told by mail and by webhook of what happens at night."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="ovladani-office-")
        add_user(self.folder, "novak", "operator", "heslo-novaka", "strop")
        self.mail = MailServer(self.folder)
        self.hook = Webhook()
        with open(os.path.join(self.folder, "smtp.password"), "w") as password:
            password.write("heslo-posty\n")
        self.http = (f'[users]\nfile = "users.toml"\n'
                     f'[notify]\nsmtp_url = "smtp://127.0.0.1:{self.mail.port}"\n'
                     'smtp_user = "ovladani"\nsmtp_password_file = "smtp.password"\n'
                     'smtp_ca_file = "mail.pem"\nfrom = "ovladani@firma.example"\n'
                     'page_url = "https://kancelar.example/"\nrepeat_min = 0.1\nbatch_s = 1\n'
                     '[[notify.on_call]]\nname = "Novák"\nemail = "novak@firma.example"\n'
                     f'webhook = "http://127.0.0.1:{self.hook.port}/hook"\npours = ["strop"]\n')
        self.broker = Broker(self.folder)
        self.office = Office(self.folder, self.broker, self.http)
        self.monitor = Monitor(self.folder, self.broker, "strop", "Brno, Údolní 5", "cold-night")

    def tearDown(self):
        self.monitor.stop()
        self.mail.stop()
        self.hook.stop()
        super().tearDown()

    def subjects(self):
        return [str(m["Subject"]) for m in self.mail.texts()]

    def test_an_alarm_reaches_the_one_on_call_until_acknowledged_and_nothing_is_lost(self):
        self.assertTrue(wait_until(lambda: "alarm raised: concrete-cold" in self.monitor.log(), 60),
                        self.monitor.log())
        raised = time.monotonic()
        self.assertTrue(wait_until(lambda: self.mail.mails and self.hook.bodies, 10),
                        (self.subjects(), self.hook.bodies, self.office.log()))
        self.assertLess(time.monotonic() - raised, 10)
        first = self.mail.texts()[0]
        self.assertEqual(str(first["Subject"]), "Betonáž strop: Beton je příliš studený")
        self.assertEqual(self.mail.mails[0].rcpt_tos, ["novak@firma.example"])
        self.assertIn("strop (Brno, Údolní 5): Beton je příliš studený, od ", first.get_content())
        self.assertIn("https://kancelar.example/#strop", first.get_content())
        notice = self.hook.bodies[0]["notices"][0]
        self.assertEqual((notice["pour"], notice["kind"], notice["link"]),
                         ("strop", "raised", "https://kancelar.example/#strop"))
        # Said again while nobody acknowledges it; no longer once somebody does.
        self.assertTrue(wait_until(lambda: any("nikdo ho nepotvrdil" in s for s in self.subjects()), 20),
                        self.subjects())
        login = urllib.request.Request(self.office.url("api/login"), method="POST",
                                       data=json.dumps({"name": "novak", "password": "heslo-novaka"}).encode(),
                                       headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(login, timeout=10) as response:
            csrf = json.load(response)["csrf"]
            session = response.headers["Set-Cookie"].split(";")[0]
        ack = urllib.request.Request(self.office.url("api/pours/strop/command"), method="POST",
                                     data=json.dumps({"ack": "concrete-cold"}).encode(),
                                     headers={"Content-Type": "application/json", "Cookie": session,
                                              "X-CSRF-Token": csrf})
        with urllib.request.urlopen(ack, timeout=30) as response:
            self.assertEqual(json.load(response)["status"], "applied")
        time.sleep(3)  # what was already on its way
        said = len(self.mail.mails)
        time.sleep(15)
        self.assertEqual(len(self.mail.mails), said, self.subjects()[said:])
        # Its clearing, once.
        self.broker.publish("ovladani/strop/event", [json.dumps(
            {"time": moment(0), "id": "concrete-cold", "event": "cleared"}).encode()])
        self.assertTrue(wait_until(lambda: any("odvoláno" in s for s in self.subjects()), 10),
                        self.subjects())
        time.sleep(3)
        self.assertEqual(sum("odvoláno" in s for s in self.subjects()), 1)

        # The mail server away, and the office restarted meanwhile: the pour gone offline is told
        # once the server is back.
        self.mail.stop()
        self.broker.publish("ovladani/strop/availability", [b"offline"], True)
        self.assertTrue(wait_until(lambda: "cannot send through the mail server" in self.office.log(), 20),
                        self.office.log())
        self.office.stop()
        self.office.start()
        self.mail = MailServer(self.folder, self.mail.port)
        self.assertTrue(wait_until(lambda: any("offline" in s for s in self.subjects()), 40),
                        (self.subjects(), self.office.log()))
        self.assertNotIn("heslo-posty", self.office.log())


class StoreTest(OfficeTest):
    def test_keeps_what_it_stored_across_kills_restarts_and_a_broker_away(self):
        b, office = self.broker, self.office
        b.publish("ovladani/strop/reading", [reading(100 - i, 10) for i in range(50)])
        self.assertTrue(wait_until(lambda: self.count() == 50), self.count())
        # Counted through the API, the readings are committed: a kill loses none of them.
        office.stop(signal.SIGKILL)
        office.start()
        self.assertEqual(office.readings("strop"), 50)
        # Stopped, the office misses nothing: its session keeps what comes meanwhile.
        office.stop()
        b.publish("ovladani/strop/reading", [reading(50 - i, 11) for i in range(10)])
        office.start()
        self.assertTrue(wait_until(lambda: self.count() == 60), self.count())
        # The broker away and back: the office connects again by itself.
        b.stop()
        b.start()
        self.assertTrue(wait_until(lambda: "connected to" in office.log().split("lost")[-1], 15))
        last = [reading(30 - i, 12) for i in range(5)]
        b.publish("ovladani/strop/reading", last)
        self.assertTrue(wait_until(lambda: self.count() == 65, 15), self.count())
        # A repeat (QoS 1 delivers twice at times) is stored once.
        b.publish("ovladani/strop/reading", last[-1:])
        time.sleep(1.5)
        self.assertEqual(self.count(), 65)

    def test_skips_bad_messages_with_one_line_each_and_goes_on(self):
        b, office = self.broker, self.office
        big = os.path.join(self.folder, "big")
        for _ in range(2):
            b.publish("ovladani/strop/reading", [b"not json"])
            b.publish("ovladani/str.op/reading", [reading(1, 10)])
            b.publish("ovladani/strop/reading", [json.dumps({
                "time": "1970-01-01T00:00:00Z", "kind": "poll", "concrete_c": 1,
                "ambient_c": 1, "current_a": 0}).encode()])
            b.publish("ovladani/strop/state", [b"x" * (1 << 20)])
        b.publish("ovladani/strop/reading", [reading(0, 10)])
        self.assertTrue(wait_until(lambda: self.count() == 1), self.count())
        skipped = [line for line in office.log().splitlines() if "skipped a message" in line]
        self.assertEqual(sorted(skipped), sorted([
            "ovladani.broker: skipped a message on ovladani/strop/reading - no JSON object",
            "ovladani.broker: skipped a message on ovladani/str.op/reading - the pour name is not valid",
            "ovladani.broker: skipped a message on ovladani/strop/reading - time 1970-01-01T00:00:00Z is absurd",
            "ovladani.broker: skipped a message on ovladani/strop/state - longer than 4096 bytes",
        ]))
        self.assertIsNone(office.process.poll())

    def test_an_unknown_api_path_is_answered_with_its_reason_as_json(self):
        with self.assertRaises(urllib.error.HTTPError) as raised:
            urllib.request.urlopen(self.office.url("api/nothing"), timeout=5)
        self.assertEqual(raised.exception.code, 404)
        self.assertEqual(raised.exception.headers.get_content_type(), "application/json")
        self.assertEqual(json.load(raised.exception), {"error": "no such resource: /api/nothing"})

    def test_a_host_name_it_was_not_given_is_refused(self):
        for host, code in [(f"127.0.0.1:{self.office.port}", 200), ("localhost", 200),
                           ("rebound.example", 421), (f"rebound.example:{self.office.port}", 421)]:
            request = urllib.request.Request(self.office.url("api/pours"), headers={"Host": host})
            try:
                with urllib.request.urlopen(request, timeout=5) as response:
                    status = response.status
            except urllib.error.HTTPError as error:
                status = error.code
            self.assertEqual(status, code, host)

    def count(self):
        try:
            return self.office.readings("strop")
        except urllib.error.HTTPError:
            return 0


def status_of(answer):
    """The status of the first answer in the bytes, or None."""
    line = answer.split(b"\r\n", 1)[0].split()
    return int(line[1]) if len(line) > 1 and line[0].startswith(b"HTTP/") else None


class LimitsTest(OfficeTest):
    """The limits a reverse proxy would keep, kept by the service itself."""
    http = "timeout_s = 1\n"

    def connect(self):
        connection = socket.create_connection(("127.0.0.1", self.office.port), timeout=10)
        self.addCleanup(connection.close)
        return connection

    def answer_and_end(self, connection):
        """All the service sends until it closes the connection (a hang fails on the timeout)."""
        answer = b""
        while chunk := connection.recv(65536):
            answer += chunk
        return answer

    def test_a_request_over_a_limit_is_refused_without_being_read(self):
        host = f"Host: 127.0.0.1:{self.office.port}\r\n".encode()
        for name, head, code in [
            ("a long URL", b"GET /api/pours?" + b"x" * (32 << 10) + b" HTTP/1.1\r\n" + host, 431),
            ("a long header", b"GET /api/pours HTTP/1.1\r\n" + host + b"X-Big: " + b"y" * (20 << 10)
             + b"\r\n", 431),
            ("a body announced", b"GET /api/pours HTTP/1.1\r\n" + host
             + b"Content-Length: 104857600\r\n", 413),
            ("a body in chunks", b"GET /api/pours HTTP/1.1\r\n" + host
             + b"Transfer-Encoding: chunked\r\n", 413),
            ("two lengths", b"GET /api/pours HTTP/1.1\r\n" + host
             + b"Content-Length: 0\r\nContent-Length: 5\r\n", 400),
            ("a method of no route", b"DELETE /api/pours HTTP/1.1\r\n" + host, 405),
        ]:
            with self.subTest(name):
                connection = self.connect()
                connection.sendall(head + b"\r\n")
                answer = connection.recv(65536) if code == 405 else self.answer_and_end(connection)
                self.assertEqual(status_of(answer), code, answer[:200])
                self.assertIn(b"application/json", answer)
        self.assertIsNone(self.office.process.poll())

    def test_head_is_answered_as_get_without_the_body(self):
        import http.client
        connection = http.client.HTTPConnection("127.0.0.1", self.office.port, timeout=5)
        self.addCleanup(connection.close)
        connection.request("GET", "/api/alarms")
        got = connection.getresponse()
        body = got.read()
        for path in ["/api/alarms", "/office.js", "/api/nothing"]:
            with self.subTest(path):
                connection.request("HEAD", path)
                head = connection.getresponse()
                self.assertEqual(head.read(), b"")
                self.assertEqual(head.status, 404 if path == "/api/nothing" else 200)
        self.assertEqual(head.getheader("Content-Type"), "application/json")
        connection.request("HEAD", "/api/alarms")
        head = connection.getresponse()
        head.read()
        self.assertEqual(int(head.getheader("Content-Length")), len(body))
        # The same connection goes on: nothing of a body was left in it.
        connection.request("GET", "/api/alarms")
        self.assertEqual(connection.getresponse().read(), body)

    def test_slow_idle_and_silent_connections_are_closed(self):
        slow = self.connect()
        slow.sendall(b"GET /api/pours HTTP/1.1\r\nHo")
        idle = self.connect()
        answered = self.connect()
        answered.sendall(f"GET /api/alarms HTTP/1.1\r\nHost: 127.0.0.1:{self.office.port}\r\n\r\n"
                         .encode())
        self.assertEqual(status_of(self.answer_and_end(slow)), 408)
        self.assertEqual(self.answer_and_end(idle), b"")
        self.assertEqual(status_of(self.answer_and_end(answered)), 200)

    def test_event_streams_are_bounded_by_browser_and_in_all(self):
        def stream(forwarded=None):
            connection = self.connect()
            forward = f"X-Forwarded-For: {forwarded}\r\n" if forwarded else ""
            connection.sendall(f"GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n{forward}\r\n"
                               .encode())
            return status_of(connection.recv(4096))

        self.assertEqual([stream() for _ in range(16)], [200] * 16)
        self.assertEqual(stream(), 503)
        # Behind the proxy on this host, each browser is counted by its own address.
        self.assertEqual(stream("192.0.2.7"), 200)
        # A stream quiet for longer than the idle limit stays open.
        time.sleep(2.5)
        self.assertEqual(stream(), 503)

    def test_a_reader_is_answered_among_hostile_connections(self):
        host = f"Host: 127.0.0.1:{self.office.port}\r\n".encode()
        hostile = []
        for i in range(200):
            connection = self.connect()
            kind = i % 4
            if kind == 0:
                connection.sendall(b"GET /api/pours HTTP/1.1\r\nX-Slow: ")
            elif kind == 1:
                connection.sendall(b"GET /api/pours HTTP/1.1\r\n" + host
                                   + b"Content-Length: 104857600\r\n\r\n" + b"z" * 65536)
            elif kind == 2:
                connection.sendall(b"GET /api/events HTTP/1.1\r\n" + host
                                   + f"X-Forwarded-For: 198.51.100.{i}\r\n\r\n".encode())
            hostile.append(connection)
        with urllib.request.urlopen(self.office.url("api/pours"), timeout=5) as response:
            self.assertEqual(response.status, 200)
            self.assertEqual(json.load(response), [])
        self.assertIsNone(self.office.process.poll())


class ProgramTest(unittest.TestCase):
    def test_a_mistake_in_the_settings_is_one_line_and_status_2(self):
        folder = tempfile.mkdtemp(prefix="ovladani-office-")
        try:
            config = os.path.join(folder, "office.toml")
            with open(config, "w") as settings:
                settings.write('[mqtt]\nurl = "mqtt://127.0.0.1"\n[http]\nlisten = "localhost:8088"\n')
            result = subprocess.run([OFFICE, "--config", config], capture_output=True, text=True,
                                    timeout=10)
            self.assertEqual(result.returncode, 2)
            self.assertEqual(result.stderr, f"ovladani-office: {config}:4: [http] listen: "
                             '"localhost" is no IP address (a name is not taken: say which address '
                             "to listen on)\n")
            version = subprocess.run([OFFICE, "--version"], capture_output=True, text=True, timeout=10)
            self.assertEqual(version.returncode, 0)
            self.assertTrue(version.stdout.startswith("ovladani-office "), version.stdout)
        finally:
            shutil.rmtree(folder, ignore_errors=True)


class ProxyTest(unittest.TestCase):
    def test_the_example_configuration_passes_nginx_t(self):
        folder = tempfile.mkdtemp(prefix="ovladani-nginx-")
        try:
            subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                            "-subj", "/CN=kancelar.example", "-keyout", f"{folder}/key.pem",
                            "-out", f"{folder}/cert.pem"], check=True, capture_output=True)
            with open(f"{folder}/htpasswd", "w") as users:
                users.write("kancelar:$apr1$abcdefgh$abcdefghijklmnopqrstu/\n")
            with open(os.path.join(SOURCE, "data/office/nginx.conf")) as example:
                site = (example.read()
                        .replace("/etc/ssl/certs/kancelar.example.pem", f"{folder}/cert.pem")
                        .replace("/etc/ssl/private/kancelar.example.key", f"{folder}/key.pem")
                        .replace("/etc/nginx/ovladani-office.htpasswd", f"{folder}/htpasswd"))
            with open(f"{folder}/nginx.conf", "w") as config:
                config.write(f"pid {folder}/nginx.pid;\nerror_log stderr;\nevents {{}}\n"
                             f"http {{\naccess_log off;\n{site}\n}}\n")
            result = subprocess.run(["nginx", "-t", "-p", folder, "-c", f"{folder}/nginx.conf"],
                                    capture_output=True, text=True)
            self.assertEqual(result.returncode, 0, result.stderr)
        finally:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[1:], verbosity=2)
