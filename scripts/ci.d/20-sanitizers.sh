#!/usr/bin/env bash
# CI step: the whole test suite a second time, in a build with AddressSanitizer and
# UndefinedBehaviorSanitizer (GCC, -fno-sanitize-recover=all from KORVELIN_SANITIZE). Any report
# ends the process that made it with status 99, which no test expects, so it fails its test and
# this step. The window tests are included: Qt runs under ASan on the offscreen platform.
#
#   KORVELIN_ASAN_BUILD  build folder (default build-asan)
#   KORVELIN_JOBS        parallel jobs (default: the number of processors)
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/../.."
build=${KORVELIN_ASAN_BUILD:-build-asan}
jobs=${KORVELIN_JOBS:-$(nproc)}
t0=$SECONDS

# Leak checking needs ptrace-like access to the process, which some containers deny; there
# LeakSanitizer stops with a fatal error instead of a report. Probe with a tiny program.
probe_dir=$(mktemp -d)
trap 'rm -rf "$probe_dir"' EXIT
leaks=1
printf 'int main() { return 0; }\n' > "$probe_dir/p.cpp"
if g++ -fsanitize=address "$probe_dir/p.cpp" -o "$probe_dir/p" &&
    ! ASAN_OPTIONS=detect_leaks=1 "$probe_dir/p" > "$probe_dir/out" 2>&1; then
    echo "20-sanitizers: LeakSanitizer does not work here; leak checks are off:" >&2
    cat "$probe_dir/out" >&2
    leaks=0
fi

export ASAN_OPTIONS="halt_on_error=1:exitcode=99:detect_leaks=$leaks:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:exitcode=99"
export LSAN_OPTIONS="exitcode=99"

# Debug (-O0) builds in about half the CPU time of an optimised sanitizer build and keeps
# assertions. Warnings are not errors here: GCC's optimiser-based warnings misfire under
# -fsanitize, and the main build already holds the code to -Werror.
# The Python module is left out: an extension built with the sanitizers cannot be loaded by an
# interpreter built without them (45-python.sh tests it).
cmake -G Ninja -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DKORVELIN_SANITIZE=ON \
    -DKORVELIN_TESTS=ON -DKORVELIN_GUI=ON -DKORVELIN_WERROR=OFF -DKORVELIN_PYTHON=OFF
cmake --build "$build" -j "$jobs"
t1=$SECONDS

# The gtest runs find the tests at build time already (under the same options, so a report
# while listing them fails the build); ctest runs each once more.
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300
echo "20-sanitizers: build $((t1 - t0)) s, tests $((SECONDS - t1)) s, leak checks $([ $leaks = 1 ] && echo on || echo off)"
