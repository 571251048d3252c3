#!/usr/bin/env python3
"""Fails when the folders of src/ include each other in a cycle.

The family model (family/, table/, mapping/) is one object graph by design, so its folders count
as one node. A header that only forwards to a class's new home counts like any other include, so
an old path may forward only to a folder that never includes the old one. Code outside src/
(tools, bindings) must not reach the library's detail/ headers, which are not installed. The folders in TOP sit
above the family model and are built on the public headers alone, as a host would be: nothing else
in src/ includes them, and they reach no other folder's detail/ headers.
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
SRC = ROOT / "src"
MODEL = {"family", "table", "mapping"}
TOP = {"interchange"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def node(folder):
    return "model" if folder in MODEL else folder


def folder_graph():
    graph = {}
    for path in SRC.rglob("*"):
        if path.suffix not in (".h", ".cpp") or path.parent == SRC:
            continue
        text = path.read_text(encoding="utf-8")
        source = node(path.relative_to(SRC).parts[0])
        for target in INCLUDE.findall(text):
            if "/" in target and (SRC / target).exists():
                dest = node(target.split("/")[0])
                if dest != source:
                    graph.setdefault(source, set()).add(dest)
    return graph


def find_cycle(graph):
    state, stack = {}, []

    def visit(n):
        state[n] = "open"
        stack.append(n)
        for m in sorted(graph.get(n, ())):
            if state.get(m) == "open":
                return stack[stack.index(m):] + [m]
            if m not in state:
                found = visit(m)
                if found:
                    return found
        stack.pop()
        state[n] = "done"
        return None

    for n in sorted(graph):
        if n not in state:
            found = visit(n)
            if found:
                return found
    return None


def private_includes_outside_src():
    bad = []
    for folder in ("tools", "python", "examples"):
        for path in (ROOT / folder).rglob("*"):
            if path.suffix in (".h", ".cpp") and "/detail/" in " ".join(INCLUDE.findall(path.read_text())):
                bad.append(str(path.relative_to(ROOT)))
    return bad


def top_layer_violations():
    bad = []
    for path in SRC.rglob("*"):
        if path.suffix not in (".h", ".cpp") or path.parent == SRC:
            continue
        folder = path.relative_to(SRC).parts[0]
        for target in INCLUDE.findall(path.read_text(encoding="utf-8")):
            dest = target.split("/")[0]
            if folder not in TOP and dest in TOP:
                bad.append(f"{path.relative_to(ROOT)} includes {target}")
            if folder in TOP and dest != folder and "/detail/" in "/" + target:
                bad.append(f"{path.relative_to(ROOT)} includes the private {target}")
    return bad


def main():
    cycle = find_cycle(folder_graph())
    if cycle:
        print("include cycle between folders of src/: " + " -> ".join(cycle), file=sys.stderr)
        return 1
    bad = top_layer_violations()
    if bad:
        print("the folders above the family model are used from below or use private headers: " +
              ", ".join(bad), file=sys.stderr)
        return 1
    bad = private_includes_outside_src()
    if bad:
        print("not installed headers used outside src/: " + ", ".join(bad), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
