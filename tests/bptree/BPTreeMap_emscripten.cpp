// Compiled, not run, by Emscripten's em++ (tests/CMakeLists.txt): the map's
// header, its comparisons among them, must build with the playground's
// libc++ as with the native library.
#include <directory_index/BPTreeMap.h>

#include <compare>

bool compares(const BPTreeMap &a, const BPTreeMap &b) {
  return (a <=> b) < 0 || a == b;
}
