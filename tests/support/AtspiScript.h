#pragma once

// The start of every Python script that drives the real program through AT-SPI: a walk over
// an accessible's subtree and the running program's own accessible.
namespace vtl::testing {

constexpr const char* kAtspiPrelude = R"PY(
import sys, time, pyatspi

def walk(a):
    yield a
    for i in range(a.childCount):
        try:
            child = a.getChildAtIndex(i)
        except Exception:
            continue
        if child is not None:
            yield from walk(child)

def app():
    for a in pyatspi.Registry.getDesktop(0):
        if a is not None and a.name == "Vantorel":
            return a
    return None
)PY";

}  // namespace vtl::testing
