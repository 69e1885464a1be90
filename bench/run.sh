#!/usr/bin/env bash
# Times our folder copy, ZIP packing, extraction, retention delete, a whole backup
# job, a copy sharing unchanged files with the previous one, a copy restore and the
# check of a backup beside cp, zip, 7zz, unzip, rm, rsync --link-dest, cp -a && sync,
# b2sum -c and unzip -t on a generated folder,
# the extraction of 70,000 tiny files beside unzip, the main window with
# 1,000 and 5 tasks beside the build of an earlier commit, and the backup history
# of a task with a year of daily copies (its window, a 70,000-entry zip's tree, a
# search in all of them) beside ls -R, unzip -l and find, and a backup sent off-site
# beside restic backup by hand; prints the medians and their ratios against our
# targets. Not part of CTest.
#
#   bench/run.sh                  all comparisons, 3 runs each
#   bench/run.sh zip extract      only these (copy zip extract delete job linked
#                                 restore verify tiny list history offsite)
#   RUNS=5 bench/run.sh           more runs
#   KEEP=1 bench/run.sh           keep the work folder (its path is printed)
#   BASE=REF bench/run.sh list    the window against REF (default: the commit
#                                 before the list's benchmark came in)
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${RUNS:-3}
sections=("$@")
[ ${#sections[@]} -gt 0 ] ||
    sections=(copy zip extract delete job linked restore verify tiny list history offsite)
for section in "${sections[@]}"; do
    case $section in
    copy | zip | extract | delete | job | linked | restore | verify | tiny | list | history | offsite) ;;
    *)
        echo "unknown comparison: $section (copy zip extract delete job linked restore verify tiny list history offsite)" >&2
        exit 2
        ;;
    esac
done
wants() { [[ " ${sections[*]} " == *" $1 "* ]]; }
wants_files() {
    wants copy || wants zip || wants extract || wants delete || wants job || wants linked ||
        wants restore || wants verify || wants offsite
}

deps=(zip unzip 7zip time)
if wants linked; then
    deps+=(rsync)
fi
if wants list; then
    deps+=(xvfb git)
fi
if wants history; then
    deps+=(xvfb)
fi
if wants offsite; then
    deps+=(restic)
fi
bash scripts/ensure-deps.sh "${deps[@]}"

launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
configure() { # source build
    cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARNIK_BUILD_TESTS=OFF \
        -DVARNIK_BUILD_BENCH=ON "${launcher[@]}" >/dev/null
}

build=build-bench
configure . "$build"
cmake --build "$build" --target varnik-bench varnik-list-bench varnik-history-bench >/dev/null
bench=$PWD/$build/bench/varnik-bench
list_bench=$PWD/$build/bench/varnik-list-bench
history_bench=$PWD/$build/bench/varnik-history-bench

if wants list; then
    # The earlier tree gets today's list driver, so both sides are measured alike.
    if [ -z "${BASE:-}" ]; then
        first=$(git log --reverse --format=%H -S'varnik-list-bench' -- bench/CMakeLists.txt |
            sed -n 1p)
        BASE=${first:?"no commit brings in the list benchmark; name one with BASE=REF"}^
    fi
    base=$(git rev-parse --verify --quiet "$BASE^{commit}") || {
        echo "unknown commit: $BASE" >&2
        exit 2
    }
    base_build=build-bench-base
    if [ "$(cat "$base_build/commit" 2>/dev/null)" != "$base" ]; then
        echo "Building $base..." >&2
        rm -rf "$base_build/tree"
        mkdir -p "$base_build/tree"
        git archive "$base" | tar -x -C "$base_build/tree"
        echo "$base" >"$base_build/commit"
    fi
    cp bench/CMakeLists.txt bench/list_bench.cpp "$base_build/tree/bench/"
    configure "$base_build/tree" "$base_build/build"
    cmake --build "$base_build/build" --target varnik-list-bench >/dev/null
    base_list_bench=$PWD/$base_build/build/bench/varnik-list-bench
