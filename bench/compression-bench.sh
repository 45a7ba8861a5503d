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

. bench/common.sh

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
add_throughput "digest.file_${digest_mib}mib" "$digest_mib" "$ours" "openssl dgst -md5" "$theirs"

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
add_throughput compression.lzma_file "$lzma_mib" "$ours" "xz --format=lzma -dc" "$theirs"

# LZMA in place: the 16 MiB dictionary is the floor of its memory.
cp "$container" "$work/inplace-lzma.nzc"
rss_lzma=$(peak_rss "$tool" container decompress "$work/inplace-lzma.nzc" --in-place)
add_figure compression.inplace_lzma_rss "$rss_lzma" KiB

# --- DecompressFileInPlace of a large zlib container: peak RSS ----------------
big="$work/big-${inplace_mib}mib.nzc"
if [ ! -f "$big" ]; then
  make_text "$inplace_mib" "$work/big.txt"
  "$tool" container compress "$work/big.txt" --zlib -o "$big"
  rm -f "$work/big.txt"
fi
cp "$big" "$work/inplace-big.nzc"
rss=$(peak_rss "$tool" container decompress "$work/inplace-big.nzc" --in-place)
[ "$(stat -c %s "$work/inplace-big.nzc")" -eq $((inplace_mib << 20)) ] ||
  { echo "compression-bench: in-place output has the wrong size" >&2; exit 1; }
add_figure compression.inplace_rss "$rss" KiB

write_entries compression
