#!/usr/bin/python3
"""What a screen reader reads from the real program, through the desktop's accessibility bus (AT-SPI).

The program runs under Xvfb with its own D-Bus session and AT-SPI bus, fed by kickvane-feed on
127.0.0.1:8686. The test listens to the bus's events as a screen reader does, presses 更新数据 through
the button's accessible action, double-clicks a row, opens another with the keyboard (Enter), and
after each step compares what AT-SPI reads with what the window shows: every label, group box caption
and the window caption, the match count, the list's cells, the rich-edit boxes' text and colours, the
logo descriptions and the "already current" message box.

The expected texts come from the window's definition (written down below, as its users know it) and
from the served feed, as kickvane-feed inspect decodes it.

Usage: screen-reader.py BIN_DIR
"""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

TIMEOUT = 30  # seconds; only there to turn a hang into a failure
CAPTION = "Kickvane (v0.01)_Tolvaro 专版"
MATCHES = 40


def reexec_inside_display_and_buses():
    """Xvfb, then a private D-Bus session bus; the AT-SPI bus is started in main()."""
    if os.environ.get("KICKVANE_A11Y_INNER"):
        return
    env = dict(os.environ, KICKVANE_A11Y_INNER="1")
    os.execvpe("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1280x800x24",
                            "dbus-run-session", "--", sys.executable, os.path.abspath(__file__)] + sys.argv[1:], env)


# ---- the window as its users know it ------------------------------------------------------------
# Each entry: (name, kind, text, children). Kinds: group, label, picture, button, list, edit.
# Children are listed in the order the window creates them, which is the order AT-SPI lists them.

def stats_panel():
    captions = ["胜_主(客)", "平_主(客)", "负_主(客)", "胜率_主(客)", "犯规_主(客)", "黄牌_主(客)", "红牌_主(客)",
                "控球率_主(客)", "射门（射正）_主/客", "传球（成功）_主/客", "传球成功率_主(客)", "过人次数_主(客)",
                "角球_主(客)", "越位_主(客)", "头球（成功）_主/客", "救球_主(客)", "铲球_主(客)", "射门不中_主(客)",
                "射门被挡_主(客)", "界外球_主(客)"]
    return [("分组框%d" % (18 + i), "group", caption, [("标签%d" % (11 + i), "label", "", [])])
            for i, caption in enumerate(captions)]


def rate_groups():
    captions = ["【近20场】胜率(主)", "【近20场】赢盘(主)", "【近20场】大球(主)", "【近20场】双 (主)",
                "【近20场】胜率(客)", "【近20场】赢盘(客)", "【近20场】大球(客)", "【近20场】双 (客)"]
    return [("分组框%d" % (9 + i), "group", caption, [("标签%d" % (3 + i), "label", "", [])])
            for i, caption in enumerate(captions)]


def result_groups():
    captions = ["【近20场】胜平负(主/客)", "【近20场】单双(主/客)", "【近20场】大小(主/客)", "【近20场】盘路(主/客)"]
    return [("分组框%d" % (5 + i), "group", caption,
             [("超级编辑框%d" % (1 + i), "edit", "", []), ("超级编辑框%d" % (5 + i), "edit", "", [])])
            for i, caption in enumerate(captions)]


WINDOW = [
    ("分组框3", "group", "赛事", [("超级列表框1", "list", "", [])]),
    ("分组框17", "group", "排名数据统计", stats_panel()),
    ("分组框39", "group", "当前场数", [("标签31", "label", "0", [])]),
    ("分组框38", "group", "操作", [("按钮1", "button", "更新数据", [])]),
    ("分组框2", "group", "概况", [
        ("分组框1", "group", "赛事", [
            ("图片框1", "picture", "", []),
            ("图片框2", "picture", "", []),
            ("标签1", "label", "VS", []),
            ("标签_评分1", "label", "评分：", []),
            ("标签_评分a", "label", "", []),
            ("标签_评分2", "label", "评分：", []),
            ("标签_评分b", "label", "", []),
            ("标签_主队名", "label", "", []),
            ("标签2", "label", "<->", []),
            ("标签_客队名", "label", "", []),
            ("分组框4", "group", "开赛时间", [("标签_开赛时间", "label", "", [])]),
        ] + result_groups() + rate_groups()),
    ]),
]

ROLES = {"group": {"panel"}, "label": {"label"}, "picture": {"label", "image"}, "button": {"push button"},
         "list": {"table"}, "edit": {"text"}}

# Result marks and their colours, per recent-results box kind (win/draw/loss, even/odd, over/under, handicap).
MARKS = [{"胜": "255,0,0", "平": "0,0,255", "负": "0,128,0"},
         {"双": "255,0,0", "单": "0,0,255"},
         {"大": "255,0,0", "小": "0,0,255", "走": "0,128,0"},
         {"W": "255,0,0", "D": "0,0,255", "L": "0,128,0"}]


