#!/usr/bin/env bash
# Web transfer measurements against curl on the same loopback URL in the same
# run; writes build/bench/extra-web.json (merged by scripts/bench):
#   web.buffer_<N>mib      DownloadToBuffer (nimbo_bench_web --fetch)  vs curl -s -o /dev/null  (MiB/s, higher)
#   web.file_<N>mib        DownloadToFile                              vs curl -s -o /dev/null  (MiB/s, higher)
#   web.file_<N>mib_vs_file  the same download, for information against curl
#                          writing the same file: curl -s -o FILE      (MiB/s, higher)
#   web.buffer_<N>mib_rss  peak RSS of the buffer download (KiB, lower; goal <= 2.1 x payload)
#   web.file_<N>mib_rss    peak RSS of the file download (KiB, lower; goal <= 32 MiB)
# NIMBO_BENCH_WEB_MIB sets the payload (default 256), NIMBO_BENCH_RUNS the
# timed runs per program (best kept, default 3). Starts tests/servers/web_server.py
# for the run. Needs curl, python3 and GNU time (/usr/bin/time).
set -euo pipefail
cd "$(dirname "$0")/.."

mib=${NIMBO_BENCH_WEB_MIB:-256}
runs=${NIMBO_BENCH_RUNS:-3}

bench=build/native-release/bin/nimbo_bench_web
if [ ! -x "$bench" ]; then
  cmake --preset native-release >/dev/null
  cmake --build --preset native-release --target nimbo_bench_web >/dev/null
fi
for program in curl python3 /usr/bin/time; do
  command -v "$program" >/dev/null || { echo "web-bench: $program is missing" >&2; exit 1; }
done

work=build/bench/web
mkdir -p "$work"
port_file="$work/server.port"
python3 tests/servers/web_server.py --daemon --lifetime 900 --port-file "$port_file"
trap 'python3 tests/servers/web_server.py --stop --port-file "$port_file"; rm -f "$work"/*.bin "$work"/*.rss' EXIT
url="http://127.0.0.1:$(cat "$port_file")/bytes/$((mib << 20))"

# Best wall time of $runs runs, in seconds. With "--fresh PATH" the file is
# removed before each run, outside the timing: a run measures its download,
# not the disposal of the previous run's 256 MiB output (truncating it waits
# for its write-back).
best_time() {
  python3 - "$runs" "$@" <<'PY'
import os, subprocess, sys, time
runs = int(sys.argv[1]); command = sys.argv[2:]
fresh = None
if command[0] == "--fresh":
    fresh, command = command[1], command[2:]
best = None
for _ in range(runs):
    if fresh and os.path.exists(fresh):
        os.remove(fresh)
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    best = elapsed if best is None or elapsed < best else best
print(f"{best:.6f}")
PY
}

peak_rss() { # KiB
  /usr/bin/time -f %M -o "$work/peak.rss" "$@" >/dev/null
  cat "$work/peak.rss"
}

entries=()
add_entry() { entries+=("$1"); }

theirs=$(best_time curl -s -o /dev/null "$url")
theirs_file=$(best_time --fresh "$work/curl.bin" curl -s -o "$work/curl.bin" "$url")
for mode in buffer file; do
  ours=$(best_time --fresh "$work/download.bin" "$bench" --fetch "$url" --to "$mode" "$work/download.bin")
  add_entry "$(python3 -c "import json; m=$mib; o=m/$ours; t=m/$theirs
print(json.dumps({'name':'web.${mode}_${mib}mib','value':o,'unit':'MiB/s','better':'higher','reference':'curl -s -o /dev/null','reference_value':t,'ratio':o/t}))")"
  if [ "$mode" = file ]; then
    # Information only: the goal's reference stays curl writing nowhere.
    add_entry "$(python3 -c "import json; m=$mib; o=m/$ours; t=m/$theirs_file
print(json.dumps({'name':'web.file_${mib}mib_vs_file','value':o,'unit':'MiB/s','better':'higher','reference':'curl -s -o FILE','reference_value':t,'ratio':o/t,'informational':True}))")"
  fi
  rss=$(peak_rss "$bench" --fetch "$url" --to "$mode" "$work/download.bin")
  add_entry "{\"name\": \"web.${mode}_${mib}mib_rss\", \"value\": $rss, \"unit\": \"KiB\", \"better\": \"lower\", \"reference\": null, \"reference_value\": null, \"ratio\": null}"
done
curl_rss=$(peak_rss curl -s -o /dev/null "$url")

printf '%s\n' "${entries[@]}" | python3 -c "import json,sys; json.dump([json.loads(l) for l in sys.stdin], open('build/bench/extra-web.json','w'), indent=2)"
python3 - "$mib" "$curl_rss" <<'PY'
import json, sys
mib, curl_rss = int(sys.argv[1]), int(sys.argv[2])
for e in json.load(open("build/bench/extra-web.json")):
    if e["ratio"] is not None:
        print(f"{e['name']:26} {e['value']:10.1f} {e['unit']:6} vs {e['reference']} {e['reference_value']:.1f} -> {e['ratio']:.2f}x")
    else:
        print(f"{e['name']:26} {e['value']:10.0f} {e['unit']:6} ({e['value'] / 1024 / mib:.2f} x payload)")
print(f"{'(curl peak rss)':26} {curl_rss:10d} KiB")
PY