fi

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
# A restore puts every file on disk before it says done; cp -a is followed by sync to
# do the same. The backup is a copy of the tree, as a task's copy keeps it.
restore_ours() {
    mkdir -p "$work/restored"
    measure restore_ours "$bench" restore "$work/backup" "$work/restored" tree &&
        rm -rf "$work/restored"
}
restore_cp() {
    mkdir -p "$work/restored"
    measure restore_cp sh -c 'cp -a "$1" "$2" && sync' - "$work/backup" "$work/restored/tree" &&
        rm -rf "$work/restored"
}
# A backup is checked in its dated folder against the manifest beside it, which
# coreutils made: a copy of the tree with b2sum -c, a zip of it with unzip -t.
verify_ours() { measure verify_ours "$bench" verify "$work/vday/tree"; }
verify_b2sum() {
    measure verify_b2sum sh -c 'cd "$1" && exec b2sum -c --quiet .tree.b2sum' - "$work/vday"
}
verify_zip_ours() { measure verify_zip_ours "$bench" verify "$work/vday/tree.zip"; }
verify_zip_unzip() { measure verify_zip_unzip unzip -tqq "$work/vday/tree.zip"; }
tiny_ours() { measure tiny_ours "$bench" extract "$work/tiny.zip" "$work/out" && rm -rf "$work/out"; }
tiny_unzip() { measure tiny_unzip unzip -q "$work/tiny.zip" -d "$work/out" && rm -rf "$work/out"; }
# What retention deletes has long been on disk: the victim is written out before timing.
delete_ours() { cp -a "$src" "$work/victim" && measure delete_ours "$bench" delete "$work/victim"; }
delete_rm() { cp -a "$src" "$work/victim" && measure delete_rm rm -rf "$work/victim"; }
# A backup refuses a save folder that is not there, as a drive not plugged in.
job_zip() {
    mkdir -p "$work/save"
    measure job_zip "$bench" job "$src" "$work/save" zip && rm -rf "$work/save"
}
job_copy() {
    mkdir -p "$work/save"
    measure job_copy "$bench" job "$src" "$work/save" && rm -rf "$work/save"
}
# A job publishes a manifest with its backup: beside what it costs to make the backup
# without one.
job_cp() { measure job_cp cp -a "$src" "$work/copy" && rm -rf "$work/copy"; }
job_zip_plain() {
    rm -f "$work/plain.zip" && measure job_zip_plain "$bench" zip "$src" "$work/plain.zip"
    rm -f "$work/plain.zip"
}

# One run of the window: a fresh copy of the database, the start time taken just
# before the program starts. Keeps the time to the window shown (ms), the median
# rebuild after a save (ms), the peak memory (KiB) and both times in CPU ms.
declare -A shown rebuild resident shown_cpu rebuild_cpu
show_window() { # key driver database
    local key=$1 driver=$2 out
    cp "$3" "$work/run.db"
    if ! out=$("$driver" show "$work/run.db" "$(date +%s%N)" 2>"$work/stderr"); then
        echo "failed: $driver show" >&2
        cat "$work/stderr" >&2
        exit 1
    fi
    local s r m sc rc
    read -r s r m sc rc <<<"$out"
    shown[$key]+=" $s"
    rebuild[$key]+=" $r"
    resident[$key]+=" $m"
    shown_cpu[$key]+=" $sc"
    rebuild_cpu[$key]+=" $rc"
}
list_before_1000() { show_window before_1000 "$base_list_bench" "$work/list-1000.db"; }
list_after_1000() { show_window after_1000 "$list_bench" "$work/list-1000.db"; }
list_before_5() { show_window before_5 "$base_list_bench" "$work/list-5.db"; }
list_after_5() { show_window after_5 "$list_bench" "$work/list-5.db"; }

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
    mkdir -p "$work/lfirst"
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
    mkdir -p "$lsave"
    "$bench" linked "$src" "$lsave" 2>/dev/null
    linked_base=$(find "$lsave/bench" -mindepth 2 -maxdepth 2 -type d)
    rsync -a "$src/" "$work/rprev/"
    sleep 1 # a copy stamp of its own for every later copy
    rounds linked_same_ours linked_same_rsync
    change_one_percent
    rounds linked_changed_ours linked_changed_rsync
}

