"""What each deliverable may touch on the handset, read from the one file
that says it (access.json, named by device.json's "access").

The README's access table is made from it (python3 scripts/access.py
readme-table prints it; scripts/check-sepolicy fails when the README's
differs), scripts/sandbox-run takes the Landlock grants of --access NAME
from it (python3 scripts/access.py sandbox NAME), and scripts/check-sepolicy
checks the vendor policy in sepolicy/ against it both ways.
"""

import json
import shlex
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent


def load(root=ROOT):
    device = json.loads((Path(root) / "device.json").read_text())
    return json.loads((Path(root) / device["access"]).read_text())["deliverables"]


def grant(row):
    """What the vendor policy grants for a row: its grant, else all it uses."""
    return row.get("grant", row["uses"])


def problems(deliverables):
    """Rows that contradict themselves: a grant beyond what is used, or
    short of the least the deliverable works with."""
    found = []
    for name, d in deliverables.items():
        for row in d["rows"]:
            g, uses, least = set(grant(row)), set(row["uses"]), set(row["least"])
            where = f"{name}: {row['object']} ({row['class']})"
            if g - uses:
                found.append(f"{where}: grants {' '.join(sorted(g - uses))}, which it does not use")
            if least - g:
                found.append(f"{where}: grants less than the least it works with "
                             f"(missing {' '.join(sorted(least - g))})")
    return found


# ---- the README's table -----------------------------------------------------------

README_HEADER = ("| deliverable | object | class | type | most it uses | least it still works with "
                 "| the vendor policy grants | `--access` grants (Landlock) |\n"
                 "|---|---|---|---|---|---|---|---|\n")


def _perms(perms, note=None):
    text = ", ".join(perms) if perms else "none"
    return f"{text} ({note})" if note else text


def readme_table(deliverables):
    lines = []
    for name, d in deliverables.items():
        sandbox = d["sandbox"]
        landlock = [f"`{a.rsplit(':', 1)[0]}`: {a.rsplit(':', 1)[1].replace(',', ', ')}"
                    for a in sandbox["allow"]]
        if "connect" in sandbox:
            landlock.append(sandbox["connect"])
        for i, row in enumerate(d["rows"]):
            policy = "the same" if "grant" not in row else _perms(row["grant"], row.get("grant_note"))
            if "via" in row:
                policy += f" (`{row['via']}`)"
            cells = [f"`{name}`" if i == 0 else "", row["object"], row["class"],
                     f"`{row['type']}`", _perms(row["uses"], row.get("uses_note")),
                     _perms(row["least"], row.get("least_note")), policy,
                     ("; ".join(landlock) or "nothing") if i == 0 else ""]
            lines.append("|" + "|".join(f" {c} " if c else " " for c in cells) + "|")
    return README_HEADER + "\n".join(lines) + "\n"


# ---- the sandbox --------------------------------------------------------------------

def sandbox(deliverables, name):
    """The sandbox-access options of --access NAME, then "prepare" and the
    shell commands that make what is granted where missing (the handset has
    it); each field ends with a NUL, as a path may hold a line feed."""
    s = deliverables[name]["sandbox"]
    out = [f"--allow\0{a}" for a in s["allow"]]
    prepare = ""
    for path, what in s.get("make", {}).items():
        if what == "dir":
            prepare += f"mkdir -p {shlex.quote(path)}; "
        else:
            prepare += (f"[ -e {shlex.quote(path)} ] || printf %s {shlex.quote(what)} "
                        f"> {shlex.quote(path)}; ")
    return "".join(f"{field}\0" for field in out + [f"prepare\0{prepare}"])


def main(argv):
    deliverables = load()
    if argv == ["readme-table"]:
        sys.stdout.write(readme_table(deliverables))
    elif argv == ["names"]:
        print(", ".join(deliverables))
    elif len(argv) == 2 and argv[0] == "sandbox":
        if argv[1] not in deliverables:
            print(f"--access {argv[1]}: no such deliverable ({', '.join(deliverables)})",
                  file=sys.stderr)
            return 1
        sys.stdout.write(sandbox(deliverables, argv[1]))
    else:
        print("usage: access.py readme-table | names | sandbox NAME", file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
