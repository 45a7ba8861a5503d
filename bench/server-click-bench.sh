#!/usr/bin/env bash
# A click on a server in the server list to the first demo-game frame, the
# loader already on disk, under Wine (windows preset: the deployed
# launcher.exe against the demo platform, driven by nimbo-demo-driver; see
# bench/click/server_click.py for how the click and the frame are stamped);
# writes build/bench/extra-click.json (merged by scripts/bench):
#   game.click_to_first_frame  the driver's button release on the first
#                              server's link to the demo loader's first frame
#                              in the game window, cycles after the first
#                              (the main window closed in between, the loader
#                              on disk), logging off (ms, median, lower), vs
#                              the bare load of nimbo_gamebench (window,
#                              LoadLibrary, create, update) measured in the
#                              same run; with the spread, the first cycle's
#                              figure (loader downloaded), a fresh launcher's
#                              first click with the loader on disk, and where
#                              the time goes (a traced run)
#   game.click_to_first_frame_less_wine_waits
#                              the same cycles less the waits of Wine's X11
#                              driver before it unmaps a window, 2 s each on a
#                              display without a window manager (ms, median,
#                              lower), vs the same bare load
# NIMBO_BENCH_CLICK_REPETITIONS (default 7) sets the measured cycles,
# NIMBO_BENCH_CLICK_TRACED (default 4) the traced ones.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset windows >/dev/null
cmake --build --preset windows --target launcher_deployed nimbo_demo_loader nimbo_demo_driver nimbo_gamebench >/dev/null
for f in build/windows/deploy/launcher.exe build/windows/bin/nimbo-demo-loader.dll \
  build/windows/bin/nimbo-demo-loader.md5 build/windows/bin/nimbo-demo-driver.exe build/windows/bin/nimbo_gamebench.exe; do
  [ -f "$f" ] || { echo "server-click-bench: $f was not built" >&2; exit 1; }
done
mkdir -p build/bench
python3 bench/click/server_click.py --build build/windows --repetitions "${NIMBO_BENCH_CLICK_REPETITIONS:-7}" \
  --traced "${NIMBO_BENCH_CLICK_TRACED:-4}" --out build/bench/extra-click.json --raw build/bench/click-raw.json
