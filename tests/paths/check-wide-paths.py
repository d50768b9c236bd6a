#!/usr/bin/env python3
"""Fails when a source file of the Windows build narrows a path.

Usage: check-wide-paths.py COMPILE_COMMANDS_JSON SOURCE_ROOT

On Windows a path must stay wide from GetModuleFileNameW to the call that uses it: a narrow string
holds it in the ANSI code page, which cannot hold every folder name (张三 under code page 1252, José
under 936 in some spellings, any name in another script). Every file the Windows build compiles, and
every header of the tree they include, is read with comments and literals left out, and these are
refused:
  - path.string(), generic_string(): a path made narrow;
  - fopen, freopen, popen, _open, _sopen, std::system: C calls that take narrow file names;
  - the file, module and message calls of Win32 in their ANSI (...A) or undecorated form.
"""
import json
import os
import re
import sys

RULES = [
    (re.compile(r"(\.|->)\s*(generic_)?string\s*\(\s*\)"),
     "a path made narrow: keep it a path, or take native()/u8string() for a message"),
    (re.compile(r"(?<![\w:])(std::)?(fopen|freopen|popen|_open|_sopen|system)\s*\("),
     "a C call with a narrow file name: use the wide call or an fstream opened with a path"),
    (re.compile(r"\b(LoadLibrary(Ex)?|CreateFile|MoveFile(Ex)?|CopyFile(Ex)?|DeleteFile|GetModuleFileName|"
                r"GetFileAttributes(Ex)?|SetFileAttributes|CreateDirectory|RemoveDirectory|FindFirstFile(Ex)?|"
                r"SetCurrentDirectory|GetCurrentDirectory|GetTempPath|GetFullPathName|CreateProcess|ShellExecute(Ex)?|"
                r"SetDllDirectory|MessageBox|FormatMessage|GetSystemDirectory|GetWindowsDirectory)A?\s*\("),
     "a Win32 call that is not its wide (...W) form"),
]
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


LEXEMES = re.compile(r"""//[^\n]*|/\*.*?\*/|\bR"([^(\s]*)\(.*?\)\1"|"(?:\\.|[^"\\\n])*"|'(?:\\.|[^'\\\n])*'""", re.S)


def code_only(text):
    """The text with comments, string and character literals blanked, line breaks kept."""
    def blank(match):
        lexeme = match.group(0)
        keep = '""' if lexeme[0] in "\"R" else "''" if lexeme[0] == "'" else ""
        return keep + "\n" * lexeme.count("\n")
    return LEXEMES.sub(blank, text)


def main():
    commands, root = sys.argv[1], os.path.realpath(sys.argv[2])
    roots = [os.path.join(root, d) for d in ("src", "tests", "tests/support", "server", "tools")]
    pending = []
    for entry in json.load(open(commands, encoding="utf-8")):
        path = os.path.realpath(os.path.join(entry.get("directory", ""), entry["file"]))
        if path.startswith(root + os.sep) and path.endswith((".cpp", ".cc", ".c", ".h")):
            pending.append(path)
    seen, faults = set(), []
    while pending:
        path = pending.pop()
        if path in seen or not os.path.isfile(path) or not path.startswith(root + os.sep):
            continue
        seen.add(path)
        text = open(path, encoding="utf-8", errors="replace").read()
        for name in INCLUDE.findall(text):
            for base in [os.path.dirname(path)] + roots:
                candidate = os.path.realpath(os.path.join(base, name))
                if os.path.isfile(candidate):
                    pending.append(candidate)
                    break
        for number, line in enumerate(code_only(text).split("\n"), 1):
            for pattern, why in RULES:
                if pattern.search(line):
                    faults.append(f"{os.path.relpath(path, root)}:{number}: {why}\n    {line.strip()}")
    if not seen:
        print(f"check-wide-paths: no sources of the Windows build in {commands}", file=sys.stderr)
        return 1
    for fault in faults:
        print(fault)
    print(f"check-wide-paths: {len(seen)} files read, {len(faults)} narrowed path(s)")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
