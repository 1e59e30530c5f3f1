# SPDX-License-Identifier: GPL-3.0-or-later
"""What the Python tests and benchmarks that start a server of their own need of the loopback."""

import socket
import time


def free_port():
    """A TCP port on 127.0.0.1 that nothing listens on now."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_until(done, seconds=10.0, step=0.05):
    """Whether `done()` came true within `seconds`, asked every `step`."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if done():
            return True
        time.sleep(step)
    return done()
