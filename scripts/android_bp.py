"""Android.bp as Soong reads it, for the host build and the device checks.

Debian's mini-soong parses the file; this module adds what they share:
cc_defaults merged as Soong merges them, Soong config module types resolved
for a product's variables, a module's arch and target blocks for one device
variant, and genrules run with a product's filegroups.

    python3 scripts/android_bp.py cmake OUT_FILE [ANDROID_BP]

writes what the host build takes from Android.bp (host_build_facts; another
file of the same tree's modules when given) as a CMake file;
cmake/Handset.cmake runs it at each configure.
"""

import subprocess
import sys
from pathlib import Path

sys.path.insert(0, "/usr/lib/python3/dist-packages")
from mini_soong.parser import soong  # noqa: E402  (Debian's mini-soong)

ROOT = Path(__file__).resolve().parent.parent

# Soong config variables of a product that provides libkeyvault's key
# material, and the file that stands in for its filegroup.
PRODUCT_CONFIG = {("libkeyvault", "key_material"): True}
PRODUCT_FILEGROUPS = {
    "libkeyvault_key_material": ROOT / "hdcpkey/keymaterial/test-only.keymaterial"
}


def _value(v):
    """A property's value as Soong reads it. mini-soong reads an empty list
    `[]` as a list holding one empty list; a Soong list holds strings only,
    so that is the empty list."""
    if isinstance(v, list):
        return [] if v == [[]] else [_value(x) for x in v]
    if isinstance(v, dict):
        return {k: _value(x) for k, x in v.items()}
    return v


def parse_bp(path=None):
    text = Path(path or ROOT / "Android.bp").read_text()
    parsed = soong.parseString(text, parseAll=True)
    return [(m.name, _value(dict(m.arguments))) for m in parsed]


def merge_props(into, props):
    """Soong's merge of one property set into another: lists are appended,
    maps merged, scalars replaced."""
    out = dict(into)
    for k, v in props.items():
        if isinstance(v, list) and isinstance(out.get(k), list):
            out[k] = out[k] + v
        elif isinstance(v, dict) and isinstance(out.get(k), dict):
            out[k] = merge_props(out[k], v)
        else:
            out[k] = v
    return out


def apply_defaults(modules):
    """Soong's merge: lists of the defaults come first, module scalars win."""
    defaults = {a["name"]: a for t, a in modules if t == "cc_defaults"}

    def merged(args, seen=()):
        out = {}
        for d in args.get("defaults", []):
            if d in seen or d not in defaults:
                continue
            out = merge_props(out, {k: v for k, v in merged(defaults[d], seen + (d,)).items()
                                    if k != "name"})
        return merge_props(out, args)

    return [(t, merged(a) if t != "cc_defaults" else a) for t, a in modules]


def apply_soong_config(modules, config, fail):
    """Resolves soong_config_module_type modules for a product's variables;
    fail(message) reports a property that the module type does not let vary."""
    types = {a["name"]: a for t, a in modules if t == "soong_config_module_type"}
    out = []
    for t, a in modules:
        if t == "soong_config_module_type":
            continue
        if t in types:
            mt = types[t]
            a = dict(a)
            block = a.pop("soong_config_variables", {})
            for var, props in block.items():
                if not config.get((mt["config_namespace"], var)):
                    continue
                for k in props:
                    if k not in mt["properties"]:
                        fail(f"{a['name']}: {k} is not a property of {t}")
                a = merge_props(a, props)
            t = mt["module_type"]
        out.append((t, a))
    return out


def apply_variant(args, arch="arm", multilib="lib32", os_names=("android", "android_arm")):
    """The module's properties for one device variant: its arch, multilib and
    target blocks that apply are merged in, the others dropped."""
    out = {k: v for k, v in args.items() if k not in ("arch", "multilib", "target")}
    out = merge_props(out, args.get("arch", {}).get(arch, {}))
    out = merge_props(out, args.get("multilib", {}).get(multilib, {}))
    target = args.get("target", {})
    for name in os_names:
        out = merge_props(out, target.get(name, {}))
    if args.get("vendor"):
        out = merge_props(out, target.get("vendor", {}))
    return out


def genrule_cmd(args, srcs_paths, out):
    cmd = args["cmd"]
    for tool in args.get("tool_files", []):
        cmd = cmd.replace(f"$(location {tool})", str(ROOT / tool))
    cmd = cmd.replace("$(in)", " ".join(str(p) for p in srcs_paths))
    cmd = cmd.replace("$(out)", str(out))
    return cmd.replace("$$", "$")


def run_genrule(args, gen_dir, filegroups):
    """Runs a genrule into gen_dir/NAME: (completed process, output paths)."""
    srcs = []
    for s in args.get("srcs", []):
        srcs.append(filegroups[s[1:]] if s.startswith(":") else ROOT / s)
    outdir = Path(gen_dir) / args["name"]
    outdir.mkdir(parents=True, exist_ok=True)
    outs = [outdir / o for o in args["out"]]
    r = subprocess.run(["sh", "-c", genrule_cmd(args, srcs, " ".join(map(str, outs)))],
                       text=True, capture_output=True)
    return r, outs


