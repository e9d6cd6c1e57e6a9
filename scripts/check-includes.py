#!/usr/bin/env python3
"""Checks the include rule of the source tree (docs/architecture.md):

- the foundation (include/Zedra, src/foundation) includes nothing of ZedraScene;
- each area of src/ includes only the headers of the areas below it;
- tests, benchmarks, fuzzers, tools and examples reach private headers through the private
  include path, never through a relative path into src/.

Prints every breach and exits 1 if there is one."""
import glob
import os
import re
import sys

# An area may include the areas of a lower rank only; areas of one rank are independent.
RANKS = {
    "foundation": 0,
    "primitives": 1,
    "sceneobjects": 2,
    "skinning": 2,
    "evaluators": 2,
    "algo": 3,
    "ops": 4,
    "io": 5,
    "scene": 5,
}
# Public headers with no source file of their own name.
HEADER_AREAS = {
    "TaskSegmenter": "algo",
    "Triangulator": "io",
    "TypeIds": "primitives",
    "TypedObjectParameter": "primitives",
    "Version": "primitives",
    "Detail/MeshAlgoResample": "algo",
    "Detail/TypedPrimVarResult": "evaluators",
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def scene_header_areas():
    sources = {}
    for path in glob.glob("src/*/*.cpp"):
        sources.setdefault(os.path.basename(path)[:-4], set()).add(path.split("/")[1])
    areas = dict(HEADER_AREAS)
    for path in glob.glob("include/ZedraScene/**/*.h", recursive=True):
        name = os.path.relpath(path, "include/ZedraScene")[:-2]
        if name in areas:
            continue
        found = sources.get(name) or {a for k, v in sources.items() if k.startswith(name) for a in v}
        if len(found) == 1:
            areas[name] = found.pop()
        else:
            areas[name] = None  # reported when included
    return areas


def main():
    os.chdir(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    areas = scene_header_areas()
    breaches = []

    def breach(path, number, text):
        breaches.append("%s:%d: %s" % (path, number, text))

    files = [p for p in glob.glob("**/*.[ch]*", recursive=True)
             if p.endswith((".h", ".cpp", ".inc")) and not p.startswith("build")]
    for path in sorted(files):
        top = path.split("/")[0]
        area = None
        if top == "src":
            area = path.split("/")[1] if path.count("/") > 1 else "primitives"
        elif path.startswith("include/Zedra/"):
            area = "foundation"
        elif path.startswith("include/ZedraScene/"):
            area = None  # public headers: checked through the sources that implement them
        with open(path, encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                target = m.group(1)
                if top not in ("src", "include") and re.search(r"(^|/)\.\./.*src/", target):
                    breach(path, number, "reaches into src/ by a relative path; use the private include path")
                if area is None:
                    continue
                if target.startswith("ZedraScene/"):
                    if area == "foundation":
                        breach(path, number, "the foundation includes ZedraScene")
                        continue
                    name = target[len("ZedraScene/"):-2]
                    if name == "Export":
                        continue
                    other = areas.get(name)
                    if other is None:
                        breach(path, number, "no area known for %s (add it to HEADER_AREAS)" % target)
                    elif other != area and RANKS[other] >= RANKS[area]:
                        breach(path, number, "%s includes %s of %s, which is not below it" % (area, target, other))
                elif top == "src":
                    rel = os.path.normpath(os.path.join(os.path.dirname(path), target))
                    parts = rel.split("/")
                    if len(parts) > 2 and parts[0] == "src" and parts[1] in RANKS and parts[1] != area:
                        if RANKS[parts[1]] >= RANKS[area]:
                            breach(path, number, "%s includes %s of %s, which is not below it" % (area, target, parts[1]))
    for b in breaches:
        print(b)
    if breaches:
        print("%d include rule breach(es); see docs/architecture.md" % len(breaches))
        return 1
    print("include rule holds")
    return 0


sys.exit(main())