# Off-site: the generated folder sent to a fresh restic repository in a folder as a run
# sends a backup, beside `restic backup` of it by hand into another. Then the same
# data again: by hand restic backs the same path up with the first snapshot as parent;
# a run sends a new backup, which lies in a new dated folder, so restic has no parent
# for it and reads it all (here a hard-linked copy of the folder at a new path). The
# second snapshot's growth of the repository is measured too.
declare -A orepo_growth
export RESTIC_PASSWORD_FILE=$work/restic-password
offsite_first_ours() {
    rm -rf "$work/orepo" && restic init -q -r "$work/orepo" >/dev/null
    measure offsite_first_ours "$bench" offsite "$src" "$work/orepo"
}
offsite_first_restic() {
    rm -rf "$work/rrepo" && restic init -q -r "$work/rrepo" >/dev/null
    measure offsite_first_restic restic -q -r "$work/rrepo" backup "$src"
}
repo_bytes() { du -sb "$1" | cut -f1; }
offsite_again_ours() {
    local before
    rm -rf "$work/day2" && mkdir -p "$work/day2" && cp -al "$src" "$work/day2/tree"
    before=$(repo_bytes "$work/orepo")
    measure offsite_again_ours "$bench" offsite "$work/day2/tree" "$work/orepo"
    orepo_growth[ours]+=" $(($(repo_bytes "$work/orepo") - before))"
}
offsite_again_restic() {
    local before
    before=$(repo_bytes "$work/rrepo")
    measure offsite_again_restic restic -q -r "$work/rrepo" backup "$src"
    orepo_growth[restic]+=" $(($(repo_bytes "$work/rrepo") - before))"
}
run_offsite() {
    printf 'varnik-bench-password' >"$RESTIC_PASSWORD_FILE"
    rounds offsite_first_ours offsite_first_restic
    rounds offsite_again_ours offsite_again_restic
}

# The backup history: a task with a year of daily folder copies of 10,000 small files,
# each day's copy sharing its unchanged files with the day before by hard links, as
# shared copies do, with a few files new each day; and a zip of 70,000 small files.
# Our figures are the driver's own times, from the work begun to the result at hand.
declare -A hms
hsave=$work/history
htask_name=历史任务
htask=$hsave/$htask_name
hsearch=file-04242 # one file in every copy
generate_history() {
    local day date copy previous f
    echo "Generating a year of copies..." >&2
    "$list_bench" make "$work/history.db" 0
    for ((day = 0; day < 365; day++)); do
        date=$(date -u -d "2024-01-01 + $day days" +%F)
        copy="$htask/$date/$date 09_00_00"
        mkdir -p "$htask/$date"
        if [ -z "${previous:-}" ]; then
            "$history_bench" gen-copy "$copy"
        else
            cp -al "$previous" "$copy"
            # A new file in place of the shared one, so the days before keep theirs.
            for f in "$copy/资料-$(printf %03d $((day % 100)))/file-$(printf %05d $((day % 100 * 100 + day % 7)))".txt \
                "$copy/资料-$(printf %03d $((day * 37 % 100)))/file-$(printf %05d $((day * 37 % 100 * 100 + 50)))".txt; do
                rm -f "$f"
                echo "changed on $date" >"$f"
            done
        fi
        previous=$copy
    done
    "$bench" gen-tiny "$work/htiny/tree" 70000
    "$bench" zip "$work/htiny/tree" "$work/history.zip" 2>/dev/null
    rm -rf "$work/htiny"
}
history_run() { # key driver-arguments...
    local key=$1 out
    shift
    if ! out=$("$history_bench" "$@" 2>"$work/stderr"); then
        echo "failed: $history_bench $*" >&2
        cat "$work/stderr" >&2
        exit 1
    fi
    hms[$key]+=" ${out%% *}"
    hout[$key]=$out
}
declare -A hout
history_window() { history_run window window "$work/history.db" "$hsave" "$htask_name"; }
history_ls() { measure history_ls ls -R "$htask"; }
history_tree() { history_run tree tree "$work/history.zip"; }
history_unzip() { measure history_unzip unzip -l "$work/history.zip"; }
history_search() { history_run search search "$hsave" "$htask_name" "$hsearch"; }
history_find() { measure history_find find "$htask" -iname "*$hsearch*"; }

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
if wants_files; then
    echo "Generating the test folder..." >&2
    "$bench" gen "$src"
    files=$(find "$src" -type f | wc -l)
    folders=$(find "$src" -type d | wc -l)
    bytes=$(du -sb "$src" | cut -f1)
    # Everything is measured warm, with the source in the page cache.
    find "$src" -type f -exec cat {} + >/dev/null
