#!/usr/bin/python3
"""The window's thread through double clicks: the first double click after start with an ordinary logo,
then three hostile logos (1 GiB of zeros in about 1 MB of gzip, a 5600x5600 PNG in a tiny gzip file, a
small PNG followed by 512 MiB). For each, the longest time the window's thread left a ping unanswered
while the logos arrived and were refused, and the program's peak memory.

Linux: the Qt program, pinged through _NET_WM_PING from this process (python3-xlib). Windows: the
program under Wine, pinged with WM_NULL through SendMessageTimeout from another Windows process
(window_ping.exe of the Windows build's bench). The data server and image host are this script's own
on 127.0.0.1:8686, the address the program is built for.

usage, under X with a 1280x800 screen (bench/double-click-stall.sh):
    bench/double-click-stall.py linux BUILD_DIR
    bench/double-click-stall.py windows BUILD_DIR WINDOWS_BUILD_DIR
Exit status 0 when every stall is under 50 ms."""
import gzip
import http.server
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

PORT = 8686
BUTTON = (2 + 5 + 57 // 2, 496 + 22 + 128 // 2)  # 更新数据, in client coordinates
FIRST_ROW = (120, 50)
ROW_HEIGHT = 17  # at least: a row further down is still a row of the five
PING_SECONDS = 4.0
HERE = os.path.dirname(os.path.abspath(__file__))
now = time.monotonic


class ImageHost(http.server.ThreadingHTTPServer):
    """The published feed, and for every logo the body of the case under way."""
    daemon_threads = True

    def __init__(self, site):
        self.site, self.logo, self.logo_requests = site, b"", []
        super().__init__(("127.0.0.1", PORT), Handler)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        if self.path.startswith("/Image/"):
            self.server.logo_requests.append(now())
            body = self.server.logo
        else:
            try:
                with open(os.path.join(self.server.site, self.path.lstrip("/")), "rb") as f:
                    body = f.read()
            except OSError:
                self.send_error(404)
                return
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            self.wfile.write(body)
        except OSError:
            pass  # the program gave up on it

    def log_message(self, *args):
        pass


def gzip_stream(pieces):
    """gzip-codes the byte strings `pieces` yields, without holding their whole."""
    out, crc, size = [], 0, 0
    packer = zlib.compressobj(9, zlib.DEFLATED, -zlib.MAX_WBITS)
    out.append(b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\xff")
    for piece in pieces:
        crc, size = zlib.crc32(piece, crc), size + len(piece)
        out.append(packer.compress(piece))
    out.append(packer.flush())
    out.append(struct.pack("<II", crc & 0xFFFFFFFF, size & 0xFFFFFFFF))
    return b"".join(out)


def solid_png(side):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    row = b"\x00" + b"\xc8\x1e\x28" * side
    pixels = zlib.compress(row * side, 9)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", pixels) + chunk(b"IEND", b""))


def zeros(total, piece=1 << 24):
    block = bytes(piece)
    for _ in range(total // piece):
        yield block


def cases(ordinary):
    picture = gzip.decompress(ordinary)
    yield "first double click, ordinary logo", ordinary, f"{len(ordinary)} B gzip"
    bomb = gzip_stream(zeros(1 << 30))
    yield "gzip bomb", bomb, f"{len(bomb)} B gzip of 1 GiB of zeros"
    huge = gzip_stream([solid_png(5600)])
    yield "5600x5600 PNG", huge, f"{len(huge)} B gzip"
    trailing = gzip_stream([picture] + list(zeros(512 << 20)))
    yield "PNG + 512 MiB", trailing, f"{len(trailing)} B gzip of a {len(picture)} B PNG and 512 MiB"


class X:
    """The display through xdotool: the program's window, clicks and its caption."""

    def __init__(self):
        self.window = None

    def find(self, limit):
        end = now() + limit
        while now() < end:
            out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "Kickvane"],
                                 capture_output=True, text=True).stdout.split()
            if out:
                self.window = out[0]
                return True
            time.sleep(0.1)
        return False

    def click(self, x, y, count=1):
        subprocess.run(["xdotool", "mousemove", "--window", self.window, "--sync", str(x), str(y),
                        "click", "--repeat", str(count), "--delay", "60", "1"], check=True)

    def caption(self):
        return subprocess.run(["xdotool", "getwindowname", self.window], capture_output=True, text=True).stdout


def peak_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as status:
            return next(int(line.split()[1]) for line in status if line.startswith("VmHWM:"))
    except (OSError, StopIteration):
        return 0


class LinuxPinger:
    """_NET_WM_PING to the Qt window from this process, every 10 ms."""

    def __init__(self, window):
        from Xlib import X as XC, display
        from Xlib.protocol import event as xevent
        self.XC, self.xevent = XC, xevent
        self.d = display.Display()
        self.root = self.d.screen().root
        self.win = self.d.create_resource_object("window", int(window))
        self.protocols = self.d.intern_atom("WM_PROTOCOLS")
        self.ping = self.d.intern_atom("_NET_WM_PING")
        self.root.change_attributes(event_mask=XC.StructureNotifyMask)
        self.d.sync()

    def measure(self, action, seconds):
        import select
        sent, longest, seq, lost = {}, 0.0, 0, 0
        answered = set()
        end = now() + seconds
        # The click goes out from a thread of its own a moment after the pings began.
        clicker = threading.Timer(0.3, action)
        clicker.start()
        while now() < end:
            seq += 1
            msg = self.xevent.ClientMessage(window=self.win, client_type=self.protocols,
                                            data=(32, [self.ping, seq, self.win.id, 0, 0]))
            self.win.send_event(msg, event_mask=0)
            self.d.flush()
            sent[seq] = now()
            # The next ping goes out only once this one is answered (or after 10 s): the wait is the stall.
            while seq not in answered and now() < sent[seq] + 10:
                select.select([self.d], [], [], 0.005)
                while self.d.pending_events():
                    ev = self.d.next_event()
                    if ev.type == self.XC.ClientMessage and ev.data[1][0] == self.ping:
                        got = ev.data[1][1]
                        if got in sent and got not in answered:
                            answered.add(got)
                            longest = max(longest, now() - sent[got])
            if seq not in answered:
                lost += 1
            time.sleep(0.005)
        clicker.join()
        return longest * 1000, f"{seq} pings, {lost} unanswered"


class WindowsPinger:
    """window_ping.exe under Wine: WM_NULL through SendMessageTimeout from another Windows process."""

    def __init__(self, wine_run, ping_exe, folder):
        self.wine_run, self.ping_exe, self.folder = wine_run, ping_exe, folder

    def measure(self, action, seconds):
        out = open(os.path.join(self.folder, "ping.log"), "w+")
        proc = subprocess.Popen([self.wine_run, self.ping_exe, str(seconds)], stdout=out, stderr=subprocess.DEVNULL)
        end = now() + 60
        while now() < end:
            out.seek(0)
            if "ready" in out.read() or proc.poll() is not None:
                break
            time.sleep(0.05)
        action()
        proc.wait(seconds + 60)
        out.seek(0)
        lines = [line for line in out.read().splitlines() if line.startswith("longest ")]
        if not lines:
            return float("inf"), "no answer from window_ping"
        longest = float(lines[-1].split()[1])
        return longest, lines[-1].split(";", 1)[1].strip()


def program_pid(platform, launcher):
    if platform == "linux":
        return launcher.pid
    for _ in range(100):
        for pid in os.listdir("/proc"):
            try:
                if pid.isdigit() and open(f"/proc/{pid}/comm").read().strip() == "kickvane.exe":
                    return int(pid)
            except OSError:
                pass
        time.sleep(0.1)
    return 0


def main():
    platform, build = sys.argv[1], os.path.abspath(sys.argv[2])
    tool = os.path.join(build, "bin", "kickvane-feed")
    work = tempfile.mkdtemp(prefix="kv-double-click-")
    subprocess.run([tool, "demo", "--out", f"{work}/feed", "--matches", "5", "--seed", "3"], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run([tool, "publish", "--payload", f"{work}/feed/payload.txt", "--logos", f"{work}/feed/logos",
                    "--out", f"{work}/site"], check=True, stdout=subprocess.DEVNULL)
    logos = os.path.join(work, "site", "Image", "team", "images")
    ordinary = min((open(os.path.join(logos, name), "rb").read() for name in os.listdir(logos)
                    if name.endswith(".png")), key=len)
    host = ImageHost(os.path.join(work, "site"))
    threading.Thread(target=host.serve_forever, daemon=True).start()

    app = os.path.join(work, "app")
    os.makedirs(app)
    window_manager = None
    if platform == "linux":
        shutil.copy(os.path.join(build, "bin", "kickvane"), app)
        launcher = subprocess.Popen([os.path.join(app, "kickvane")], cwd=app, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
    else:
        windows = os.path.abspath(sys.argv[3])
        for name in ("kickvane.exe", "gzip.dll"):
            shutil.copy(os.path.join(windows, "bin", name), app)
        window_manager = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wine_run = os.path.join(HERE, "..", "scripts", "wine-run.sh")
        subprocess.run([wine_run, "wineboot"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        launcher = subprocess.Popen([wine_run, os.path.join(app, "kickvane.exe")], cwd=app,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    x = X()
    rows, all_ok, pid = [], True, 0
    try:
        if not x.find(90):
            raise RuntimeError("no window")
        time.sleep(1.5)  # shown and painted
        pid = program_pid(platform, launcher)
        if platform == "linux":
            pinger = LinuxPinger(x.window)
        else:
            pinger = WindowsPinger(wine_run, os.path.join(windows, "bin", "window_ping.exe"), work)
        x.click(*BUTTON)
        end = now() + 30
        while "→→→" not in x.caption() and now() < end:
            time.sleep(0.05)
        if "→→→" not in x.caption():
            raise RuntimeError("the update did not finish")
        for number, (name, body, what) in enumerate(cases(ordinary)):
            host.logo = body
            before, asked = peak_kib(pid), len(host.logo_requests)
            # A row of its own each time: every double click fills the panel anew.
            row = (FIRST_ROW[0], FIRST_ROW[1] + ROW_HEIGHT * number)
            stall, pings = pinger.measure(lambda: x.click(*row, 2), PING_SECONDS)
            after = peak_kib(pid)
            asked = len(host.logo_requests) - asked
            ok = stall < 50 and asked >= 1  # a row may name one logo only
            all_ok &= ok
            rows.append((name, what, f"{stall:.0f} ms", f"{pings}, {asked} logos asked for",
                         f"VmHWM {before / 1024:.0f} -> {after / 1024:.0f} MiB", "ok" if ok else "FAIL"))
            print("  ".join(rows[-1]), flush=True)
            time.sleep(0.7)  # the next double click is no triple click
    finally:
        if platform != "linux" and pid:
            os.kill(pid, 9)
        launcher.kill()
        if window_manager:
            window_manager.kill()
        host.shutdown()
        shutil.rmtree(work, ignore_errors=True)
    print(f"\n{platform}: longest stall of the window's thread per double click (< 50 ms expected)")
    for row in rows:
        print(f"  {row[0]:<36} {row[2]:>8}   {row[4]}   ({row[1]}; {row[3]})")
    return 0 if all_ok else 1


if __name__ == "__main__":
    sys.exit(main())
