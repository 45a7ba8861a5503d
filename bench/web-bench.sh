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

. bench/common.sh

theirs=$(best_time curl -s -o /dev/null "$url")
theirs_file=$(best_time --fresh "$work/curl.bin" curl -s -o "$work/curl.bin" "$url")
for mode in buffer file; do
  ours=$(best_time --fresh "$work/download.bin" "$bench" --fetch "$url" --to "$mode" "$work/download.bin")
  add_throughput "web.${mode}_${mib}mib" "$mib" "$ours" "curl -s -o /dev/null" "$theirs"
  if [ "$mode" = file ]; then
    # Information only: the goal's reference stays curl writing nowhere.
    add_throughput "web.file_${mib}mib_vs_file" "$mib" "$ours" "curl -s -o FILE" "$theirs_file" informational
  fi
  rss=$(peak_rss "$bench" --fetch "$url" --to "$mode" "$work/download.bin")
  add_figure "web.${mode}_${mib}mib_rss" "$rss" KiB
done
curl_rss=$(peak_rss curl -s -o /dev/null "$url")

write_entries web
echo "(curl peak rss: $curl_rss KiB; payload $((mib * 1024)) KiB)"