def split(cell):
    """A home(away) cell: the text before the first "(", and the text up to the next ")"."""
    open_at = cell.find("(")
    if open_at < 0:
        return "", ""
    close_at = cell.find(")", open_at + 1)
    return cell[:open_at], cell[open_at + 1:close_at] if close_at >= 0 else ""


def initial_texts():
    texts = {}

    def visit(entries):
        for name, kind, text, children in entries:
            if kind in ("group", "label"):
                texts[name] = text
            visit(children)
    visit(WINDOW)
    return texts


def detail_texts(row):
    """What the detail panel and the statistics panel show for one list row."""
    texts = {"分组框1": row[1], "标签_开赛时间": row[0], "标签_主队名": row[2], "标签_客队名": row[3]}
    texts["标签_评分a"], texts["标签_评分b"] = split(row[4])
    for i in range(4):
        texts["标签%d" % (3 + i)], texts["标签%d" % (7 + i)] = split(row[5 + i])
    for column in range(13, 33):
        texts["标签%d" % (column - 2)] = row[column]
    return texts


def result_strings(row):
    strings = {}
    for i in range(4):
        strings["超级编辑框%d" % (1 + i)], strings["超级编辑框%d" % (5 + i)] = split(row[9 + i])
    return strings


# ---- plumbing ------------------------------------------------------------------------------------

class Failure(Exception):
    pass


def wait_until(what, check, timeout=TIMEOUT, pump=None):
    end = time.monotonic() + timeout
    while True:
        if pump:
            pump()
        result = check()
        if result:
            return result
        if time.monotonic() > end:
            raise Failure("timed out waiting for " + what)
        time.sleep(0.05)


def port_open(port):
    with socket.socket() as s:
        s.settimeout(0.5)
        return s.connect_ex(("127.0.0.1", port)) == 0


class Session:
    def __init__(self, bin_dir):
        self.bin = bin_dir
        self.work = tempfile.mkdtemp(prefix="kickvane-a11y-")
        self.processes = []
        self.failures = []

    def start(self, args, log, **kwargs):
        out = open(os.path.join(self.work, log), "wb")
        process = subprocess.Popen(args, stdout=out, stderr=subprocess.STDOUT, **kwargs)
        self.processes.append(process)
        return process

    def close(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
        shutil.rmtree(self.work, ignore_errors=True)

    def expect(self, what, got, want):
        if got != want:
            self.failures.append("%s: AT-SPI reads %r, the window shows %r" % (what, got, want))


# ---- the test ------------------------------------------------------------------------------------

def main():
    reexec_inside_display_and_buses()
    session = Session(os.path.abspath(sys.argv[1]))
    try:
        run(session)
    except Failure as failure:
        session.failures.append(str(failure))
    finally:
        if session.failures:
            log = os.path.join(session.work, "program.log")
            if os.path.exists(log):
                with open(log, "rb") as text:
                    sys.stderr.write(text.read().decode("utf-8", "replace"))
        session.close()
    if session.failures:
        for failure in session.failures:
            print("FAIL:", failure, file=sys.stderr)
        print("%d mismatch(es)" % len(session.failures), file=sys.stderr)
        return 1
    print("ok: AT-SPI reads what the window shows")
    return 0


def start_accessibility_bus(session):
    session.start(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], "at-spi-bus.log")
    import dbus
    bus = dbus.SessionBus()
    wait_until("the AT-SPI bus", lambda: bus.name_has_owner("org.a11y.Bus"))


def serve_feed(session):
    if port_open(8686):
        raise Failure("port 8686 is taken")
    feed = os.path.join(session.work, "feed")
    subprocess.run([os.path.join(session.bin, "kickvane-feed"), "demo", "--out", feed, "--matches", str(MATCHES),
                    "--seed", "13"], check=True, stdout=subprocess.DEVNULL)
    session.start([os.path.join(session.bin, "kickvane-feed"), "serve", "--payload", os.path.join(feed, "payload.txt"),
                   "--logos", os.path.join(feed, "logos"), "--port", "8686"], "serve.log")
    wait_until("the feed server", lambda: port_open(8686))
    lines = subprocess.run([os.path.join(session.bin, "kickvane-feed"), "inspect", "http://127.0.0.1:8686", "--json"],
                           check=True, capture_output=True, text=True).stdout.splitlines()
    rows, notice = [], None
    for line in lines:
        value = json.loads(line)
        if isinstance(value, list):
            rows.append(value)
        elif "notice" in value:
            notice = value["notice"]
    if len(rows) != MATCHES or not notice:
        raise Failure("the demo feed has %d rows and notice %r" % (len(rows), notice))
    return rows, notice


