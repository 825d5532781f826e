#!/usr/bin/env python3
"""Prints the version resource of a Windows executable, one `key=value` a line: the fixed file and product
versions (fixed.file, fixed.product) and every string of its StringFileInfo tables. Reads the PE file's
resource section directly; exits 1 when the file has no version resource.
    pe_version.py FILE.exe"""
import struct
import sys

RT_VERSION = 16


def sections(data):
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        sys.exit("not a PE file")
    count, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (112 if magic == 0x20B else 96)
    resource_rva = struct.unpack_from("<I", data, directories + 2 * 8)[0]
    table = optional + optional_size
    found = []
    for i in range(count):
        vsize, vaddr, rawsize, rawptr = struct.unpack_from("<IIII", data, table + 40 * i + 8)
        found.append((vaddr, max(vsize, rawsize), rawptr))
    return resource_rva, found


def rva_to_offset(rva, found):
    for vaddr, size, rawptr in found:
        if vaddr <= rva < vaddr + size:
            return rawptr + rva - vaddr
    sys.exit("address 0x%x lies in no section" % rva)


def resource(data, type_id):
    resource_rva, found = sections(data)
    if not resource_rva:
        return None
    base = rva_to_offset(resource_rva, found)

    def entries(offset):
        named, ids = struct.unpack_from("<HH", data, base + offset + 12)
        for i in range(named + ids):
            name, target = struct.unpack_from("<II", data, base + offset + 16 + 8 * i)
            yield name, target

    level = 0
    for name, target in entries(0):
        if name == type_id:
            level = target
            break
    else:
        return None
    while level & 0x80000000:  # type -> name -> language: take the first of each
        level = next(entries(level & 0x7FFFFFFF))[1]
    rva, size = struct.unpack_from("<II", data, base + level)
    offset = rva_to_offset(rva, found)
    return data[offset:offset + size]


def align4(n):
    return (n + 3) & ~3


def nodes(block, start, end, path, out):
    """Walks VS_VERSIONINFO-shaped nodes: length, value length, type, key, value, children."""
    while start + 6 <= end:
        length, value_length, kind = struct.unpack_from("<HHH", block, start)
        if length == 0:
            break
        key_end = start + 6
        while block[key_end:key_end + 2] != b"\0\0":
            key_end += 2
        key = block[start + 6:key_end].decode("utf-16-le")
        value_start = align4(key_end + 2)
        value_bytes = value_length * 2 if kind == 1 else value_length
        value = block[value_start:value_start + value_bytes]
        if key == "VS_VERSION_INFO" and len(value) >= 52:
            fixed = struct.unpack_from("<13I", value)
            if fixed[0] != 0xFEEF04BD:
                sys.exit("bad VS_FIXEDFILEINFO signature")
            for name, ms, ls in (("fixed.file", fixed[2], fixed[3]), ("fixed.product", fixed[4], fixed[5])):
                out.append("%s=%d.%d.%d.%d" % (name, ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF))
        elif kind == 1 and len(path) == 2 and path[0] == "StringFileInfo":
            out.append("%s=%s" % (key, value.decode("utf-16-le").rstrip("\0")))
        children = align4(value_start + value_bytes)
        child_path = [] if key == "VS_VERSION_INFO" else path + [key]
        nodes(block, children, start + length, child_path, out)
        start = align4(start + length)


def main():
    data = open(sys.argv[1], "rb").read()
    block = resource(data, RT_VERSION)
    if block is None:
        print("no version resource", file=sys.stderr)
        return 1
    out = []
    nodes(block, 0, len(block), [], out)
    print("\n".join(out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
