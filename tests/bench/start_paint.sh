#!/usr/bin/env bash
# Start and memory against the web view's floor: the time from exec until the
# program's first content is on the screen, and the PSS of all its processes
# a while after that, beside WebKitGTK's MiniBrowser showing a bare page, in
# the same run under the same virtual display. Prints the medians and the
# ratios; passes or fails on no figure.
#
# Painted: a pixel in the middle of the window shows the page's own colour
# (the program's light main area, the bare page's background), polled every
# half millisecond from the exec on (tests/bench/paint_probe.cpp).
#
# Memory, two ways: PSS, which shares each page among every process on the
# machine that maps it, so it moves with whatever else runs (other programs
# on the same web engine lower both sides' figures, unevenly when they start
# or stop between two measurements); and the pages each tree holds, each
# counted once however many of its processes map it (as root only), which
# nothing outside the tree can move. Both trees are the program, one web
# process and one network process.
#
# A third tree shows the web engine's floor for any page with script: the
# same bare page running a short script (a hot loop and a few hundred
# promises, the kind of work any page's start does), which tiers up the
# script engine as a real page's start does. The goal's ratio is against the
# bare page; the scripted page's figures say how much of the gap is the
# engine's, not the program's.
#
# The program's update check goes to a closed port on this machine, so that
# nothing leaves it (the check still runs and fails as it would offline).
#
#   QUORVEL_BIN        the program (default build/quorvel)
#   QV_BENCH_ROUNDS    starts of each (default 5), taken in turns
#   QV_BENCH_SETTLE_MS from paint to the PSS reading (default 4000)
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
program=${QUORVEL_BIN:-$root/build/quorvel}
rounds=${QV_BENCH_ROUNDS:-5}
settle_ms=${QV_BENCH_SETTLE_MS:-4000}
limit_ms=20000
screen="1280x800x24"
probe_x=640
probe_y=400
program_colour=f0f2f5      # the light theme's main area
no_feed=https://127.0.0.1:9/releases.json
bare_colour=c81e8c         # the bare page's background
bare_page="data:text/html,<body style='background:%23$bare_colour'></body>"
script="function f(o){return o.a+o.b.length}let s=0;for(let i=0;i<20000;i++)s+=f({a:i,b:'xy'});"
script+="Promise.all([...Array(300)].map((_,i)=>Promise.resolve(i).then(x=>x*2))).then(v=>document.title=s+v.length)"
script_page="data:text/html,<body style='background:%23$bare_colour'><script>$script</script></body>"

