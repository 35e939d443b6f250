#!/usr/bin/env python3
"""Checks that every folder of app/ includes only itself and the folders
below it, in the order the README's layout table gives for app/ (the
sentence "Folders, lowest first: `a/`, `b/`, ..."), and that the table lists
every folder of app/.

Usage: layers_check.py SOURCE_DIR          check the tree
       layers_check.py --self-test         try the check on small trees
"""

import os
import re
import sys
import tempfile

ORDER_LINE = re.compile(r"[Ff]olders, lowest first: ((?:`[a-z0-9_]+/`(?:, )?)+)")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([a-z0-9_]+)/[^"]+"', re.MULTILINE)


def folder_order(readme_text):
    for line in readme_text.splitlines():
        if not line.startswith("| `app/`"):
            continue
        match = ORDER_LINE.search(line)
        if match:
            return re.findall(r"`([a-z0-9_]+)/`", match.group(1))
    return None


def problems(source_dir):
    with open(os.path.join(source_dir, "README.md"), encoding="utf-8") as f:
        order = folder_order(f.read())
    if not order:
        return ["README.md: the app/ row of the layout table gives no \"Folders, lowest first: ...\""]
    rank = {name: i for i, name in enumerate(order)}
    app = os.path.join(source_dir, "app")
    found = []
    folders = sorted(d for d in os.listdir(app)
                     if os.path.isdir(os.path.join(app, d)) and d != "resources")
    for folder in folders:
        if folder not in rank:
            found.append(f"app/{folder}/ is not in the README's folder order")
    for folder in folders:
        for root, _, files in os.walk(os.path.join(app, folder)):
            for name in sorted(files):
                if not name.endswith((".h", ".cpp")):
                    continue
                path = os.path.join(root, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                for match in INCLUDE.finditer(text):
                    target = match.group(1)
                    if target not in rank or folder not in rank:
                        continue
                    if rank[target] > rank[folder]:
                        line = text.count("\n", 0, match.start()) + 1
                        rel = os.path.relpath(path, source_dir)
                        found.append(f"{rel}:{line}: {folder}/ includes {target}/, which stands above it")
    return found


def self_test():
    readme = ("| folder | what it holds |\n|---|---|\n"
              "| `app/` | the program. Folders, lowest first: `low/`, `mid/`, `top/`. |\n")
    cases = [
        ("downward and own includes pass",
         {"low/a.h": "", "mid/b.cpp": '#include "low/a.h"\n#include "mid/b.h"\n', "top/c.cpp": '#include "mid/b.h"\n'},
         []),
        ("an include upward fails",
         {"low/a.cpp": '#include "top/c.h"\n', "mid/b.h": "", "top/c.h": ""},
         ["low/ includes top/"]),
        ("a folder missing from the order fails",
         {"low/a.h": "", "extra/x.cpp": '#include "low/a.h"\n'},
         ["app/extra/ is not in the README's folder order"]),
        ("includes of outside headers are not checked",
         {"low/a.cpp": '#include "rc.h"\n#include <QObject>\n'},
         []),
    ]
    failures = 0
    for title, files, expected in cases:
        with tempfile.TemporaryDirectory() as tmp:
            with open(os.path.join(tmp, "README.md"), "w", encoding="utf-8") as f:
                f.write(readme)
            for rel, text in files.items():
                path = os.path.join(tmp, "app", rel)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w", encoding="utf-8") as f:
                    f.write(text)
            report = problems(tmp)
            ok = len(report) == len(expected) and all(any(e in r for r in report) for e in expected)
            if not ok:
                failures += 1
                print(f"FAIL {title}: {report}")
    with tempfile.TemporaryDirectory() as tmp:
        os.makedirs(os.path.join(tmp, "app", "low"))
        with open(os.path.join(tmp, "README.md"), "w", encoding="utf-8") as f:
            f.write("| `app/` | the program |\n")
        if not problems(tmp):
            failures += 1
            print("FAIL a README without the order passes")
    return failures


def main():
    if len(sys.argv) == 2 and sys.argv[1] == "--self-test":
        return 1 if self_test() else 0
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    report = problems(sys.argv[1])
    for line in report:
        print(line)
    return 1 if report else 0


if __name__ == "__main__":
    sys.exit(main())
