#!/usr/bin/python3
"""What the program costs a player's machine while it sits there.

Starts the program in a throwaway home inside the current desktop session
(run it under tests/run_windowed.sh) and measures, for the program and every
process below it (its WebKit processes):

  - start to the window's first painted frame: from the program's start to
    the first moment its mapped window holds more than one colour (a window
    the page has not drawn yet is one flat colour);
  - idle cost with the window shown, then closed to the tray, each over the
    same number of seconds: memory as the sum of PSS and of RSS
    (/proc/<pid>/smaps_rollup, the mean of one sample a second), CPU time
    from /proc/<pid>/stat (utime + stime) as a share of one core, for the
    whole and for each process, and each thread's wake-ups as its context
    switches per second (/proc/<pid>/task/*/status) and its CPU time as the
    scheduler counts it (/proc/<pid>/task/*/schedstat), the busiest threads
    listed by each.

The same script measures any build of the program, so an earlier commit's
build gives the floor to read the figures against:

  tests/run_windowed.sh bench/idle_cost.py --program build/release/tessary \
      --label main --json /tmp/main.json
  tests/run_windowed.sh bench/idle_cost.py --program ../floor/build/release/tessary --label floor

With --service, tools/local_service runs beside the program (the development
configuration's ports), so that its background threads find their peers.

With --signed-in BUILD, the program runs signed in with no game running: the
throwaway home gets the soak's games (BUILD's tests/soak_home), BUILD's
local_service runs beside it as bench/soak.py runs it, and BUILD's test
program signs in once through the page (bench/soak.py's sign_in) before the
measured program starts over the kept sign-in. Both use the development
ports, so hold the windowed lock for the run:

  flock /work/windowed.lock tests/run_windowed.sh bench/idle_cost.py \
      --program build/release/tessary --signed-in build/release --label signed-in

Every stretch keeps its one-a-second samples (the whole program's PSS and RSS
and each process's PSS by name), and their first and last ten, so a long
stretch (--seconds 1800) shows whether the web process stays flat.
"""

import argparse
import ctypes
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import gi

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk  # noqa: E402

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")

# --- processes -------------------------------------------------------------


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace")
    except OSError:
        return None


def children(pid):
    found = []
    for task in os.listdir(f"/proc/{pid}/task") if os.path.isdir(f"/proc/{pid}/task") else []:
        text = read(f"/proc/{pid}/task/{task}/children") or ""
        found += [int(c) for c in text.split()]
    return found


def tree(pid):
    """The process and every live process below it."""
    all_ = [pid]
    i = 0
    while i < len(all_):
        all_ += children(all_[i])
        i += 1
    return [p for p in all_ if os.path.exists(f"/proc/{p}")]


def cpu_ticks(pid):
    text = read(f"/proc/{pid}/stat")
    if text is None:
        return 0
    fields = text[text.rfind(")") + 2 :].split()
    return int(fields[11]) + int(fields[12])  # utime, stime


def memory_kib(pid):
    text = read(f"/proc/{pid}/smaps_rollup") or ""
    values = {}
    for line in text.splitlines():
        parts = line.split()
        if len(parts) >= 2 and parts[0] in ("Rss:", "Pss:"):
            values[parts[0][:-1]] = int(parts[1])
    return values.get("Pss", 0), values.get("Rss", 0)


def private_kib(pid):
    """Memory of the process's own (Private_Clean + Private_Dirty): unlike PSS, it does not move with the
    other processes that happen to map the same libraries (another WebKit program on the machine)."""
    text = read(f"/proc/{pid}/smaps_rollup") or ""
    return sum(int(line.split()[1]) for line in text.splitlines()
               if line.startswith(("Private_Clean:", "Private_Dirty:")))


def process_name(pid):
    return (read(f"/proc/{pid}/comm") or "?").strip()


