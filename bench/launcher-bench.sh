#!/usr/bin/env bash
# launcher.exe as a whole program under Wine (windows preset: the bench's
# launcher build nimbo_launcherbench_app, measured by nimbo_launcherbench
# through scripts/wine-run against the bare program nimbo-bare-window.exe);
# writes build/bench/extra-launcher.json (merged by scripts/bench):
#   launcher.startup_to_window  CreateProcess to the launcher window (800 x 520,
#                               background picture, embedded page at a loopback
#                               address) first shown with its picture (visible
#                               and layered), vs the bare
#                               program's layered window of the same class and
#                               size (ms, median, lower; goal <= 1.5x)
#   launcher.startup_to_window_builtin_engine
#                               the same with the built-in page engine named in
#                               the environment (no probe of the system's
#                               browser control), vs the same bare figure
#   launcher.idle_window        CPU time (under Wine from the host process's /proc
#                               figures) per second of wall time while the
#                               launcher window waits for input, over 10 s
#                               (% of one core; goal <= 1%), beside the bare
#                               window waiting in GetMessage
#   launcher.idle_game_background / launcher.idle_game_minimised
#                               the same with the demo loader running in the game
#                               stage while another window has the foreground /
#                               with the main window minimised, with the game's
#                               update calls per second and what the sleeps allow
#                               (wine_servers_machine_pct: every Wine server on
#                               the machine meanwhile, other users' included)
#   launcher.peak_working_set / launcher.peak_pagefile
#                               peak memory through one cycle of the local-loader
#                               launcher (start, game running, background, close),
#                               vs the bare program's (KiB, lower)
# NIMBO_BENCH_LAUNCHER_REPETITIONS (default 5) sets the start-up repetitions,
# NIMBO_BENCH_LAUNCHER_IDLE_SECONDS (default 10) each idle measurement.
set -euo pipefail
cd "$(dirname "$0")/.."

reps=${NIMBO_BENCH_LAUNCHER_REPETITIONS:-5}
idle=${NIMBO_BENCH_LAUNCHER_IDLE_SECONDS:-10}
cmake --preset windows >/dev/null
cmake --build --preset windows --target nimbo_launcherbench nimbo_bare_window nimbo_launcherbench_app >/dev/null
bench=build/windows/bin/nimbo_launcherbench.exe
bare=build/windows/bin/nimbo-bare-window.exe
app=build/windows/bench/launcher/app/launcher.exe
digest_file=build/windows/bin/nimbo-demo-loader.md5
for f in "$bench" "$bare" "$app" "$digest_file"; do
  [ -f "$f" ] || { echo "launcher-bench: $f was not built" >&2; exit 1; }
done

# The page of the launcher window, from the loopback test server (it stops by
# itself after its lifetime).
mkdir -p build/bench
portfile=$(mktemp /tmp/launcher-bench-port.XXXXXX)
python3 tests/servers/web_server.py --daemon --port-file "$portfile" --lifetime 300
trap 'python3 tests/servers/web_server.py --stop --port-file "$portfile" >/dev/null 2>&1 || true; rm -f "$portfile"' EXIT
port=$(cat "$portfile")
python3 - "$port" <<'PY'
import sys, urllib.request
page = (b"<html><head><title>Bench page</title></head><body style='background:#102040;color:#fff'>"
        b"<h1>Servers</h1><ul>" + b"".join(b"<li>Server %d - recommended</li>" % i for i in range(20)) +
        b"</ul></body></html>")
urllib.request.urlopen(urllib.request.Request(f"http://127.0.0.1:{sys.argv[1]}/_put/bench-page", data=page), timeout=10)
PY
page_url="http://127.0.0.1:$port/file/bench-page?type=html"

# A starting folder per script, each with its own launcher.exe beside its
# launcher.lua, as a deployment has them.
run=build/bench/launcher-run
rm -rf "$run" && mkdir -p "$run/window" "$run/loader"
cp "$app" "$run/window/launcher.exe"
cp "$app" "$run/loader/launcher.exe"
sed "s|@PAGE_URL@|$page_url|" bench/launcher/launcher-window.lua >"$run/window/launcher.lua"
cp bench/launcher/local-loader.lua "$run/loader/launcher.lua"

raw=build/bench/launcher-raw.json
root="Z:$PWD"
scripts/wine-run "$bench" --launcher "$root/$run/window/launcher.exe" --window-folder "$root/$run/window" \
  --loader-folder "$root/$run/loader" --bare "$root/$bare" --digest "$(tr -d ' \r\n' <"$digest_file")" \
  --loader-log "$root/$run/loader-calls.log" --repetitions "$reps" --idle-seconds "$idle" \
  --clock-ticks "$(getconf CLK_TCK)" |
  tr -d '\r' >"$raw"

python3 - "$raw" build/bench/extra-launcher.json <<'PY'
import json, sys
m = json.load(open(sys.argv[1]))
# What the sleeps allow: one game update per idle turn of the game stage's
# pump, and the pump sleeps 20 ms after each turn while the main window is not
# in the foreground, 200 ms while it is minimised. The game's update step
# sleeps 10 ms more (100 ms when minimised) only while the keyboard focus is
# on neither the game window nor one of its ancestors (the main window).
allowed_bg, allowed_bg_unfocused = 1000.0 / 20, 1000.0 / (20 + 10)
allowed_min, allowed_min_unfocused = 1000.0 / 200, 1000.0 / (200 + 100)

def per_turn_ms(pct, rate):
    return pct / 100.0 * 1000.0 / rate if rate > 0 else None

