#pragma once

// The start of every Python script that drives the real program through AT-SPI: a walk over
// an accessible's subtree, the running program's own accessible and its push buttons by name.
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

def showing(node):
    try:
        return node.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False

# The running program's push button or page tab named `name`; "#colour" is the first push button after the colour
# section's title (a swatch shows a colour, not a name). With `shown`, only one that shows.
def find_button(name, shown=False):
    a = app()
    if a is None:
        return None
    after_colours = False
    for node in walk(a):
        try:
            role, text = node.getRoleName(), node.name
        except Exception:
            continue
        if role == "label" and text.startswith("COLORS"):
            after_colours = True
        if role not in ("push button", "page tab") or (shown and not showing(node)):
            continue
        if (name == "#colour" and after_colours and role == "push button") or text == name:
            return node
    return None

# find_button, looked for again until it is there; the script ends when it is not within 30 s.
def wait_for_button(name, shown=False):
    end = time.time() + 30
    node = find_button(name, shown)
    while node is None and time.time() < end:
        time.sleep(0.2)
        node = find_button(name, shown)
    if node is None:
        print("NOT FOUND", name)
        sys.exit(1)
    return node
)PY";

}  // namespace vtl::testing
