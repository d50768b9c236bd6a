#!/usr/bin/env python3
"""Load benchmark of `kickvane-feed serve` against nginx serving the `publish` folder of the same feed,
side by side on loopback in one run. Run by bench/feed-load.sh, which builds the tool first.

Measures, for each server:
  - keep-alive throughput and p99 latency (wrk) at 10, 100 and 1000 clients, for /MAX and /LIST=;
  - how long a new client waits for /MAX while 1000 silent connections and 10 clients that send one
    header line every 2 s are held, and when the held connections are closed;
  - throughput, p99 and memory (RSS and in-memory files) under /LIST= load of a 10,000-match feed, against
    the body's size.
Then prints the ratios serve/nginx and whether each goal is met. Every step is bounded in time.

The load figures are medians of --rounds runs that take turns between the two servers: with wrk and
both servers sharing two cores, one run's p99 swings several-fold from one run to the next (the
same server, unchanged), so a single run of each says little about which is better.
"""

import argparse
import os
import re
import selectors
import shutil
import socket
import stat
import statistics
import subprocess
import sys
import tempfile
import threading
import time

CLIENTS = (10, 100, 1000)
HEADER_TIMEOUT = 10  # seconds, the same for both servers (the nginx snippet's client_header_timeout)


def log(text):
    print(text, flush=True)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_accepting(port, process, bound=20.0):
    deadline = time.monotonic() + bound
    while time.monotonic() < deadline and process.poll() is None:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return True
        except OSError:
            time.sleep(0.05)
    return False


class Server:
    """A server process in its own process group; stopped (and killed if it lingers) on close."""

    def __init__(self, name, args, port, output):
        self.name = name
        self.port = port
        self.output = output
        with open(output, "wb") as out:
            self.process = subprocess.Popen(args, stdout=out, stderr=subprocess.STDOUT, start_new_session=True)
        if not wait_accepting(port, self.process):
            self.close()
            sys.exit(f"{name} did not come up; see {output}")

    def pids(self):
        """The process and its children (nginx's workers)."""
        found = [self.process.pid]
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    with open(f"/proc/{entry}/stat") as stat:
                        fields = stat.read().rsplit(")", 1)[1].split()
                    if int(fields[1]) == self.process.pid:
                        found.append(int(entry))
                except (OSError, IndexError, ValueError):
                    pass
        return found

    def rss_kib(self):
        """RSS, and the unnamed files the process holds (serve copies a big body into one and sends it from
        there), each counted once however many descriptors it has open."""
        total = 0
        files = {}
        for pid in self.pids():
            try:
                with open(f"/proc/{pid}/status") as status:
                    for line in status:
                        if line.startswith("VmRSS:"):
                            total += int(line.split()[1])
                for fd in os.listdir(f"/proc/{pid}/fd"):
                    info = os.stat(f"/proc/{pid}/fd/{fd}")
                    if stat.S_ISREG(info.st_mode) and info.st_nlink == 0:
                        files[(info.st_dev, info.st_ino)] = info.st_size // 1024
            except OSError:
                pass
        return total + sum(files.values())

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, 9)
                self.process.wait(timeout=10)


def start_serve(tool, feed, folder, name):
    port = free_port()
    args = [tool, "serve", "--payload", os.path.join(feed, "payload.txt"), "--logos", os.path.join(feed, "logos"),
            "--port", str(port), "--header-timeout", str(HEADER_TIMEOUT), "--max-per-address", "0"]
    return Server(name, args, port, os.path.join(folder, name + ".log"))


def start_nginx(nginx, snippet, site, folder, name):
    port = free_port()
    conf_dir = os.path.join(folder, name)
    os.makedirs(os.path.join(conf_dir, "temp"), exist_ok=True)
    version = subprocess.run([nginx, "-V"], capture_output=True, text=True, timeout=30)
    built = version.stdout + version.stderr
    temps = f"    client_body_temp_path {conf_dir}/temp/body;\n"
    for module in ("proxy", "fastcgi", "uwsgi", "scgi"):
        if f"--without-http_{module}_module" not in built:
            temps += f"    {module}_temp_path {conf_dir}/temp/{module};\n"
    conf = ("user root;\n" if os.geteuid() == 0 else "") + f"""worker_processes auto;
worker_rlimit_nofile 20000;
pid {conf_dir}/nginx.pid;
error_log {conf_dir}/error.log warn;
events {{ worker_connections 8192; }}
http {{
    access_log {conf_dir}/access.log;
{temps}    server {{
        listen 127.0.0.1:{port} backlog=1024;
        root {site};
        include {snippet};
    }}
}}
"""
    with open(os.path.join(conf_dir, "nginx.conf"), "w") as f:
        f.write(conf)
    args = [nginx, "-p", conf_dir + "/", "-e", os.path.join(conf_dir, "error.log"), "-c",
            os.path.join(conf_dir, "nginx.conf"), "-g", "daemon off;"]
    return Server(name, args, port, os.path.join(conf_dir, "output.log"))


