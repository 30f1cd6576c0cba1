#!/usr/bin/env python3
"""Checks the export and import tables of one Windows deliverable.

A 2010 build exports exactly the three entry points; a 2011 build also the
string classes under the decorated names that Microsoft's compiler gives their
declarations (read from an object that clang compiled for Microsoft's ABI),
and the data KQFixedStringBase::npos and hexdigits. Every export has a name,
the ordinals run from 1 in the byte order of the names, the export directory
carries the deliverable's module name, and the DLL imports from system DLLs
only.
"""

import argparse
import subprocess
import sys

import pefile

ENTRY_POINTS = {"OrvCHMproc", "OrvCHSproc", "OrvNQSproc"}
DATA = {"?npos@KQFixedStringBase@@2IB", "hexdigits"}

# Members that behave alike and share one function, as Microsoft's linker
# folds them.
SHARED_FUNCTIONS = [
    {"?capacity@KQFixedStringBase@@QAEIXZ", "?max_size@KQFixedStringBase@@QAEIXZ"},
    {"?size@KQFixedStringBase@@QBEIXZ", "?length@KQFixedStringBase@@QBEIXZ"},
    {"??6KQFixedStringBase@@QAEAAV0@I@Z", "??6KQFixedStringBase@@QAEAAV0@K@Z"},  # unsigned int, unsigned long
    {"??6KQFixedStringBase@@QAEAAV0@H@Z", "??6KQFixedStringBase@@QAEAAV0@J@Z"},  # int, long
    {"??1KQFixedStringBase@@IAE@XZ", "??1?$KQFixedString@$03@@QAE@XZ"},  # the destructors
]

SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll"}


def decorated_names(nm, msvc_object):
    """The symbols of the string classes that the object defines or uses."""
    out = subprocess.run([nm, msvc_object], check=True, capture_output=True, text=True).stdout
    names = set()
    for line in out.splitlines():
        symbol = line.split()[-1]
        if symbol.startswith("?") and "KQFixedString" in symbol:
            names.add(symbol)
    return names


def executable_rvas(pe):
    ranges = []
    for section in pe.sections:
        if section.Characteristics & pefile.SECTION_CHARACTERISTICS["IMAGE_SCN_MEM_EXECUTE"]:
            ranges.append((section.VirtualAddress, section.VirtualAddress + section.Misc_VirtualSize))
    return lambda rva: any(lo <= rva < hi for lo, hi in ranges)


def check(args):
    failures = []

    def expect(condition, message):
        if not condition:
            failures.append(message)

    pe = pefile.PE(args.dll)
    expect(pe.FILE_HEADER.Machine == pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_I386"], "not a 32-bit x86 image")
    expect(pe.is_dll(), "not a DLL")

    expected = set(ENTRY_POINTS)
    if args.year == "2011":
        expected |= {"hexdigits"} | decorated_names(args.nm, args.msvc_object)

    exports = pe.DIRECTORY_ENTRY_EXPORT
    module = pe.get_string_at_rva(exports.struct.Name).decode()
    expect(module == args.name + ".dll", f"module name {module!r}, expected {args.name + '.dll'!r}")

    symbols = exports.symbols
    expect(all(s.name is not None for s in symbols), "exports by ordinal only")
    names = [s.name.decode() for s in symbols if s.name is not None]
    expect(len(names) == len(set(names)), "a name is exported twice")
    missing, extra = sorted(expected - set(names)), sorted(set(names) - expected)
    expect(not missing, f"missing exports: {missing}")
    expect(not extra, f"unexpected exports: {extra}")

    expect(exports.struct.Base == 1, f"ordinal base {exports.struct.Base}")
    by_ordinal = [s.name for s in sorted(symbols, key=lambda s: s.ordinal)]
    expect(sorted(s.ordinal for s in symbols) == list(range(1, len(symbols) + 1)), "ordinals do not run from 1")
    expect(by_ordinal == sorted(by_ordinal), "ordinals do not follow the byte order of the names")

    is_code = executable_rvas(pe)
    address = {s.name.decode(): s.address for s in symbols if s.name is not None}
    for name, rva in sorted(address.items()):
        expect(is_code(rva) == (name not in DATA), f"{name} is {'code' if is_code(rva) else 'data'}")

    if args.year == "2011":
        functions = {}
        for name, rva in address.items():
            if name not in DATA:
                functions.setdefault(rva, set()).add(name)
        shared = [names_at for names_at in functions.values() if len(names_at) > 1]
        expect(sorted(map(sorted, shared)) == sorted(map(sorted, SHARED_FUNCTIONS)),
               f"functions under more than one name: {sorted(map(sorted, shared))}")

    imports = {entry.dll.decode().lower(): {i.name.decode() for i in entry.imports if i.name}
               for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])}
    expect(set(imports) <= SYSTEM_DLLS, f"imports from {sorted(set(imports) - SYSTEM_DLLS)}")
    # The entry callback keeps thread notifications on.
    expect("DisableThreadLibraryCalls" not in imports.get("kernel32.dll", set()),
           "imports DisableThreadLibraryCalls")

    for failure in failures:
        print(f"{args.dll}: {failure}", file=sys.stderr)
    if not failures:
        print(f"{args.dll}: {len(names)} exports, imports from {', '.join(sorted(imports))}")
    return 1 if failures else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--dll", required=True)
    parser.add_argument("--name", required=True, help="the deliverable's name, without .dll")
    parser.add_argument("--year", required=True, choices=["2010", "2011"])
    parser.add_argument("--msvc-object", help="object compiled for Microsoft's ABI (2011)")
    parser.add_argument("--nm", default="nm", help="an nm that reads COFF objects")
    args = parser.parse_args()
    if args.year == "2011" and not args.msvc_object:
        parser.error("--msvc-object is needed for a 2011 build")
    return check(args)


if __name__ == "__main__":
    sys.exit(main())
