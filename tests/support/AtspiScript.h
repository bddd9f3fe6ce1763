#pragma once

// The start of every Python script that drives the real program through AT-SPI: a walk over
// an accessible's subtree, the running program's own accessible, the first of its accessibles
// that matches, a node's actions and its push buttons by name.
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

# The running program's first accessible for which `match` holds, or None.
def first(match):
    a = app()
    if a is None:
        return None
    for node in walk(a):
        try:
            if match(node):
                return node
        except Exception:
            continue
    return None

# A node's action interface and the names of its actions.
def actions(node):
    a = node.queryAction()
    return a, [a.getName(i) for i in range(a.nActions)]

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

// The body of a script (after kAtspiPrelude) that takes the open process page to the point of
// lowering the priority of exactly the process whose pid is its argument, and no other: the
// filter matches pids as substrings, so other processes' rows may show, in any order. Row by
// row it opens the row's menu, takes its last entry (the lowest priority) and reads the pid
// the confirmation names (with a second argument, only in rows that show that name): another
// process's confirmation is cancelled, the one of that pid is
// left open for the caller to apply, and the script says "ROW <pid>". Rows below the list's
// end are reached with the wheel. It ends with status 1 and says so when no row of that pid
// is found within 60 s.
constexpr const char* kProcessRowScript = R"PY(
import re, subprocess

ROW_INSET, MENU_WIDTH = 12, 22  # ProcessRowDelegate::menuRect

def xdotool(*args):
    return subprocess.run(["xdotool"] + [str(a) for a in args], capture_output=True).returncode == 0

def window_shows(name):
    return xdotool("search", "--onlyvisible", "--name", name)

def wait(cond, secs):
    end = time.time() + secs
    while time.time() < end:
        if cond():
            return True
        time.sleep(0.1)
    return cond()

# The process list's extents and its rows that show, as (row number, extents, name) from the top.
def rows():
    a = app()
    if a is None:
        return None, []
    for node in walk(a):
        try:
            if node.getRoleName() == "list" and node.name == "Processes" and showing(node):
                items = [(n.getIndexInParent(), n.queryComponent().getExtents(pyatspi.DESKTOP_COORDS), n.name)
                         for n in walk(node) if n is not node and n.getRoleName() == "list item" and showing(n)]
                return node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS), sorted(items, key=lambda r: r[1].y)
        except Exception:
            return None, []
    return None, []

def confirmation_pid():
    a = app()
    if a is None:
        return None
    for node in walk(a):
        try:
            if node.getRoleName() == "label" and showing(node):
                m = re.match(r"PID (\d+)\.", node.name)
                if m:
                    return int(m.group(1))
        except Exception:
            continue
    return None

want = int(sys.argv[1])
name = sys.argv[2] if len(sys.argv) > 2 else None
end = time.time() + 60
tried, scrolled = set(), 0
while time.time() < end:
    area, shown = rows()
    # Rows wholly in the list: a row cut by its edge may have its menu button outside.
    todo = [r for r in shown if r[0] not in tried and area is not None and r[1].y >= area.y
            and r[1].y + r[1].height <= area.y + area.height and (name is None or r[2] == name)]
    if not todo:
        # The rows below, with the wheel: 40 turns down, 40 back up, then every row again.
        if area is not None:
            wheel = 5 if scrolled < 40 else 4
            xdotool("mousemove", area.x + area.width // 2, area.y + area.height // 2, "click", wheel)
            scrolled = scrolled + 1 if scrolled < 80 else 0
            if scrolled == 0:
                tried.clear()
        time.sleep(0.1)
        continue
    row, e, _ = todo[0]
    tried.add(row)
    xdotool("mousemove", e.x + e.width - ROW_INSET - MENU_WIDTH // 2, e.y + e.height // 2, "click", 1)
    if not wait(lambda: window_shows("Vantorel Process Menu"), 3):
        continue  # not a process of this user's: it has no menu
    xdotool("key", "Up", "Return")
    if not wait(lambda: confirmation_pid() is not None, 10):
        print("NO CONFIRMATION for the row at", e.x, e.y)
        sys.exit(1)
    pid = confirmation_pid()
    if pid == want:
        print("ROW", pid)
        sys.exit(0)
    print("ROW OF PID", pid, "IS ANOTHER PROCESS'S: cancelled")
    wait_for_button("Cancel", shown=True).queryAction().doAction(0)
    if not wait(lambda: confirmation_pid() is None, 10):
        print("THE CONFIRMATION FOR PID", pid, "STAYS")
        sys.exit(1)
print("NO ROW SHOWS PID", want)
sys.exit(1)
)PY";

// A script's body that presses the named buttons of the running program, in order (after the
// prelude; "#colour" names the first colour swatch).
constexpr const char* kAtspiPressButtons = R"PY(
for name in sys.argv[1:]:
    node = wait_for_button(name)
    node.queryAction().doAction(0)
    print("PRESSED", name)
)PY";

}  // namespace vtl::testing