def http_get(port, path, timeout=15.0):
    """One request on a new connection: (status, body length, seconds), or (0, 0, seconds) on failure."""
    start = time.monotonic()
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
            s.sendall(f"GET {path} HTTP/1.1\r\nHost: feed\r\nConnection: close\r\n\r\n".encode())
            data = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
        head, _, body = data.partition(b"\r\n\r\n")
        status = int(head.split(b" ", 2)[1]) if head.startswith(b"HTTP/") else 0
        return status, len(body), time.monotonic() - start
    except (OSError, ValueError, IndexError):
        return 0, 0, time.monotonic() - start


UNITS = {"us": 1e-3, "ms": 1.0, "s": 1e3, "m": 60e3}


def wrk(url, clients, seconds):
    """Keep-alive load: (requests per second, p99 in ms, errors text)."""
    threads = min(2, clients)
    run = subprocess.run(["wrk", f"-t{threads}", f"-c{clients}", f"-d{seconds}s", "--timeout", "10s", "--latency",
                          url], capture_output=True, text=True, timeout=seconds + 60)
    out = run.stdout
    rate = re.search(r"Requests/sec:\s+([\d.]+)", out)
    p99 = re.search(r"^\s+99%\s+([\d.]+)(us|ms|s|m)\s*$", out, re.M)
    errors = re.search(r"Socket errors:.*", out)
    non2xx = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    notes = (errors.group(0) if errors else "") + (f" non-2xx: {non2xx.group(1)}" if non2xx else "")
    if not rate or not p99:
        return 0.0, float("inf"), "wrk gave no numbers: " + (run.stderr or out)[-300:]
    return float(rate.group(1)), float(p99.group(1)) * UNITS[p99.group(2)], notes.strip()


def wrk_rounds(urls, clients, seconds, rounds, during=None):
    """wrk against each named URL in turn, `rounds` times: {name: (median requests/s, median p99, notes)}.
    `during(name, thread)` runs while each load does (memory sampling)."""
    runs = {name: [] for name in urls}
    for _ in range(rounds):
        for name, url in urls.items():
            if during is None:
                runs[name].append(wrk(url, clients, seconds))
                continue
            samples = []
            load = threading.Thread(target=lambda: samples.append(wrk(url, clients, seconds)))
            load.start()
            during(name, load)
            load.join()
            runs[name].append(samples[0] if samples else (0.0, float("inf"), "no result"))
    return {name: (statistics.median(r[0] for r in results), statistics.median(r[1] for r in results),
                   " ".join(sorted({r[2] for r in results if r[2]})))
            for name, results in runs.items()}


def held_connections(server, silent_count=1000, slow_count=10, probe_seconds=5.0, watch_seconds=HEADER_TIMEOUT + 5):
    """Holds silent and slow-header connections, probes a new client's /MAX meanwhile, and records when
    the held ones are closed. Returns (probe times in ms, failed probes, silent closing times, slow closing
    times), closing times in seconds after they were opened (None: still open at the end)."""
    silent = []
    for _ in range(silent_count):
        try:
            silent.append(socket.create_connection(("127.0.0.1", server.port), timeout=10))
        except OSError:
            break
    slow = []
    for _ in range(slow_count):
        s = socket.create_connection(("127.0.0.1", server.port), timeout=10)
        s.sendall(b"GET /MAX HTTP/1.1\r\n")
        slow.append(s)
    opened = time.monotonic()
    closed = {}
    stop = threading.Event()

    # Waits in epoll for the server to close them, so that this thread leaves the probes alone.
    def watch():
        selector = selectors.DefaultSelector()
        for s in silent + slow:
            s.setblocking(False)
            selector.register(s, selectors.EVENT_READ)
        next_line = opened + 2.0
        while not stop.is_set() and time.monotonic() - opened < watch_seconds and len(closed) < len(silent + slow):
            now = time.monotonic()
            if now >= next_line:
                next_line += 2.0
                for s in slow:
                    if s not in closed:
                        try:
                            s.send(b"X-Slow: 1\r\n")
                        except OSError:
                            closed[s] = now - opened
                            selector.unregister(s)
            for key, _ in selector.select(timeout=max(0.0, min(next_line - time.monotonic(), 0.5))):
                try:
                    gone = key.fileobj.recv(4096) == b""
                except BlockingIOError:
                    gone = False
                except OSError:
                    gone = True
                if gone:
                    closed[key.fileobj] = time.monotonic() - opened
                    selector.unregister(key.fileobj)
        selector.close()

    watcher = threading.Thread(target=watch)
    watcher.start()
    probes, failed = [], 0
    while time.monotonic() - opened < probe_seconds:
        status, _, seconds = http_get(server.port, "/MAX")
        if status == 200:
            probes.append(seconds * 1e3)
        else:
            failed += 1
        time.sleep(0.1)
    watcher.join()
    stop.set()
    for s in silent + slow:
        s.close()
    return (probes, failed, [closed.get(s) for s in silent], [closed.get(s) for s in slow], len(silent))


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))] if ordered else float("inf")


