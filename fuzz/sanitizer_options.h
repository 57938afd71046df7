#pragma once
// Included by the one source file of a fuzz program whose inputs allocate and
// free many buffers each. The address sanitizer holds freed memory back for
// 256 MB of later frees by default; at thousands of inputs a second every
// allocation then lands on pages never touched before, and faulting them in
// costs more than the code under test. 16 MB still holds back everything one
// input frees, so a use after free within an input (or from the one before)
// is caught as before. Options given in ASAN_OPTIONS still win.
#ifndef MVFUZZ_HOOKS_ELSEWHERE // another target of the same program defines it
extern "C" __attribute__((used, visibility("default"))) const char* __asan_default_options()
{
    return "quarantine_size_mb=16";
}
#endif
