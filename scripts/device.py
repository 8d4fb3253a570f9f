"""The device as data, and what the checks of the device build share.

device.json at the repository's root describes the handset once: its
compiler target, the flags its platform build gives every module, the
platform libraries with what stands in for each on the host and on the
device, and the deliverables with their folders and module kinds. The device checks
(check-device-compile, check-bp-matches-cmake) read it here; check-tidy and
cmake/DeviceFlags.cmake read the same file; the README's table of platform
libraries is checked against it (python3 scripts/device.py readme-table
prints the table), and so is its table of the deliverables (python3
scripts/device.py readme-deliverables); scripts/test-component takes its
components from it (python3 scripts/device.py components), and
scripts/check-deliverables checks every other file a deliverable needs.
"""

import json
import subprocess
import sys
from pathlib import Path

from android_bp import ROOT, run_genrule

DESCRIPTION = ROOT / "device.json"
ANDROID_INCLUDE = Path("/usr/include/android")
PLATFORM_INCLUDE = ROOT / "platform/device/include"


def _without_about(table):
    return {k: v for k, v in table.items() if k != "about"}


DEVICE = json.loads(DESCRIPTION.read_text())
API = DEVICE["target"]["api"]
TARGET = [f"--target={DEVICE['target']['triple']}{API}"] + DEVICE["target"]["arch_flags"]
FLAGS = _without_about(DEVICE["flags"])
LIBRARIES = _without_about(DEVICE["libraries"])
DELIVERABLES = {d["module"]: d for d in DEVICE["deliverables"]}
# The module kinds of a deliverable: a module of these kinds is linked and its
# imports resolved; the others (tests, fuzz targets, test libraries) are compiled.
DELIVERABLE_KINDS = tuple(sorted({d["kind"] for d in DELIVERABLES.values()}))
TEST_LIBRARIES = _without_about(DEVICE["test_libraries"])
FILEGROUPS = {n: ROOT / g["host"] for n, g in _without_about(DEVICE["filegroups"]).items()}
SYSTEM_LIBRARIES = [n for n, lib in LIBRARIES.items() if lib.get("system")]
# What each stl value may be; a deliverable links no shared C++ runtime.
STLS = ("none", "libc++", "libc++_static")


def run(cmd, **kw):
    return subprocess.run(cmd, text=True, capture_output=True, **kw)


def deliverable_folders():
    return [d["folder"] for d in DELIVERABLES.values()]


def deliverables(root=ROOT):
    """{module: entry} of the deliverables of the device.json under root."""
    device = json.loads((Path(root) / "device.json").read_text())
    return {d["module"]: d for d in device["deliverables"]}


# ---- the platform libraries ------------------------------------------------------

def _path(text):
    return Path(text.format(android=ANDROID_INCLUDE, platform=PLATFORM_INCLUDE))


def headers(lib, side):
    """{name in the library's include folder: file or folder it links to} of
    a library on one side ("host" or "device"; the device's default to the
    host's)."""
    entry = LIBRARIES[lib]
    found = entry.get(side, {}).get("headers")
    if found is None:
        found = entry.get("host", {}).get("headers", {})
    return {name: _path(target) for name, target in found.items()}


def libraries_with_headers(side):
    return [lib for lib, e in LIBRARIES.items()
            if "headers" in e.get(side, {}) or "headers" in e.get("host", {})]


def host_file(location, build_dir, multiarch):
    """A library file of the description: build:FILE (the CMake build's lib/)
    or debian:PATH (under /usr/lib/<multiarch>/)."""
    where, file = location.split(":", 1)
    if where == "build":
        return Path(build_dir) / "lib" / file
    return Path(f"/usr/lib/{multiarch}/{file}")


def is_known(lib, bp_modules=()):
    """A library the product tree provides or a module of Android.bp."""
    return lib in LIBRARIES or lib in bp_modules


def stl_problem(stl, deliverable):
    """Why a module's stl cannot be, or None."""
    if stl not in STLS:
        return f"stl \"{stl}\" is none of {', '.join(STLS)}"
    if deliverable and stl == "libc++":
        return "stl \"libc++\" links a shared C++ runtime; the deliverables link none"
    return None


def include_folder(base, name, links, missing):
    """base/NAME, holding links to the given headers and folders only, as a
    module sees only the headers of the libraries it names; missing(message)
    for a target that does not exist."""
    inc = Path(base) / name
    inc.mkdir(parents=True, exist_ok=True)
    for h, target in links.items():
        if not Path(target).exists():
            missing(f"{target} (headers of {name}) is missing")
        (inc / h).parent.mkdir(parents=True, exist_ok=True)
        (inc / h).symlink_to(target)
    return inc


def run_genrules(modules, gen_dir, filegroups):
    """Every genrule of the modules, run into gen_dir: {name: (process, outputs)}."""
    return {a["name"]: run_genrule(a, gen_dir, filegroups) for t, a in modules if t == "genrule"}


# ---- the README's table -------------------------------------------------------------

README_HEADER = ("| host stand-in | device module it stands for | header assumed | "
                 "the product tree must provide |\n|---|---|---|---|\n")


def _row(*cells):
    return "|" + "|".join(f" {c} " if c else " " for c in cells) + "|"


def readme_table():
    rows = []
    for lib, e in LIBRARIES.items():
        if "readme" in e:
            host, header, provide = e["readme"]
            rows.append(_row(host, f"`{lib}`", header, provide))
    for group, g in _without_about(DEVICE["filegroups"]).items():
        host, header, provide = g["readme"]
        rows.append(_row(host, f"filegroup `{group}`", header, provide))
    return README_HEADER + "\n".join(rows) + "\n"


# The README's table of the deliverables, from each entry's folder, module,
# kind_text (its kind in words) and client (what drives it here).
DELIVERABLES_HEADER = ("| folder | deliverable | kind | its client here |\n"
                       "|---|---|---|---|\n")
DELIVERABLES_END = ("<!-- deliverables: made from device.json "
                    "(python3 scripts/device.py readme-deliverables) -->\n")


def deliverables_row(d):
    return _row(f"`{d['folder']}/`", f"`{d['module']}`", d.get("kind_text", ""),
                d.get("client", ""))


def deliverables_table(found=None):
    found = DELIVERABLES if found is None else found
    rows = [deliverables_row(d) for d in found.values()]
    return DELIVERABLES_HEADER + "\n".join(rows) + "\n" + DELIVERABLES_END


if __name__ == "__main__":
    if sys.argv[1:] == ["readme-table"]:
        sys.stdout.write(readme_table())
    elif sys.argv[1:] == ["readme-deliverables"]:
        sys.stdout.write(deliverables_table())
    elif sys.argv[1:] == ["deliverable-folders"]:
        print("\n".join(deliverable_folders()))
    elif sys.argv[1:] == ["components"]:
        print("\n".join(DELIVERABLES))
    else:
        print("usage: device.py readme-table | readme-deliverables | deliverable-folders"
              " | components", file=sys.stderr)
        sys.exit(2)
