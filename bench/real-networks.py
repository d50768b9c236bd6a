#!/usr/bin/python3
"""The Release program against networks as they are: a 10,000-match feed at 150 and 64 KiB/s, a body
that trickles, a feed that moves on between /MAX and /LIST=, and a team logo that is a tiny file but a
huge picture. The data server and image host (both 127.0.0.1:8686, fixed at build time) are this
script's own, so the pace of every byte and the time each connection ends are known. The window is
driven through python3-xlib from this process: clicks through XTest, the caption through _NET_WM_NAME
property events, the GUI thread's answers through _NET_WM_PING. No helper program starts inside a
figure; every time stamp is this script's monotonic clock.

usage, under X with a 1280x800 screen: bench/real-networks.py BUILD_DIR   (bench/real-networks.sh)
Exit status 0 when every case behaves as expected."""
import gzip
import os
import select
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

from Xlib import X, Xatom, display, error
from Xlib.ext import xtest
from Xlib.protocol import event as xevent

PORT = 8686
BUTTON = (2 + 5 + 57 // 2, 496 + 22 + 128 // 2)  # 更新数据: group box 分组框38, the button in it
FIRST_ROW = (120, 50)
HOME_LOGO = (906 + 8 + 10, 3 + 22 + 20, 108, 108)  # 图片框1 in the detail panel, in client coordinates
now = time.monotonic


class Server:
    """Data server and image host in one. `answer(path)` gives (status, body, bytes a second or None,
    extra header lines); events are (time, connection, what, detail)."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", PORT))
        self.listener.listen(64)
        self.events, self.lock, self.answer = [], threading.Lock(), lambda path: (404, b"", None, "")
        threading.Thread(target=self.accept, daemon=True).start()

    def log(self, conn, what, detail=""):
        with self.lock:
            self.events.append((now(), conn, what, detail))

    def take(self):
        with self.lock:
            events, self.events = self.events, []
        return events

    def accept(self):
        for n in range(1, 1 << 30):
            conn, _ = self.listener.accept()
            threading.Thread(target=self.serve, args=(conn, n), daemon=True).start()

    def serve(self, conn, n):
        buf, path = b"", ""
        try:
            while True:
                while b"\r\n\r\n" not in buf:
                    data = conn.recv(65536)
                    if not data:
                        return
                    buf += data
                head, _, buf = buf.partition(b"\r\n\r\n")
                path = head.split(b" ")[1].decode()
                self.log(n, "request", path)
                status, body, rate, extra = self.answer(path)
                reason = "OK" if status == 200 else "Not Found"
                conn.sendall(f"HTTP/1.1 {status} {reason}\r\nContent-Length: {len(body)}\r\n{extra}\r\n".encode())
                if not self.send_body(conn, body, rate):
                    self.log(n, "cut", path)
                    return
                self.log(n, "sent", path)
        except OSError:  # a reset, mid-body or between requests
            self.log(n, "cut", path)
        finally:
            conn.close()

    @staticmethod
    def send_body(conn, body, rate):
        """Sends at `rate` bytes a second from the first byte on; False when the client closed first."""
        if rate is None:
            conn.sendall(body)
            return True
        start, sent = now(), 0
        while sent < len(body):
            due = min(len(body), int((now() - start) * rate) + 1)
            if due > sent:
                conn.sendall(body[sent:due])
                sent = due
            # A close by the client is seen at once, not at the next byte.
            if select.select([conn], [], [], 0.01)[0] and not conn.recv(4096):
                return False
        return True


class Program:
    """The program's window, found by its process id."""

    def __init__(self, d, binary, folder):
        self.d = d
        self.root = self.d.screen().root
        atom = lambda name: self.d.intern_atom(name)
        self.name, self.utf8, self.pid_atom = atom("_NET_WM_NAME"), atom("UTF8_STRING"), atom("_NET_WM_PID")
        self.protocols, self.ping, self.delete = atom("WM_PROTOCOLS"), atom("_NET_WM_PING"), atom("WM_DELETE_WINDOW")
        self.log = open(os.path.join(folder, "program.log"), "ab")
        self.proc = subprocess.Popen([binary], stdout=self.log, stderr=subprocess.STDOUT, cwd=folder)
        self.win = self.find(30)
        self.win.change_attributes(event_mask=X.PropertyChangeMask)
        # Qt answers _NET_WM_PING on the root window, to clients that take its StructureNotify events.
        self.root.change_attributes(event_mask=X.StructureNotifyMask)
        self.d.sync()
        time.sleep(1)  # shown and painted

    def find(self, limit):
        end = now() + limit
        while now() < end:
            for child in self.root.query_tree().children:
                try:
                    pid = child.get_full_property(self.pid_atom, Xatom.CARDINAL)
                    if (pid and pid.value[0] == self.proc.pid and child.get_attributes().map_state == X.IsViewable
                            and "Kickvane" in self.caption(child)):
                        return child
                except error.XError:
                    pass
            time.sleep(0.05)
        raise RuntimeError("no window")

    def caption(self, win=None):
        prop = (win or self.win).get_full_property(self.name, self.utf8)
        return prop.value.decode("utf-8", "replace") if prop else ""

    def press(self, x, y, clicks=1):
        """Clicks at (x, y) of the client area; returns when the first press went out."""
        pos = self.root.translate_coords(self.win, x, y)
        xtest.fake_input(self.d, X.MotionNotify, x=pos.x, y=pos.y)
        self.d.sync()
        pressed = now()
        for i in range(clicks):
            xtest.fake_input(self.d, X.ButtonPress, 1)
            xtest.fake_input(self.d, X.ButtonRelease, 1)
            self.d.flush()
            if i + 1 < clicks:
                time.sleep(0.06)
        return pressed

    def events(self, timeout):
        select.select([self.d], [], [], max(0.0, timeout))
        while self.d.pending_events():
            yield self.d.next_event(), now()

    def wait_caption(self, ending, limit):
        """When the caption came to end in `ending`, as its property event was taken in; None on time-out."""
        end = now() + limit
        while now() < end:
            for ev, seen in self.events(min(0.1, end - now())):
                if (ev.type == X.PropertyNotify and ev.window == self.win and ev.atom == self.name
                        and self.caption().endswith(ending)):
                    return seen
        return None

    def pings(self, seconds):
        """Pings the window every 10 ms: (time each answered ping went out, its round trip), and the count
        lost. A round trip is the GUI thread's stall, give or take a ping's spacing and this script's own
        pauses."""
        sent, answers, seq, end = {}, [], 0, now() + seconds

        def take(timeout):
            for ev, seen in self.events(timeout):
                if ev.type == X.ClientMessage and ev.window == self.root and ev.data[1][0] == self.ping:
                    answers.append((sent[ev.data[1][1]], seen - sent[ev.data[1][1]]))
        while now() < end:
            seq += 1
            msg = xevent.ClientMessage(window=self.win, client_type=self.protocols,
                                       data=(32, [self.ping, seq, self.win.id, 0, 0]))
            self.win.send_event(msg, event_mask=0)
            self.d.flush()
            sent[seq] = now()
            while now() < sent[seq] + 0.01:
                take(sent[seq] + 0.01 - now())
        take(0.5)  # the last answers
        return answers, seq - len(answers)

    def logo_pixels(self):
        x, y, w, h = HOME_LOGO
        return self.win.get_image(x, y, w, h, X.ZPixmap, 0xFFFFFFFF).data

    def peak_rss_kib(self):
        with open(f"/proc/{self.proc.pid}/status") as status:
            return next(int(line.split()[1]) for line in status if line.startswith("VmHWM:"))

    def close(self):
        msg = xevent.ClientMessage(window=self.win, client_type=self.protocols,
                                   data=(32, [self.delete, X.CurrentTime, 0, 0, 0]))
        self.win.send_event(msg, event_mask=0)
        self.d.flush()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.log.close()


def feed(tool, work, name, matches, marker):
    """A demo feed whose notice ends in `marker`, as kickvane-feed publish writes it: (token, body)."""
    folder = os.path.join(work, name)
    subprocess.run([tool, "demo", "--out", folder, "--matches", str(matches)], check=True, stdout=subprocess.DEVNULL)
    payload = os.path.join(folder, "payload.txt")
    with open(payload, "rb") as f:
        text = f.read()
    close = text.find(b"DATA4", text.find(b"DATA4") + 5)
    with open(payload, "wb") as f:
        f.write(text[:close] + marker.encode() + text[close:])
    out = os.path.join(folder, "pub")
    subprocess.run([tool, "publish", "--payload", payload, "--out", out], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    token = open(os.path.join(out, "MAX")).read().strip()
    return token, open(os.path.join(out, "LIST=" + token), "rb").read()


def huge_logo():
    """A 5600x5600 RGB PNG of one colour, gzip-coded as the image host stores logos: (file bytes, png bytes)."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    side = 5600
    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 2, 0, 0, 0))
           + chunk(b"IDAT", zlib.compress((b"\0" + bytes(3 * side)) * side, 9)) + chunk(b"IEND", b""))
    return gzip.compress(png, 9, mtime=0), len(png)


def serving(token, body, rate=None):
    return lambda path: ((200, token.encode(), None, "") if path == "/MAX" else
                         (200, body, rate, "") if path == "/LIST=" + token else (404, b"", None, ""))


def slow_feed(ctx, rate_kib):
    token, body = ctx["big"]
    ctx["server"].answer = serving(token, body, rate_kib * 1024)
    ctx["server"].take()
    prog = ctx["start"]()
    clicked = prog.press(*BUTTON)
    seen = prog.wait_caption(" #big", len(body) / (rate_kib * 1024) * 2 + 30)
    prog.close()
    lists = [e for e in ctx["server"].take() if e[2] == "request" and e[3].startswith("/LIST=")]
    figure = f"click -> notice {seen - clicked:.1f} s" if seen else "no notice"
    expected = len(body) / (rate_kib * 1024)
    ok = seen is not None and len(lists) == 1 and seen - clicked < expected * 1.25 + 5
    return ok, (f"{len(body) / 1e6:.2f} MB at {rate_kib} KiB/s", f"{figure}, {len(lists)} /LIST= request(s)",
                f"completes in ~{expected:.0f} s, one request")


def trickle(ctx, rate):
    token, body = ctx["big"]
    ctx["server"].answer = serving(token, body, rate)
    ctx["server"].take()
    prog = ctx["start"]()
    prog.press(*BUTTON)
    cuts, asked, end = [], {}, now() + 30
    while len(cuts) < 2 and now() < end:
        time.sleep(0.1)
        for t, conn, what, path in ctx["server"].take():
            if path.startswith("/LIST=") and what == "request":
                asked[conn] = t
            elif path.startswith("/LIST=") and what == "cut" and conn in asked:
                cuts.append(t - asked[conn])
    prog.close()
    ok = len(cuts) == 2 and all(7 <= c <= 10 for c in cuts)
    return ok, (f"body at {rate} B/s", "cut after " + ", ".join(f"{c:.2f} s" for c in cuts) + " (request -> close)",
                "cut at ~8 s")


def moved_on(ctx):
    (old, _), (new, body) = ctx["old"], ctx["new"]
    state = {"max": old}

    def answer(path):
        if path == "/MAX":
            return 200, state["max"].encode(), None, ""
        if path == "/LIST=" + old:
            state["max"] = new
        return (200, body, None, "") if path == "/LIST=" + new else (404, b"", None, "")
    ctx["server"].answer = answer
    ctx["server"].take()
    prog = ctx["start"]()
    clicked = prog.press(*BUTTON)
    seen = prog.wait_caption(" #new", 20)
    prog.close()
    paths = " ".join(e[3].split("=")[0] + ("=old" if old in e[3] else "=new" if new in e[3] else "")
                     for e in ctx["server"].take() if e[2] == "request")
    ok = seen is not None and seen - clicked < 2.5
    return ok, ("feed moves on before /LIST=", (f"click -> new rows {seen - clicked:.2f} s" if seen else "no notice")
                + f" ({paths})", "~1 s pause + requests")


def huge_picture(ctx):
    token, body = ctx["new"]
    logo, png_size = ctx["logo"]
    extra = "Content-Type: image/png\r\nContent-Encoding: gzip\r\n"
    feed_answer = serving(token, body)
    ctx["server"].answer = lambda path: (200, logo, None, extra) if path.startswith("/Image/") else feed_answer(path)
    prog = ctx["start"]()
    prog.press(*BUTTON)
    if prog.wait_caption(" #new", 20) is None:
        prog.close()
        return False, ("huge logo", "the feed did not load", "")
    idle, _ = prog.pings(1.0)
    empty, before = prog.logo_pixels(), prog.peak_rss_kib()
    ctx["server"].take()
    clicked = prog.press(*FIRST_ROW, clicks=2)
    during, lost = prog.pings(3.0)
    after, shown = prog.peak_rss_kib(), prog.logo_pixels()
    prog.close()
    logos = [e[0] for e in ctx["server"].take() if e[2] == "sent" and e[3].startswith("/Image/")]
    # The stall that counts is the one while the logos arrive and are refused; later ones, and the idle
    # figure, show the machine's own scheduling noise (other builds on a loaded machine).
    arriving = [rtt for t, rtt in during if t <= max(logos, default=clicked) + 0.5]
    worst = lambda answers: max((rtt for _, rtt in answers), default=float("inf")) * 1000
    stall = max(arriving, default=float("inf")) * 1000
    ok = len(logos) == 2 and lost == 0 and stall < 50 and after - before < 8 << 10 and shown == empty
    return ok, (f"logo {len(logo)} B gzip ({png_size} B PNG, 5600x5600)",
                "logos sent at " + ", ".join(f"+{(t - clicked) * 1000:.0f}" for t in logos) + " ms after the "
                f"double click; GUI stall until 0.5 s after the last {stall:.0f} ms, in the 3 s {worst(during):.0f} ms, "
                f"idle {worst(idle):.0f} ms; {lost} pings lost; VmHWM {before / 1024:.1f} -> {after / 1024:.1f} MiB; "
                f"logo box {'empty' if shown == empty else 'CHANGED'}", "stall < 50 ms, a few MiB, box empty")


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build-rel")
    tool = os.path.join(build, "bin", "kickvane-feed")
    while subprocess.run(["ss", "-ltnH", f"sport = :{PORT}"], capture_output=True, text=True).stdout.strip():
        print(f"port {PORT} is busy (the project's tests?), waiting", flush=True)
        time.sleep(10)
    load_before = os.getloadavg()
    work = tempfile.mkdtemp(prefix="kv-real-networks-")
    # The program writes its codec library beside itself: it runs from a folder of its own.
    binary = os.path.join(work, "kickvane")
    # One connection for the whole run: the X server resets when its last client leaves.
    d = display.Display()
    shutil.copy(os.path.join(build, "bin", "kickvane"), binary)
    ctx = {"big": feed(tool, work, "big", 10000, " #big"), "old": feed(tool, work, "old", 40, " #old"),
           "new": feed(tool, work, "new", 40, " #new"), "logo": huge_logo(), "server": Server(),
           "start": lambda: Program(d, binary, work)}
    cases = [lambda: slow_feed(ctx, 150), lambda: slow_feed(ctx, 64), lambda: trickle(ctx, 1),
             lambda: trickle(ctx, 600), lambda: moved_on(ctx), lambda: huge_picture(ctx)]
    rows, all_ok = [], True
    for case in cases:
        ok, (name, figure, expected) = case()
        all_ok &= ok
        rows.append(("ok" if ok else "FAIL", name, figure, expected))
        print(f"{name}: {figure} [{rows[-1][0]}]", flush=True)
    shutil.rmtree(work, ignore_errors=True)
    load_after = os.getloadavg()
    print("\nprogram:", os.path.join(build, "bin", "kickvane"))
    print("load average (1, 5, 15 min) before: %.2f %.2f %.2f, after: %.2f %.2f %.2f" % (load_before + load_after))
    print("no helper program's start-up is inside any figure (X through python3-xlib in this process)\n")
    header = ("", "case", "figure", "expected")
    widths = [max(len(r[i]) for r in rows + [header]) for i in range(4)]
    for row in [header] + rows:
        print("  ".join(cell.ljust(w) for cell, w in zip(row, widths)).rstrip())
    return 0 if all_ok else 1


if __name__ == "__main__":
    sys.exit(main())