def thread_cpu_ns(pid):
    """(process name, thread id, thread name) -> nanoseconds on a CPU so far.

    From /proc/<pid>/task/*/schedstat, which the scheduler counts exactly;
    the clock-tick figures of /proc/<pid>/stat are sampled, too coarse to
    tell apart threads that wake briefly."""
    out = {}
    base = f"/proc/{pid}/task"
    for task in os.listdir(base) if os.path.isdir(base) else []:
        text = read(f"{base}/{task}/schedstat")
        name = (read(f"{base}/{task}/comm") or "?").strip()
        if text:
            out[(process_name(pid), int(task), name)] = int(text.split()[0])
    return out


def thread_switches(pid):
    """(process name, thread id, thread name) -> context switches so far."""
    out = {}
    base = f"/proc/{pid}/task"
    for task in os.listdir(base) if os.path.isdir(base) else []:
        status = read(f"{base}/{task}/status") or ""
        name, switches = "?", 0
        for line in status.splitlines():
            if line.startswith("Name:"):
                name = line.split(None, 1)[1].strip() if len(line.split(None, 1)) > 1 else ""
            elif line.startswith(("voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:")):
                switches += int(line.split()[1])
        out[(process_name(pid), int(task), name)] = switches
    return out


# --- the window, through Xlib ------------------------------------------------


class XClientMessage(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int),
        ("serial", ctypes.c_ulong),
        ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p),
        ("window", ctypes.c_ulong),
        ("message_type", ctypes.c_ulong),
        ("format", ctypes.c_int),
        ("data", ctypes.c_long * 5),
        ("pad", ctypes.c_long * 16),  # XEvent is 24 longs
    ]


class XWindowAttributes(ctypes.Structure):
    _fields_ = [
        ("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
        ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
        ("root", ctypes.c_ulong), ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
        ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
        ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
        ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
        ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
        ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
        ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p),
    ]


class X:
    IS_VIEWABLE = 2
    CLIENT_MESSAGE = 33

    def __init__(self):
        self.lib = ctypes.cdll.LoadLibrary("libX11.so.6")
        lib = self.lib
        lib.XOpenDisplay.restype = ctypes.c_void_p
        lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        lib.XDefaultRootWindow.restype = ctypes.c_ulong
        lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        lib.XInternAtom.restype = ctypes.c_ulong
        lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        lib.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                   ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                   ctypes.POINTER(ctypes.c_uint)]
        lib.XGetWindowProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long,
                                           ctypes.c_long, ctypes.c_int, ctypes.c_ulong,
                                           ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int),
                                           ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
                                           ctypes.POINTER(ctypes.c_void_p)]
        lib.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(XWindowAttributes)]
        lib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                   ctypes.POINTER(XClientMessage)]
        lib.XFlush.argtypes = [ctypes.c_void_p]
        lib.XFree.argtypes = [ctypes.c_void_p]
        self.display = lib.XOpenDisplay(None)
        if not self.display:
            sys.exit("no X display: run under tests/run_windowed.sh")
        self.root = lib.XDefaultRootWindow(self.display)
        self.pid_atom = lib.XInternAtom(self.display, b"_NET_WM_PID", 0)

    def window_pid(self, window):
        kind, fmt, count, after = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong()
        data = ctypes.c_void_p()
        if self.lib.XGetWindowProperty(self.display, window, self.pid_atom, 0, 1, 0, 6,  # XA_CARDINAL
                                       ctypes.byref(kind), ctypes.byref(fmt), ctypes.byref(count),
                                       ctypes.byref(after), ctypes.byref(data)) != 0 or not data.value:
            return None
        pid = ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))[0] if count.value else None
        self.lib.XFree(data)
        return pid

    def shown_window(self, pids):
        """The largest viewable top-level window of one of the processes: (id, x, y, w, h)."""
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        kids, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        if not self.lib.XQueryTree(self.display, self.root, ctypes.byref(root), ctypes.byref(parent),
                                   ctypes.byref(kids), ctypes.byref(count)):
            return None
        best = None
        for i in range(count.value):
            window = kids[i]
            if self.window_pid(window) not in pids:
                continue
            attributes = XWindowAttributes()
            self.lib.XGetWindowAttributes(self.display, window, ctypes.byref(attributes))
            if attributes.map_state != self.IS_VIEWABLE or attributes.width < 100:
                continue
            if best is None or attributes.width * attributes.height > best[3] * best[4]:
                best = (window, attributes.x, attributes.y, attributes.width, attributes.height)
        if kids:
            self.lib.XFree(kids)
        return best

    def close(self, window):
        """Asks the window to close, as a window manager's close button does."""
        event = XClientMessage()
        event.type = self.CLIENT_MESSAGE
        event.window = window
        event.message_type = self.lib.XInternAtom(self.display, b"WM_PROTOCOLS", 0)
        event.format = 32
        event.data[0] = self.lib.XInternAtom(self.display, b"WM_DELETE_WINDOW", 0)
        self.lib.XSendEvent(self.display, window, 0, 0, ctypes.byref(event))
        self.lib.XFlush(self.display)


