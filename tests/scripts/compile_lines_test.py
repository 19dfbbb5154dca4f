#!/usr/bin/env python3
"""No compile line of the tree defines a macro whose value names the
checkout's or the build's folder: such a definition makes every object it
reaches differ between two clones, and the compiler cache then serves a
clone in another folder none of them. Folders the code needs come from one
generated source per target (generated_source in CMakeLists.txt).

  compile_lines_test.py COMPILE_COMMANDS SOURCE_DIR BINARY_DIR

The finder is first tried on made-up lines: it must name the one that
defines a folder and pass the others."""
import json, shlex, sys


def offenders(entries, folders):
    found = []
    for entry in entries:
        args = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
        for i, arg in enumerate(args):
            # -DNAME=VALUE, or -D NAME=VALUE
            definition = arg[2:] if arg.startswith("-D") and len(arg) > 2 else (
                args[i + 1] if arg == "-D" and i + 1 < len(args) else None)
            if definition is not None and any(folder in definition for folder in folders):
                found.append((entry["file"], definition))
    return found


def main():
    commands, source, binary = sys.argv[1:4]
    made_up = [
        {"file": "/src/a.cc", "command": "c++ -DFLAG=1 -I/src/include -c /src/a.cc"},
        {"file": "/src/b.cc", "command": "c++ '-DASSETS=\"/src/assets\"' -c /src/b.cc"},
        {"file": "/src/c.cc", "arguments": ["c++", "-D", "TOOL=\"/build/tool\"", "-c", "/src/c.cc"]},
    ]
    found = offenders(made_up, ["/src", "/build"])
    if [f for f, _ in found] != ["/src/b.cc", "/src/c.cc"]:
        print("FAIL: the finder on made-up lines found", found)
        return 1
    with open(commands) as f:
        entries = json.load(f)
    if not entries:
        print("FAIL: no compile lines in", commands)
        return 1
    found = offenders(entries, [source, binary])
    for file, definition in found:
        print("FAIL: %s is compiled with -D%s" % (file, definition))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
