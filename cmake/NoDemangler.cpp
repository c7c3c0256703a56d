// Linked, with --wrap=__cxa_demangle, into a binary that carries the C++
// runtime statically: the runtime's demangler (some 40 KB of code) is then
// left out, as only the handler of an uncaught exception would use it. That
// handler still reports the exception, with its type's mangled name.
#include <cstddef>

extern "C" char* __wrap___cxa_demangle(const char*, char*, std::size_t*, int* Status) {
    if (Status) *Status = -2;  // not a mangled name: the caller prints it as it is
    return nullptr;
}
