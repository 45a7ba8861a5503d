#!/usr/bin/env bash
# The built-in page engine under Wine (windows preset, nimbo_pagebench through
# scripts/wine-run, against tests/servers/web_server.py on a loopback port);
# writes build/bench/extra-page-engine.json (merged by scripts/bench):
#   page_engine.load_200k_3_frames  Navigate of a 200 KB page with three frames
#                                   to the top document's completion, vs the
#                                   same four documents fetched with the
#                                   transfer layer alone (us, lower; goal <= 1.3x)
#   page_engine.click_to_paint      a link click to the next page painted (us,
#                                   reported, no reference)
# The program runs three times; the median of the three ratios is reported.
# NIMBO_BENCH_PAGE_REPETITIONS (default 15) sets the repetitions per run.
set -euo pipefail
cd "$(dirname "$0")/.."

reps=${NIMBO_BENCH_PAGE_REPETITIONS:-15}
cmake --preset windows >/dev/null
cmake --build --preset windows --target nimbo_pagebench >/dev/null
bench=build/windows/bin/nimbo_pagebench.exe
[ -f "$bench" ] || { echo "page-engine-bench: $bench was not built" >&2; exit 1; }

mkdir -p build/bench
portfile=$(mktemp /tmp/page-bench-port.XXXXXX)
python3 tests/servers/web_server.py --daemon --port-file "$portfile" --lifetime 900
trap 'python3 tests/servers/web_server.py --stop --port-file "$portfile" >/dev/null 2>&1 || true; rm -f "$portfile"' EXIT
port=$(cat "$portfile")

raw=build/bench/page-engine-raw.json
: >"$raw"
for run in 1 2 3; do
  scripts/wine-run "$bench" --port "$port" --repetitions "$reps" | tr -d '\r' | grep '^{' >>"$raw"
done

python3 - "$raw" build/bench/extra-page-engine.json <<'PY'
import json, statistics, sys
runs = [json.loads(line) for line in open(sys.argv[1]) if line.strip()]
ratios = [r["engine_us"] / r["fetch_us"] for r in runs]
pick = sorted(range(len(runs)), key=lambda i: ratios[i])[len(runs) // 2]
run = runs[pick]
load = {"name": "page_engine.load_200k_3_frames", "value": run["engine_us"], "unit": "us", "better": "lower",
        "reference": "transfer layer: page, then 3 frames side by side", "reference_value": run["fetch_us"],
        "ratio": ratios[pick], "ratios": ratios}
click = {"name": "page_engine.click_to_paint", "value": statistics.median(r["click_us"] for r in runs),
         "unit": "us", "better": "lower"}
json.dump([load, click], open(sys.argv[2], "w"), indent=2)
print(f"{load['name']:34} {load['value']:10.1f} us  vs {load['reference']} {load['reference_value']:.1f} us"
      f" -> {load['ratio']:.2f}x (goal <= 1.3x; runs: {', '.join(f'{r:.2f}' for r in ratios)})")
print(f"{click['name']:34} {click['value']:10.1f} us")
PY
