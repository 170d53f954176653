#!/usr/bin/env bash
# Runs a test program under an environment a developer's machine may have, to
# show that the tests do not depend on the caller's environment:
#   opt-outs          DISABLE_UPDATE_CHECK, DO_NOT_TRACK and RUST_BACKTRACE set,
#                     each test of the program in a process of its own
#   broken-cargo      cargo and rustc on PATH are rustup shims without a default
#                     toolchain; the program must pass and report a skip
#   root-only-tmpdir  TMPDIR is a folder only root may write to (root only);
#                     the program must pass and leave nothing in it
# usage: caller_environment.sh CASE PROGRAM [ARGS...]
set -euo pipefail
case_name=$1
shift
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

case "$case_name" in
  opt-outs)
    # One process per test, as the suite runs them: a test that changes the
    # environment must not hide another's dependence on it.
    export DISABLE_UPDATE_CHECK=1 DO_NOT_TRACK=1 RUST_BACKTRACE=1
    failed=0
    while read -r name; do
      "$@" --gtest_filter="$name" >"$scratch/out" 2>&1 || { cat "$scratch/out"; failed=1; }
    done < <("$@" --gtest_list_tests | awk '/^[^ ]/ { suite = $1 } /^  / { print suite $1 }')
    exit "$failed"
    ;;
  broken-cargo)
    mkdir "$scratch/bin"
    for tool in cargo rustc; do
      cat >"$scratch/bin/$tool" <<SHIM
#!/bin/sh
echo "error: rustup could not choose a version of $tool to run, because one wasn't specified explicitly, and no default is configured." >&2
echo "help: run 'rustup default stable' to download the latest stable release of Rust and set it as your default toolchain." >&2
exit 1
SHIM
      chmod +x "$scratch/bin/$tool"
    done
    PATH="$scratch/bin:$PATH" "$@" | tee "$scratch/out"
    if ! grep -q '^\[  SKIPPED \]' "$scratch/out" || ! grep -q 'no default is configured' "$scratch/out"; then
      echo "caller_environment.sh: no skip with the tool's reason was reported" >&2
      exit 1
    fi
    ;;
  root-only-tmpdir)
    if [[ $(id -u) -ne 0 ]]; then
      echo "caller_environment.sh: only root can make a folder only root may write to; skipped"
      exit 77
    fi
    mkdir -m 0755 "$scratch/tmp"
    TMPDIR="$scratch/tmp" "$@"
    if [[ -n "$(ls -A "$scratch/tmp")" ]]; then
      echo "caller_environment.sh: left behind in TMPDIR: $(ls -A "$scratch/tmp")" >&2
      exit 1
    fi
    ;;
  *)
    echo "caller_environment.sh: unknown case $case_name" >&2
    exit 2
    ;;
esac
