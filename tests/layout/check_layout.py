"""The house's rules, checked on the tree:
  - no circle among the folders of the C and C++ sources, by their includes;
  - the simulator includes nothing of the routine (src/);
  - the capture seam (src/capture/) includes none of the sources beneath it;
  - no CMake file sets source properties on another folder's files;
  - no circle among the hygrolet_fleet package's modules, by their imports,
    and none of them over 400 lines.
Prints the folder graph; exits 1 naming what breaks a rule."""
import ast
import os
import re
import sys

ROOT = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", ".."))
SKIP = {".git", "build"}
SEAM = "src/capture"


def tree(*suffixes):
    for folder, dirs, files in os.walk(ROOT):
        dirs[:] = sorted(d for d in dirs if d not in SKIP and not d.startswith("build"))
        for name in sorted(files):
            if name.endswith(suffixes):
                yield os.path.relpath(os.path.join(folder, name), ROOT)


def include_graph():
    graph = {}
    for path in tree(".c", ".cpp", ".h"):
        with open(os.path.join(ROOT, path)) as f:
            for target in re.findall(r'^#include "([^"]+)"', f.read(), re.M):
                if target.startswith("hygrolet/"):
                    target = "include/" + target
                elif not os.path.exists(os.path.join(ROOT, target)):
                    target = os.path.join(os.path.dirname(path), target)
                here, there = os.path.dirname(path), os.path.dirname(os.path.normpath(target))
                if here != there:
                    graph.setdefault(here, set()).add(there)
    return graph


def circle(graph):
    """A circle in the graph, as a list of nodes, or None."""
    done, on_path = set(), []

    def visit(node):
        if node in on_path:
            return on_path[on_path.index(node):] + [node]
        if node in done:
            return None
        on_path.append(node)
        for nxt in sorted(graph.get(node, ())):
            found = visit(nxt)
            if found:
                return found
        on_path.pop()
        done.add(node)
        return None

    for node in sorted(graph):
        found = visit(node)
        if found:
            return found
    return None


def package_graph(package):
    """Each module of the package, its folders' too, by its dotted name
    within it (outputs.mqtt), and the modules it imports."""
    graph = {}
    folder = os.path.join(ROOT, package)
    for path in python_files(folder):
        name = os.path.relpath(path, folder)[:-3].replace(os.sep, ".")
        with open(path) as f:
            module = ast.parse(f.read())
        deps = set()
        for node in ast.walk(module):
            if isinstance(node, ast.ImportFrom) and node.module and node.module.startswith("hygrolet_fleet"):
                within = node.module.split(".")[1:]
                for alias in node.names:
                    # from hygrolet_fleet.outputs import mqtt: a module, or a name of a package's __init__
                    dotted = ".".join(within + [alias.name])
                    is_module = os.path.exists(os.path.join(folder, *dotted.split(".")) + ".py")
                    deps.add(dotted if is_module else ".".join(within + ["__init__"]) if not within
                             or os.path.isdir(os.path.join(folder, *within)) else ".".join(within))
        graph[name] = deps - {name}
    return graph


def python_files(folder):
    for where, dirs, files in os.walk(folder):
        dirs[:] = sorted(d for d in dirs if d != "__pycache__")
        for name in sorted(files):
            if name.endswith(".py"):
                yield os.path.join(where, name)


# No module of the command's package longer than one reads at a sitting.
MOST_PYTHON_LINES = 400


def main():
    broken = []
    graph = include_graph()
    for folder in sorted(graph):
        print("%s -> %s" % (folder, ", ".join(sorted(graph[folder]))))
    found = circle(graph)
    if found:
        broken.append("folders include each other in a circle: " + " -> ".join(found))
    for folder in sorted(graph):
        if folder.startswith("sim") and any(t == "src" or t.startswith("src/") for t in graph[folder]):
            broken.append("%s includes the routine's headers" % folder)
    # The capture seam knows no source: each source's folder sits beneath it.
    for there in sorted(graph.get(SEAM, ())):
        if there.startswith(SEAM + "/"):
            broken.append("the capture seam %s includes the source %s" % (SEAM, there))
    for path in tree("CMakeLists.txt", ".cmake"):
        with open(os.path.join(ROOT, path)) as f:
            text = f.read()
        for call in re.findall(r"set_source_files_properties\(([^)]*)\)", text):
            for source in call.split()[:1]:
                if "/" in source or "${" in source:
                    broken.append("%s sets source properties on %s" % (path, source))
    found = circle(package_graph(os.path.join("python", "hygrolet_fleet")))
    if found:
        broken.append("hygrolet_fleet's modules import each other in a circle: " + " -> ".join(found))
    for path in python_files(os.path.join(ROOT, "python", "hygrolet_fleet")):
        with open(path) as f:
            lines = len(f.read().splitlines())
        if lines > MOST_PYTHON_LINES:
            broken.append("%s has %d lines, more than %d" % (os.path.relpath(path, ROOT), lines, MOST_PYTHON_LINES))
    for line in broken:
        print("broken: " + line)
    print("layout: %s" % ("broken" if broken else
                          "no circle, the simulator apart from the routine, the capture seam apart from its sources, "
                          "no long module"))
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main())
