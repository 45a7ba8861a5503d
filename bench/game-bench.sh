#!/usr/bin/env bash
# Game start under Wine (windows preset, nimbo_gamebench through
# scripts/wine-run); writes build/bench/extra-game.json (merged by scripts/bench):
#   game.start_on_disk  the game parameters handed over to the demo loader's
#                       first successful update, the loader already on disk,
#                       vs a bare program making the game window, loading the same file and calling its
#                       create and update exports (us, lower; goal <= 1.5x)
# NIMBO_BENCH_GAME_REPETITIONS (default 15) sets the repetitions (median kept).
set -euo pipefail
cd "$(dirname "$0")/.."

reps=${NIMBO_BENCH_GAME_REPETITIONS:-15}
cmake --preset windows >/dev/null
cmake --build --preset windows --target nimbo_gamebench >/dev/null
bench=build/windows/bin/nimbo_gamebench.exe
[ -f "$bench" ] || { echo "game-bench: $bench was not built" >&2; exit 1; }

mkdir -p build/bench
raw=build/bench/game-raw.json
scripts/wine-run "$bench" --repetitions "$reps" | tr -d '\r' >"$raw"

python3 - "$raw" build/bench/extra-game.json <<'PY'
import json, sys
m = json.load(open(sys.argv[1]))
entry = {"name": "game.start_on_disk", "value": m["start_us"], "unit": "us", "better": "lower",
         "reference": "window+LoadLibrary+create+update", "reference_value": m["bare_us"],
         "ratio": m["start_us"] / m["bare_us"]}
json.dump([entry], open(sys.argv[2], "w"), indent=2)
print(f"{entry['name']:26} {entry['value']:10.1f} us  vs {entry['reference']} {entry['reference_value']:.1f} us"
      f" -> {entry['ratio']:.2f}x (goal <= 1.5x)")
PY