def grid(x, y, w, h):
    """A grid of the screen's pixels in that rectangle, every 8th in each direction."""
    pixbuf = Gdk.pixbuf_get_from_window(Gdk.get_default_root_window(), x, y, w, h)
    if pixbuf is None:
        return ()
    pixels = pixbuf.get_pixels()
    stride, channels = pixbuf.get_rowstride(), pixbuf.get_n_channels()
    return tuple(bytes(pixels[r * stride + c * channels : r * stride + c * channels + 3])
                 for r in range(0, h, 8) for c in range(0, w, 8))


# --- one measured stretch -----------------------------------------------------


def measure(pid, seconds):
    procs = tree(pid)
    start_cpu = {p: cpu_ticks(p) for p in procs}
    start_switches, start_ns = {}, {}
    for p in procs:
        start_switches.update(thread_switches(p))
        start_ns.update(thread_cpu_ns(p))
    started = time.monotonic()
    pss, rss, taken = [], [], []
    while time.monotonic() - started < seconds:
        now = tree(pid)
        samples = [memory_kib(p) for p in now]
        pss.append(sum(s[0] for s in samples))
        rss.append(sum(s[1] for s in samples))
        by_process, private_by_process = {}, {}
        for p, s in zip(now, samples):
            name = process_name(p)
            by_process[name] = round(by_process.get(name, 0) + s[0] / 1024, 1)
            private_by_process[name] = round(private_by_process.get(name, 0) + private_kib(p) / 1024, 1)
        taken.append({"s": round(time.monotonic() - started, 1), "pss_mib": round(pss[-1] / 1024, 1),
                      "rss_mib": round(rss[-1] / 1024, 1), "pss_by_process_mib": by_process,
                      "private_by_process_mib": private_by_process})
        time.sleep(max(0.0, started + len(taken) - time.monotonic()))
    elapsed = time.monotonic() - started
    procs = tree(pid)
    cpu = sum(cpu_ticks(p) - start_cpu.get(p, 0) for p in procs) / CLOCK_TICKS
    end_switches, end_ns = {}, {}
    for p in procs:
        end_switches.update(thread_switches(p))
        end_ns.update(thread_cpu_ns(p))
    spent = sorted(((end_ns[k] - start_ns.get(k, 0), k) for k in end_ns), reverse=True)
    rates = sorted(
        ((end_switches[k] - start_switches.get(k, 0)) / elapsed, k) for k in end_switches)
    rates.reverse()
    per_process = {}
    for p in procs:
        figures = dict(zip(("pss_mib", "rss_mib"), (round(v / 1024, 1) for v in memory_kib(p))))
        figures["private_mib"] = round(private_kib(p) / 1024, 1)
        main_thread = (process_name(p), p, process_name(p))
        if main_thread in end_switches:
            figures["main_thread_wakeups_per_s"] = round(
                (end_switches[main_thread] - start_switches.get(main_thread, 0)) / elapsed, 2)
        figures["cpu_percent_of_one_core"] = round(
            100 * (cpu_ticks(p) - start_cpu.get(p, 0)) / CLOCK_TICKS / elapsed, 3)
        per_process[f"{process_name(p)}({p})"] = figures
    return {
        "seconds": round(elapsed, 1),
        "processes": per_process,
        "pss_mib": round(sum(pss) / len(pss) / 1024, 1),
        "rss_mib": round(sum(rss) / len(rss) / 1024, 1),
        "cpu_percent_of_one_core": round(100 * cpu / elapsed, 3),
        # The same from the threads' exact counts (threads that ended during
        # the stretch are missing from it).
        "threads_cpu_percent_of_one_core": round(100 * sum(ns for ns, _ in spent) / 1e9 / elapsed, 3),
        "threads": len(end_switches),
        "busiest_threads_wakeups_per_s": [
            {"process": k[0], "thread": k[2], "tid": k[1], "per_s": round(rate, 2)} for rate, k in rates[:6]],
        "busiest_threads_cpu_ms": [
            {"process": k[0], "thread": k[2], "tid": k[1], "ms": round(ns / 1e6, 2),
             "percent_of_one_core": round(100 * ns / 1e9 / elapsed, 3)} for ns, k in spent[:8] if ns],
        "first_ten": taken[:10],
        "last_ten": taken[-10:],
        "samples": taken,
    }