fi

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
    rounds job_zip job_copy job_cp job_zip_plain
fi
if wants linked; then
    echo "Shared copies..." >&2
    run_linked
fi
if wants restore; then
    echo "Copy restore..." >&2
    cp -a "$src" "$work/backup"
    sync
    rounds restore_ours restore_cp
    mkdir -p "$work/restored"
    "$bench" restore "$work/backup" "$work/restored" tree 2>/dev/null
    diff -r "$src" "$work/restored/tree" >/dev/null || { echo "restored tree differs" >&2; exit 1; }
    rm -rf "$work/restored" "$work/backup"
fi
if wants verify; then
    echo "Verify..." >&2
    mkdir -p "$work/vday"
    cp -a "$src" "$work/vday/tree"
    "$bench" zip "$src" "$work/vday/tree.zip" 2>/dev/null
    (cd "$work/vday" && find tree -type f -print0 | xargs -0 b2sum >.tree.b2sum &&
        b2sum tree.zip >.tree.zip.b2sum)
    # Both read what the other reads from the page cache.
    cat "$work/vday/tree.zip" >/dev/null
    rounds verify_ours verify_b2sum
    rounds verify_zip_ours verify_zip_unzip
    rm -rf "$work/vday"
fi
if wants tiny; then
    echo "Tiny files..." >&2
    "$bench" gen-tiny "$work/tiny/tree" 70000
    "$bench" zip "$work/tiny/tree" "$work/tiny.zip" 2>/dev/null
    rounds tiny_ours tiny_unzip
    "$bench" extract "$work/tiny.zip" "$work/out" 2>/dev/null
    diff -r "$work/tiny/tree" "$work/out/tree" >/dev/null || { echo "tiny tree differs" >&2; exit 1; }
    rm -rf "$work/out"
fi
# A real X server when there is none: the one a user sees the windows on.
use_display() {
    [ -z "${display_ready:-}" ] || return 0
    display_ready=1
    if [ -z "${DISPLAY:-}" ] && command -v Xvfb >/dev/null; then
        Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" \
            2>/dev/null &
        xvfb=$!
        trap 'kill "$xvfb" 2>/dev/null; [ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
        while [ ! -s "$work/display" ]; do sleep 0.1; done
        export DISPLAY=:$(cat "$work/display")
    fi
    if [ -n "${DISPLAY:-}" ]; then
        export QT_QPA_PLATFORM=xcb
    else
        export QT_QPA_PLATFORM=offscreen
    fi
}

if wants list; then
    echo "Main window..." >&2
    "$list_bench" make "$work/list-1000.db" 1000
    "$list_bench" make "$work/list-5.db" 5
    use_display
    # The first start of each brings the libraries and fonts into the page cache.
    show_window warm "$base_list_bench" "$work/list-5.db"
    show_window warm "$list_bench" "$work/list-5.db"
    rounds list_before_1000 list_after_1000
    rounds list_before_5 list_after_5
fi
if wants history; then
    echo "Backup history..." >&2
    generate_history
    use_display
    # Everything is measured warm: the first run of each reads the folders into the cache.
    "$history_bench" window "$work/history.db" "$hsave" "$htask_name" >/dev/null
    ls -R "$htask" >/dev/null
    find "$htask" -iname "*$hsearch*" >/dev/null
    "$history_bench" search "$hsave" "$htask_name" "$hsearch" >/dev/null
    unzip -l "$work/history.zip" >/dev/null
    rounds history_window history_ls
    rounds history_tree history_unzip
    rounds history_search history_find
fi
if wants offsite; then
    echo "Off-site..." >&2
    run_offsite
fi

