#!/usr/bin/env bash
# Replays the mutation sample of scripts/mutants.txt: each mutant is one small edit of one source
# file that the tests of the named ctest label(s) must catch. For each mutant the edit is
# applied, only that label's test programs are built, its tests are run, and the file is put
# back. A mutant is KILLED when the build or a test fails, SURVIVED when every test passes, and
# STALE when its edit no longer applies exactly once (the code was rewritten: the list needs a new
# entry).
#
#   scripts/mutants.sh [options] [ID...]
#     --build-dir DIR   build directory of its own (default build-mutants), configured once
#     --list FILE       the sample (default scripts/mutants.txt)
#     --out FILE        also write the table to FILE
#     --timeout SEC     per-test timeout (default 120)
#     --jobs N          build and test jobs (default 2)
#     --no-baseline     skip the first run of the labels on the unmutated tree
#     --check           only check that every edit applies exactly once; builds nothing
#     --show            as --check, and print each mutant's change
#   IDs select mutants by id or by shell pattern (P*, X0?); none selects all.
#
# Every edited file is restored on exit, also on Ctrl-C; the end checks with git that the tracked
# files are as they were when the script started. Logs: DIR/mutant-logs/ID.{build,test}.log.
#
# List format (scripts/mutants.txt): one mutant a line, four fields separated by blanks, the last
# one running to the end of the line:
#   ID  LABELS  FILE  EDIT
# LABELS is a ctest label or several joined by '|' (plugin|e2e); EDIT is a sed expression that
# must change exactly one line of FILE, or patch:NAME for scripts/mutants/NAME.patch (applied
# with patch). Lines starting with '#' and blank lines are comments.
set -uo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT" || exit 2

BUILD_DIR=build-mutants
LIST=scripts/mutants.txt
OUT=""
TIMEOUT=120
JOBS=2
BASELINE=1
CHECK_ONLY=0
SELECT=()

usage() {
    sed -n '2,/^set -uo/p' "${BASH_SOURCE[0]}" | sed '$d' | sed 's/^# \{0,1\}//'
}

while [ $# -gt 0 ]; do
    case "$1" in
        --build-dir) BUILD_DIR="$2"; shift 2 ;;
        --list) LIST="$2"; shift 2 ;;
        --out) OUT="$2"; shift 2 ;;
        --timeout) TIMEOUT="$2"; shift 2 ;;
        --jobs) JOBS="$2"; shift 2 ;;
        --no-baseline) BASELINE=0; shift ;;
        --check) CHECK_ONLY=1; shift ;;
        --show) CHECK_ONLY=2; shift ;;
        -h|--help) usage; exit 0 ;;
        --*) echo "mutants: unknown option $1 (see --help)" >&2; exit 2 ;;
        *) SELECT+=("$1"); shift ;;
    esac
done

[ -f "$LIST" ] || { echo "mutants: no list $LIST" >&2; exit 2; }

# --- the list -----------------------------------------------------------------------------------

