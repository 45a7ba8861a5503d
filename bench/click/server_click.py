#!/usr/bin/env python3
"""A click on a server in the server list to the first demo-game frame.

Run by bench/server-click-bench.sh (which builds the windows preset's deployed
launcher.exe, the demo loader, the demo driver and nimbo_gamebench.exe first).

The deployed launcher runs under Wine in a prefix of its own against the demo
platform (demo/platform/server.py on a free loopback port), driven by
nimbo-demo-driver: the entry page, the log-in link, the server list. Then, per
cycle, a click on the first server's link, the game until its first frame, and
the main window closed (the launcher window comes back on the server list).

  cycle 1 of the first launcher run downloads the loader (reported apart);
  cycles 2.. start it from disk: the figure ("measured", the launcher's
  logging off, as a player runs it; only Wine's X11 driver trace on, which
  tells its unmap waits apart, see Bench.unmap_waits).
  A second launcher run in the same starting folder (its data folder holds the
  verified loader) with its trace lines on the console: its first click is the
  start of a fresh launcher with the loader on disk, and every cycle's trace
  gives the breakdown.

The clocks: the driver's click-stamp prints the system time at which the
button release was sent, the demo loader (NIMBO_DEMO_LOADER_STAMP=1) stamps
its render line with the system time once the frame is in the window; both
read the Windows system time, which Wine takes from the host's CLOCK_REALTIME,
the clock this script's time.time() reads when it stamps the launcher's
console lines and Wine's loaddll trace lines as they arrive. So all stamps are
on one clock; every cycle checks it (the click's stamps inside the driver's run
as this script saw it, the frame's between the click and its reading). Lines
stamped on arrival lag what they report by the pipe's delay, about a
millisecond, which bounds the breakdown's precision.

The reference, measured in the same run (same prefix and display, before the
launcher starts): nimbo_gamebench's bare load, a program making the game's
window, loading the same loader file and calling its create and update exports
until the first successful update.

Writes the entries for build/bench/extra-click.json (merged by scripts/bench)
and prints the figures.
"""
import argparse
import glob
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
LINK_COLOUR = "0033cc"


def winpath(path):
    return "Z:" + path.replace("/", "\\")