# ---- the host build's facts ---------------------------------------------------------

# The properties the host build takes from each kind of module it builds, and
# those it knows and leaves to others: vendor (the partition), init_rc (the
# product files' check), test_suites (the device's test runner). Any other
# property stops the configuration, so nothing of Android.bp is left out of
# the host build unseen.
_CC_PROPS = {"name", "defaults", "vendor", "srcs", "generated_sources", "local_include_dirs",
             "shared_libs", "header_libs", "cflags", "cppflags", "stl", "system_shared_libs"}
HOST_PROPS = {
    "cc_library_shared": _CC_PROPS | {"export_include_dirs", "export_header_lib_headers",
                                      "version_script", "stem"},
    "cc_binary": _CC_PROPS | {"init_rc", "stem"},
    "cc_test": _CC_PROPS | {"static_libs", "test_suites"},
    "cc_fuzz": _CC_PROPS | {"static_libs", "corpus"},
    "genrule": {"name", "srcs", "tool_files", "out", "cmd"},
}


class HostBuildError(Exception):
    pass


def installed_name(kind, args):
    """The file the device installs a module as: its stem or its name, with
    ".so" for a library."""
    stem = args.get("stem", args["name"])
    return f"{stem}.so" if kind == "cc_library_shared" else stem


def _cmake_list(values):
    return " ".join(f"[==[{v}]==]" for v in values)


def _abs(paths):
    return [str(ROOT / p) for p in paths]


