"""A configured CMake build as CMake's file API describes it.

The build asks for the code model (cmake/Handset.cmake writes the query
.cmake/api/v1/query/codemodel-v2 into the build folder); CMake answers it at
each configure that finds the query in place. load(BUILD_DIR) gives each
target with its type, its sources, each source's compile flags as data (a
fragment of several words is split as the shell would), its definitions and
its artifacts. A build configured before its query existed is configured
once more, which answers it.

    python3 scripts/cmake_model.py fuzzers BUILD_DIR

prints NAME|FILE|CORPUS for each fuzz target the build makes (the cc_fuzz
modules of Android.bp, with their corpus folder).
"""

import json
import shlex
import subprocess
import sys
from dataclasses import dataclass, field
from pathlib import Path

QUERY = Path(".cmake/api/v1/query/codemodel-v2")
REPLY = Path(".cmake/api/v1/reply")


class ModelError(Exception):
    pass


@dataclass
class Source:
    path: Path
    generated: bool
    language: str = ""
    flags: list = field(default_factory=list)
    # The flags that the project's own commands gave the target (a fragment
    # with a backtrace), not the toolchain's and build type's CMAKE_<LANG>_FLAGS.
    project_flags: list = field(default_factory=list)
    defines: list = field(default_factory=list)


@dataclass
class Target:
    name: str
    type: str
    sources: list
    artifacts: list
    link_flags: list

    def source(self, path):
        """The source of that path (absolute), or None."""
        return next((s for s in self.sources if s.path == Path(path)), None)


def words(fragments):
    out = []
    for f in fragments:
        out += shlex.split(f["fragment"])
    return out


def _reply_index(build):
    found = sorted((build / REPLY).glob("index-*.json"))
    return found[-1] if found else None


def ask(build):
    """Writes the query into a build folder before its configure."""
    (build / QUERY).parent.mkdir(parents=True, exist_ok=True)
    (build / QUERY).touch()


def load(build_dir):
    """{target name: Target} of a configured build folder."""
    build = Path(build_dir).resolve()
    if not (build / "CMakeCache.txt").is_file():
        raise ModelError(f"{build} is no configured CMake build")
    index = _reply_index(build)
    if index is None or "codemodel-v2" not in json.loads(index.read_text())["reply"]:
        ask(build)
        r = subprocess.run(["cmake", str(build)], text=True, capture_output=True)
        index = _reply_index(build)
        if r.returncode != 0 or index is None:
            raise ModelError(f"configuring {build} again for its code model failed:\n"
                             f"{r.stdout[-1500:]}{r.stderr[-1500:]}")
    reply = json.loads(index.read_text())["reply"]["codemodel-v2"]
    model = json.loads((build / REPLY / reply["jsonFile"]).read_text())
    source_root = Path(model["paths"]["source"])
    targets = {}
    for t in model["configurations"][0]["targets"]:
        data = json.loads((build / REPLY / t["jsonFile"]).read_text())
        groups = data.get("compileGroups", [])
        sources = []
        for s in data.get("sources", []):
            path = Path(s["path"])
            path = path if path.is_absolute() else source_root / path
            src = Source(path, bool(s.get("isGenerated")))
            if "compileGroupIndex" in s:
                g = groups[s["compileGroupIndex"]]
                src.language = g["language"]
                src.flags = words(g.get("compileCommandFragments", []))
                src.project_flags = words(f for f in g.get("compileCommandFragments", [])
                                          if "backtrace" in f)
                src.defines = [d["define"] for d in g.get("defines", [])]
            sources.append(src)
        artifacts = [build / a["path"] if not Path(a["path"]).is_absolute() else Path(a["path"])
                     for a in data.get("artifacts", [])]
        link = words(data.get("link", {}).get("commandFragments", []))
        targets[data["name"]] = Target(data["name"], data["type"], sources, artifacts, link)
    return targets


def fuzzers(build_dir):
    """[(name, file, corpus)] of the build's fuzz targets: the cc_fuzz modules
    of Android.bp that it makes, in Android.bp's order."""
    from android_bp import ROOT, apply_defaults, parse_bp

    targets = load(build_dir)
    out = []
    for t, a in apply_defaults(parse_bp()):
        if t == "cc_fuzz" and a["name"] in targets and targets[a["name"]].artifacts:
            corpus = [ROOT / c[:-2] for c in a.get("corpus", []) if c.endswith("/*")]
            out.append((a["name"], targets[a["name"]].artifacts[0], corpus[0] if corpus else ""))
    return out


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "fuzzers":
        try:
            for name, file, corpus in fuzzers(sys.argv[2]):
                print(f"{name}|{file}|{corpus}")
        except ModelError as e:
            print(f"cmake_model: {e}", file=sys.stderr)
            sys.exit(1)
    else:
        print("usage: cmake_model.py fuzzers BUILD_DIR", file=sys.stderr)
        sys.exit(2)
