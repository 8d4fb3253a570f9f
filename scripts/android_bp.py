"""Android.bp as Soong reads it, for the scripts that check the device build.

Debian's mini-soong parses the file; this module adds what the checks share:
cc_defaults merged as Soong merges them, Soong config module types resolved
for a product's variables, a module's arch and target blocks for one device
variant, and genrules run with a product's filegroups.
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