IDS=(); LABELS=(); FILES=(); EDITS=()
lineno=0
while IFS= read -r line || [ -n "$line" ]; do
    lineno=$((lineno + 1))
    case "$line" in ''|'#'*) continue ;; esac
    read -r id labels file edit <<<"$line"
    if [ -z "${edit:-}" ]; then
        echo "mutants: $LIST:$lineno: expected ID LABELS FILE EDIT" >&2
        exit 2
    fi
    # The edit is the rest of the line after the third field, taken verbatim.
    edit="${line#*"$file"}"
    edit="${edit#"${edit%%[![:space:]]*}"}"
    for known in "${IDS[@]}"; do
        if [ "$known" = "$id" ]; then
            echo "mutants: $LIST:$lineno: id $id is listed twice" >&2
            exit 2
        fi
    done
    if [ ${#SELECT[@]} -gt 0 ]; then
        wanted=0
        for pattern in "${SELECT[@]}"; do
            # shellcheck disable=SC2053
            [[ "$id" == $pattern ]] && wanted=1
        done
        [ $wanted -eq 1 ] || continue
    fi
    IDS+=("$id"); LABELS+=("$labels"); FILES+=("$file"); EDITS+=("$edit")
done <"$LIST"

[ ${#IDS[@]} -gt 0 ] || { echo "mutants: no mutant selected" >&2; exit 2; }

# --- restoring ----------------------------------------------------------------------------------

WORK="$(mktemp -d "${TMPDIR:-/tmp}/mutants.XXXXXX")"
BACKUP=""      # the original of the file being mutated
MUTATED=""     # the file being mutated
STATUS_BEFORE="$(git status --porcelain --untracked-files=no)"

restore() {
    if [ -n "$MUTATED" ] && [ -n "$BACKUP" ] && [ -f "$BACKUP" ]; then
        # Written over (not moved or copied with its time): the file gets a new time, so the
        # next build compiles it again instead of keeping the mutant's object.
        cat "$BACKUP" >"$MUTATED"
    fi
    MUTATED=""
}

# Builds and tests run in the background and are waited for: a signal then reaches the trap at
# once (a foreground ninja or ctest would swallow Ctrl-C and the run would go on), and the trap
# ends them.
CHILD=""
run_child() {
    "$@" &
    CHILD=$!
    wait "$CHILD"
    local rc=$?
    CHILD=""
    return $rc
}

finish() {
    local rc=$?
    if [ -n "$CHILD" ]; then
        kill -TERM "$CHILD" 2>/dev/null
        wait "$CHILD" 2>/dev/null
    fi
    restore
    rm -rf "$WORK"
    exit $rc
}
trap finish EXIT
trap 'echo "mutants: interrupted" >&2; exit 130' INT TERM HUP

# Writes the mutated text of FILE to $2; prints why not when the edit does not apply exactly once.
make_mutant() {
    local file="$1" out="$2" edit="$3"
    if [ ! -f "$file" ]; then
        echo "no file $file"
        return 1
    fi
    if [[ "$edit" == patch:* ]]; then
        local patch="scripts/mutants/${edit#patch:}.patch"
        [ -f "$patch" ] || { echo "no patch $patch"; return 1; }
        if ! patch -s -f -o "$out" "$file" <"$patch" >"$WORK/patch.err" 2>&1; then
            echo "patch does not apply: $(head -1 "$WORK/patch.err")"
            return 1
        fi
        return 0
    fi
    if ! sed -e "$edit" "$file" >"$out" 2>"$WORK/sed.err"; then
        echo "sed: $(head -1 "$WORK/sed.err")"
        return 1
    fi
    local removed added
    removed=$(diff "$file" "$out" | grep -c '^<')
    added=$(diff "$file" "$out" | grep -c '^>')
    if [ "$removed" -eq 0 ] && [ "$added" -eq 0 ]; then
        echo "edit matches nothing"
        return 1
    fi
    if [ "$removed" -gt 1 ] || [ "$added" -gt 1 ]; then
        echo "edit changes $removed lines, not one"
        return 1
    fi
    # One line, changed at one place: an s command that would change more with the g flag
    # matches more than once on its line, and is ambiguous. (Edits that take no g are left.)
    if sed -e "${edit}g" "$file" >"$WORK/global" 2>/dev/null && ! cmp -s "$WORK/global" "$out"; then
        echo "edit matches more than once on its line"
        return 1
    fi
    return 0
}

# --- check only ---------------------------------------------------------------------------------

if [ $CHECK_ONLY -ne 0 ]; then
    bad=0
    for i in "${!IDS[@]}"; do
        if why=$(make_mutant "${FILES[$i]}" "$WORK/mutant" "${EDITS[$i]}"); then
            printf '%-8s ok     %s\n' "${IDS[$i]}" "${FILES[$i]}"
            [ $CHECK_ONLY -eq 2 ] && diff "${FILES[$i]}" "$WORK/mutant" | grep '^[<>]' | sed 's/^/         /'
        else
            printf '%-8s STALE  %s: %s\n' "${IDS[$i]}" "${FILES[$i]}" "$why"
            bad=$((bad + 1))
        fi
    done
    echo "checked=${#IDS[@]} stale=$bad"
    [ $bad -eq 0 ]
    exit $?
fi

# --- build set-up -------------------------------------------------------------------------------

LOGS="$BUILD_DIR/mutant-logs"
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
    args=(-S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo)
    command -v ccache >/dev/null 2>&1 && args+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    echo "mutants: configuring $BUILD_DIR"
    cmake "${args[@]}" >"$WORK/configure.log" 2>&1 || {
        cat "$WORK/configure.log" >&2
        exit 2
    }
fi
mkdir -p "$LOGS"

# The targets that build a label's tests (and, for e2e, the programs they start).
targets_of() {
    local labels="$1" label out=()
    IFS='|' read -ra parts <<<"$labels"
    for label in "${parts[@]}"; do
        out+=("tests_$label")
        [ "$label" = e2e ] && out+=(frhost frild responder_plugin)
    done
    echo "${out[@]}"
}

build() {
    # shellcheck disable=SC2046
    run_child cmake --build "$BUILD_DIR" -j "$JOBS" --target $(targets_of "$1") >"$2" 2>&1
}

# The tests' scratch files go to a directory of this run (GoogleTest's TempDir() reads
# TEST_TMPDIR): another build running the same tests at the same time must not share them.
run_tests() {
    rm -rf "$WORK/tmp" && mkdir -p "$WORK/tmp"
    TEST_TMPDIR="$WORK/tmp/" TMPDIR="$WORK/tmp" \
        run_child ctest --test-dir "$BUILD_DIR" -L "^($1)\$" --timeout "$TIMEOUT" -j "$JOBS" \
        --output-on-failure ${2:+--stop-on-failure} >"$3" 2>&1
}

# The tests ctest names as failed in a log (the first two, and how many).
first_failure() {
    local failed n
    # Parameterised names lose their parameter's printout; long names are cut.
    failed=$(sed -n '/The following tests FAILED:/,$p' "$1" | grep -E '^\s+[0-9]+ - ' |
        sed -E 's/^\s+[0-9]+ - //; s/ +# GetParam\(\).* \(/ (/; s/\/[0-9]+-byte object <[^>]*>//' |
        awk '{ if (length($0) > 110) $0 = substr($0, 1, 107) "..."; print }')
    n=$(grep -c . <<<"$failed")
    if [ -z "$failed" ]; then
        echo "ctest failed: $(grep -m1 -iE 'error|fail' "$1")"
        return
    fi
    echo "$(head -2 <<<"$failed" | paste -sd';' | sed 's/;/; /')$([ "$n" -gt 2 ] && echo " (+$((n - 2)) more)")"
}

START=$(date +%s)
HEAD_TEXT="$(git rev-parse --abbrev-ref HEAD)@$(git rev-parse --short HEAD)"

if [ $BASELINE -eq 1 ]; then
    all=""
    for l in "${LABELS[@]}"; do all="$all|$l"; done
    all="$(tr '|' '\n' <<<"${all#|}" | sort -u | paste -sd'|')"
    echo "mutants: baseline: building and running $all on the unmutated tree"
    if ! build "$all" "$LOGS/baseline.build.log"; then
        echo "mutants: the unmutated tree does not build (see $LOGS/baseline.build.log)" >&2
        exit 2
    fi
    if ! run_tests "$all" "" "$LOGS/baseline.test.log"; then
        echo "mutants: tests fail on the unmutated tree (see $LOGS/baseline.test.log):" >&2
        grep -E '^\s+[0-9]+ - ' "$LOGS/baseline.test.log" >&2
        exit 2
    fi
    echo "mutants: baseline passed in $(($(date +%s) - START)) s"
fi

# --- the sample ---------------------------------------------------------------------------------

TABLE="$WORK/table"
printf '# mutants of %s on %s, %s\n' "$LIST" "$HEAD_TEXT" "$(date -u +%Y-%m-%dT%H:%MZ)" >"$TABLE"
printf '%-8s %-14s %-9s %6s  %s\n' ID LABELS RESULT SECONDS DETAIL >>"$TABLE"
sed -n 2p "$TABLE"
killed=0; survived=0; stale=0; errors=0

for i in "${!IDS[@]}"; do
    id="${IDS[$i]}"; labels="${LABELS[$i]}"; file="${FILES[$i]}"; edit="${EDITS[$i]}"
    t0=$(date +%s)
    cp "$file" "$WORK/orig" 2>/dev/null
    if ! why=$(make_mutant "$file" "$WORK/mutant" "$edit"); then
        result=STALE; detail="$file: $why"; stale=$((stale + 1))
    else
        BACKUP="$WORK/orig"; MUTATED="$file"
        cat "$WORK/mutant" >"$file"
        if ! build "$labels" "$LOGS/$id.build.log"; then
            result=KILLED
            detail="build: $(grep -m1 -E 'error:|FAILED:' "$LOGS/$id.build.log" | cut -c1-120)"
            killed=$((killed + 1))
        elif run_tests "$labels" stop "$LOGS/$id.test.log"; then
            result=SURVIVED; detail="$file"; survived=$((survived + 1))
        elif grep -q 'No tests were found' "$LOGS/$id.test.log"; then
            result=ERROR; detail="no tests labelled $labels"; errors=$((errors + 1))
        else
            result=KILLED; detail="test: $(first_failure "$LOGS/$id.test.log")"
            killed=$((killed + 1))
        fi
        restore
        if ! cmp -s "$WORK/orig" "$file"; then
            echo "mutants: $file was not restored" >&2
            exit 3
        fi
    fi
    printf '%-8s %-14s %-9s %6d  %s\n' "$id" "$labels" "$result" $(($(date +%s) - t0)) "$detail" |
        tee -a "$TABLE"
done

total=$(($(date +%s) - START))
summary="mutants=${#IDS[@]} killed=$killed survived=$survived stale=$stale"
[ $errors -gt 0 ] && summary="$summary errors=$errors"
summary="$summary seconds=$total"
echo "$summary" | tee -a "$TABLE"
[ -n "$OUT" ] && cp "$TABLE" "$OUT"

if [ "$(git status --porcelain --untracked-files=no)" != "$STATUS_BEFORE" ]; then
    echo "mutants: the tracked files differ from the start (git status):" >&2
    git status --short --untracked-files=no >&2
    exit 3
fi
if git diff --quiet; then
    echo "mutants: tree clean (git diff is empty)"
else
    echo "mutants: tracked files as they were at the start (the local changes before the run kept)"
fi
exit 0