def host_build_facts(device, bp_path=None):
    """{variable: [values]} of what the host build takes from Android.bp, for
    the product with key material: each deliverable of the device's
    description, each cc_test and cc_fuzz, and each genrule they use. Raises
    HostBuildError naming the module and the property it cannot take."""
    from device import SYSTEM_LIBRARIES, stl_problem  # the device's description

    raw = apply_soong_config(parse_bp(bp_path), PRODUCT_CONFIG, _refuse)
    merged = dict((a["name"], (t, a)) for t, a in apply_defaults(raw))
    own = dict((a["name"], a) for t, a in raw)
    libraries = {n: e for n, e in device["libraries"].items() if n != "about"}
    test_libraries = {n: e for n, e in device["test_libraries"].items() if n != "about"}
    filegroups = {n: g for n, g in device["filegroups"].items() if n != "about"}
    deliverables = [d["module"] for d in device["deliverables"]]

    def host_target(module, prop, lib):
        if prop == "static_libs":
            if lib not in test_libraries:
                _refuse(f"{module}: static_libs {lib} is no test library of device.json")
            return test_libraries[lib][0]
        target = libraries.get(lib, {}).get("host", {}).get("target")
        if target is None:
            _refuse(f"{module}: {prop} {lib} is no platform library with a host target "
                    "in device.json")
        return target

    out = {}
    genrules = []
    chosen = [n for n in deliverables]
    chosen += [n for n, (t, _) in merged.items() if t in ("cc_test", "cc_fuzz")]
    for n in deliverables:
        if n not in merged:
            _refuse(f"device.json: the deliverable {n} is no module of Android.bp")
    for n in chosen:
        t, a = merged[n]
        if t not in HOST_PROPS or t == "genrule":
            _refuse(f"{n}: a {t}, which the host build does not build")
        for p in sorted(set(a) - HOST_PROPS[t]):
            _refuse(f"{n}: property {p} of a {t} is not taken by the host build")
        v = f"HANDSET_BP_{n}"
        stl = a.get("stl", "libc++")
        system = a.get("system_shared_libs", ["libc", "libm", "libdl"])
        if n in deliverables:
            problem = stl_problem(stl, deliverable=True)
            if problem:
                _refuse(f"{n}: {problem}")
            extra = [s for s in system if s != "libc"]
            if extra:
                _refuse(f"{n}: system_shared_libs adds {' '.join(extra)}, which the code does "
                        "not use")
        for s in system:
            if s not in SYSTEM_LIBRARIES:
                _refuse(f"{n}: system_shared_libs {s} is no system library of device.json")
        own_srcs = own[n].get("srcs", [])
        for s in a.get("srcs", []):
            if s.startswith(":") or "*" in s:
                _refuse(f"{n}: srcs {s}: the host build takes files only")
            if not (ROOT / s).is_file():
                _refuse(f"{n}: srcs {s} is no file of the repository")
        out[f"{v}_KIND"] = [t]
        out[f"{v}_SRCS"] = _abs(a.get("srcs", []))
        out[f"{v}_OWN_SRCS"] = _abs(own_srcs)
        out[f"{v}_GENERATED_SOURCES"] = a.get("generated_sources", [])
        out[f"{v}_LOCAL_INCLUDE_DIRS"] = _abs(a.get("local_include_dirs", []))
        out[f"{v}_EXPORT_INCLUDE_DIRS"] = _abs(a.get("export_include_dirs", []))
        for prop in ("shared_libs", "header_libs", "export_header_lib_headers", "static_libs"):
            out[f"{v}_{prop.upper()}"] = [host_target(n, prop, lib) for lib in a.get(prop, [])]
        if n in deliverables:
            # A test or fuzz target links the host's own C and C++ runtimes.
            out[f"{v}_SYSTEM_SHARED_LIBS"] = [host_target(n, "system_shared_libs", s)
                                              for s in system]
            out[f"{v}_SYSTEM_SONAMES"] = [libraries[s]["host"]["soname"] for s in system]
        out[f"{v}_CFLAGS"] = a.get("cflags", [])
        out[f"{v}_CPPFLAGS"] = a.get("cppflags", [])
        out[f"{v}_STL"] = [stl]
        if "version_script" in a:
            out[f"{v}_VERSION_SCRIPT"] = _abs([a["version_script"]])
        elif n in deliverables and t == "cc_library_shared":
            _refuse(f"{n}: no version_script: a deliverable library exports what its "
                    "version_script lists, and the host build checks its exports against it")
        if n in deliverables:
            names = next(d["cmake"] for d in device["deliverables"] if d["module"] == n)
            out[f"{v}_CMAKE_TARGET"] = [names["target"]]
            out[f"{v}_CMAKE_OBJECTS"] = names["objects"][:1]
        out[f"{v}_INSTALLED"] = [installed_name(t, a)]
        corpus = []
        for c in a.get("corpus", []):
            if not c.endswith("/*") or not (ROOT / c[:-2]).is_dir():
                _refuse(f"{n}: corpus {c} is not a folder's files (FOLDER/*)")
            corpus.append(str(ROOT / c[:-2]))
        out[f"{v}_CORPUS"] = corpus
        for g in a.get("generated_sources", []):
            if g not in merged or merged[g][0] != "genrule":
                _refuse(f"{n}: generated_sources {g} is no genrule of Android.bp")
            if g not in genrules:
                genrules.append(g)
    for g in genrules:
        _, a = merged[g]
        for p in sorted(set(a) - HOST_PROPS["genrule"]):
            _refuse(f"{g}: property {p} of a genrule is not taken by the host build")
        v = f"HANDSET_BP_{g}"
        srcs = []
        for s in a.get("srcs", []):
            if s.startswith(":"):
                if s[1:] not in filegroups:
                    _refuse(f"{g}: srcs {s} is no filegroup of device.json")
                srcs.append(s)  # the build's choice of file, default FILEGROUP below
            else:
                srcs.append(str(ROOT / s))
        cmd = a["cmd"]
        for tool in a.get("tool_files", []):
            cmd = cmd.replace(f"$(location {tool})", f"'{ROOT / tool}'")
        cmd = cmd.replace("$(in)", '"$@"').replace("$(out)", '"$out"').replace("$$", "$")
        if "$(" in cmd:
            _refuse(f"{g}: cmd {a['cmd']!r}: the host build knows $(location TOOL_FILE), "
                    "$(in) and $(out)")
        if len(a["out"]) != 1:
            _refuse(f"{g}: out: the host build takes one output file")
        out[f"{v}_SRCS"] = srcs
        out[f"{v}_TOOL_FILES"] = _abs(a.get("tool_files", []))
        out[f"{v}_OUT"] = a["out"]
        out[f"{v}_SCRIPT"] = ['out=$1; shift\n' + cmd + "\n"]
    for name, g in filegroups.items():
        out[f"HANDSET_BP_FILEGROUP_{name}"] = [str(ROOT / g["host"])]
    out["HANDSET_BP_MODULES"] = chosen
    return out


def _refuse(message):
    raise HostBuildError(message)


def write_cmake(path, bp_path=None):
    """Writes the host build's facts as a CMake file (set() commands)."""
    import json
    device = json.loads((ROOT / "device.json").read_text())
    facts = host_build_facts(device, bp_path)
    lines = ["# Written by scripts/android_bp.py from Android.bp and device.json at each",
             "# configure: do not edit.", ""]
    for var, values in facts.items():
        lines.append(f"set({var} {_cmake_list(values)})")
    text = "\n".join(lines) + "\n"
    p = Path(path)
    if not p.exists() or p.read_text() != text:
        p.write_text(text)


if __name__ == "__main__":
    if len(sys.argv) in (3, 4) and sys.argv[1] == "cmake":
        try:
            write_cmake(*sys.argv[2:])
        except HostBuildError as e:
            print(f"Android.bp: {e}", file=sys.stderr)
            sys.exit(1)
    else:
        print("usage: android_bp.py cmake OUT_FILE [ANDROID_BP]", file=sys.stderr)
        sys.exit(2)