minibrowser=
for candidate in /usr/lib/*/webkit2gtk-4.1/MiniBrowser /usr/libexec/webkit2gtk-4.1/MiniBrowser; do
    [ -x "$candidate" ] && minibrowser=$candidate && break
done
[ -n "$minibrowser" ] || { echo "start_paint: no MiniBrowser (Debian's libwebkit2gtk-4.1-0 ships it)" >&2; exit 1; }
[ -x "$program" ] || { echo "start_paint: missing $program" >&2; exit 1; }
for tool in xvfb-run dbus-run-session c++; do
    command -v "$tool" >/dev/null || { echo "start_paint: needs $tool" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-bench-start-XXXXXX")
trap '[ -n "${QV_BENCH_KEEP:-}" ] || rm -rf "$work"' EXIT
c++ -O2 -std=c++20 "$here/paint_probe.cpp" -lX11 -o "$work/paint_probe" ||
    { echo "start_paint: could not build the probe" >&2; exit 1; }

# One display and one bus for every start; each start of the program gets a
# home of its own, so none finds what an earlier one left.
cat >"$work/rounds.sh" <<'EOF'
set -u
work=$1 rounds=$2 settle=$3 limit=$4 x=$5 y=$6 program=$7 program_colour=$8 minibrowser=$9 bare_colour=${10} bare_page=${11} no_feed=${12} script_page=${13}
for ((round = 1; round <= rounds; ++round)); do
    home=$work/home-$round
    mkdir -p "$home"
    # The results go to a file of their own: the session bus's services write to our output.
    result=$(HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache \
        QUORVEL_UPDATE_ENDPOINT=$no_feed \
        "$work/paint_probe" "$x" "$y" "$program_colour" "$settle" "$limit" "$program") || result='{}'
    echo "quorvel $result" >>"$work/results.txt"
    # The peer at its cheapest without a GPU: no DMA-BUF renderer, which
    # the program turns off by itself on such a machine.
    result=$(HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache \
        WEBKIT_DISABLE_DMABUF_RENDERER=1 "$work/paint_probe" "$x" "$y" "$bare_colour" "$settle" "$limit" "$minibrowser" "$bare_page") || result='{}'
    echo "minibrowser $result" >>"$work/results.txt"
    result=$(HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache \
        WEBKIT_DISABLE_DMABUF_RENDERER=1 "$work/paint_probe" "$x" "$y" "$bare_colour" "$settle" "$limit" "$minibrowser" "$script_page") || result='{}'
    echo "scripted $result" >>"$work/results.txt"
    rm -rf "$home"
done
EOF

echo "# start_paint: $rounds starts each under $screen, PSS ${settle_ms} ms after paint" >&2
LIBGL_ALWAYS_SOFTWARE=1 NO_AT_BRIDGE=1 \
    timeout -k 5 $((rounds * 3 * (limit_ms + settle_ms + 5000) / 1000 + 30)) \
    dbus-run-session -- xvfb-run -a -s "-screen 0 $screen -nolisten tcp" \
    bash "$work/rounds.sh" "$work" "$rounds" "$settle_ms" "$limit_ms" "$probe_x" "$probe_y" \
    "$program" "$program_colour" "$minibrowser" "$bare_colour" "$bare_page" "$no_feed" "$script_page" >"$work/output.txt" 2>&1 ||
    { echo "start_paint: the runs failed" >&2; tail -5 "$work/output.txt" >&2; exit 1; }

node -e '
    const lines = require("fs").readFileSync(process.argv[1], "utf8").trim().split("\n");
    const runs = { quorvel: [], minibrowser: [], scripted: [] };
    for (const line of lines) {
        const at = line.indexOf(" ");
        const result = JSON.parse(line.slice(at + 1));
        if (typeof result.paintMs === "number") runs[line.slice(0, at)].push(result);
    }
    const median = (values) => {
        const sorted = [...values].sort((a, b) => a - b);
        return sorted.length === 0 ? null : sorted[Math.floor((sorted.length - 1) / 2)];
    };
    const mib = (list, key) => {
        const values = list.map((r) => r[key]).filter((v) => typeof v === "number");
        return values.length === list.length && values.length > 0 ? median(values) / 1024 : null;
    };
    const figures = (list) => ({
        paint: median(list.map((r) => r.paintMs)),
        pssMiB: mib(list, "pssKiB"),
        heldMiB: mib(list, "heldKiB"),
        heldAnonMiB: mib(list, "heldAnonKiB"),
        processes: median(list.map((r) => r.processes)),
        starts: list.length,
    });
    const q = figures(runs.quorvel), m = figures(runs.minibrowser);
    if (q.starts === 0 || m.starts === 0) { console.error("start_paint: a program never painted"); process.exit(1); }
    const ratio = (a, b) => (a !== null && b > 0 ? (a / b).toFixed(2) : "n/a");
    const shown = (value) => (value === null ? "n/a (needs root)" : value.toFixed(1));
    const row = (what, a, b) => console.log(`${what} | ${shown(a)} | ${shown(b)} | ${ratio(a, b)}`);
    console.log("what | quorvel | MiniBrowser (bare page) | ratio");
    console.log(`exec to painted content, median ms | ${q.paint} | ${m.paint} | ${ratio(q.paint, m.paint)}`);
    row("PSS of all processes, median MiB (moves with what else runs)", q.pssMiB, m.pssMiB);
    row("pages the processes hold, each once, median MiB", q.heldMiB, m.heldMiB);
    row("  of them backed by no file (heaps, stacks, compiled code)", q.heldAnonMiB, m.heldAnonMiB);
    console.log(`processes | ${q.processes} | ${m.processes} |`);
    console.log(`starts that painted | ${q.starts} | ${m.starts} |`);
    // Each process of the last start that painted, largest first: its PSS,
    // and the pages no other process of its tree maps.
    const last = (list) => [...(list[list.length - 1].byProcess ?? [])].sort((x, y) => y[1] - x[1])
        .map(([name, pss, alone]) => `${name} ${(pss / 1024).toFixed(1)}` +
            (typeof alone === "number" ? ` (alone ${(alone / 1024).toFixed(1)})` : "")).join(", ");
    console.log(`PSS by process, MiB (last start) | ${last(runs.quorvel)} | ${last(runs.minibrowser)} |`);
    const f = figures(runs.scripted);
    if (f.starts > 0) {
        console.log("what | quorvel | MiniBrowser (the bare page running a short script) | ratio");
        row("PSS of all processes, median MiB", q.pssMiB, f.pssMiB);
        row("pages the processes hold, each once, median MiB", q.heldMiB, f.heldMiB);
        console.log(`PSS by process, MiB (last start) | ${last(runs.quorvel)} | ${last(runs.scripted)} |`);
    }
' "$work/results.txt"
