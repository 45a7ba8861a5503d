#!/usr/bin/env bash
# Window-layer timings under Wine (windows preset, nimbo_uibench through
# scripts/wine-run); writes build/bench/extra-ui.json (merged by scripts/bench):
#   ui.recompose_1200x780  ComposeLayeredFrame of a 1200 x 780 frame (background,
#                          8 buttons, 2 labels, 1 progress bar) incl. its push
#                          vs UpdateLayeredWindow alone of a pre-filled bitmap of
#                          the same size (us per frame, lower; goal <= 3x)
#   ui.progress_update     SetFrameProgress on that frame (us per update, lower)
# NIMBO_BENCH_UI_REPETITIONS (default 9) and NIMBO_BENCH_UI_ITERATIONS (default
# 30) set the repetitions (the median is kept) and the operations per one.
set -euo pipefail
cd "$(dirname "$0")/.."

reps=${NIMBO_BENCH_UI_REPETITIONS:-9}
iters=${NIMBO_BENCH_UI_ITERATIONS:-30}

cmake --preset windows >/dev/null
cmake --build --preset windows --target nimbo_uibench >/dev/null
bench=build/windows/bin/nimbo_uibench.exe
[ -f "$bench" ] || { echo "ui-bench: $bench was not built (needs ImageMagick convert)" >&2; exit 1; }

mkdir -p build/bench
raw=build/bench/ui-raw.json
scripts/wine-run "$bench" --repetitions "$reps" --iterations "$iters" | tr -d '\r' >"$raw"

python3 - "$raw" build/bench/extra-ui.json <<'PY'
import json, sys
m = json.load(open(sys.argv[1]))
size = f"{m['width']}x{m['height']}"
entries = [
    {"name": f"ui.recompose_{size}", "value": m["recompose_us"], "unit": "us", "better": "lower",
     "reference": "UpdateLayeredWindow", "reference_value": m["floor_us"],
     "ratio": m["recompose_us"] / m["floor_us"]},
    {"name": "ui.progress_update", "value": m["progress_us"], "unit": "us", "better": "lower",
     "reference": None, "reference_value": None, "ratio": None},
]
json.dump(entries, open(sys.argv[2], "w"), indent=2)
r = entries[0]
print(f"{r['name']:26} {r['value']:10.1f} us  vs {r['reference']} {r['reference_value']:.1f} us -> {r['ratio']:.2f}x (goal <= 3x)")
print(f"{'ui.progress_update':26} {m['progress_us']:10.1f} us per update")
PY
