// Sanitizer defaults of every fuzz target, so a run by hand behaves as in
// fuzz/run.sh.
//
// A camera names the length of its description file, and the driver
// allocates that many bytes for the download. A failed allocation must come
// back as null (the driver answers -10009), as it does outside the
// sanitizer, not end the run; above 256 MiB allocations fail, so that
// libFuzzer's own malloc limit (the RSS limit, 2 GiB) is never reached by an
// allocation the driver is allowed to attempt.
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1:max_allocation_size_mb=256:detect_leaks=1";
}

extern "C" const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }
