#!/usr/bin/env bash
# Compression and digest measurements against outside programs, on the same
# data in the same run; writes build/bench/extra-compression.json (merged by
# scripts/bench):
#   digest.file_256mib           nimbo-tool digest (FileDigest)   vs openssl dgst -md5   (MiB/s, higher)
#   compression.lzma_file        container decompress (LZMA)      vs xz --format=lzma -dc (MiB/s, higher)
#   compression.inplace_rss      container decompress --in-place of a zlib container (peak RSS, KiB)
#   compression.inplace_lzma_rss the same for the LZMA container (peak RSS, KiB)
# Sizes in MiB can be lowered for quick runs:
#   NIMBO_BENCH_DIGEST_MIB (256), NIMBO_BENCH_LZMA_MIB (32), NIMBO_BENCH_INPLACE_MIB (1024)
# Needs openssl, xz and GNU time (/usr/bin/time). Uses the native-release
# build of nimbo-tool (built here when missing).
set -euo pipefail
cd "$(dirname "$0")/.."

digest_mib=${NIMBO_BENCH_DIGEST_MIB:-256}
lzma_mib=${NIMBO_BENCH_LZMA_MIB:-32}
inplace_mib=${NIMBO_BENCH_INPLACE_MIB:-1024}
runs=${NIMBO_BENCH_RUNS:-3}

tool=build/native-release/bin/nimbo-tool
if [ ! -x "$tool" ]; then
  cmake --preset native-release >/dev/null
  cmake --build --preset native-release --target nimbo-tool >/dev/null
fi
for program in openssl xz /usr/bin/time python3; do
  command -v "$program" >/dev/null || { echo "compression-bench: $program is missing" >&2; exit 1; }
done

work=build/bench/compression
mkdir -p "$work"
trap 'rm -f "$work"/*.out "$work"/inplace-*' EXIT

# Best wall time of $runs runs, in seconds.
best_time() {
  python3 - "$runs" "$@" <<'PY'
import subprocess, sys, time
runs = int(sys.argv[1]); command = sys.argv[2:]
best = None
for _ in range(runs):
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    best = elapsed if best is None or elapsed < best else best
print(f"{best:.6f}")
PY
}

# Word salad that compresses about 3:1, $1 MiB into $2 (kept between runs).
make_text() {
  local mib=$1 file=$2
  [ -f "$file" ] && [ "$(stat -c %s "$file")" -eq $((mib << 20)) ] && return
  python3 - "$mib" "$file" <<'PY'
import random, sys
mib, path = int(sys.argv[1]), sys.argv[2]
words = [b"launcher", b"server", b"player", b"texture", b"archive", b"digest", b"stream", b"window",
         b"loader", b"update", b"the", b"of", b"and", b"resource", b"cache", b"script", b"frame"]
rng = random.Random(7)
chunk = bytearray()
while len(chunk) < (16 << 20):
    chunk += rng.choice(words) + (b"\n" if rng.random() < 0.15 else b" ")
    if rng.random() < 0.2:
        chunk += str(rng.randrange(10000)).encode()
chunk = bytes(chunk[: 16 << 20])
with open(path, "wb") as out:
    left = mib << 20
    while left > 0:
        out.write(chunk[:left] if left < len(chunk) else chunk)
        left -= min(left, len(chunk))
PY
}

entries=()
add_entry() { entries+=("$1"); }

# --- FileDigest vs openssl dgst -md5 -----------------------------------------
digest_file="$work/digest-${digest_mib}mib.bin"
if [ ! -f "$digest_file" ] || [ "$(stat -c %s "$digest_file")" -ne $((digest_mib << 20)) ]; then
  head -c $((digest_mib << 20)) /dev/urandom >"$digest_file"
fi
cat "$digest_file" >/dev/null # into the page cache for both
# Both report the same standard MD5 over the same bytes.
[ "$("$tool" digest --md5 "$digest_file")" = "$(openssl dgst -md5 -r "$digest_file" | cut -d' ' -f1)" ] ||
  { echo "compression-bench: digest mismatch with openssl" >&2; exit 1; }