class Reader:
    """The program as AT-SPI shows it, with the events a screen reader listens to."""

    def __init__(self, program):
        import pyatspi
        from gi.repository import GLib
        self.pyatspi = pyatspi
        self.context = GLib.MainContext.default()
        # A screen reader keeps what it has read and updates it from the change events: so does this.
        self.kept = {}
        pyatspi.Registry.registerEventListener(self.on_name_changed, "object:property-change:accessible-name")
        desktop = pyatspi.Registry.getDesktop(0)

        def find_app():
            for app in desktop:
                if app is not None and app.get_process_id() == program.pid and app.childCount > 0:
                    return app
            return None
        self.app = wait_until("the program on the accessibility bus", find_app, pump=self.pump)
        self.window = self.app[0]
        self.controls = {}
        self.map_controls(self.window, WINDOW, "window")

    def on_name_changed(self, event):
        # The toolkit sends the object, not the new name, along: the name is read again, as screen
        # readers do.
        self.kept[event.source.path] = event.any_data if isinstance(event.any_data, str) else event.source.name

    def pump(self):
        while self.context.pending():
            self.context.iteration(False)

    def map_controls(self, parent, entries, parent_name):
        children = [child for child in parent]
        if len(children) != len(entries):
            raise Failure("%s has %d accessible children, the window definition %d"
                          % (parent_name, len(children), len(entries)))
        for child, (name, kind, _, grandchildren) in zip(children, entries):
            role = child.getRoleName()
            if role not in ROLES[kind]:
                raise Failure("%s: role %r, expected one of %s" % (name, role, sorted(ROLES[kind])))
            self.controls[name] = child
            if grandchildren:
                self.map_controls(child, grandchildren, name)

    def name(self, control):
        """The name as read now."""
        self.pump()
        return self.obj(control).name

    def kept_name(self, control):
        """The name as a screen reader that read it before knows it now."""
        self.pump()
        obj = self.obj(control)
        return self.kept.setdefault(obj.path, obj.name)

    def obj(self, control):
        return self.window if control == "window" else self.controls[control]

    def text(self, control):
        text = self.controls[control].queryText()
        return text.getText(0, -1)

    def colours(self, control):
        """The text colour of every character, or None where it has none of its own."""
        text = self.controls[control].queryText()
        colours = []
        for offset in range(text.characterCount):
            attributes = dict(pair.split(":", 1) for pair in text.getAttributeRun(offset, False)[0])
            colours.append(attributes.get("fg-color"))
        return colours

    def enabled(self, control):
        self.pump()
        return self.controls[control].getState().contains(self.pyatspi.STATE_ENABLED)

    def wait_for_fill(self, row, when):
        """One fill writes every text in one go: the result strings are there, so is the rest."""
        strings = result_strings(row)
        wait_until("the detail panel " + when,
                   lambda: all(self.text(control) == text for control, text in strings.items()), pump=self.pump)

    def press(self, control):
        action = self.controls[control].queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        action.doAction(names.index("Press") if "Press" in names else 0)

    def table(self):
        return self.controls["超级列表框1"].queryTable()


def descendants(obj, role):
    found = []
    for child in obj:
        if child is None:
            continue
        if child.getRoleName() == role:
            found.append(child)
        found.extend(descendants(child, role))
    return found


def xdotool(*args):
    subprocess.run(["xdotool"] + [str(a) for a in args], check=True)


def check_name(session, reader, control, text, when):
    session.expect("%s, %s" % (control, when), reader.name(control), text)
    session.expect("%s as announced, %s" % (control, when), reader.kept_name(control), text)


def check_texts(session, reader, expected, when):
    for control, text in expected.items():
        check_name(session, reader, control, text, when)


def check_results(session, reader, row, when):
    for control, text in result_strings(row).items():
        session.expect("%s text, %s" % (control, when), reader.text(control), text)
        kind = (int(control[len("超级编辑框"):]) - 1) % 4
        want = [MARKS[kind].get(ch) for ch in text]
        got = reader.colours(control)
        # Characters that are no mark keep the box's own colour, whatever the style makes it.
        got = [colour if want[i] else None for i, colour in enumerate(got)]
        session.expect("%s colours, %s" % (control, when), got, want)


