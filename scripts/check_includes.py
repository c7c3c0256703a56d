#!/usr/bin/env python3
"""The include layers of the tree, as docs/ARCHITECTURE.md's table has them.

No #include runs up a layer (app > player > convert > waveout > wave > chain
> platform/*; inside platform/, each folder uses only those its row names),
and no header of the OS or of a third-party library is included outside
platform/. Prints one line per violation; exit 1 when there is any.

    scripts/check_includes.py [ROOT]
"""
import os
import re
import sys

# The components, highest first: each may include its own layer and those below.
COMPONENTS = ["app", "player", "convert", "waveout", "wave", "chain"]

# What each platform folder may include besides itself (closed below).
PLATFORM_USES = {
    "framework": {"kernel", "mmsys"},
    "kernel": {"mmsys"},
    "mmio": {"mmsys"},
    "trace": {"mmsys"},
    "mmsys": set(),
    "wavedev": {"framework"},
    "acm": {"mmsys"},
    "bus": set(),
}

# The C++ standard library (C++20) and its C headers: all a component may
# include in angle brackets.
STANDARD = set("""
algorithm any array atomic barrier bit bitset cassert cctype cerrno cfenv cfloat charconv chrono cinttypes
climits clocale cmath codecvt compare complex concepts condition_variable coroutine csetjmp csignal cstdarg
cstddef cstdint cstdio cstdlib cstring ctime cuchar cwchar cwctype deque exception execution filesystem
format forward_list fstream functional future initializer_list iomanip ios iosfwd iostream istream iterator
latch limits list locale map memory memory_resource mutex new numbers numeric optional ostream queue random
ranges ratio regex scoped_allocator semaphore set shared_mutex source_location span sstream stack
stdexcept stop_token streambuf string string_view syncstream system_error thread tuple type_traits
typeindex typeinfo unordered_map unordered_set utility valarray variant vector version
""".split())

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
SOURCES = (".h", ".hpp", ".cpp", ".cc")


def layer_of(path):
    """('component', name) or ('platform', folder) for a path under the root; None outside the layers."""
    parts = path.split("/")
    if parts[0] in COMPONENTS:
        return ("component", parts[0])
    if parts[0] == "platform" and len(parts) > 2 and parts[1] in PLATFORM_USES:
        return ("platform", parts[1])
    return None


def platform_allowed(folder):
    seen, todo = {folder}, [folder]
    while todo:
        for used in PLATFORM_USES[todo.pop()]:
            if used not in seen:
                seen.add(used)
                todo.append(used)
    return seen


def shown(layer):
    return f"platform/{layer[1]}/" if layer[0] == "platform" else f"{layer[1]}/"


def may_include(source, target):
    kind, name = source
    tkind, tname = target
    if kind == "component":
        if tkind == "platform":
            return True
        return COMPONENTS.index(tname) >= COMPONENTS.index(name)
    return tkind == "platform" and tname in platform_allowed(name)


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    problems = []
    for top in COMPONENTS + ["platform"]:
        for folder, _, files in os.walk(os.path.join(root, top)):
            for f in sorted(files):
                if not f.endswith(SOURCES):
                    continue
                rel = os.path.relpath(os.path.join(folder, f), root)
                source = layer_of(rel)
                if source is None:
                    continue
                with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as text:
                    for number, line in enumerate(text, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        bracket, name = m.groups()
                        where = f"{rel}:{number}: #include {bracket}{name}{'>' if bracket == '<' else chr(34)}"
                        if bracket == "<":
                            if source[0] == "component" and name not in STANDARD:
                                problems.append(f"{where}: an OS or library header outside platform/")
                            continue
                        target = layer_of(name)
                        if target is None:
                            beside = os.path.join(folder, name)
                            if source[0] == "component" and not os.path.exists(beside):
                                problems.append(f"{where}: a header outside the tree's layers")
                            continue
                        if not may_include(source, target):
                            problems.append(f"{where}: {shown(source)} may not include {shown(target)}")
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