ours=$(best_time "$tool" digest "$digest_file")
theirs=$(best_time openssl dgst -md5 "$digest_file")
add_entry "$(python3 -c "import json,sys; m=$digest_mib; o=m/$ours; t=m/$theirs
print(json.dumps({'name':'digest.file_${digest_mib}mib','value':o,'unit':'MiB/s','better':'higher','reference':'openssl dgst -md5','reference_value':t,'ratio':o/t}))")"

# --- LZMA container vs xz --format=lzma ---------------------------------------
text="$work/text-${lzma_mib}mib.txt"
make_text "$lzma_mib" "$text"
container="$work/text-${lzma_mib}mib.nzc"
[ -f "$container" ] && [ "$container" -nt "$text" ] || "$tool" container compress "$text" --lzma -o "$container"
# The same raw stream behind an .lzma header: properties, 64-bit size, data.
python3 - "$container" "$work/text.lzma" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
size = struct.unpack_from("<I", data, 16)[0]
open(sys.argv[2], "wb").write(data[8:13] + struct.pack("<Q", size) + data[20:])
PY
xz --format=lzma -dc "$work/text.lzma" | cmp -s - "$text" || { echo "compression-bench: xz disagrees" >&2; exit 1; }
ours=$(best_time "$tool" container decompress "$container" -o "$work/ours.out")
cmp -s "$work/ours.out" "$text" || { echo "compression-bench: container output differs" >&2; exit 1; }
theirs=$(best_time sh -c "xz --format=lzma -dc '$work/text.lzma' > '$work/xz.out'")
add_entry "$(python3 -c "import json; m=$lzma_mib; o=m/$ours; t=m/$theirs
print(json.dumps({'name':'compression.lzma_file','value':o,'unit':'MiB/s','better':'higher','reference':'xz --format=lzma -dc','reference_value':t,'ratio':o/t}))")"

# LZMA in place: the 16 MiB dictionary is the floor of its memory.
cp "$container" "$work/inplace-lzma.nzc"
rss_lzma=$( { /usr/bin/time -f %M "$tool" container decompress "$work/inplace-lzma.nzc" --in-place; } 2>&1 | tail -1)
add_entry "{\"name\": \"compression.inplace_lzma_rss\", \"value\": $rss_lzma, \"unit\": \"KiB\", \"better\": \"lower\", \"reference\": null, \"reference_value\": null, \"ratio\": null}"

# --- DecompressFileInPlace of a large zlib container: peak RSS ----------------
big="$work/big-${inplace_mib}mib.nzc"
if [ ! -f "$big" ]; then
  make_text "$inplace_mib" "$work/big.txt"
  "$tool" container compress "$work/big.txt" --zlib -o "$big"
  rm -f "$work/big.txt"
fi
cp "$big" "$work/inplace-big.nzc"
rss=$( { /usr/bin/time -f %M "$tool" container decompress "$work/inplace-big.nzc" --in-place; } 2>&1 | tail -1)
[ "$(stat -c %s "$work/inplace-big.nzc")" -eq $((inplace_mib << 20)) ] ||
  { echo "compression-bench: in-place output has the wrong size" >&2; exit 1; }
add_entry "{\"name\": \"compression.inplace_rss\", \"value\": $rss, \"unit\": \"KiB\", \"better\": \"lower\", \"reference\": null, \"reference_value\": null, \"ratio\": null}"

printf '%s\n' "${entries[@]}" | python3 -c "import json,sys; json.dump([json.loads(l) for l in sys.stdin], open('build/bench/extra-compression.json','w'), indent=2)"
python3 - <<'PY'
import json
for e in json.load(open("build/bench/extra-compression.json")):
    ratio = f"{e['ratio']:.2f}x vs {e['reference']} ({e['reference_value']:.1f})" if e["ratio"] is not None else ""
    print(f"{e['name']:32} {e['value']:10.1f} {e['unit']:6} {ratio}")
PY
