# SPDX-License-Identifier: GPL-3.0-or-later
"""A Mosquitto broker and an office service of the bench's own on the loopback."""

import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                                "support"))
from loopback import free_port, wait_until  # noqa: E402


class OfficeService:
    """Started when made, with the broker queueing all a load may send; `stop()` ends both."""

    def __init__(self, program, settings="", prepare=None):
        """`settings`: tables of office.toml beyond the broker, the listener and the store;
        `prepare(folder)` runs before the service starts (a users file, a password)."""
        self.folder = tempfile.mkdtemp(prefix="ovladani-office-bench-")
        self.broker_port, self.http_port = free_port(), free_port()
        with open(f"{self.folder}/mosquitto.conf", "w") as config:
            config.write(f"listener {self.broker_port} 127.0.0.1\nallow_anonymous true\n"
                         "max_queued_messages 1000000\nmax_inflight_messages 0\n"
                         f"user {os.environ.get('USER') or 'root'}\n")
        with open(f"{self.folder}/office.toml", "w") as config:
            config.write(f'[mqtt]\nurl = "mqtt://127.0.0.1:{self.broker_port}"\n'
                         f'[http]\nlisten = "127.0.0.1:{self.http_port}"\n'
                         '[store]\npath = "office.db"\n' + settings)
        if prepare:
            prepare(self.folder)
        self.broker = subprocess.Popen(["mosquitto", "-c", f"{self.folder}/mosquitto.conf"],
                                       stderr=subprocess.DEVNULL)
        time.sleep(0.5)
        with open(f"{self.folder}/office.log", "w") as log:
            self.office = subprocess.Popen([program, "--config", f"{self.folder}/office.toml"],
                                           stderr=log)
        if not wait_until(lambda: "connected to" in open(f"{self.folder}/office.log").read()):
            self.stop()
            raise RuntimeError("the office service did not connect to its broker")

    def stop(self):
        for process in (self.office, self.broker):
            process.terminate()
            process.wait(10)
        shutil.rmtree(self.folder, ignore_errors=True)
