# Sourced by ./run, ./test and .ci/run: installs the Debian packages the build
# needs when they are missing, then offers vx_build DIR [cmake options...].
set -euo pipefail

VX_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
VX_JOBS=${VX_JOBS:-$(nproc 2>/dev/null || echo 2)}
# Most tests wait on a simulated scanner's wire (9600 baud, the pauses the
# protocol prescribes) rather than compute, so the suites run twice as many
# tests at once as there are cores; they are written to stay green on a
# machine that busy.
VX_TEST_JOBS=${VX_TEST_JOBS:-$((VX_JOBS * 2))}

VX_PACKAGES=(
  g++ cmake make pkg-config ccache
  libgtest-dev libgmock-dev libbenchmark-dev
  libsqlite3-dev libudev-dev libjpeg-dev
  clang libclang-rt-14-dev
  qt6-base-dev qt6-image-formats-plugins qt6-translations-l10n
  openjdk-17-jdk-headless
)

vx_install_missing() {
  local missing=()
  local pkg
  for pkg in "${VX_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  if ((${#missing[@]})); then
    echo "Installing missing packages: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

# Optimised, with line tables only: enough for sanitizer reports and stack
# traces, and a third less compile time than full debug information.
VX_CMAKE_FLAGS=(
  -DCMAKE_BUILD_TYPE=RelWithDebInfo
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
)

# The sanitizer and fuzz builds compile at -O1: half the compile time of -O2
# under AddressSanitizer, and the level the sanitizers are made for.
VX_SANITIZER_CMAKE_FLAGS=(
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
  -DVX_BENCH=OFF -DVX_EXAMPLES=OFF
)

# vx_configure DIR [extra cmake arguments]
vx_configure() {
  local dir=$1; shift
  cmake -S "$VX_ROOT" -B "$dir" "${VX_CMAKE_FLAGS[@]}" "$@" >/dev/null
}

# vx_build DIR [extra cmake arguments]
vx_build() {
  vx_configure "$@"
  cmake --build "$1" -j "$VX_JOBS"
}

# vx_build_fuzzers DIR: the libFuzzer targets alone, built with clang.
vx_build_fuzzers() {
  CC=clang CXX=clang++ vx_configure "$1" -DVX_FUZZ=ON "${VX_SANITIZER_CMAKE_FLAGS[@]}"
  cmake --build "$1" -j "$VX_JOBS" --target vx_fuzzers
}

# vx_phase NAME COMMAND...: runs COMMAND, prints its wall time, and adds a
# line to $VX_PHASE_LOG (when set) for the summary that .ci/run prints,
# followed by the notes COMMAND left with vx_phase_note.
vx_phase() {
  local name=$1; shift
  local start=$SECONDS rc=0
  local outer_notes=${VX_PHASE_NOTES:-}
  VX_PHASE_NOTES=$(mktemp "${TMPDIR:-/tmp}/vxphase-notes.XXXXXX")
  export VX_PHASE_NOTES
  echo "== $name"
  "$@" || rc=$?
  local took=$((SECONDS - start))
  local line
  line=$(printf '%-28s %5d s  (%d min %02d s)%s' "$name" "$took" $((took / 60)) $((took % 60)) \
    "$([ "$rc" -eq 0 ] || echo "  FAILED ($rc)")")
  echo "== $line"
  sed 's/^/==   /' "$VX_PHASE_NOTES"
  [ -z "${VX_PHASE_LOG:-}" ] || { echo "$line"; sed 's/^/  /' "$VX_PHASE_NOTES"; } >>"$VX_PHASE_LOG"
  rm -f "$VX_PHASE_NOTES"
  VX_PHASE_NOTES=$outer_notes
  return "$rc"
}

# vx_phase_note TEXT: a line under the current phase's line in the summary.
vx_phase_note() {
  [ -z "${VX_PHASE_NOTES:-}" ] || echo "$*" >>"$VX_PHASE_NOTES"
}

# vx_failed_tests LOG: each test a CTest run (ctest -O LOG) failed, one
# "name<TAB>status" line each.
vx_failed_tests() {
  sed -n '/^The following tests FAILED:/,$p' "$1" |
    sed -nE 's/^[[:space:]]+[0-9]+ - ([^ ]+) \(([^)]*)\).*$/\1\t\2/p'
}

# vx_run_tests: runs every test of the CTest build folder it is called in,
# and names each failed one in the current phase's notes, so that the
# summary at the end of a long run says which tests failed.
vx_run_tests() {
  local log rc=0 name status
  log=$(mktemp "${TMPDIR:-/tmp}/vxtests.XXXXXX")
  ctest -j "$VX_TEST_JOBS" --output-on-failure -O "$log" || rc=$?
  while IFS=$'\t' read -r name status; do
    vx_phase_note "failed $name: $status"
  done < <(vx_failed_tests "$log")
  rm -f "$log"
  return "$rc"
}

# vx_rerun_failed LOG: in a CTest build folder, runs once more the tests that
# failed in the run whose output (ctest -O) is LOG, and names each of them in
# the current phase's notes with what both runs gave; fails when a test
# failed again.
vx_rerun_failed() {
  local first=$1 second rc=0 name status again
  second=$(mktemp "${TMPDIR:-/tmp}/vxrerun.XXXXXX")
  ctest --rerun-failed --output-on-failure -O "$second" || rc=$?
  # The first run lists each failed test as "  12 - Suite.Name (Failed)"; the
  # second gives each a line "1/3 Test  #12: Suite.Name .....   Passed  ...".
  while IFS=$'\t' read -r name status; do
    again=$(awk -v name="$name" '$2 == "Test" && $4 == name {
      for (i = 5; i <= NF; ++i) if ($i ~ /[A-Za-z]/) { sub(/^[.*]*/, "", $i); print $i; exit } }' "$second")
    vx_phase_note "rerun $name: $status, then ${again:-not run}"
  done < <(vx_failed_tests "$first")
  rm -f "$second"
  return "$rc"
}
