#!/usr/bin/env python3
"""The architecture note's target table against the build's own graph and the sources' includes.

Usage: targets_check.py NOTE SOURCE WORK CMAKE GENERATOR [WEB_TOOLCHAIN]

Configures SOURCE afresh in folders under WORK, natively and, given emscripten's toolchain
file, as the web page builds, each time with `cmake --graphviz` and CMake's file API (the
program alone: no tests or benchmarks). The table in NOTE (the Markdown table whose header has
a "links" column) gives every target of the program, its folder, the headers it owns (a prefix
such as `kestrim/console/`, or one file) and the targets of the program it links directly.

The check fails, saying what differs, when a target of the graphs is missing from the table or
the table lists one no graph has, or when a target's links differ from its row; and when a file
of a target (its sources, the headers under its prefix, and the headers of its own they include)
includes a header of a target that is neither itself nor one it links, or a header of the
program's that no row owns. Libraries that are only interfaces (the build's options) carry
flags, not code, and are no part; nor is anything outside the program (system libraries,
imported targets).
"""

import glob
import json
import os
import re
import shutil
import subprocess
import sys

NODE = re.compile(r'^\s*"(node\d+)" \[ label = "([^"]+)", shape = (\w+) \];')
EDGE = re.compile(r'^\s*"(node\d+)" -> "(node\d+)"')
NAME = re.compile(r"`([^`]+)`")
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]', re.M)
CPP = (".cpp", ".hpp")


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


class Row:
    """A target's row: its folder, the targets it links and the headers it owns."""

    def __init__(self, folder, links, headers):
        self.folder, self.links, self.headers = folder, links, headers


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
            headers = NAME.findall(cells[columns.index("headers")]) if "headers" in columns else []
            rows[target[0]] = Row(folder, set(NAME.findall(cells[columns.index("links")])),
                                  headers)
    return rows


def configured_graph(source, work, cmake, generator, *options):
    """The graph of one configuration of the source, made in a folder of its own."""
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    dot = os.path.join(work, "targets.dot")
    query = os.path.join(work, ".cmake", "api", "v1", "query")
    os.makedirs(query)
    open(os.path.join(query, "codemodel-v2"), "w", encoding="utf-8").close()
    env = dict(os.environ, NODE_PATH="/usr/share/nodejs")  # emscripten's node finds acorn there
    done = subprocess.run([cmake, "-S", source, "-B", work, "-G", generator, f"--graphviz={dot}",
                           "-DKESTRIM_TESTS=OFF", "-DKESTRIM_BENCH=OFF", *options],
                          env=env, capture_output=True, text=True, check=False)
    if done.returncode != 0:
        sys.exit(f"configuring {work} failed:\n{done.stdout}{done.stderr}")
    return graph(dot), target_sources(work, source)


def target_sources(work, source):
    """Each target's C++ sources, as paths under the source folder, from CMake's file API."""
    reply = os.path.join(work, ".cmake", "api", "v1", "reply")
    with open(max(glob.glob(os.path.join(reply, "index-*.json"))), encoding="utf-8") as f:
        index = json.load(f)
    model = next(o for o in index["objects"] if o["kind"] == "codemodel")
    with open(os.path.join(reply, model["jsonFile"]), encoding="utf-8") as f:
        targets = json.load(f)["configurations"][0]["targets"]
    found = {}
    for entry in targets:
        with open(os.path.join(reply, entry["jsonFile"]), encoding="utf-8") as f:
            target = json.load(f)
        paths = (os.path.normpath(os.path.join(source, s["path"]))
                 for s in target.get("sources", []))
        found[target["name"]] = {p for p in paths if p.endswith(CPP)}
    return found


def owner(header, rows):
    """The target whose headers the included name is, or None."""
    for target, row in rows.items():
        for prefix in row.headers:
            if header == prefix or (prefix.endswith("/") and header.startswith(prefix)):
                return target
    return None


def public_headers(source, row):
    """The header files a row owns, under its folder."""
    found = set()
    for prefix in row.headers:
        for root in (os.path.join(source, row.folder), os.path.join(source, row.folder, "include")):
            path = os.path.join(root, prefix)
            if prefix.endswith("/"):
                found.update(p for p in glob.glob(os.path.join(path, "**"), recursive=True)
                             if p.endswith(CPP))
            elif os.path.isfile(path):
                found.add(os.path.normpath(path))
    return found


def stray_includes(rows, sources, source):
    """Each include of a target's file that reaches a target it does not link."""
    found = []
    program = tuple(sorted({p.split("/")[0] + "/" for r in rows.values() for p in r.headers
                            if "/" in p}))
    for target in sorted(rows.keys() & sources.keys()):
        row = rows[target]
        allowed = row.links | {target}
        todo = sorted(sources[target] | public_headers(source, row))
        seen = set(todo)
        while todo:
            path = todo.pop()
            with open(path, encoding="utf-8") as f:
                text = f.read()
            for header in INCLUDE.findall(text):
                local = os.path.normpath(os.path.join(os.path.dirname(path), header))
                theirs = owner(header, rows)
                if theirs is None and os.path.isfile(local):
                    if local not in seen:  # a header of the target's own, beside its sources
                        seen.add(local)
                        todo.append(local)
                    continue
                where = os.path.relpath(path, source)
                if theirs is None and header.startswith(program):
                    found.append(f"{where} includes {header}, which no target's headers hold")
                elif theirs is not None and theirs not in allowed:
                    found.append(f"{where} includes {header} of {theirs}, which {target} "
                                 "does not link")
    return found


def differences(rows, built, unbuilt_folder):
    found = []
    for target in sorted(built.keys() - rows.keys()):
        found.append(f"{target} is built but has no row in the table")
    for target in sorted(rows.keys() - built.keys()):
        if rows[target].folder != unbuilt_folder:
            found.append(f"{target} has a row in the table but no build makes it")
    for target in sorted(rows.keys() & built.keys()):
        listed, linked = rows[target].links, built[target]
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
    built, sources = configured_graph(source, os.path.join(work, "native"), cmake, generator)
    unbuilt_folder = None
    if len(sys.argv) == 7:
        web, web_sources = configured_graph(source, os.path.join(work, "web"), cmake, generator,
                                            f"--toolchain={sys.argv[6]}", "-DKESTRIM_SOUND=OFF")
        for target, links in web.items():
            built.setdefault(target, set()).update(links)
        for target, files in web_sources.items():
            sources.setdefault(target, set()).update(files)
    else:
        unbuilt_folder = "web"
        print("emscripten not found: the web page's targets are not checked")
    found = differences(rows, built, unbuilt_folder) + stray_includes(rows, sources, source)
    for line in found:
        print(f"{note}: {line}", file=sys.stderr)
    if found:
        print("Draw the diagram and the table as the CMake files have it (or the other way "
              "round), and include only the headers of the targets a target links.",
              file=sys.stderr)
        return 1
    print(f"{len(rows)} targets, as the note lists them, each including only what it links")
    return 0


if __name__ == "__main__":
    sys.exit(main())
