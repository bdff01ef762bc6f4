#pragma once

// The processor cores have every part of an instruction inlined into the
// loop that runs them (K7M_LOOP_INLINE), or the registers they keep in
// locals would have to live in memory after all: such a loop is one
// function of hundreds of kilobytes of code. The sanitizers' checks on each
// access of it multiply what the compiler looks through there, and a
// compile of one takes the better part of an hour; the sanitizer builds
// look for memory faults, undefined behaviour and races, not speed, so
// there the compiler decides what to inline. GCC names the sanitizers with
// macros, clang answers __has_feature.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define K7M_LOOP_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define K7M_LOOP_SANITIZED 1
#endif
#endif

// A lambda takes it after its parameters, in GCC's own spelling (the
// standard one there would name the lambda's type, which it does not fit).
#ifdef K7M_LOOP_SANITIZED
#define K7M_LOOP_INLINE
#define K7M_LOOP_INLINE_LAMBDA
#else
#define K7M_LOOP_INLINE [[gnu::always_inline]]
#define K7M_LOOP_INLINE_LAMBDA __attribute__((always_inline))
#endif