def print_result(result, json_path):
    """Prints the result, and writes it to json_path too when one is given."""
    print(json.dumps(result, indent=2))
    if json_path:
        with open(json_path, "w") as out:
            json.dump(result, out, indent=2)


def stop_processes(processes):
    """Asks each process still running to end, and kills one that has not in 10 s."""
    for proc in processes:
        if proc and proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(10)
            except subprocess.TimeoutExpired:
                proc.kill()


def fresh_home():
    home = tempfile.mkdtemp(prefix="tessary-idle-")
    env = dict(os.environ)
    env.update(HOME=home, XDG_DATA_HOME=f"{home}/data", XDG_CACHE_HOME=f"{home}/cache",
               XDG_CONFIG_HOME=f"{home}/config")
    for name in ("WINEPREFIX", "TESSARY_WINE_PREFIXES"):
        env.pop(name, None)
    for sub in ("data", "cache", "config"):
        os.makedirs(f"{home}/{sub}", mode=0o700)
    return home, env


def signed_in_home(build, home, env):
    """Makes the home signed in with games found and no game running; answers the service left running
    (the program's renewals and rounds talk to it) and the page's text after the sign-in."""
    sys.dont_write_bytecode = True
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import soak  # noqa: E402  (it imports this module for its helpers)

    env["TESSARY_BROWSER_FOLDER"] = f"{home}/browser"
    subprocess.run([f"{build}/tests/soak_home", "home", home, f"{home}/downloads", f"{home}/routes.json"],
                   env=env, capture_output=True, text=True, check=True)
    # Self-update's look finds a release no newer than this one.
    os.makedirs(f"{home}/downloads/downloads/desktop", exist_ok=True)
    with open(f"{home}/downloads/downloads/desktop/latest.json", "w") as out:
        json.dump({"version": "0.0.1", "platforms": {"linux-x86_64": {"signature": "untrusted comment: none"}}}, out)
    soak.register_browser(home, build)
    service = subprocess.Popen(
        [f"{build}/local_service", "--config", "config/development.json", "--routes", f"{home}/routes.json",
         "--downloads", f"{home}/downloads", "--approve", "--sync"],
        stdout=subprocess.PIPE, stderr=open(f"{home}/local_service.log", "w"), text=True)
    try:
        if not service.stdout.readline().strip():
            raise RuntimeError("local_service did not start (ports taken?)")
        page = soak.sign_in(build, env, home)[:200]
    except BaseException:
        stop_processes((service,))
        raise
    return service, page


WATCHER_XML = """<node><interface name='org.kde.StatusNotifierWatcher'>
<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>
<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>
<property name='RegisteredStatusNotifierItems' type='as' access='read'/>
<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>
<property name='ProtocolVersion' type='i' access='read'/>
<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>
<signal name='StatusNotifierHostRegistered'/>
</interface></node>"""


