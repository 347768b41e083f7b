#pragma once

/** Marks a function as real-time: it never allocates, frees, locks or makes a system call. Built by
    clang with -fsanitize=realtime, the program stops on any such call made inside it, however deep
    (the realtime sanitizer test drives the processor that way). Other compilers ignore the mark. */
#if defined(__has_cpp_attribute)
#if __has_cpp_attribute(clang::nonblocking)
#define ALVERIQ_NONBLOCKING [[clang::nonblocking]]
#endif
#endif

#ifndef ALVERIQ_NONBLOCKING
#define ALVERIQ_NONBLOCKING
#endif