def main():
    sys.setswitchinterval(0.0005)  # the probing thread gets the interpreter back quickly
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--snippet", required=True)
    parser.add_argument("--nginx", default=shutil.which("nginx") or "/usr/sbin/nginx")
    parser.add_argument("--seconds", type=int, default=5, help="length of each wrk run")
    parser.add_argument("--rounds", type=int, default=3, help="wrk runs per figure, taking turns between servers")
    args = parser.parse_args()

    folder = tempfile.mkdtemp(prefix="kv-feed-load-")
    servers = []
    try:
        results = {}
        for matches, name in ((40, "small"), (10000, "large")):
            feed = os.path.join(folder, name)
            subprocess.run([args.tool, "demo", "--out", feed, "--matches", str(matches)], check=True,
                           capture_output=True, timeout=120)
            subprocess.run([args.tool, "publish", "--payload", os.path.join(feed, "payload.txt"), "--logos",
                            os.path.join(feed, "logos"), "--out", os.path.join(feed, "site")], check=True,
                           capture_output=True, timeout=120)
        small = os.path.join(folder, "small")
        with open(os.path.join(small, "site", "MAX")) as f:
            token = f.read()
        body_small = os.path.getsize(os.path.join(small, "site", "LIST=" + token))
        log(f"feed of 40 matches: body {body_small} bytes; wrk runs of {args.seconds} s, medians of {args.rounds} "
            f"taking turns; {os.cpu_count()} cores shared by servers and wrk")

        serve = start_serve(args.tool, small, folder, "serve")
        servers.append(serve)
        nginx = start_nginx(args.nginx, os.path.abspath(args.snippet), os.path.join(small, "site"), folder, "nginx")
        servers.append(nginx)

        log("\n== keep-alive load (wrk): requests/s and p99")
        for path in ("/MAX", "/LIST=" + token):
            label = "/MAX" if path == "/MAX" else "/LIST="
            for clients in CLIENTS:
                row = wrk_rounds({server.name: f"http://127.0.0.1:{server.port}{path}" for server in (serve, nginx)},
                                 clients, args.seconds, args.rounds)
                results[(label, clients)] = row
                s, n = row["serve"], row["nginx"]
                log(f"{label:7} {clients:5} clients: serve {s[0]:9.0f}/s p99 {s[1]:8.2f} ms | "
                    f"nginx {n[0]:9.0f}/s p99 {n[1]:8.2f} ms | ratio {s[0] / max(n[0], 1):5.2f}x, "
                    f"p99 {s[1] / max(n[1], 1e-3):5.2f}x {('serve: ' + s[2]) if s[2] else ''}"
                    f"{(' nginx: ' + n[2]) if n[2] else ''}")

        log(f"\n== a new client's /MAX while 1000 silent and 10 slow-header connections are held "
            f"(header limit {HEADER_TIMEOUT} s on both)")
        held = {}
        for server in (serve, nginx):
            probes, failed, silent, slow, opened = held_connections(server)
            held[server.name] = (probes, failed, silent, slow)
            closed_silent = [t for t in silent if t is not None]
            closed_slow = [t for t in slow if t is not None]
            median = statistics.median(probes) if probes else 0
            log(f"{server.name:6}: {len(probes)} probes, {failed} failed, median {median:.2f} ms, "
                f"p99 {percentile(probes, 0.99):.2f} ms, max {max(probes) if probes else 0:.2f} ms; "
                f"held {opened} silent: {len(closed_silent)} closed, at {min(closed_silent, default=0):.1f}-"
                f"{max(closed_silent, default=0):.1f} s; 10 slow: {len(closed_slow)} closed, at "
                f"{min(closed_slow, default=0):.1f}-{max(closed_slow, default=0):.1f} s")
        for server in servers:
            server.close()
        servers.clear()

        log("\n== /LIST= of a 10,000-match feed at 100 clients: throughput, p99 and memory")
        large = os.path.join(folder, "large")
        with open(os.path.join(large, "site", "MAX")) as f:
            token_large = f.read()
        body_large = os.path.getsize(os.path.join(large, "site", "LIST=" + token_large))
        serve = start_serve(args.tool, large, folder, "serve-10000")
        servers.append(serve)
        nginx = start_nginx(args.nginx, os.path.abspath(args.snippet), os.path.join(large, "site"), folder,
                            "nginx-10000")
        servers.append(nginx)
        time.sleep(0.5)
        by_name = {serve.name: serve, nginx.name: nginx}
        idle = {name: server.rss_kib() for name, server in by_name.items()}  # serve has read the feed
        http_get(serve.port, "/MAX")
        loaded = serve.rss_kib()
        peak = dict(idle)

        def sample(name, load):
            while load.is_alive():
                peak[name] = max(peak[name], by_name[name].rss_kib())
                time.sleep(0.05)

        rates = wrk_rounds({name: f"http://127.0.0.1:{server.port}/LIST={token_large}"
                            for name, server in by_name.items()}, 100, args.seconds, args.rounds, sample)
        after = serve.rss_kib()
        for server in servers:
            server.close()
        servers.clear()
        load, nginx_rate = rates[serve.name], rates[nginx.name]
        log(f"body {body_large / 1e6:.2f} MB")
        log(f"serve: RSS idle {idle[serve.name] / 1024:.1f} MB, after one request {loaded / 1024:.1f} MB, peak under "
            f"load {peak[serve.name] / 1024:.1f} MB, after {after / 1024:.1f} MB; {load[0]:.0f} requests/s "
            f"({load[0] * body_large / 1e9:.2f} GB/s), p99 {load[1]:.1f} ms {load[2]}")
        log(f"nginx (master and workers): RSS idle {idle[nginx.name] / 1024:.1f} MB, peak under load "
            f"{peak[nginx.name] / 1024:.1f} MB; {nginx_rate[0]:.0f} requests/s "
            f"({nginx_rate[0] * body_large / 1e9:.2f} GB/s), p99 {nginx_rate[1]:.1f} ms {nginx_rate[2]}")
        above = (peak[serve.name] - idle[serve.name]) * 1024

        log("\n== goals")
        t = results[("/MAX", 100)]
        u = results[("/LIST=", 100)]
        checks = []
        for label, row in (("/MAX", t), ("/LIST=", u)):
            ratio = row["serve"][0] / max(row["nginx"][0], 1)
            p99 = row["serve"][1] / max(row["nginx"][1], 1e-3)
            checks.append((f"{label} keep-alive throughput at 100 clients: {ratio:.2f}x nginx (goal >= 0.5x)",
                           ratio >= 0.5))
            checks.append((f"{label} p99 at 100 clients: {p99:.2f}x nginx (goal <= 2x)", p99 <= 2.0))
        probes, failed, silent, slow = held["serve"]
        worst = max(probes) if probes else float("inf")
        checks.append((f"new client's /MAX with 1000 silent + 10 slow held: max {worst:.2f} ms, p99 "
                       f"{percentile(probes, 0.99):.2f} ms, {failed} failed (goal within 10 ms)",
                       worst <= 10.0 and failed == 0))
        closed_all = all(t is not None and t <= HEADER_TIMEOUT + 1.0 for t in silent + slow)
        checks.append((f"held connections closed within the {HEADER_TIMEOUT} s header limit (+1 s for the sweep): "
                       f"{sum(t is not None for t in silent + slow)} of {len(silent + slow)}", closed_all))
        rate_large = load[0] / max(nginx_rate[0], 1)
        p99_large = load[1] / max(nginx_rate[1], 1e-3)
        checks.append((f"/LIST= of the 10,000-match body at 100 clients: p99 {p99_large:.2f}x nginx (goal <= 1x), "
                       f"throughput {rate_large:.2f}x nginx (goal >= 1x)",
                       nginx_rate[0] > 0 and p99_large <= 1.0 and rate_large >= 1.0))
        ratio = above / body_large
        checks.append((f"memory under load above idle: {above / 1e6:.1f} MB = {ratio:.2f}x the body (goal <= 1.5x)",
                       ratio <= 1.5))
        for text, ok in checks:
            log(f"  [{'met ' if ok else 'MISS'}] {text}")
    finally:
        for server in servers:
            server.close()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