def serve_tray_host():
    """A desktop's tray host, as far as the program asks of one, until killed: with one running, closing the
    window hides it to the tray as on a player's desktop (without one it only minimises)."""
    from gi.repository import Gio, GLib

    items = []

    def on_call(bus, sender, path, interface, method, parameters, invocation):
        if method == "RegisterStatusNotifierItem":
            items.append(parameters.unpack()[0])
        invocation.return_value(None)

    def on_get(bus, sender, path, interface, name):
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        if name == "ProtocolVersion":
            return GLib.Variant("i", 0)
        return GLib.Variant("as", items)

    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    node = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)
    bus.register_object("/StatusNotifierWatcher", node.interfaces[0], on_call, on_get, None)
    Gio.bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE, None, None)
    GLib.MainLoop().run()


def start_tray_host():
    host = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--tray-host"])
    until = time.monotonic() + 10
    while time.monotonic() < until:
        answer = subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/",
             "org.freedesktop.DBus.NameHasOwner", "string:org.kde.StatusNotifierWatcher"],
            capture_output=True, text=True)
        if "boolean true" in answer.stdout:
            return host
        time.sleep(0.05)
    stop_processes((host,))
    sys.exit("the stand-in tray host did not start")


def main():
    if sys.argv[1:] == ["--tray-host"]:
        return serve_tray_host()
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--settle", type=float, default=10, help="seconds after the first frame before measuring")
    parser.add_argument("--label", default="")
    parser.add_argument("--service", help="tools/local_service to run beside the program")
    parser.add_argument("--only", choices=("shown", "hidden"),
                        help="measure one stretch only (a long run of the other state is its own run)")
    parser.add_argument("--signed-in", metavar="BUILD",
                        help="a built tree whose service, soak home and test program sign the program in first")
    parser.add_argument("--json", help="also write the figures here")
    args = parser.parse_args()
    if args.service and args.signed_in:
        parser.error("--signed-in runs its own service")

    x = X()
    home, env = fresh_home()
    service = program = None
    # A player's desktop has a tray host: with one, closing the window hides it to the tray.
    tray_host = start_tray_host()
    result = {"label": args.label, "program": os.path.abspath(args.program)}
    try:
        if args.signed_in:
            service, result["signed_in_page"] = signed_in_home(os.path.abspath(args.signed_in), home, env)
        elif args.service:
            service = subprocess.Popen([args.service, "--config", "config/development.json"],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(0.5)
        started = time.monotonic()
        program = subprocess.Popen([args.program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Mapped: the window is on screen, drawn in the toolkit's flat colour.
        # Changed: the first frame that differs from that one (the page's
        # background). Painted: the first frame of more than one colour (the
        # splash's mark on it).
        window, first, marks = None, None, {}
        while time.monotonic() - started < 60:
            if program.poll() is not None:
                sys.exit(f"the program ended with {program.returncode} before it painted")
            found = x.shown_window(set(tree(program.pid)))
            if found:
                frame = grid(*found[1:])
                at = round(time.monotonic() - started, 3)
                marks.setdefault("start_to_window_mapped_s", at)
                first = frame if first is None else first
                if frame != first:
                    marks.setdefault("start_to_first_changed_frame_s", at)
                if len(set(frame)) > 1:
                    marks.setdefault("start_to_first_painted_frame_s", at)
                    window = found
                    break
            time.sleep(0.005)
        if window is None:
            sys.exit("no painted window within 60 s")
        result.update(marks)
        time.sleep(args.settle)
        if args.only != "hidden":
            result["shown"] = measure(program.pid, args.seconds)
        if args.only == "shown":
            return print_result(result, args.json)
        x.close(window[0])
        deadline = time.monotonic() + 10
        while x.shown_window(set(tree(program.pid))) and time.monotonic() < deadline:
            time.sleep(0.1)
        if program.poll() is not None:
            sys.exit(f"closing the window ended the program ({program.returncode})")
        if x.shown_window(set(tree(program.pid))):
            sys.exit("the window is still shown 10 s after it was asked to close")
        time.sleep(args.settle)
        result["hidden"] = measure(program.pid, args.seconds)
    finally:
        stop_processes((program, service, tray_host))
        shutil.rmtree(home, ignore_errors=True)

    print_result(result, args.json)


if __name__ == "__main__":
    main()