class Bench:
    def __init__(self, args):
        self.args = args
        self.build = os.path.abspath(args.build)
        self.bin = os.path.join(self.build, "bin")
        self.prefix = os.path.join(self.build, "click-bench-wineprefix")
        self.env = dict(os.environ, NIMBO_WINEPREFIX=self.prefix)
        self.xvfb = None
        self.platform = None
        self.launcher = None
        self.base = None

    # --- Wine programs --------------------------------------------------
    def wine(self, *argv, timeout=120, env=None):
        out = subprocess.run([os.path.join(ROOT, "scripts", "wine-run"), *argv], env=env or self.env,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=timeout)
        return out.returncode, out.stdout.decode("utf-8", "replace").replace("\r", "")

    def driver(self, *argv):
        return self.wine(os.path.join(self.bin, "nimbo-demo-driver.exe"), *argv, timeout=60)

    def find_link(self):
        rc, out = self.driver("find-colour", "Nimbo Web Window", LINK_COLOUR)
        parts = out.split()
        return (int(parts[0]), int(parts[1])) if rc == 0 and len(parts) == 2 else None

    def visible(self, cls):
        rc, out = self.driver("rect", cls)
        return rc == 0 and out.strip() != ""

    # --- display and platform -------------------------------------------
    def start_display(self):
        if os.environ.get("DISPLAY"):
            return
        for n in range(90, 190):
            if not os.path.exists(f"/tmp/.X11-unix/X{n}") and not os.path.exists(f"/tmp/.X{n}-lock"):
                self.xvfb = subprocess.Popen(["Xvfb", f":{n}", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                for _ in range(100):
                    if os.path.exists(f"/tmp/.X11-unix/X{n}"):
                        break
                    time.sleep(0.05)
                self.env["DISPLAY"] = f":{n}"
                return
        raise RuntimeError("no free display number")

    def start_platform(self, run):
        port_file = os.path.join(run, "platform.port")
        self.platform = subprocess.Popen(
            [sys.executable, os.path.join(ROOT, "demo", "platform", "server.py"), "--port", "0", "--port-file",
             port_file, "--config-out", os.path.join(run, "config.lua"), "--loader",
             os.path.join(self.bin, "nimbo-demo-loader.dll"), "--lifetime", "1200"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(300):
            if os.path.exists(port_file) and open(port_file).read().strip():
                self.base = "http://127.0.0.1:" + open(port_file).read().strip()
                return
            if self.platform.poll() is not None:
                break
            time.sleep(0.1)
        raise RuntimeError("the demo platform did not start")

    def loader_fetches(self):
        return sum(1 for p in self.platform_log() if p.startswith("/loader/"))

    def platform_log(self):
        with urllib.request.urlopen(self.base + "/_log", timeout=10) as r:
            return [line for line in r.read().decode().splitlines() if line != "/_log"]

    # --- the launcher ---------------------------------------------------
    def start_launcher(self, run, calls_log, traced):
        env = dict(self.env)
        env["[NIMBO-LOADER-DIGESTS]"] = open(os.path.join(self.bin, "nimbo-demo-loader.md5")).read().strip()
        env["NIMBO_DEMO_LOADER_LOG"] = winpath(calls_log)
        env["NIMBO_DEMO_LOADER_STAMP"] = "1"
        data = os.path.join(run, "data")
        os.makedirs(data, exist_ok=True)
        cfg = os.path.join(data, "mc.cfg")
        if traced:
            # Trace lines on the console (stamped here as they arrive) and
            # Wine's module loads on standard error.
            with open(cfg, "wb") as f:
                f.write(b"mclog\r\n")
            env["[NIMBO-DEBUG]"] = "YES"
            env["WINEDEBUG"] = os.environ.get("NIMBO_BENCH_CLICK_WINEDEBUG", "-all,+loaddll,+x11drv")
        else:
            if os.path.exists(cfg):
                os.remove(cfg)
            # Only Wine's X11 driver trace (a few hundred lines a cycle), to
            # tell its unmap waits apart.
            env["WINEDEBUG"] = "-all,+x11drv"
        self.lines = []  # (host time, source, text)
        self.launcher = subprocess.Popen([os.path.join(ROOT, "scripts", "wine-run"), "launcher.exe"], cwd=run,
                                         env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        for stream, source in ((self.launcher.stdout, "trace"), (self.launcher.stderr, "wine")):
            threading.Thread(target=self.read_lines, args=(stream, source), daemon=True).start()

    def read_lines(self, stream, source):
        for raw in iter(stream.readline, b""):
            self.lines.append((time.time(), source, raw.decode("utf-8", "replace").rstrip("\r\n")))

    def stop_wine(self):
        """Ends every program in the bench's own prefix, and its Wine server."""
        server = shutil.which("wineserver") or "/usr/lib/wine/wineserver"
        subprocess.run([server, "-k"], env=dict(self.env, WINEPREFIX=self.prefix), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)

    def stop_launcher(self):
        if self.launcher is not None and self.launcher.poll() is None:
            self.stop_wine()
            try:
                self.launcher.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.launcher.kill()
        self.launcher = None

    def until(self, seconds, what, check):
        end = time.time() + seconds
        while time.time() < end:
            value = check()
            if value:
                return value
            if self.launcher is not None and self.launcher.poll() is not None:
                raise RuntimeError(f"the launcher ended while waiting for {what}")
            time.sleep(0.1)
        raise RuntimeError(f"not reached within {seconds} s: {what}")

    def log_in(self):
        self.until(90, "the launcher window", lambda: self.visible("Nimbo Frame Window"))
        self.until(30, "the entry page", lambda: "/entry" in self.platform_log())
        at = self.until(30, "the entry page's links", self.find_link)
        self.driver("click", str(at[0] + 3), str(at[1] + 4))
        self.until(30, "the server list", lambda: "/servers" in self.platform_log())

    def server_link(self, lists_seen):
        self.until(60, "the server list again",
                   lambda: sum(1 for p in self.platform_log() if p == "/servers") >= lists_seen)
        self.until(30, "the launcher window", lambda: self.visible("Nimbo Frame Window"))
        return self.until(30, "the server list's links", self.find_link)

    def cycle(self, calls_log, lists_seen):
        """One click on the first server to the first frame; returns the record."""
        at = self.server_link(lists_seen)
        before = len(read_calls(calls_log))
        lines_before = len(self.lines)
        fetched_before = self.loader_fetches()
        called = time.time()
        rc, out = self.driver("click-stamp", str(at[0] + 3), str(at[1] + 4))
        returned = time.time()
        stamps = out.split()
        if rc != 0 or len(stamps) != 2:
            raise RuntimeError("click-stamp printed no stamps")
        down, up = float(stamps[0]), float(stamps[1])
        # The stamps are comparable with this script's clock only if they fall
        # inside the driver's run as this script saw it.
        if not called <= down <= up <= returned:
            raise RuntimeError(f"the click's stamps {down:.6f} {up:.6f} fall outside the driver's run "
                               f"{called:.6f}..{returned:.6f}: the clocks differ")

        def rendered():
            calls = read_calls(calls_log)[before:]
            return calls if any(c[1].startswith("render ") for c in calls) else None

        calls = self.until(90, "the first game frame", rendered)
        frame = next(t for t, text in calls if text.startswith("render "))
        if not up < frame < time.time():
            raise RuntimeError(f"the first frame's stamp {frame:.6f} is not between the click {up:.6f} and now")
        record = {"down": down, "up": up, "frame": frame, "click_to_frame_ms": (frame - up) * 1000,
                  "loader_downloaded": self.loader_fetches() > fetched_before}
        for name in ("create", "update"):
            first = next((t for t, text in calls if text.startswith(name + " ")), None)
            record[name] = first
        record["events"] = self.events(self.lines[lines_before:], up)
        record["unmap_waits"] = self.unmap_waits(self.lines[lines_before:], up, frame)
        if os.environ.get("NIMBO_BENCH_CLICK_KEEP_LINES"):
            record["lines"] = [((t - up) * 1000, src, text) for t, src, text in self.lines[lines_before:]]
        # The game runs a moment, then its main window is closed: back to the
        # server list.
        time.sleep(1.0)
        self.driver("close", "Nimbo Main Window")
        self.until(30, "the main window closed", lambda: not self.visible("Nimbo Main Window"))
        return record

    @staticmethod
    def unmap_waits(lines, up, frame):
        """Wine's waits before unmapping a window, as (start, end) in ms after the click.

        Wine's X11 driver waits, before it unmaps a window it counts as
        managed by a window manager, for the window manager to have taken the
        window (its WM_STATE); a display with no window manager never answers
        and each such hide costs Wine's 2 s timeout, nothing the program does.
        Seen in the X11 driver's trace as a silence of the hiding thread before
        its "unmap_window" line; counted from 0.5 s up."""
        waits = []
        last = {}
        for t, source, text in lines:
            if source != "wine" or ":x11drv:" not in text:
                continue
            thread = text.split(":", 1)[0]
            if "unmap_window" in text and thread in last and t - last[thread] >= 0.5 and up <= last[thread] <= frame:
                waits.append(((last[thread] - up) * 1000, (t - up) * 1000))
            last[thread] = t
        return waits

    @staticmethod
    def events(lines, up):
        """The launcher's trace lines and the loader's module load after the click, as (ms after it, text)."""
        marks = []
        for t, source, text in lines:
            if source == "wine":
                if "x11drv" in text:
                    text = "wine: " + text
                elif "loaddll" in text and re.search(r"nimbo3d|\.lod|nimbo-demo-loader", text, re.I):
                    text = "module loaded: " + text.split("loaddll:", 1)[-1]
                else:
                    continue
            marks.append(((t - up) * 1000, text))
        return marks


def read_calls(path):
    """The loader's stamped call lines as (time, text)."""
    calls = []
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                stamp, _, text = line.rstrip("\n").partition(" ")
                try:
                    calls.append((float(stamp), text))
                except ValueError:
                    pass
    except FileNotFoundError:
        pass
    return calls


def spread(values):
    values = sorted(values)
    q = statistics.quantiles(values, n=4, method="inclusive") if len(values) >= 2 else [values[0]] * 3
    return {"median": statistics.median(values), "min": values[0], "max": values[-1], "q1": q[0], "q3": q[2],
            "samples": values}


# The breakdown: steps between marks on the path, each found in a cycle's
# events (trace lines stamped on arrival, the loader's module load) or its
# loader stamps. A step whose marks are missing is left out of that cycle.
STEPS = [
    ("click -> game page seen (navigation, page fetch)", "click", "Found game url"),
    ("game page seen -> parameters read (frame page fetch, scan)", "Found game url", "loader:"),
    ("parameters read -> game stage (main window shown)", "loader:", "Show game window"),
    ("game stage -> game window ready (pluginok)", "Show game window", "pluginok"),
    ("game window ready -> loader mapped (file and digest checks, load)", "pluginok", "module loaded"),
    ("loader mapped -> create called (binding, create)", "module loaded", "create"),
    ("create -> first update (set-up, idle pump)", "create", "update"),
    ("first update -> frame in window (render)", "update", "frame"),
]


def mark_times(record):
    marks = {"click": 0.0}
    for ms, text in record["events"]:
        for key in ("Found game url", "Show game window", "pluginok", "module loaded"):
            if key in text and key not in marks:
                marks[key] = ms
        if ("Use remote loader" in text or "Use local loader" in text) and "loader:" not in marks:
            marks["loader:"] = ms
    for key in ("create", "update", "frame"):
        if record.get(key) is not None:
            marks[key] = (record[key] - record["up"]) * 1000
    return marks


def waited(record, start, end):
    """Milliseconds of Wine's unmap waits inside [start, end]."""
    return sum(max(0.0, min(b, end) - max(a, start)) for a, b in record.get("unmap_waits", []))


def breakdown(records):
    rows = []
    for label, start, end in STEPS:
        values, waits = [], []
        for r in records:
            m = mark_times(r)
            if start in m and end in m:
                values.append(m[end] - m[start])
                waits.append(waited(r, m[start], m[end]))
        if values:
            rows.append({"step": label, "median_ms": statistics.median(values), "min_ms": min(values),
                         "max_ms": max(values), "cycles": len(values),
                         "wine_unmap_wait_median_ms": statistics.median(waits),
                         "without_waits_median_ms": statistics.median(v - w for v, w in zip(values, waits))})
    return rows


def without_waits(record):
    return record["click_to_frame_ms"] - waited(record, 0.0, record["click_to_frame_ms"])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "windows"))
    parser.add_argument("--repetitions", type=int, default=7, help="cycles with the loader on disk (median kept)")
    parser.add_argument("--traced", type=int, default=4, help="cycles of the traced run (the breakdown)")
    parser.add_argument("--out", default=os.path.join(ROOT, "build", "bench", "extra-click.json"))
    parser.add_argument("--raw", default=os.path.join(ROOT, "build", "bench", "click-raw.json"))
    args = parser.parse_args()

    bench = Bench(args)
    # The starting folder's path must not name "windows" or "program" (the
    # launcher would keep its data in the profile instead).
    run = tempfile.mkdtemp(prefix="nimbo-click-bench.")
    try:
        bench.start_display()
        # Wine makes the prefix on first use: not the launcher's time.
        bench.driver("count", "Nimbo Frame Window")

        # The reference, same run, same prefix and display.
        rc, out = bench.wine(os.path.join(bench.bin, "nimbo_gamebench.exe"), "--repetitions", "15", timeout=600)
        if rc != 0:
            raise RuntimeError("nimbo_gamebench failed")
        game = json.loads(out.strip().splitlines()[-1])

        bench.start_platform(run)
        shutil.copy(os.path.join(bench.build, "deploy", "launcher.exe"), os.path.join(run, "launcher.exe"))
        # A first start: no install record from an earlier run in the profile.
        for d in glob.glob(os.path.join(bench.prefix, "drive_c", "users", "*", "nimbo")):
            shutil.rmtree(d, ignore_errors=True)

        # Run 1, logging off: cycle 1 downloads, cycles 2.. start from disk.
        calls = os.path.join(run, "calls-1.log")
        bench.start_launcher(run, calls, traced=False)
        bench.log_in()
        first = bench.cycle(calls, 1)
        measured = [bench.cycle(calls, 2 + i) for i in range(args.repetitions)]
        bench.stop_launcher()

        # Run 2, traced, the same starting folder: the loader is on disk.
        lists_before = sum(1 for p in bench.platform_log() if p == "/servers")
        calls = os.path.join(run, "calls-2.log")
        bench.start_launcher(run, calls, traced=True)
        bench.log_in()
        traced = [bench.cycle(calls, lists_before + 1 + i) for i in range(args.traced)]
        bench.stop_launcher()
    finally:
        bench.stop_launcher()
        if bench.platform is not None:
            bench.platform.terminate()
            bench.platform.wait(timeout=10)
        if bench.xvfb is not None:
            # The prefix's Wine server belongs to the display that ends here.
            bench.stop_wine()
            bench.xvfb.terminate()
            bench.xvfb.wait(timeout=10)
        shutil.rmtree(run, ignore_errors=True)

    bare_ms = game["bare_us"] / 1000.0
    on_disk = spread([r["click_to_frame_ms"] for r in measured])
    traced_spread = spread([r["click_to_frame_ms"] for r in traced[1:]]) if len(traced) > 1 else None
    rows = breakdown(traced)
    own = spread([without_waits(r) for r in traced])
    own_measured = spread([without_waits(r) for r in measured])
    os.makedirs(os.path.dirname(args.out), exist_ok=True)
    json.dump({"game": game, "first": first, "measured": measured, "traced": traced}, open(args.raw, "w"), indent=1)
    # The figure is of starts from disk: a measured cycle that fetched the
    # loader again measures something else.
    again = [f"run 1 cycle {i + 2}" for i, r in enumerate(measured) if r["loader_downloaded"]]
    again += [f"run 2 cycle {i + 1}" for i, r in enumerate(traced) if r["loader_downloaded"]]
    if again:
        raise SystemExit("server-click-bench: the loader was downloaded again in " + ", ".join(again))
    entry = {"name": "game.click_to_first_frame", "value": on_disk["median"], "unit": "ms", "better": "lower",
             "reference": "bare load (window+LoadLibrary+create+update)", "reference_value": bare_ms,
             "ratio": on_disk["median"] / bare_ms, "repetitions": len(measured), "spread_ms": on_disk,
             "first_cycle_download_ms": first["click_to_frame_ms"],
             "fresh_launcher_on_disk_traced_ms": traced[0]["click_to_frame_ms"],
             "traced_cycles_ms": traced_spread, "game_start_on_disk_us": game["start_us"], "breakdown": rows,
             "traced_without_wine_unmap_waits_ms": own, "ratio_without_wine_unmap_waits": own["median"] / bare_ms,
             "wine_unmap_waits_per_cycle": [len(r["unmap_waits"]) for r in traced]}
    less = {"name": "game.click_to_first_frame_less_wine_waits", "value": own_measured["median"], "unit": "ms",
            "better": "lower", "reference": entry["reference"], "reference_value": bare_ms,
            "ratio": own_measured["median"] / bare_ms, "repetitions": len(measured), "spread_ms": own_measured,
            "wine_unmap_waits_per_cycle": [len(r["unmap_waits"]) for r in measured]}
    json.dump([entry, less], open(args.out, "w"), indent=2)

    print(f"{entry['name']:26} {on_disk['median']:9.1f} ms  vs {entry['reference']} {bare_ms:.2f} ms -> "
          f"{entry['ratio']:.0f}x (median of {len(measured)} cycles with the loader on disk)")
    print(f"{'':26} spread: min {on_disk['min']:.1f}, q1 {on_disk['q1']:.1f}, q3 {on_disk['q3']:.1f}, "
          f"max {on_disk['max']:.1f} ms")
    print(f"{less['name']:42} {less['value']:9.1f} ms -> {less['ratio']:.0f}x the bare load: the same cycles less Wine's "
          f"unmap waits (min {own_measured['min']:.1f}, q1 {own_measured['q1']:.1f}, q3 {own_measured['q3']:.1f}, max "
          f"{own_measured['max']:.1f} ms; waits per cycle: "
          f"{', '.join(str(w) for w in less['wine_unmap_waits_per_cycle'])})")
    print(f"{'':26} first cycle (loader downloaded): {first['click_to_frame_ms']:.1f} ms; fresh launcher, loader "
          f"on disk (traced): {traced[0]['click_to_frame_ms']:.1f} ms"
          + (f"; traced cycles median {traced_spread['median']:.1f} ms" if traced_spread else ""))
    print(f"{'':26} in-process game start (game.start_on_disk, same run): {game['start_us'] / 1000:.2f} ms")
    print(f"{'':26} traced cycles less Wine's unmap waits (no window manager on the display): median "
          f"{own['median']:.1f} ms ({own['min']:.1f}..{own['max']:.1f}) -> {own['median'] / bare_ms:.0f}x the bare load; "
          f"waits per cycle: {', '.join(str(len(r['unmap_waits'])) for r in traced)}")
    print("  where the time goes (traced run, median over its cycles; of it Wine's unmap waits; the rest):")
    for row in rows:
        print(f"    {row['step']:66} {row['median_ms']:8.1f} ms  ({row['min_ms']:.1f}..{row['max_ms']:.1f}, "
              f"{row['cycles']} cycles)  waits {row['wine_unmap_wait_median_ms']:7.1f}  rest "
              f"{row['without_waits_median_ms']:7.1f} ms")


if __name__ == "__main__":
    main()
