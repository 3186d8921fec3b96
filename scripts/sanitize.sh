#!/usr/bin/env bash
# The suite under the sanitizers, each build in a folder of its own:
#   build-asan/  the whole suite with AddressSanitizer (leaks included) and
#                UndefinedBehaviorSanitizer, every test run;
#   build-tsan/  the threaded suites with ThreadSanitizer.
# Any report fails the run. No report of ours is suppressed; see the ThreadSanitizer
# note below for what it is told to leave out of its view.
#
#   scripts/sanitize.sh [asan|tsan]...   (default: both)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=${QUORVANE_JOBS:-$(nproc)}
kinds=("$@")
[ ${#kinds[@]} -eq 0 ] && kinds=(asan tsan)

# The suites whose code runs on more than one thread: discovery and unit links, the
# upgrade flow, the update check and the downloads, the device table, and the window,
# whose pages and pictures are made ahead on workers.
tsan_tests=(test_discovery test_unit_link test_upgrade_flow tst_update_check tst_download test_device_table
            tst_repaint tst_main_window)

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)

configure() {  # folder flags
  local dir=$1 flags=$2
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_FUZZ=OFF "${launcher[@]}" \
      -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
      -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" >/dev/null
  fi
}

run_tests() {  # folder ctest-args...
  local dir=$1
  shift
  (cd "$dir" && "$top/scripts/in-private-net.sh" ctest --output-on-failure --timeout 900 \
     -j"${QUORVANE_TEST_JOBS:-2}" -LE fuzz "$@")
}

status=0
for kind in "${kinds[@]}"; do
  start=$(date +%s)
  case "$kind" in
    asan)
      dir=${QUORVANE_ASAN_BUILD_DIR:-$top/build-asan}
      configure "$dir" "-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -O1"
      cmake --build "$dir" -j"$jobs"
      built=$(date +%s)
      export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:halt_on_error=1:detect_stack_use_after_return=1
      export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
      run_tests "$dir" || status=1
      ;;
    tsan)
      dir=${QUORVANE_TSAN_BUILD_DIR:-$top/build-tsan}
      # Qt comes from the distribution, not built with ThreadSanitizer: its own locks
      # (futex based QMutex) and QThread::wait are invisible to it, so the memory Qt
      # moves under those locks (the posted-event queue that queued calls from several
      # workers share, a joined thread's wait condition) shows up as races between
      # threads that Qt does keep apart. ignore_noninstrumented_modules leaves the
      # accesses and locks made inside uninstrumented libraries out; every access our
      # code makes, Qt's inline header code included, is still checked. What it cannot
      # see is a race entirely inside an out-of-line Qt call (two threads appending to
      # one shared QString, say): that side is left to the review of shared state.
      # What our workers hand to the window's thread through Qt's event queue is
      # announced to it (platform/uicall.h), the queue's lock being one it cannot see.
      # The run does not stop at the first report (halt_on_error=0): each suite shows
      # all of them and still fails (exit code 66). Set before the build: the artwork
      # generator the window's targets run while building is instrumented as well.
      # QProcess starts its children with clone(CLONE_VM | CLONE_VFORK): the child runs in
      # the parent's memory until it executes the program, and the run-time's fork
      # bookkeeping, done there, marks the parent itself as a forked child, which would
      # then die at its next new thread (the window starts threads after it started the
      # update check's process). die_after_fork=0 lets it go on; nothing but execve runs
      # in those children.
      export TSAN_OPTIONS=halt_on_error=0:second_deadlock_stack=1:ignore_noninstrumented_modules=1:die_after_fork=0
      configure "$dir" "-fsanitize=thread -O1"
      cmake --build "$dir" -j"$jobs" --target juvc-unit-sim quorvane-cli "${tsan_tests[@]}"
      built=$(date +%s)
      regex="^($(IFS='|'; echo "${tsan_tests[*]}"))\$"
      run_tests "$dir" -R "$regex" || status=1
      ;;
    *)
      echo "usage: $0 [asan|tsan]..." >&2
      exit 2
      ;;
  esac
  end=$(date +%s)
  echo "sanitize $kind: build $((built - start)) s, tests $((end - built)) s"
done
exit $status
