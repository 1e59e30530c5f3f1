#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The office service among hostile connections: a Mosquitto broker and the service of the
bench's own on the loopback, then as many connections as asked that a reverse proxy would not
let through (100 MiB bodies and 32 MiB URLs sent as fast as the service takes them, event
streams that never read, slow heads, idle connections), in equal shares. Measures a normal
reader's /api/pours beside the same reader on a quiet service, and the service's memory.
Prints a Markdown table."""

import argparse
import http.client
import os
import platform
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
from office_service import OfficeService  # noqa: E402


def memory_mb(pid, key):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(key + ":"):
                return int(line.split()[1]) / 1024
    return float("nan")


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


def reader_ms(port, times):
    """A normal reader's /api/pours, each on a connection of its own, in milliseconds."""
    spent = []
    for _ in range(times):
        start = time.perf_counter()
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        connection.request("GET", "/api/pours")
        answer = connection.getresponse()
        answer.read()
        connection.close()
        assert answer.status == 200, answer.status
        spent.append(1000 * (time.perf_counter() - start))
    return spent


def flood(port, head, stop):
    """Sends `head`, then a byte stream, until the service closes the connection."""
    try:
        with socket.create_connection(("127.0.0.1", port)) as connection:
            connection.sendall(head)
            block = b"x" * 65536
            while not stop.is_set():
                connection.sendall(block)
    except OSError:
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--office", required=True)
    parser.add_argument("--connections", type=int, default=200)
    options = parser.parse_args()
    service = OfficeService(options.office)
    http_port, office = service.http_port, service.office
    stop = threading.Event()
    held, floods = [], []
    try:
        quiet = reader_ms(http_port, 50)
        quiet_memory = memory_mb(office.pid, "VmRSS")

        host = f"Host: 127.0.0.1:{http_port}\r\n".encode()
        for i in range(options.connections):
            kind = i % 5
            if kind in (0, 1):
                head = (b"GET /api/pours HTTP/1.1\r\n" + host + b"Content-Length: 104857600\r\n\r\n"
                        if kind == 0 else b"GET /api/pours?" + b"u" * 1024)
                thread = threading.Thread(target=flood, args=(http_port, head, stop), daemon=True)
                thread.start()
                floods.append(thread)
                continue
            connection = socket.socket()
            connection.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            connection.connect(("127.0.0.1", http_port))
            if kind == 2:
                connection.sendall(b"GET /api/events HTTP/1.1\r\n" + host
                                   + f"X-Forwarded-For: 198.51.100.{i % 250}\r\n\r\n".encode())
            elif kind == 3:
                connection.sendall(b"GET /api/pours HTTP/1.1\r\nX-Slow: ")
            held.append(connection)
        time.sleep(1)
        hostile = reader_ms(http_port, 50)
        hostile_memory = memory_mb(office.pid, "VmRSS")
        peak = memory_mb(office.pid, "VmHWM")
        alive = office.poll() is None

        cpu_name = next((line.split(":", 1)[1].strip() for line in open("/proc/cpuinfo")
                         if line.startswith("model name")), platform.processor())
        print(f"One run on {time.strftime('%Y-%m-%d')}, {os.cpu_count()} cores ({cpu_name}), "
              f"{options.connections} hostile connections, {os.path.basename(options.office)}.\n")
        print("| Measure | among the hostile connections | quiet service (anchor) | aim |")
        print("|---|---|---|---|")
        print(f"| /api/pours, median | {percentile(hostile, 0.5):.1f} ms | "
              f"{percentile(quiet, 0.5):.1f} ms | |")
        print(f"| /api/pours, slowest of 50 | {max(hostile):.1f} ms | {max(quiet):.1f} ms "
              "| under 200 ms |")
        print(f"| the service's memory now | {hostile_memory:.0f} MB | {quiet_memory:.0f} MB "
              "| under 100 MB |")
        print(f"| the service's peak memory | {peak:.0f} MB | | under 100 MB |")
        print(f"| the service still runs | {'yes' if alive else 'no'} | yes | yes |")
    finally:
        stop.set()
        for connection in held:
            connection.close()
        service.stop()


if __name__ == "__main__":
    main()
