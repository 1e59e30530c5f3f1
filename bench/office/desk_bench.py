#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""How long an alarm raised in the monitor takes to reach the mail server, and a command sent
from the office page its answer, each beside its parts: the broker's delivery and the line's
exchange. A monitor on a simulated controller playing the cold night, the office service, a
Mosquitto broker, a local mail server (aiosmtpd) and a subscriber that stamps what crosses the
broker, all on the loopback."""

import argparse
import json
import os
import statistics
import subprocess
import sys
import threading
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
from office_service import OfficeService, free_port, wait_until  # noqa: E402


class Stamps:
    """Every message on the broker under ovladani/, with the time the broker delivered it."""

    def __init__(self, port):
        self.seen = []
        self.process = subprocess.Popen(
            ["mosquitto_sub", "-p", str(port), "-v", "-t", "ovladani/#", "-F", "%U %t %p"],
            stdout=subprocess.PIPE, text=True)
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        for line in self.process.stdout:
            stamp, topic, payload = (line.rstrip("\n").split(" ", 2) + ["", ""])[:3]
            self.seen.append((float(stamp), topic, payload))

    def first(self, topic, after=0.0, contains=""):
        for stamp, seen, payload in list(self.seen):
            if seen == topic and stamp >= after and contains in payload:
                return stamp
        return None

    def stop(self):
        self.process.terminate()


def main():
    parser = argparse.ArgumentParser()
    for program in ("office", "monitor", "sim"):
        parser.add_argument(f"--{program}", required=True)
    parser.add_argument("--commands", type=int, default=10)
    args = parser.parse_args()

    from aiosmtpd.controller import Controller
    accepted = []

    class Keep:
        async def handle_DATA(self, server, session, envelope):
            accepted.append(time.time())
            return "250 OK"

    smtp_port = free_port()
    mail = Controller(Keep(), hostname="127.0.0.1", port=smtp_port)
    mail.start()

    def prepare(folder):
        with open(f"{folder}/users-only.toml", "w") as config:
            config.write('[mqtt]\nurl = "mqtt://127.0.0.1:1"\n[store]\npath = "x.db"\n'
                         '[users]\nfile = "users.toml"\n')
        subprocess.run([args.office, "--config", f"{folder}/users-only.toml", "--add-user",
                        "novak", "--role", "operator", "--pours", "strop"],
                       input=b"heslo-novaka\n", check=True, capture_output=True)

    settings = ('[users]\nfile = "users.toml"\n'
                f'[notify]\nsmtp_url = "smtp://127.0.0.1:{smtp_port}"\nallow_plain_smtp = true\n'
                'from = "ovladani@firma.example"\nbatch_s = 1\n'
                '[[notify.on_call]]\nname = "N"\nemail = "n@firma.example"\npours = ["strop"]\n')
    service = OfficeService(args.office, settings, prepare)
    stamps = Stamps(service.broker_port)
    sim = subprocess.Popen([args.sim, "--play", "cold-night"], stdout=subprocess.PIPE)
    terminal = sim.stdout.readline().decode().strip()
    with open(f"{service.folder}/strop.toml", "w") as pour:
        pour.write('[pour]\nname = "strop"\n'
                   f'[mqtt]\nurl = "mqtt://127.0.0.1:{service.broker_port}"\n'
                   '[remote]\nenabled = true\n')
    log_path = f"{service.folder}/monitor.log"
    with open(log_path, "w") as log:
        monitor = subprocess.Popen([args.monitor, "--config", f"{service.folder}/strop.toml",
                                    "--port", terminal, "--log", f"{service.folder}/strop.csv",
                                    "--period", "5"], stderr=log)
    try:
        # The alarm: its line in the monitor's log, its event on the broker, the mail accepted.
        said = None
        deadline = time.time() + 120
        while said is None and time.time() < deadline:
            if "alarm raised: concrete-cold" in open(log_path).read():
                said = time.time()
            time.sleep(0.01)
        if not wait_until(lambda: accepted, 30):
            raise RuntimeError("no mail arrived")
        event = stamps.first("ovladani/strop/event", contains="raised")
        alarm = [("the monitor's log line seen (polled every 10 ms) to the event on the broker",
                  event - said if event and said else float("nan")),
                 ("the event on the broker to the mail accepted", accepted[0] - event),
                 ("of which the office gathers what comes with it", 3.0)]

        # The commands, from the page's API as its button sends them.
        login = urllib.request.Request(
            f"http://127.0.0.1:{service.http_port}/api/login", method="POST",
            data=json.dumps({"name": "novak", "password": "heslo-novaka"}).encode(),
            headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(login, timeout=10) as response:
            csrf = json.load(response)["csrf"]
            cookie = response.headers["Set-Cookie"].split(";")[0]
        wait_until(lambda: stamps.first("ovladani/strop/availability", contains="online"), 30)
        rows = []
        for number in range(args.commands):
            request = urllib.request.Request(
                f"http://127.0.0.1:{service.http_port}/api/pours/strop/command", method="POST",
                data=json.dumps({"setpoint_c": 16 + 2 * (number % 2)}).encode(),
                headers={"Content-Type": "application/json", "Cookie": cookie,
                         "X-CSRF-Token": csrf})
            sent = time.time()
            with urllib.request.urlopen(request, timeout=30) as response:
                answer = json.load(response)
            shown = time.time()
            if answer.get("status") != "applied":
                raise RuntimeError(f"command {number}: {answer}")
            published = stamps.first("ovladani/strop/set", after=sent)
            result = stamps.first("ovladani/strop/set/result/office", after=sent)
            rows.append((shown - sent, published - sent, result - published, shown - result))
            time.sleep(1)
    finally:
        for process in (monitor, sim):
            process.terminate()
            process.wait(10)
        stamps.stop()
        service.stop()
        mail.stop()

    print(f"Alarm to mail, once ({time.strftime('%Y-%m-%d')}):\n")
    print("| Part | seconds |\n|---|---|")
    print(f"| whole: the monitor's log line to the mail accepted | {accepted[0] - said:.2f} |")
    for name, seconds in alarm:
        print(f"| {name} | {seconds:.2f} |")
    print(f"\nA command from the page to its answer, {len(rows)} commands, median and slowest:\n")
    print("| Part | median ms | slowest ms |\n|---|---|---|")
    for index, name in enumerate(["whole: the POST to its answer",
                                  "the office and the broker: the POST to the command on the broker",
                                  "the monitor and the line: the command to its answer on the broker",
                                  "the broker and the office: the answer to the POST's answer"]):
        values = [row[index] * 1000 for row in rows]
        print(f"| {name} | {statistics.median(values):.0f} | {max(values):.0f} |")


if __name__ == "__main__":
    main()