median() { printf '%s\n' $1 | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
maximum() { printf '%s\n' $1 | sort -g | tail -n1; }
seconds() { awk -v v="$1" 'BEGIN { printf "%.2f s", v }'; }
ms() { awk -v v="$1" 'BEGIN { printf (v < 1000 ? "%.1f ms" : "%.2f s"), (v < 1000 ? v : v / 1000) }'; }
below() { awk -v v="$1" -v l="$2" 'BEGIN { print (v < l) ? "met" : "MISSED" }'; }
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
if wants_files; then
    echo "$files files in $folders folders, $(mib "$bytes")"
fi
echo "$(nproc) cores; median of $runs runs, warm cache"
# Other work on the machine skews the ratios; the load shows how much there was.
echo "load average before: $load_before; after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "times: medians; ratios: the median of each round's ratio"
echo
if wants_files; then
    row "" "ours" "theirs" "ratio" "target" ""
fi
if wants copy; then
    compare "copy vs cp -a" copy_ours copy_cp 1.1
fi
if wants zip; then
    compare "zip vs zip -qr" zip_ours zip_zip 0.25
    size_ours=$(stat -c %s "$work/ours.zip")
    size_zip=$(stat -c %s "$work/zip.zip")
    size_7zz=$(stat -c %s "$work/7zz.zip")
    r=$(ratio "$size_ours" "$size_zip" 3)
    row "zip size vs zip -qr" "$(mib "$size_ours")" "$(mib "$size_zip")" "$r" "≤ 1.00" \
        "$(verdict "$r" 1.00)"
    r=$(paired_ratio "${cpu[zip_ours]}" "${cpu[zip_zip]}")
    row "zip CPU vs zip -qr" "$(seconds "$(median "${cpu[zip_ours]}")")" \
        "$(seconds "$(median "${cpu[zip_zip]}")")" "$r" "≤ 0.5" "$(verdict "$r" 0.5)"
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
    compare "copy job, manifest vs cp -a" job_copy job_cp 1.2
    compare "zip job, manifest vs zip alone" job_zip job_zip_plain 1.05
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
if wants restore; then
    compare "restore vs cp -a, sync" restore_ours restore_cp 1.3
fi
if wants verify; then
    compare "verify vs b2sum -c" verify_ours verify_b2sum 1.0
    # Ours hashes on two threads: on a busy machine the second gets little time.
    row "  CPU" "$(seconds "$(median "${cpu[verify_ours]}")")" \
        "$(seconds "$(median "${cpu[verify_b2sum]}")")" \
        "$(paired_ratio "${cpu[verify_ours]}" "${cpu[verify_b2sum]}")" "" "(for comparison)"
    compare "verify zip vs unzip -t" verify_zip_ours verify_zip_unzip 1.0
    for key in verify_ours verify_zip_ours; do
        peak=$(maximum "${rss[$key]}")
        row "  ${key%_ours} peak memory" "$(mib $((peak * 1024)))" "" "" "" "(for comparison)"
    done
fi
if wants tiny; then
    if ! wants_files; then
        row "" "ours" "theirs" "ratio" "target" ""
    fi
    compare "70,000 tiny vs unzip" tiny_ours tiny_unzip 1.0
fi
if wants list; then
    # Not slower than before; a few per cent either way is the machine's noise.
    not_slower() {
        awk -v r="$1" 'BEGIN { print (r <= 1.0) ? "met" : (r <= 1.05) ? "within noise" : "MISSED" }'
    }
    if wants_files; then
        echo
    fi
    echo "Main window on $QT_QPA_PLATFORM; before: $(git rev-parse --short "$base"), after: this tree"
    echo "(CPU: the process's own CPU time, less swayed by other work on the machine)"
    row "1,000 tasks" "before" "after" "ratio" "target" ""
    s_after=$(median "${shown[after_1000]}")
    row "window shown" "$(ms "$(median "${shown[before_1000]}")")" "$(ms "$s_after")" \
        "$(paired_ratio "${shown[after_1000]}" "${shown[before_1000]}")" "< 0.3 s" \
        "$(below "$s_after" 300)"
    row "  CPU" "$(ms "$(median "${shown_cpu[before_1000]}")")" \
        "$(ms "$(median "${shown_cpu[after_1000]}")")" \
        "$(paired_ratio "${shown_cpu[after_1000]}" "${shown_cpu[before_1000]}")" "" ""
    m_before=$(maximum "${resident[before_1000]}")
    m_after=$(maximum "${resident[after_1000]}")
    row "peak memory" "$(mib $((m_before * 1024)))" "$(mib $((m_after * 1024)))" \
        "$(ratio "$m_after" "$m_before")" "< 70 MiB" "$(below "$m_after" $((70 * 1024)))"
    r_after=$(median "${rebuild[after_1000]}")
    row "rebuild after a save" "$(ms "$(median "${rebuild[before_1000]}")")" "$(ms "$r_after")" \
        "$(paired_ratio "${rebuild[after_1000]}" "${rebuild[before_1000]}")" "< 50 ms" \
        "$(below "$r_after" 50)"
    row "  CPU" "$(ms "$(median "${rebuild_cpu[before_1000]}")")" \
        "$(ms "$(median "${rebuild_cpu[after_1000]}")")" \
        "$(paired_ratio "${rebuild_cpu[after_1000]}" "${rebuild_cpu[before_1000]}")" "" ""
    row "5 tasks" "" "" "" "" ""
    for what in shown shown_cpu rebuild rebuild_cpu; do
        declare -n samples=$what
        case $what in
        shown) label="window shown" ;;
        rebuild) label="rebuild after a save" ;;
        *) label="  CPU" ;;
        esac
        r=$(paired_ratio "${samples[after_5]}" "${samples[before_5]}")
        row "$label" "$(ms "$(median "${samples[before_5]}")")" \
            "$(ms "$(median "${samples[after_5]}")")" "$r" "≤ 1.0" "$(not_slower "$r")"
        unset -n samples
    done
    m_before=$(maximum "${resident[before_5]}")
    m_after=$(maximum "${resident[after_5]}")
    r=$(ratio "$m_after" "$m_before")
    row "peak memory" "$(mib $((m_before * 1024)))" "$(mib $((m_after * 1024)))" "$r" "≤ 1.0" \
        "$(not_slower "$r")"