def check_logos(session, reader, row, when):
    """Each logo box says whose logo it shows, after the team name beside it; the logos may come later."""
    for box, team_label, side in (("图片框1", "标签_主队名", "主队"), ("图片框2", "标签_客队名", "客队")):
        team = reader.name(team_label)
        want = "%s队徽：%s" % (side, team) if team else "%s队徽" % side
        obj = reader.controls[box]
        try:
            wait_until("", lambda: obj.getRoleName() == "image" and obj.description == want, 10, pump=reader.pump)
        except Failure:
            pass
        session.expect("%s role, %s" % (box, when), obj.getRoleName(), "image")
        session.expect("%s description, %s" % (box, when), obj.description, want)
        check_name(session, reader, box, want, when)


def check_window(session, reader, texts, caption, row, when):
    check_name(session, reader, "window", caption, when)
    check_texts(session, reader, texts, when)
    if row is not None:
        check_results(session, reader, row, when)
        check_logos(session, reader, row, when)


def run(session):
    start_accessibility_bus(session)
    rows, notice = serve_feed(session)
    program_dir = os.path.join(session.work, "program")
    os.mkdir(program_dir)
    shutil.copy(os.path.join(session.bin, "kickvane"), program_dir)  # its own folder, where it writes gzip.dll
    env = dict(os.environ, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1")
    program = session.start([os.path.join(program_dir, "kickvane")], "program.log", env=env)
    reader = Reader(program)

    # Before any update: the window's own texts, read once (a screen reader keeps what it read).
    session.expect("window role", reader.window.getRoleName(), "frame")
    texts = initial_texts()
    check_window(session, reader, texts, CAPTION, None, "at start")
    for box, side in (("图片框1", "主队"), ("图片框2", "客队")):
        check_name(session, reader, box, "无%s队徽" % side, "at start")

    # 1. An update, started through the button's action as a screen reader user would.
    # It has ended when the button is enabled again with every row in the list.
    reader.press("按钮1")
    table = reader.table()
    wait_until("the update to end", lambda: table.nRows == len(rows) and reader.enabled("按钮1"), pump=reader.pump)
    caption = CAPTION + "→→→" + notice
    texts["标签31"] = str(len(rows))
    check_window(session, reader, texts, caption, None, "after the update")
    session.expect("list rows", table.nRows, len(rows))
    for r, c in ((0, 0), (0, 2), (7, 4), (len(rows) - 1, 32), (3, 33)):
        session.expect("list cell (%d, %d)" % (r, c), table.getAccessibleAt(r, c).name, rows[r][c])

    # 2. A double click on a row.
    window_id = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "Kickvane"], check=True,
                               capture_output=True, text=True).stdout.split()[0]
    chosen = 5
    x, y, w, h = table.getAccessibleAt(chosen, 2).queryComponent().getExtents(0)  # screen coordinates
    xdotool("mousemove", x + w // 2, y + h // 2, "click", "--repeat", 2, "--delay", 60, 1)
    detail = detail_texts(rows[chosen])
    reader.wait_for_fill(rows[chosen], "after a double click")
    texts.update(detail)
    check_window(session, reader, texts, caption, rows[chosen], "after a double click on row %d" % chosen)

    # 3. The keyboard: Tab to the list, Down to the next row, Enter opens it.
    xdotool("windowfocus", "--sync", window_id)
    match_list = reader.controls["超级列表框1"]
    for _ in range(12):
        if match_list.getState().contains(reader.pyatspi.STATE_FOCUSED):
            break
        xdotool("key", "Tab")
        time.sleep(0.1)
        reader.pump()
    else:
        raise Failure("Tab never reached the list")
    xdotool("key", "Down", "Return")
    chosen += 1
    detail = detail_texts(rows[chosen])
    reader.wait_for_fill(rows[chosen], "after Enter")
    texts.update(detail)
    check_window(session, reader, texts, caption, rows[chosen], "after Enter on row %d" % chosen)

    # 4. The same feed again: the message box, read as the alert it is.
    reader.press("按钮1")

    def message_box():
        for window in reader.app:
            if window is not None and window.name == "信息：":
                return window
        return None
    box = wait_until("the message box", message_box, pump=reader.pump)
    session.expect("message box role", box.getRoleName(), "alert")
    labels = descendants(box, "label")
    session.expect("message box text", [label.name for label in labels if label.name], ["当前已是最新数据！"])
    buttons = descendants(box, "push button")
    session.expect("message box buttons", [button.name for button in buttons], ["确定"])
    if buttons:
        buttons[0].queryAction().doAction(0)
        wait_until("the message box to close", lambda: message_box() is None, pump=reader.pump)

    # Esc ends the program, exit code 0.
    xdotool("windowfocus", "--sync", window_id, "key", "Escape")
    try:
        status = program.wait(10)
    except subprocess.TimeoutExpired:
        raise Failure("the program did not end after Esc")
    session.expect("exit code", status, 0)


if __name__ == "__main__":
    sys.exit(main())
