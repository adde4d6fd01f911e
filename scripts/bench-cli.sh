#!/usr/bin/env bash
# Benchmarks the command-line tool end to end, as a user runs it:
#   - `tavrel list --json` (and the text form) on a library of 10,000 items;
#   - `tavrel sync` of 200 feeds served on the loopback interface, once when nothing is new
#     and once when every feed brings 40 new entries (8,000 items written).
# Usage: scripts/bench-cli.sh [build-dir]   (needs hyperfine and python3: scripts/install-deps.sh)
# Everything happens in a temporary home; only 127.0.0.1 is contacted.
set -euo pipefail

BUILD_DIR="${1:-build}"
CLI="$(cd "$BUILD_DIR" && pwd)/Sources/tavrel-cli"
FEEDS=200
ENTRIES=50
RUNS="${BENCH_RUNS:-10}"

if [ ! -x "$CLI" ]; then
  echo "no tavrel-cli in $BUILD_DIR (build first: cmake --build $BUILD_DIR)" >&2
  exit 1
fi
for tool in hyperfine python3; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "$tool is missing (scripts/install-deps.sh installs it)" >&2
    exit 1
  fi
done

WORK="$(mktemp -d /tmp/tavrel-cli-bench-XXXXXX)"
SERVER_PID=""
cleanup() {
  if [ -n "$SERVER_PID" ]; then kill "$SERVER_PID" 2>/dev/null || true; wait "$SERVER_PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

mkdir -p "$WORK/home" "$WORK/data" "$WORK/config" "$WORK/cache" "$WORK/feeds"
export HOME="$WORK/home" XDG_DATA_HOME="$WORK/data" XDG_CONFIG_HOME="$WORK/config" XDG_CACHE_HOME="$WORK/cache"
unset DISPLAY WAYLAND_DISPLAY http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY || true
LIBRARY="$XDG_DATA_HOME/Korvahn/Tavrel"

# 200 RSS feeds of 50 entries each; `generation` changes every guid so a sync finds all new.
python3 - "$WORK/feeds" "$FEEDS" "$ENTRIES" <<'PY'
import sys, os
folder, feeds, entries = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
para = ("The harbour master reported calm water and a steady westerly breeze through the morning, "
        "with fishing boats returning early and the ferry running to its usual timetable. ") * 3
for generation in ("a", "b"):
    os.makedirs(os.path.join(folder, generation), exist_ok=True)
    for f in range(feeds):
        items = []
        for e in range(entries):
            day = 1 + (e % 28)
            items.append(
                f"<item><title>Feed {f} entry {e} ({generation})</title>"
                f"<link>https://feed{f}.example/{generation}/{e}</link>"
                f"<guid>feed{f}-{generation}-{e}</guid>"
                f"<pubDate>Mon, {day:02d} Apr 2024 06:00:00 GMT</pubDate>"
                f"<description>&lt;p&gt;{para}&lt;/p&gt;&lt;p&gt;Entry {e} of feed {f}.&lt;/p&gt;</description></item>")
        doc = ('<?xml version="1.0" encoding="UTF-8"?><rss version="2.0"><channel>'
               f"<title>Bench feed {f}</title><link>https://feed{f}.example/</link>"
               + "".join(items) + "</channel></rss>")
        with open(os.path.join(folder, generation, f"feed-{f}.xml"), "w") as out:
            out.write(doc)
PY

# A threaded static server on a free loopback port.
python3 -u - "$WORK/feeds" > "$WORK/server.log" 2>&1 <<'PY' &
import sys, functools, http.server
class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Quiet, directory=sys.argv[1]))
server.daemon_threads = True
print(server.server_address[1], flush=True)
server.serve_forever()
PY
SERVER_PID=$!
PORT=""
for _ in $(seq 1 100); do
  PORT="$(head -n1 "$WORK/server.log" 2>/dev/null || true)"
  if [[ "$PORT" =~ ^[0-9]+$ ]]; then break; fi
  PORT=""
  sleep 0.05
done
if [ -z "$PORT" ]; then
  echo "the loopback feed server did not start" >&2
  cat "$WORK/server.log" >&2
  exit 1
fi
BASE="http://127.0.0.1:$PORT"

echo "== seeding: subscribing to $FEEDS loopback feeds ($ENTRIES entries each)"
start=$(date +%s%N)
for f in $(seq 0 $((FEEDS - 1))); do
  "$CLI" subscribe "$BASE/a/feed-$f.xml" >/dev/null
done
end=$(date +%s%N)
count=$("$CLI" list --json --limit 1 | python3 -c 'import json,sys; print(json.load(sys.stdin)["totalCount"])')
printf '   %d subscribe runs in %.1f s; library holds %s items\n' "$FEEDS" "$(( (end - start) / 1000000 ))e-3" "$count"
if [ "$count" != "$((FEEDS * ENTRIES))" ]; then
  echo "expected $((FEEDS * ENTRIES)) items" >&2
  exit 1
fi
cp "$LIBRARY/feeds.json" "$WORK/feeds-a.json"
cp "$LIBRARY/library-items.json" "$WORK/items-10000.json"
ls -l "$LIBRARY/library-items.json" | awk '{printf "   library-items.json: %.1f MiB\n", $5/1048576}'

peak_rss() {
  python3 - "$@" <<'PY'
import resource, subprocess, sys
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, check=True)
print(f"   peak RSS of `{' '.join(['tavrel'] + sys.argv[2:])}`: {resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024:.1f} MiB")
PY
}

echo "== list on a library of $count items"
hyperfine -N --warmup 2 --runs "$RUNS" \
  "$CLI list --json" \
  "$CLI list --json --limit 10000" \
  "$CLI list"
peak_rss "$CLI" list --json --limit 10000

echo "== sync of $FEEDS loopback feeds, nothing new (library of $count items)"
hyperfine -N --warmup 1 --runs "$RUNS" "$CLI sync"
peak_rss "$CLI" sync

echo "== sync of $FEEDS loopback feeds, 40 new entries each (8,000 items added to $count)"
# Point every subscription at the second generation of the feeds, whose entries are all new.
python3 - "$WORK/feeds-a.json" "$LIBRARY/feeds.json" <<'PY'
import json, sys
feeds = json.load(open(sys.argv[1]))
for feed in feeds:
    feed["feedURL"] = feed["feedURL"].replace("/a/feed-", "/b/feed-")
json.dump(feeds, open(sys.argv[2], "w"), indent=2, sort_keys=True)
PY
hyperfine --warmup 1 --runs "$RUNS" \
  --prepare "cp $WORK/items-10000.json $LIBRARY/library-items.json" \
  "$CLI sync"
cp "$WORK/items-10000.json" "$LIBRARY/library-items.json"
peak_rss "$CLI" sync
echo "   library now holds $("$CLI" list --json --limit 1 | python3 -c 'import json,sys; print(json.load(sys.stdin)["totalCount"])') items"
