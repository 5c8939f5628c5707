// fontconfig loses a few hundred bytes once, while it parses its XML configuration on first use
// (inside FcInitLoadConfigAndFonts, not reachable from our code). Programs that draw text link
// this file so that LeakSanitizer still reports every other leak. fontconfig is built without
// frame pointers, so only the slow unwinder sees the function the suppression names.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" const char* __lsan_default_suppressions() { return "leak:FcInitLoadConfigAndFonts\n"; }
