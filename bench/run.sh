#!/usr/bin/env bash
# Times our folder copy, ZIP packing, extraction, retention delete, a whole backup
# job and a copy sharing unchanged files with the previous one beside cp, zip, 7zz,
# unzip, rm and rsync --link-dest on a generated folder, and prints the medians and
# their ratios against our targets. Not part of CTest.
#
#   bench/run.sh                  all comparisons, 3 runs each
#   bench/run.sh zip extract      only these (copy zip extract delete job linked)
#   RUNS=5 bench/run.sh           more runs
#   KEEP=1 bench/run.sh           keep the work folder (its path is printed)
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${RUNS:-3}
sections=("$@")
[ ${#sections[@]} -gt 0 ] || sections=(copy zip extract delete job linked)
for section in "${sections[@]}"; do
    case $section in
    copy | zip | extract | delete | job | linked) ;;
    *)
        echo "unknown comparison: $section (copy zip extract delete job linked)" >&2
        exit 2
        ;;
    esac
done
wants() { [[ " ${sections[*]} " == *" $1 "* ]]; }

bash scripts/ensure-deps.sh zip unzip 7zip time
if wants linked; then
    bash scripts/ensure-deps.sh rsync
fi

build=build-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARNIK_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target varnik-bench >/dev/null
bench=$PWD/$build/bench/varnik-bench

# On the same disk as the build, so copies and archives stay on one file system.
work=$(mktemp -d "$PWD/$build/run.XXXXXX")
if [ -z "${KEEP:-}" ]; then
    trap 'rm -rf "$work"' EXIT
else
    echo "work folder: $work" >&2
fi
src=$work/src/tree

declare -A wall cpu rss

# Runs one command and keeps its wall time, CPU time (user + system) and peak memory.
# Pending writes are flushed first, so one command's writeback is not charged to the next.
measure() { # key command...
    local key=$1
    shift
    sync
    if ! /usr/bin/time -f '%e %U %S %M' -o "$work/time" "$@" >/dev/null 2>"$work/stderr"; then
        echo "failed: $*" >&2
        cat "$work/stderr" >&2
        exit 1
    fi
    local e u s m
    read -r e u s m <"$work/time"
    wall[$key]+=" $e"
    cpu[$key]+=" $(awk -v u="$u" -v s="$s" 'BEGIN { print u + s }')"
    rss[$key]+=" $m"
}

# Runs each contender once per round, a different one first each round, so a drift in
# the machine's speed does not always hit the same one.
rounds() { # contender...
    local n=$#
    local contenders=("$@")
    for ((round = 0; round < runs; round++)); do
        for ((k = 0; k < n; k++)); do
            "${contenders[$(((round + k) % n))]}"
        done
    done
}

# Outputs are removed right after they are measured, while still in the page cache:
# deleting files that have reached the disk is slow on some disks (online discard).
copy_ours() { measure copy_ours "$bench" copy "$src" "$work/copy" && rm -rf "$work/copy"; }
copy_cp() { measure copy_cp cp -a "$src" "$work/copy" && rm -rf "$work/copy"; }
zip_ours() { rm -f "$work/ours.zip" && measure zip_ours "$bench" zip "$src" "$work/ours.zip"; }
zip_zip() {
    rm -f "$work/zip.zip"
    measure zip_zip sh -c 'cd "$1" && exec zip -qr "$2" tree' - "$work/src" "$work/zip.zip"
}
zip_7zz() {
    rm -f "$work/7zz.zip"
    measure zip_7zz sh -c 'cd "$1" && exec 7zz a -tzip -bso0 -bsp0 "$2" tree' - \
        "$work/src" "$work/7zz.zip"
}
extract_ours() {
    measure extract_ours "$bench" extract "$work/ours.zip" "$work/out" && rm -rf "$work/out"
}
extract_unzip() {
    measure extract_unzip unzip -q "$work/ours.zip" -d "$work/out" && rm -rf "$work/out"
}
# What retention deletes has long been on disk: the victim is written out before timing.
delete_ours() { cp -a "$src" "$work/victim" && measure delete_ours "$bench" delete "$work/victim"; }
delete_rm() { cp -a "$src" "$work/victim" && measure delete_rm rm -rf "$work/victim"; }
job_zip() { measure job_zip "$bench" job "$src" "$work/save" zip && rm -rf "$work/save"; }
job_copy() { measure job_copy "$bench" job "$src" "$work/save" && rm -rf "$work/save"; }

# Sharing unchanged files with the previous copy: the second backup of the tree beside
# rsync --link-dest, unchanged and with 1% of its files changed, and the disk each new
# copy adds; the first backup beside cp -a.
declare -A growth
lsave=$work/linked
linked_base=
# The copy our job just made beside the one it shares with.
linked_new() { find "$lsave/bench" -mindepth 2 -maxdepth 2 -type d ! -path "$linked_base"; }
# What `new` adds on disk to `old`: du counts data shared by hard links once.
disk_growth() { # old new
    echo $(($(du -scB1 "$1" "$2" | tail -n1 | cut -f1) - $(du -sB1 "$1" | cut -f1)))
}
linked_first_ours() {
    measure linked_first_ours "$bench" linked "$src" "$work/lfirst" && rm -rf "$work/lfirst"
}
linked_first_cp() { measure linked_first_cp cp -a "$src" "$work/lfirst" && rm -rf "$work/lfirst"; }
second_ours() { # key
    measure "$1" "$bench" linked "$src" "$lsave"
    local new
    new=$(linked_new)
    [ -n "${growth[$1]:-}" ] || growth[$1]=$(disk_growth "$linked_base" "$new")
    rm -rf "$new"
}
second_rsync() { # key
    measure "$1" rsync -a --link-dest="$work/rprev" "$src/" "$work/rnew/"
    [ -n "${growth[$1]:-}" ] || growth[$1]=$(disk_growth "$work/rprev" "$work/rnew")
    rm -rf "$work/rnew"
}
linked_same_ours() { second_ours linked_same_ours; }
linked_same_rsync() { second_rsync linked_same_rsync; }
linked_changed_ours() { second_ours linked_changed_ours; }
linked_changed_rsync() { second_rsync linked_changed_rsync; }
# Every hundredth small file gets new content of its size, and with it a new time.
change_one_percent() {
    find "$src" -type f -name 'file-*' | sort | awk 'NR % 100 == 0' | while IFS= read -r f; do
        head -c "$(stat -c %s "$f")" /dev/urandom >"$f"
    done
}
run_linked() {
    rounds linked_first_ours linked_first_cp
    # The copies both sides share with, each made its own way.
    "$bench" linked "$src" "$lsave" 2>/dev/null
    linked_base=$(find "$lsave/bench" -mindepth 2 -maxdepth 2 -type d)
    rsync -a "$src/" "$work/rprev/"
    sleep 1 # a copy stamp of its own for every later copy
    rounds linked_same_ours linked_same_rsync
    change_one_percent
    rounds linked_changed_ours linked_changed_rsync
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
echo "Generating the test folder..." >&2
"$bench" gen "$src"
files=$(find "$src" -type f | wc -l)
folders=$(find "$src" -type d | wc -l)
bytes=$(du -sb "$src" | cut -f1)
# Everything is measured warm, with the source in the page cache.
find "$src" -type f -exec cat {} + >/dev/null

if wants copy; then
    echo "Copy..." >&2
    rounds copy_ours copy_cp
fi
if wants zip; then
    echo "Zip..." >&2
    rounds zip_ours zip_zip zip_7zz
    unzip -tqq "$work/ours.zip" >/dev/null || { echo "unzip -t fails on our archive" >&2; exit 1; }
fi
if wants extract; then
    echo "Extract..." >&2
    [ -f "$work/ours.zip" ] || "$bench" zip "$src" "$work/ours.zip" 2>/dev/null
    rounds extract_ours extract_unzip
    "$bench" extract "$work/ours.zip" "$work/out" 2>/dev/null
    diff -r "$src" "$work/out/tree" >/dev/null || { echo "extracted tree differs" >&2; exit 1; }
    rm -rf "$work/out"
fi
if wants delete; then
    echo "Delete..." >&2
    rounds delete_ours delete_rm
fi
if wants job; then
    echo "Backup jobs..." >&2
    rounds job_zip job_copy
fi
if wants linked; then
    echo "Shared copies..." >&2
    run_linked
fi

median() { printf '%s\n' $1 | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
maximum() { printf '%s\n' $1 | sort -g | tail -n1; }
seconds() { awk -v v="$1" 'BEGIN { printf "%.2f s", v }'; }
mib() { awk -v v="$1" 'BEGIN { printf "%.1f MiB", v / 1048576 }'; }
ratio() { awk -v a="$1" -v b="$2" -v d="${3:-2}" 'BEGIN { printf "%.*f", d, a / b }'; }
verdict() { awk -v r="$1" -v l="$2" 'BEGIN { print (r <= l) ? "met" : "MISSED" }'; }
row() { printf '%-22s %11s %11s %7s %8s  %s\n' "$@"; }
# The median of each round's ratio: the two sides of a round ran back to back, so a
# slow spell of the machine or the disk tends to hit both.
paired_ratio() { # our-samples their-samples
    median "$(paste <(printf '%s\n' $1) <(printf '%s\n' $2) |
        awk '{ print $1 / ($2 > 0 ? $2 : 0.01) }')" | xargs printf '%.2f'
}
compare() { # label our-key their-key limit
    local ours theirs r
    ours=$(median "${wall[$2]}")
    theirs=$(median "${wall[$3]}")
    r=$(paired_ratio "${wall[$2]}" "${wall[$3]}")
    row "$1" "$(seconds "$ours")" "$(seconds "$theirs")" "$r" "≤ $4" "$(verdict "$r" "$4")"
}

echo
echo "$files files in $folders folders, $(mib "$bytes"); $(nproc) cores; median of $runs runs, warm cache"
# Other work on the machine skews the ratios; the load shows how much there was.
echo "load average before: $load_before; after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "times: medians; ratios: the median of each round's ratio"
echo
row "" "ours" "theirs" "ratio" "target" ""
if wants copy; then
    compare "copy vs cp -a" copy_ours copy_cp 1.1
fi
if wants zip; then
    compare "zip vs zip -qr" zip_ours zip_zip 0.5
    size_ours=$(stat -c %s "$work/ours.zip")
    size_zip=$(stat -c %s "$work/zip.zip")
    size_7zz=$(stat -c %s "$work/7zz.zip")
    r=$(ratio "$size_ours" "$size_zip" 3)
    row "zip size vs zip -qr" "$(mib "$size_ours")" "$(mib "$size_zip")" "$r" "≤ 1.01" \
        "$(verdict "$r" 1.01)"
    row "zip CPU vs zip -qr" "$(seconds "$(median "${cpu[zip_ours]}")")" \
        "$(seconds "$(median "${cpu[zip_zip]}")")" \
        "$(paired_ratio "${cpu[zip_ours]}" "${cpu[zip_zip]}")" "" "(user + system)"
    row "zip vs 7zz a -tzip" "$(seconds "$(median "${wall[zip_ours]}")")" \
        "$(seconds "$(median "${wall[zip_7zz]}")")" \
        "$(paired_ratio "${wall[zip_ours]}" "${wall[zip_7zz]}")" "" "(for comparison)"
    row "zip size vs 7zz" "$(mib "$size_ours")" "$(mib "$size_7zz")" \
        "$(ratio "$size_ours" "$size_7zz" 3)" "" "(for comparison)"
fi
if wants extract; then
    compare "extract vs unzip -q" extract_ours extract_unzip 1.0
fi
if wants delete; then
    compare "delete vs rm -rf" delete_ours delete_rm 1.2
fi
if wants job; then
    for mode in zip copy; do
        peak=$(maximum "${rss[job_$mode]}")
        row "$mode job peak memory" "$(mib $((peak * 1024)))" "" "" "< 64 MiB" \
            "$([ "$peak" -lt 65536 ] && echo met || echo MISSED)"
    done
fi
if wants linked; then
    compare "1st backup vs cp -a" linked_first_ours linked_first_cp 1.1
    compare "2nd vs rsync link-dest" linked_same_ours linked_same_rsync 0.7
    row "2nd, 1% changed" "$(seconds "$(median "${wall[linked_changed_ours]}")")" \
        "$(seconds "$(median "${wall[linked_changed_rsync]}")")" \
        "$(paired_ratio "${wall[linked_changed_ours]}" "${wall[linked_changed_rsync]}")" "" \
        "(for comparison)"
    for kind in same changed; do
        r=$(ratio "${growth[linked_${kind}_ours]}" "${growth[linked_${kind}_rsync]}")
        row "disk added, $kind" "$(mib "${growth[linked_${kind}_ours]}")" \
            "$(mib "${growth[linked_${kind}_rsync]}")" "$r" "≤ 1.1" "$(verdict "$r" 1.1)"
    done
fi

echo
echo "Every run (wall seconds):"
for key in copy_ours copy_cp zip_ours zip_zip zip_7zz extract_ours extract_unzip delete_ours \
    delete_rm job_zip job_copy; do
    if [ -n "${wall[$key]:-}" ]; then
        printf '  %-14s%s\n' "$key" "${wall[$key]}"
    fi
done
for key in linked_first_ours linked_first_cp linked_same_ours linked_same_rsync \
    linked_changed_ours linked_changed_rsync; do
    if [ -n "${wall[$key]:-}" ]; then
        printf '  %-20s%s\n' "$key" "${wall[$key]}"
    fi
done
