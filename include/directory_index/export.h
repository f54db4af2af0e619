// What every public C header of the library shares. C11 and C++17 alike.
#ifndef DIRECTORY_INDEX_EXPORT_H_
#define DIRECTORY_INDEX_EXPORT_H_

// bool, as C++ has it, in C too.
#ifndef __cplusplus
#include <stdbool.h>
#endif

// Around a header's declarations: C linkage in C++, so that C programs and
// other languages' foreign function interfaces call the same functions.
#ifdef __cplusplus
#define DIRECTORY_INDEX_BEGIN_DECLARATIONS extern "C" {
#define DIRECTORY_INDEX_END_DECLARATIONS }
#else
#define DIRECTORY_INDEX_BEGIN_DECLARATIONS
#define DIRECTORY_INDEX_END_DECLARATIONS
#endif

// DIRECTORY_INDEX_API marks each function of the library's public interface.
// The library is compiled with every other symbol hidden, so that a shared
// build exports these functions alone and a program linking it keeps its own
// names (an allocator wrapper, a helper of the same name) to itself. On a
// static build the mark changes nothing a program can see.
#if defined(__GNUC__) || defined(__clang__)
#define DIRECTORY_INDEX_API __attribute__((visibility("default")))
#else
#define DIRECTORY_INDEX_API
#endif

// An int constant of a public header: an enumerator in C, where a const int
// is no constant expression, and a constexpr int in C++, so that it mixes
// with ints in a braced list or a template's deduction as any int does.
#ifdef __cplusplus
#define DIRECTORY_INDEX_INT_CONSTANT(name, value) constexpr int name = (value)
#else
#define DIRECTORY_INDEX_INT_CONSTANT(name, value) enum { name = (value) }
#endif

#endif  // DIRECTORY_INDEX_EXPORT_H_