entries = [
    {"name": "launcher.startup_to_window", "value": m["startup_s"] * 1000, "unit": "ms", "better": "lower",
     "reference": "bare layered window", "reference_value": m["bare_startup_s"] * 1000,
     "ratio": m["startup_s"] / m["bare_startup_s"], "page": m["page"],
     "visible_ms": m["startup_visible_s"] * 1000, "bare_visible_ms": m["bare_startup_visible_s"] * 1000},
    {"name": "launcher.startup_to_window_builtin_engine", "value": m["startup_builtin_engine_s"] * 1000, "unit": "ms",
     "better": "lower", "reference": "bare layered window", "reference_value": m["bare_startup_s"] * 1000,
     "ratio": m["startup_builtin_engine_s"] / m["bare_startup_s"]},
    {"name": "launcher.idle_window", "value": m["window_idle_pct"], "unit": "%core", "better": "lower",
     "reference": "bare window (GetMessage)", "reference_value": m["bare_idle_pct"], "ratio": None, "goal": 1.0,
     "wine_servers_machine_pct": m["window_server_pct"], "cpu_source": m["cpu_source"]},
    {"name": "launcher.idle_game_background", "value": m["background_idle_pct"], "unit": "%core",
     "better": "lower", "reference": None, "reference_value": None, "ratio": None,
     "updates_per_s": m["background_updates_per_s"], "allowed_updates_per_s": allowed_bg,
     "allowed_updates_per_s_game_unfocused": allowed_bg_unfocused,
     "ms_per_turn": per_turn_ms(m["background_idle_pct"], m["background_updates_per_s"]),
     "foreground_elsewhere": m["focus_taken"], "foreground_retaken": m["foreground_retaken"],
     "wine_servers_machine_pct": m["background_server_pct"]},
    {"name": "launcher.idle_game_minimised", "value": m["minimised_idle_pct"], "unit": "%core",
     "better": "lower", "reference": None, "reference_value": None, "ratio": None,
     "updates_per_s": m["minimised_updates_per_s"], "allowed_updates_per_s": allowed_min,
     "allowed_updates_per_s_game_unfocused": allowed_min_unfocused,
     "ms_per_turn": per_turn_ms(m["minimised_idle_pct"], m["minimised_updates_per_s"]),
     "minimised": m["minimised"], "wine_servers_machine_pct": m["minimised_server_pct"]},
    {"name": "launcher.peak_working_set", "value": m["peak_working_set_kib"], "unit": "KiB", "better": "lower",
     "reference": "bare layered window", "reference_value": m["bare_peak_working_set_kib"],
     "ratio": m["peak_working_set_kib"] / m["bare_peak_working_set_kib"] if m["bare_peak_working_set_kib"] else None,
     "closed_by_player": m["closed"], "host_peak_resident_kib": m["host_peak_resident_kib"],
     "bare_host_peak_resident_kib": m["bare_host_peak_resident_kib"]},
    {"name": "launcher.peak_pagefile", "value": m["peak_pagefile_kib"], "unit": "KiB", "better": "lower",
     "reference": "bare layered window", "reference_value": m["bare_peak_pagefile_kib"],
     "ratio": m["peak_pagefile_kib"] / m["bare_peak_pagefile_kib"] if m["bare_peak_pagefile_kib"] else None},
]
json.dump(entries, open(sys.argv[2], "w"), indent=2)
for e in entries:
    if e["value"] < 0:
        print(f"{e['name']:30} not measured (the program's CPU time could not be read)")

s, sb, i, bg, mn, ws, pf = entries
print(f"{s['name']:30} {s['value']:9.1f} ms    vs {s['reference']} {s['reference_value']:.1f} ms -> "
      f"{s['ratio']:.2f}x (goal <= 1.5x; median of {m['repetitions']}; page {'shown' if m['page'] else 'absent'}; "
      f"visible before its picture at {s['visible_ms']:.1f} ms, bare {s['bare_visible_ms']:.1f} ms)")
print(f"{sb['name']:30} {sb['value']:9.1f} ms    vs {sb['reference']} {sb['reference_value']:.1f} ms -> "
      f"{sb['ratio']:.2f}x (the same with NIMBO_BROWSER_ENGINE=builtin: no probe of the system's browser control)")
print(f"{i['name']:30} {i['value']:9.3f} %core vs {i['reference']} {i['reference_value']:.3f} %core "
      f"(goal <= 1%; CPU time from {m['cpu_source']})")
for e, label, sleeps in [(bg, "another window in the foreground", "20 ms pump sleep; +10 ms"),
                         (mn, "main window minimised", "200 ms pump sleep; +100 ms")]:
    turn = e["ms_per_turn"]
    bound = (f"{turn:.2f} ms CPU per update, so at most {e['allowed_updates_per_s'] * turn / 10:.2f} %core"
             if turn is not None else "no updates counted")
    print(f"{e['name']:30} {e['value']:9.3f} %core ({label}): {e['updates_per_s']:.1f} updates/s; the sleeps allow "
          f"<= {e['allowed_updates_per_s']:.1f}/s ({sleeps} -> <= {e['allowed_updates_per_s_game_unfocused']:.1f}/s "
          f"when the game window's focus is elsewhere too); {bound}")
if bg["foreground_retaken"]:
    print(f"{'':30} (the launcher took the foreground back {bg['foreground_retaken']} times in "
          f"{bg['name'].split('.')[-1]}; the bench gave it back to its own window within 100 ms each time)")
for e in (ws, pf):
    ratio = f"{e['ratio']:.1f}x" if e["ratio"] is not None else "-"
    print(f"{e['name']:30} {e['value']:9.0f} KiB   vs {e['reference']} {e['reference_value']:.0f} KiB -> {ratio} "
          f"(one cycle: start, game running, background, close{'' if m['closed'] else ' -- not closed by the player path'})")
PY
