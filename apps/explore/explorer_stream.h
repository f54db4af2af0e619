// explorer_stream: write-only streams that keep what is written in memory,
// for an explorer's answers and errors where no file is wanted. They take no
// file descriptor, so they open when every descriptor is taken, and fail
// only as any allocation fails: then they throw std::bad_alloc.
#ifndef DIRECTORY_INDEX_EXPLORER_STREAM_H_
#define DIRECTORY_INDEX_EXPLORER_STREAM_H_

#include <cstdio>
#include <string>

// A stream whose writes append to *text, which must outlive it. The caller
// closes it with fclose.
FILE *explorer_string_stream(std::string *text);

// A stream that takes every write and keeps nothing. The caller closes it
// with fclose.
FILE *explorer_discarding_stream();

#endif  // DIRECTORY_INDEX_EXPLORER_STREAM_H_
