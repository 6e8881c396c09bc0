#!/usr/bin/python3
"""An hour of the program's time, run fast, and whether its memory stays flat.

Needs a soak build: the program's monotonic time scaled by TESSARY_CLOCK_SCALE
(src/platform/clock.h), which only a tree configured with
-DTESSARY_SCALED_CLOCK=ON makes, so that the hourly looks, back-offs and polls
all come due within minutes:

  cmake -S . -B build/soak -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSARY_SCALED_CLOCK=ON
  cmake --build build/soak --target tessary tessary_automated local_service soak_home scripted_browser_child
  tests/run_windowed.sh bench/soak.py --build build/soak --json /tmp/soak.json

In a throwaway home holding the end-to-end test's games (soak_home: two
prefixes, the addon installed, both flavours chosen, every account answered),
with tools/local_service beside it (--approve --sync: the sign-in page, the
identity provider, the uploads, the downloads base, the guild's data and the
sim route), it signs in once through the page as a player would (the test
build's page driven over WebDriver, the browser a scripted one), then starts
the soak build of the program over that kept sign-in with its time scaled.
While a stand-in game runs, a game session writes new saved data every five
of the program's minutes and a sim code is whispered every ten, so uploads,
inbox polls, sim requests, the chat log's watch, the addon's and the update's
looks and the sign-in's renewals all run. PSS and RSS (program and its WebKit
processes, as bench/idle_cost.py measures them) are sampled every simulated
minute for the simulated hour with the window shown, then with it closed to
the tray. The JSON holds every sample, the first and last ten and the slope
(least squares, MiB per simulated hour, over the whole run and its second
half, past the start's settling).
"""

import argparse
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import time
import urllib.request

sys.dont_write_bytecode = True  # no __pycache__ left in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import idle_cost  # noqa: E402  (its process and window helpers)

IDENTIFIER = "gg.tessary.desktop"
SIGN_IN_BUTTON = "Sign in with your browser"


def bus_name_owned(name):
    answer = subprocess.run(
        ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/",
         "org.freedesktop.DBus.NameHasOwner", f"string:{name}"],
        capture_output=True, text=True)
    return "boolean true" in answer.stdout


def wait_until(condition, seconds, step=0.1):
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        if condition():
            return True
        time.sleep(step)
    return condition()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# --- signing in through the page ----------------------------------------------


