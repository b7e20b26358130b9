#!/usr/bin/env python3
"""The architecture note's target table against the build's own graph.

Usage: targets_check.py NOTE SOURCE WORK CMAKE GENERATOR [WEB_TOOLCHAIN]

Configures SOURCE afresh in folders under WORK, natively and, given emscripten's toolchain
file, as the web page builds, each time with `cmake --graphviz` (the program alone: no tests
or benchmarks). The table in NOTE (the Markdown table whose header has a "links" column)
gives every target of the program, its folder and the targets of the program it links
directly. The check fails, saying what differs, when a target of the graphs is missing from
the table or the table lists one no graph has, or when a target's links differ from its row.
Libraries that are only interfaces (the build's options) carry flags, not code, and are no
part; nor is anything outside the program (system libraries, imported targets).
"""

import os
import re
import shutil
import subprocess
import sys

NODE = re.compile(r'^\s*"(node\d+)" \[ label = "([^"]+)", shape = (\w+) \];')
EDGE = re.compile(r'^\s*"(node\d+)" -> "(node\d+)"')
NAME = re.compile(r"`([^`]+)`")


def graph(path):
    """The program's targets in one graph, each with the program's targets it links."""
    labels, shapes, links = {}, {}, {}
    with open(path, encoding="utf-8") as dot:
        for line in dot:
            if m := NODE.match(line):
                labels[m.group(1)] = m.group(2)
                shapes[m.group(1)] = m.group(3)
            elif m := EDGE.match(line):
                links.setdefault(m.group(1), set()).add(m.group(2))

    def part(node):
        name = labels.get(node, "")
        return re.fullmatch(r"kestrim(_\w+)?", name) and shapes[node] != "pentagon"

    # A target whose own build step names it (a check of the library just made) has an edge to
    # itself, which is no link.
    return {labels[n]: {labels[t] for t in links.get(n, ()) if part(t) and t != n}
            for n in labels if part(n)}


def table(path):
    """The note's targets: each with its folder and the links its row gives."""
    rows, columns = {}, None
    with open(path, encoding="utf-8") as note:
        for line in note:
            if not line.startswith("|"):
                columns = None
                continue
            cells = [c.strip() for c in line.strip().strip("|").split("|")]
            if columns is None:
                columns = [c.lower() for c in cells]
                continue
            if "links" not in columns or set("".join(cells)) <= set("-: "):
                continue
            target = NAME.findall(cells[0])
            if len(target) != 1:
                continue
            folder = "".join(NAME.findall(cells[columns.index("folder")]))
            rows[target[0]] = (folder, set(NAME.findall(cells[columns.index("links")])))
    return rows


def configured_graph(source, work, cmake, generator, *options):
    """The graph of one configuration of the source, made in a folder of its own."""
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    dot = os.path.join(work, "targets.dot")
    env = dict(os.environ, NODE_PATH="/usr/share/nodejs")  # emscripten's node finds acorn there
    done = subprocess.run([cmake, "-S", source, "-B", work, "-G", generator, f"--graphviz={dot}",
                           "-DKESTRIM_TESTS=OFF", "-DKESTRIM_BENCH=OFF", *options],
                          env=env, capture_output=True, text=True, check=False)
    if done.returncode != 0:
        sys.exit(f"configuring {work} failed:\n{done.stdout}{done.stderr}")
    return graph(dot)


def differences(rows, built, unbuilt_folder):
    found = []
    for target in sorted(built.keys() - rows.keys()):
        found.append(f"{target} is built but has no row in the table")
    for target in sorted(rows.keys() - built.keys()):
        if rows[target][0] != unbuilt_folder:
            found.append(f"{target} has a row in the table but no build makes it")
    for target in sorted(rows.keys() & built.keys()):
        listed, linked = rows[target][1], built[target]
        for other in sorted(linked - listed):
            found.append(f"{target} links {other}, which its row does not list")
        for other in sorted(listed - linked):
            found.append(f"{target} does not link {other}, which its row lists")
    return found


def main():
    if len(sys.argv) not in (6, 7):
        print(__doc__, file=sys.stderr)
        return 2
    note, source, work, cmake, generator = sys.argv[1:6]
    rows = table(note)
    if not rows:
        print(f"{note}: no target table (a Markdown table with a links column)", file=sys.stderr)
        return 1
    built = configured_graph(source, os.path.join(work, "native"), cmake, generator)
    unbuilt_folder = None
    if len(sys.argv) == 7:
        web = configured_graph(source, os.path.join(work, "web"), cmake, generator,
                               f"--toolchain={sys.argv[6]}", "-DKESTRIM_SOUND=OFF")
        for target, links in web.items():
            built.setdefault(target, set()).update(links)
    else:
        unbuilt_folder = "web"
        print("emscripten not found: the web page's targets are not checked")
    found = differences(rows, built, unbuilt_folder)
    for line in found:
        print(f"{note}: {line}", file=sys.stderr)
    if found:
        print("Draw the diagram and the table as the CMake files have it (or the other way "
              "round).", file=sys.stderr)
        return 1
    print(f"{len(rows)} targets, as the note lists them")
    return 0


if __name__ == "__main__":
    sys.exit(main())
