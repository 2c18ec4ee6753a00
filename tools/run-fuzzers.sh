#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz/ and runs each for a bounded time,
# all at once, on a copy of its seed corpus (fuzz/README.md).
#   tools/run-fuzzers.sh [seconds per target, default 20]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
jobs=${JOBS:-$(nproc)}
targets=(fernet_token settings_reader language_file)

CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DDUNESTOMP_FUZZ=ON >/dev/null
cmake --build build-fuzz -j "$jobs"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
pids=()
for t in "${targets[@]}"; do
  work=build-fuzz/work/$t
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/artifacts"
  cp fuzz/corpus/"$t"/* "$work/corpus/"
  build-fuzz/fuzz/"${t}"_fuzz -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$work/artifacts/" -print_final_stats=1 "$work/corpus" fuzz/regressions/"$t" \
    >"$work/log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then
    runs=$(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "build-fuzz/work/$t/log" | grep -o '[0-9]*$' || true)
    echo "fuzz $t: no finding in ${seconds} s (${runs:-?} inputs)"
  else
    failed=1
    echo "fuzz $t: FOUND A FAILURE; its input is in build-fuzz/work/$t/artifacts/:"
    ls build-fuzz/work/"$t"/artifacts/
    tail -n 40 "build-fuzz/work/$t/log"
    echo "Copy that input into fuzz/regressions/$t/ and mend the code (fuzz/README.md)."
  fi
done
exit $failed