fi
if wants history; then
    if wants_files || wants list; then
        echo
    fi
    read -r _ found backups <<<"${hout[search]}"
    echo "Backup history: $backups folder copies of $(find "$htask/2024-01-01" -type f | wc -l)" \
        "files, a zip of 70,000; ours: the driver's own time, theirs: the whole tool"
    row "" "ours" "theirs" "ratio" "target" ""
    # Ours in ms, theirs in seconds.
    history_row() { # label our-key their-key limit-ms target-text
        local ours
        ours=$(median "${hms[$2]}")
        row "$1" "$(ms "$ours")" "$(seconds "$(median "${wall[$3]}")")" \
            "$(paired_ratio "$(printf '%s\n' ${hms[$2]} | awk '{ print $1 / 1000 }')" \
                "${wall[$3]}")" "$5" "$(below "$ours" "$4")"
    }
    history_row "window shown vs ls -R" window history_ls 500 "< 0.5 s"
    history_row "zip's top vs unzip -l" tree history_unzip 300 "< 0.3 s"
    history_row "search vs find -iname" search history_find 10000 "< 10 s"
    echo "  (the search found $found versions of $hsearch)"
fi
if wants offsite; then
    echo
    echo "Off-site (restic, repository in a folder):"
    compare "1st snapshot vs by hand" offsite_first_ours offsite_first_restic 1.5
    compare "unchanged vs by hand" offsite_again_ours offsite_again_restic 1.5
    data=$(du -sb "$src" | cut -f1)
    g=$(median "${orepo_growth[ours]}")
    r=$(ratio "$g" "$data" 4)
    row "unchanged: added" "$(mib "$g")" "$(mib "$(median "${orepo_growth[restic]}")")" "$r" \
        "≤ 0.01" "$(verdict "$r" 0.01)"
fi

echo
if wants_files; then
    echo "Every run (wall seconds):"
    for key in copy_ours copy_cp zip_ours zip_zip zip_7zz extract_ours extract_unzip \
        delete_ours delete_rm job_zip job_copy verify_ours verify_b2sum verify_zip_ours \
        verify_zip_unzip; do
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
fi
if wants list; then
    echo "Every window run (ms to shown / ms of a rebuild / peak KiB / the two in CPU ms):"
    for key in before_1000 after_1000 before_5 after_5; do
        printf '  %-14s%s /%s /%s /%s /%s\n' "$key" "${shown[$key]}" "${rebuild[$key]}" \
            "${resident[$key]}" "${shown_cpu[$key]}" "${rebuild_cpu[$key]}"
    done
fi
if wants history; then
    echo "Every history run (ours in ms, theirs in wall seconds):"
    for key in window tree search; do
        printf '  %-14s%s\n' "$key" "${hms[$key]}"
    done
    for key in history_ls history_unzip history_find; do
        printf '  %-14s%s\n' "$key" "${wall[$key]}"
    done
fi
