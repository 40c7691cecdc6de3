# Sourced by the scripts that run the sanitizer build's programs: the sanitizers' run-time
# options. SANITIZER_SUPPRESSIONS names the LeakSanitizer suppressions (default: the tree's).
# intercept_tls_get_addr=0: LeakSanitizer's tracer otherwise reads a stale dynamic-TLS range of
# a library the Firebird client loads and crashes (signal 11) instead of checking.
export ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:strict_init_order=1:check_initialization_order=1:intercept_tls_get_addr=0
export LSAN_OPTIONS=suppressions=${SANITIZER_SUPPRESSIONS:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/tests/sanitizer/lsan.supp}:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
