# Shared by bench/*-bench.sh (sourced, not run): timing, peak memory and the
# entries of build/bench/extra-<name>.json that scripts/bench merges.

# Best wall time of $runs runs (default 3) of a command, in seconds. With
# "--fresh PATH" first, PATH is removed before each run, outside the timing, so
# that a run is not charged for disposing of the previous run's output
# (truncating a large file waits for its write-back).
best_time() {
  python3 - "${runs:-3}" "$@" <<'PY'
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

# Peak resident set of one run of a command, in KiB (GNU time).
peak_rss() {
  local out
  out="$(mktemp)"
  /usr/bin/time -f %M -o "$out" "$@" >/dev/null
  cat "$out"
  rm -f "$out"
}

entries=()

# add_throughput NAME MIB OUR_SECONDS REFERENCE THEIR_SECONDS [informational]:
# MiB/s, higher is better; "informational" marks a comparison no goal is set on.
add_throughput() {
  entries+=("$(python3 -c 'import json, sys
name, mib, ours, ref, theirs = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), sys.argv[4], float(sys.argv[5])
o, t = mib / ours, mib / theirs
entry = {"name": name, "value": o, "unit": "MiB/s", "better": "higher", "reference": ref,
         "reference_value": t, "ratio": o / t}
if len(sys.argv) > 6 and sys.argv[6] == "informational":
    entry["informational"] = True
print(json.dumps(entry))' "$@")")
}

# add_figure NAME VALUE UNIT [BETTER]: a figure without a reference (lower is better by default).
add_figure() {
  entries+=("$(python3 -c 'import json, sys
print(json.dumps({"name": sys.argv[1], "value": float(sys.argv[2]), "unit": sys.argv[3], "better": sys.argv[4],
                  "reference": None, "reference_value": None, "ratio": None}))' "$1" "$2" "$3" "${4:-lower}")")
}

# add_entry JSON: any entry already in the agreed form.
add_entry() { entries+=("$1"); }

# write_entries NAME: writes build/bench/extra-NAME.json and prints it.
write_entries() {
  printf '%s\n' "${entries[@]}" |
    python3 -c "import json,sys; json.dump([json.loads(l) for l in sys.stdin], open('build/bench/extra-$1.json','w'), indent=2)"
  python3 - "build/bench/extra-$1.json" <<'PY'
import json, sys
for e in json.load(open(sys.argv[1])):
    ratio = f"{e['ratio']:.2f}x vs {e['reference']} ({e['reference_value']:.4g})" if e["ratio"] is not None else ""
    print(f"{e['name']:32} {e['value']:10.4g} {e['unit']:6} {ratio}")
PY
}
