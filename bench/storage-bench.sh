#!/usr/bin/env bash
# Hash-archive measurements against plain `cp` and a plain hash map, on the
# same data in the same run; writes build/bench/extra-storage.json (merged by
# scripts/bench):
#   storage.merge_<S>mib        the preload merge (InstallPreloadPack) of an S MiB, N-item source pack
#                               into an installed pack of S/2 MiB  vs cp of the source pack  (s, lower; goal <= 2x)
#   storage.merge_rss           peak RSS of that merge (KiB, lower; goal <= 64 MiB + the largest item)
#   storage.write_items         N new items of 4-64 KiB into a new pack  vs cp of one file of the same bytes
#                               (MiB/s, higher)
#   storage.exists_rate         HashArchive::Exists on indexed names      vs std::unordered_map::find (lookups/s)
#   storage.open_stream_rate    HashArchive::OpenStream + release         vs std::unordered_map::find (lookups/s)
# Every file is made in build/bench/storage and removed at the end. The page
# cache cannot be dropped here, so every timed program (ours and cp) runs
# NIMBO_BENCH_RUNS times (default 5: the machines here vary a lot from run to
# run) on a warm cache and the best run counts; the target a run writes is
# restored or removed before it, outside the timing.
# NIMBO_BENCH_STORAGE_MIB (512) and NIMBO_BENCH_STORAGE_ITEMS (20000) shrink the
# packs for quick runs. Needs python3 and GNU time (/usr/bin/time).
set -euo pipefail
cd "$(dirname "$0")/.."

mib=${NIMBO_BENCH_STORAGE_MIB:-512}
items=${NIMBO_BENCH_STORAGE_ITEMS:-20000}
runs=${NIMBO_BENCH_RUNS:-5}

bench=build/native-release/bin/nimbo_bench_storage
tool=build/native-release/bin/nimbo-tool
if [ ! -x "$bench" ] || [ ! -x "$tool" ]; then
  cmake --preset native-release >/dev/null
  cmake --build --preset native-release --target nimbo_bench_storage nimbo-tool >/dev/null
fi
for program in python3 /usr/bin/time; do
  command -v "$program" >/dev/null || { echo "storage-bench: $program is missing" >&2; exit 1; }
done

work=build/bench/storage
rm -rf "$work"
mkdir -p "$work/packs/game" "$work/data"
trap 'rm -rf "$work"' EXIT

. bench/common.sh

# best_time with a preparation: the shell command $1 runs before each run,
# outside the timing (restoring the pack a merge writes into, and syncing it so
# that its write-back does not fall into the run). The driver's log lines go
# to stderr; a failure still shows as the exit code.
best_time_prepared() {
  python3 - "${runs:-3}" "$@" <<'PY'
import subprocess, sys, time
runs, prepare, command = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
best = None
for _ in range(runs):
    subprocess.run(["sh", "-c", prepare], check=True)
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    best = elapsed if best is None or elapsed < best else best
print(f"{best:.6f}")
PY
}

# --- the preload merge vs cp of the source pack --------------------------------
# Source: $items items of 4-52 KiB adding up to $mib MiB. Installed: half the
# size and half the items, of which a tenth share their names with source items
# (the merge replaces those); its table has room for both.
source_pack="$work/packs/game/game.fod"
installed="$work/installed.fod"
target="$work/data/game.fod"
"$bench" --make-pack "$source_pack" --items "$items" --mib "$mib" --min-kib 4 --max-kib 52 --seed 1 \
  --prefix source --max-items 65536
"$bench" --make-pack "$installed" --items $((items / 2)) --mib $((mib / 2)) --min-kib 4 --max-kib 52 --seed 2 \
  --prefix installed --shared $((items / 20)) --max-items 65536
# On disk and in the page cache before anything is timed: writeback of the
# freshly made packs would otherwise land in the middle of the runs.
sync "$source_pack" "$installed"
cat "$source_pack" "$installed" >/dev/null

# Both start from the same state: the installed pack just restored and synced.
restore="cp '$installed' '$target' && sync '$target'"
merge=$(best_time_prepared "$restore" "$bench" --merge "$work/packs/game" "$work/data" game)
copy=$(best_time_prepared "rm -f '$work/copy.fod' && $restore" cp "$source_pack" "$work/copy.fod")
rm -f "$work/copy.fod"
cp "$installed" "$target"
rss=$(peak_rss "$bench" --merge "$work/packs/game" "$work/data" game 2>/dev/null)

# The merged pack holds both packs' items (shared names once) and reads back.
expected=$((items + items / 2 - items / 20))
merged_items=$("$tool" archive info "$target" | sed -n 's/^items: //p')
[ "$merged_items" = "$expected" ] ||
  { echo "storage-bench: the merged pack holds $merged_items items, not $expected" >&2; exit 1; }
"$tool" archive verify "$target" >/dev/null 2>&1 || { echo "storage-bench: the merged pack fails verify" >&2; exit 1; }
rm -f "$target" "$installed" "$source_pack"

add_entry "$(python3 -c "import json; o=$merge; t=$copy
print(json.dumps({'name':'storage.merge_${mib}mib','value':o,'unit':'s','better':'lower','reference':'cp','reference_value':t,'ratio':o/t}))")"
add_figure storage.merge_rss "$rss" KiB

# --- writing items into a new pack vs cp of the same bytes ---------------------
payload="$work/payload.bin"
"$bench" --make-payload "$payload" --items "$items" --min-kib 4 --max-kib 64 --seed 3
bytes=$(stat -c %s "$payload")
sync "$payload"
cat "$payload" >/dev/null
ours=$(best_time --fresh "$work/written.fod" "$bench" --write-items "$work/written.fod" "$payload" \
  --items "$items" --min-kib 4 --max-kib 64 --seed 3 --max-items 32768)
written_items=$("$tool" archive info "$work/written.fod" | sed -n 's/^items: //p')
[ "$written_items" = "$items" ] || { echo "storage-bench: the written pack holds $written_items items" >&2; exit 1; }
rm -f "$work/written.fod"
theirs=$(best_time --fresh "$work/payload-copy.bin" cp "$payload" "$work/payload-copy.bin")
rm -f "$work/payload-copy.bin" "$payload"
add_throughput storage.write_items "$(python3 -c "print($bytes / 1048576)")" "$ours" cp "$theirs"

# --- lookups per second ----------------------------------------------------------
"$bench" --benchmark_filter='^storage\.' --benchmark_format=json --benchmark_repetitions=3 \
  --benchmark_report_aggregates_only=true --benchmark_min_time="${NIMBO_BENCH_MIN_TIME:-0.2}" >"$work/lookups.json"
while IFS= read -r line; do add_entry "$line"; done < <(python3 - "$work/lookups.json" <<'PY'
import json, sys
rates = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("aggregate_name") == "median":
        rates[b["run_name"]] = b["items_per_second"]
for name in ("storage.exists", "storage.open_stream"):
    ref = name + "@std::unordered_map"
    print(json.dumps({"name": name + "_rate", "value": rates[name], "unit": "lookups/s", "better": "higher",
                      "reference": "std::unordered_map::find", "reference_value": rates[ref],
                      "ratio": rates[name] / rates[ref]}))
PY
)

write_entries storage
echo "(merge rss goal: 64 MiB + the largest item = 65588 KiB)"
