#!/usr/bin/env python3
"""Checks that the layers of src/ point one way: no file includes a header of a layer
above its own, and each layer includes only the Qt modules it may link (the engine's
lowest layers Qt Core alone; no widgets below the window).

    scripts/check-layers.py [SRC_DIR [QT_INCLUDE_DIR]]

SRC_DIR defaults to src/ beside this script; QT_INCLUDE_DIR, the folder that holds
QtCore/, QtGui/ ..., to the one Debian installs. Prints each offending include as
FILE:LINE and exits 1 when there is one, 0 otherwise.
"""
import pathlib
import re
import sys

# Each layer and the layers it may include (its own included): app -> ui -> server ->
# print, net; print -> output, spool; net -> spool; output, spool -> os.
BELOW = {
    "os": set(),
    "spool": {"os"},
    "output": {"os"},
    "net": {"spool"},
    "print": {"output", "spool"},
    "server": {"print", "net"},
    "ui": {"server"},
    "app": {"ui"},
}
# The Qt modules each layer may use.
CORE = {"QtCore"}
ENGINE = CORE | {"QtGui", "QtPrintSupport"}
WINDOW = ENGINE | {"QtWidgets", "QtSvg", "QtSvgWidgets"}
QT_MODULES = {
    "os": CORE,
    "spool": CORE,
    "net": CORE,
    "output": ENGINE,
    "print": ENGINE,
    "server": ENGINE,
    "ui": WINDOW,
    "app": WINDOW,
}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def reachable(layer):
    seen, todo = set(), [layer]
    while todo:
        one = todo.pop()
        if one not in seen:
            seen.add(one)
            todo.extend(BELOW[one])
    return seen


def qt_module(header, qt_root):
    """The Qt module a <QHeader> or <QtModule/QHeader> include names, or None."""
    if "/" in header:
        module = header.split("/", 1)[0]
        return module if re.fullmatch(r"Qt[A-Za-z]+", module) else None
    if not header.startswith("Q"):
        return None
    for module in sorted(p.name for p in qt_root.iterdir() if p.name.startswith("Qt")):
        if (qt_root / module / header).is_file():
            return module
    return None


def main():
    here = pathlib.Path(__file__).resolve().parent
    src = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else here.parent / "src"
    qt_root = pathlib.Path(
        sys.argv[2] if len(sys.argv) > 2 else "/usr/include/x86_64-linux-gnu/qt6")
    if not (qt_root / "QtCore").is_dir():
        print(f"check-layers: no QtCore folder in {qt_root}")
        return 2
    problems = []
    checked = 0
    for layer in BELOW:
        allowed = reachable(layer)
        for path in sorted((src / layer).rglob("*")):
            if path.suffix not in (".h", ".cpp"):
                continue
            checked += 1
            for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                kind, header = m.groups()
                where = f"{path.relative_to(src.parent)}:{number}"
                top = header.split("/", 1)[0]
                if kind == '"' and "/" in header and top in BELOW and top not in allowed:
                    problems.append(f"{where}: {layer} includes {header}, a layer above it")
                if kind == "<":
                    module = qt_module(header, qt_root)
                    if module and module not in QT_MODULES[layer]:
                        problems.append(f"{where}: {layer} includes <{header}> of {module}")
    for p in problems:
        print(p)
    print(f"check-layers: {checked} files, {len(problems)} includes against the layers")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