class WebDriver:
    """Just enough of WebDriver to press a button of the test build's page."""

    def __init__(self, program, env, log):
        self.port = free_port()
        self.process = subprocess.Popen(["/usr/bin/WebKitWebDriver", f"--port={self.port}"], env=env,
                                        stdout=log, stderr=subprocess.STDOUT)
        if not wait_until(self._ready, 20):
            raise RuntimeError("WebKitWebDriver did not answer")
        made = self.call("POST", "/session", {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": program, "args": []}}}})
        self.session = made["value"]["sessionId"]

    def _ready(self):
        try:
            return self.call("GET", "/status")["value"].get("ready", False)
        except OSError:
            return False

    def call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=60) as answer:
            return json.loads(answer.read() or b"{}")

    def run(self, script):
        return self.call("POST", f"/session/{self.session}/execute/sync", {"script": script, "args": []})["value"]

    def close(self):
        """Ends the session, the driver and the program: the program's window only hides on close."""
        below = idle_cost.tree(self.process.pid)[1:]
        try:
            self.call("DELETE", f"/session/{self.session}")
        except OSError:
            pass
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
        for pid in below:
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass


def register_browser(home, build):
    """The scripted browser as the home's default for http and https, as the end-to-end test has it."""
    desktop = "tessary-scripted-browser.desktop"
    os.makedirs(f"{home}/data/applications", exist_ok=True)
    with open(f"{home}/data/applications/{desktop}", "w") as out:
        out.write("[Desktop Entry]\nType=Application\nName=Scripted browser\n"
                  f"Exec={build}/tests/scripted_browser_child %u\n"
                  "MimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n")
    with open(f"{home}/config/mimeapps.list", "w") as out:
        out.write(f"[Default Applications]\nx-scheme-handler/http={desktop}\nx-scheme-handler/https={desktop}\n")
    os.makedirs(f"{home}/browser", exist_ok=True)


def sign_in(build, env, home):
    """Presses "Sign in" on the test build's page; answers once the sign-in is kept and the program gone."""
    with open(f"{home}/webdriver.log", "w") as log:
        driver = WebDriver(os.path.abspath(f"{build}/tests/tessary_automated"), env, log)
        try:
            pressed = wait_until(lambda: driver.run(
                "const b = [...document.querySelectorAll('button')]"
                f".find((b) => b.innerText.trim() === '{SIGN_IN_BUTTON}');"
                "if (b) b.click(); return !!b;"), 60, 0.5)
            if not pressed:
                raise RuntimeError("the page never offered " + SIGN_IN_BUTTON)
            # The browser's round trip ends with the callback's answer; the page then moves on.
            def moved_on():
                text = driver.run("return document.body.innerText;")
                page = idle_cost.read(f"{home}/browser/page") or ""
                return page.startswith("200") and not any(
                    t in text for t in ("Step 1 of 4", SIGN_IN_BUTTON, "Finish in your browser"))

            signed_in = wait_until(moved_on, 60, 0.5)
            if not signed_in:
                raise RuntimeError("the sign-in did not complete; see the browser folder and app.log")
            text = driver.run("return document.body.innerText;")
        finally:
            driver.close()
    if not wait_until(lambda: not bus_name_owned(IDENTIFIER), 30):
        raise RuntimeError("the signed-in test build did not end")
    return text


# --- the soak ------------------------------------------------------------------


def slope_per_hour(samples, key):
    """Least squares over (simulated minute, value): the change per 60 simulated minutes."""
    if len(samples) < 2:
        return None
    xs = [s["minute"] for s in samples]
    ys = [s[key] for s in samples]
    mx, my = sum(xs) / len(xs), sum(ys) / len(ys)
    den = sum((x - mx) ** 2 for x in xs)
    return round(60 * sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / den, 2) if den else None


def sample(pid):
    procs = idle_cost.tree(pid)
    memory = [idle_cost.memory_kib(p) for p in procs]
    threads = sum(len(os.listdir(f"/proc/{p}/task")) for p in procs if os.path.isdir(f"/proc/{p}/task"))
    by_process = {}
    for p, m in zip(procs[1:], memory[1:]):
        name = idle_cost.process_name(p)
        by_process[name] = round(by_process.get(name, 0) + m[0] / 1024, 1)
    return {
        "pss_by_child_mib": by_process,
        "pss_mib": round(sum(m[0] for m in memory) / 1024, 1),
        "rss_mib": round(sum(m[1] for m in memory) / 1024, 1),
        "program_pss_mib": round(memory[0][0] / 1024, 1) if memory else 0,
        "processes": len(procs),
        "threads": threads,
        "cpu_s": sum(idle_cost.cpu_ticks(p) for p in procs) / idle_cost.CLOCK_TICKS,
    }


def program_under(folder):
    """The process whose program lies under the folder (the installed program, not its launcher)."""
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                if os.readlink(f"/proc/{name}/exe").startswith(folder + "/"):
                    return int(name)
            except OSError:
                pass
    return None


def thread_ticks(pid):
    """(process name, thread name, tid) -> CPU ticks so far, for every thread of the process tree."""
    out = {}
    for p in idle_cost.tree(pid):
        base = f"/proc/{p}/task"
        for task in os.listdir(base) if os.path.isdir(base) else []:
            text = idle_cost.read(f"{base}/{task}/stat")
            if text:
                fields = text[text.rfind(")") + 2:].split()
                name = text[text.find("(") + 1:text.rfind(")")]
                out[(idle_cost.process_name(p), name, int(task))] = int(fields[11]) + int(fields[12])
    return out


def soak(program, pid, args, actions):
    """One simulated hour: a sample each simulated minute, the actions due at each."""
    minute_s = 60 / args.scale
    samples = []
    ticks_before = thread_ticks(pid)
    started = time.monotonic()
    for minute in range(args.minutes + 1):
        time.sleep(max(0.0, started + minute * minute_s - time.monotonic()))
        if program.poll() is not None:
            raise RuntimeError(f"the program ended with {program.returncode} at simulated minute {minute}")
        taken = sample(pid)
        taken.update(minute=minute, real_s=round(time.monotonic() - started, 2))
        samples.append(taken)
        actions(minute)
    elapsed = time.monotonic() - started
    ticks_after = thread_ticks(pid)
    busiest = sorted(((ticks_after[k] - ticks_before.get(k, 0), k) for k in ticks_after), reverse=True)[:6]
    half = [s for s in samples if s["minute"] >= args.minutes // 2]
    return {
        "real_seconds": round(elapsed, 1),
        "cpu_percent_of_one_core": round(100 * (samples[-1]["cpu_s"] - samples[0]["cpu_s"]) / elapsed, 2),
        # A thread near 100 % of a core could not keep up with the scaled pauses.
        "busiest_threads_percent_of_one_core": [
            {"process": k[0], "thread": k[1], "percent": round(100 * t / idle_cost.CLOCK_TICKS / elapsed, 1)}
            for t, k in busiest],
        "pss_slope_mib_per_simulated_hour": slope_per_hour(samples, "pss_mib"),
        "pss_slope_second_half_mib_per_simulated_hour": slope_per_hour(half, "pss_mib"),
        "rss_slope_mib_per_simulated_hour": slope_per_hour(samples, "rss_mib"),
        "pss_first_last_min_max_mib": [samples[0]["pss_mib"], samples[-1]["pss_mib"],
                                       min(s["pss_mib"] for s in samples), max(s["pss_mib"] for s in samples)],
        "first_ten": [s["pss_mib"] for s in samples[:10]],
        "last_ten": [s["pss_mib"] for s in samples[-10:]],
        "samples": samples,
    }


def evidence(data_folder, retail, log_from):
    """What the background work left behind: files and the log's lines since the phase began."""
    out = {}
    log = idle_cost.read(f"{data_folder}/app.log") or ""
    lines = log.splitlines()[log_from:]
    out["log_lines"] = len(lines)
    warnings = [line for line in lines if "][WARN]" in line or "][ERROR]" in line]
    out["log_warnings"] = len(warnings)
    out["log_last_warnings"] = warnings[-6:]
    data_lua = f"{retail}/Interface/AddOns/TessaryKeepmark_Data/Data.lua"
    out["data_lua_written"] = os.path.exists(data_lua)
    for name in ("state.json", "chatlog.json"):
        text = idle_cost.read(f"{data_folder}/{name}")
        out[name] = json.loads(text) if text else None
    return out, len(log.splitlines())


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", required=True, help="a tree configured with -DTESSARY_SCALED_CLOCK=ON")
    parser.add_argument("--scale", type=int, default=60)
    parser.add_argument("--minutes", type=int, default=60, help="simulated minutes per phase")
    parser.add_argument("--settle", type=float, default=10, help="real seconds after start before sampling")
    parser.add_argument("--no-hidden", action="store_true", help="skip the phase closed to the tray")
    parser.add_argument("--no-game", action="store_true",
                        help="start no stand-in game: the reference for what a running game costs")
    parser.add_argument("--keep-home", action="store_true")
    parser.add_argument("--json", help="also write the figures here")
    args = parser.parse_args()
    build = os.path.abspath(args.build)

    x = idle_cost.X()
    home, env = idle_cost.fresh_home()
    env["TESSARY_BROWSER_FOLDER"] = f"{home}/browser"
    data_folder = f"{home}/data/{IDENTIFIER}"
    result = {"scale": args.scale, "minutes": args.minutes, "build": build, "home": home,
              "game_running": not args.no_game}
    service = program = game = tray = None
    try:
        made = subprocess.run([f"{build}/tests/soak_home", "home", home, f"{home}/downloads", f"{home}/routes.json"],
                              env=env, capture_output=True, text=True, check=True)
        games = json.loads(made.stdout)
        retail = games["retail"]
        # Self-update's hourly look finds a release no newer than this one, as a player's would.
        os.makedirs(f"{home}/downloads/downloads/desktop", exist_ok=True)
        with open(f"{home}/downloads/downloads/desktop/latest.json", "w") as out:
            json.dump({"version": "0.0.1", "platforms": {"linux-x86_64": {"signature": "untrusted comment: none"}}},
                      out)
        register_browser(home, build)
        service = subprocess.Popen(
            [f"{build}/local_service", "--config", "config/development.json", "--routes", f"{home}/routes.json",
             "--downloads", f"{home}/downloads", "--approve", "--sync"],
            stdout=subprocess.PIPE, stderr=open(f"{home}/local_service.log", "w"), text=True)
        result["service"] = service.stdout.readline().strip()
        if not result["service"]:
            raise RuntimeError("local_service did not start (ports taken?)")

        result["signed_in_page"] = sign_in(build, env, home)[:200]

        # A game running from the retail folder: the chat log's lines count only while it does.
        if not args.no_game:
            shutil.copy("/bin/sleep", f"{retail}/Wow.exe")
            game = subprocess.Popen([f"{retail}/Wow.exe", "1000000"])

        # Closing the window hides it to the tray only while a tray host runs (without one it is minimised).
        tray = idle_cost.start_tray_host()

        # Installed as a player's copy is, so that self-update looks too; started through its launcher.
        subprocess.run([os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts", "install.sh"),
                        "--program", f"{build}/tessary"], env=env, check=True, stdout=subprocess.DEVNULL)
        scaled_env = dict(env, TESSARY_CLOCK_SCALE=str(args.scale))
        program = subprocess.Popen([f"{home}/data/tessary/tessary"], env=scaled_env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        if not wait_until(lambda: program_under(f"{home}/data/tessary/versions"), 30):
            raise RuntimeError("the launcher never started the installed program")
        pid = program_under(f"{home}/data/tessary/versions")
        if not wait_until(lambda: x.shown_window(set(idle_cost.tree(pid))), 60):
            raise RuntimeError("the soak build's window never showed")
        window = x.shown_window(set(idle_cost.tree(pid)))
        time.sleep(args.settle)

        counters = {"session": 0, "sim": 0}

        def actions(minute):
            if minute % 5 == 4:
                counters["session"] += 1
                subprocess.run([f"{build}/tests/soak_home", "session", retail, str(counters["session"])], check=True)
            if minute % 10 == 9:
                counters["sim"] += 1
                subprocess.run([f"{build}/tests/soak_home", "sim", retail, str(counters["sim"])], check=True)

        log_from = 0
        result["shown"] = soak(program, pid, args, actions)
        result["shown"]["evidence"], log_from = evidence(data_folder, retail, log_from)
        if not args.no_hidden:
            x.close(window[0])
            if not wait_until(lambda: not x.shown_window(set(idle_cost.tree(pid))), 10):
                raise RuntimeError("the window is still shown 10 s after it was asked to close")
            time.sleep(args.settle)
            result["hidden"] = soak(program, pid, args, actions)
            result["hidden"]["evidence"], log_from = evidence(data_folder, retail, log_from)
        result["game_sessions_written"] = counters["session"]
        result["sim_codes_whispered"] = counters["sim"]
    finally:
        idle_cost.stop_processes((program, game, service, tray))
        if not args.keep_home:
            shutil.rmtree(home, ignore_errors=True)

    idle_cost.print_result(result, args.json)


if __name__ == "__main__":
    main()
