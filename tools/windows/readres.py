#!/usr/bin/env python3
"""Reads the resources back from a built Windows executable (its .rsrc section), independent of
the resource compiler that wrote them: the version record, the icon groups with their images,
and the manifest. Exits 1 when wKalvora's are not all there.

    python3 tools/windows/readres.py build-win/dist/wKalvora/wKalvora.exe
"""
import struct
import sys

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24


def sections(pe):
    pe_at = struct.unpack_from('<I', pe, 0x3C)[0]
    if pe[pe_at:pe_at + 4] != b'PE\0\0':
        raise SystemExit('not a PE file')
    count, opt_size = struct.unpack_from('<H', pe, pe_at + 6)[0], struct.unpack_from('<H', pe, pe_at + 20)[0]
    table = pe_at + 24 + opt_size
    for i in range(count):
        name, vsize, vaddr, rawsize, rawptr = struct.unpack_from('<8sIIII', pe, table + 40 * i)
        yield name.rstrip(b'\0').decode(), vaddr, vsize, rawptr, rawsize


def resources(pe):
    """{(type, name): (language, bytes)} from the three-level resource tree."""
    rsrc = next((s for s in sections(pe) if s[0] == '.rsrc'), None)
    if rsrc is None:
        raise SystemExit('no .rsrc section')
    _, vaddr, _, rawptr, _ = rsrc
    base = rawptr

    def ident(value):
        if value & 0x80000000:
            at = base + (value & 0x7FFFFFFF)
            length = struct.unpack_from('<H', pe, at)[0]
            return pe[at + 2:at + 2 + 2 * length].decode('utf-16-le')
        return value

    def entries(offset):
        named, ids = struct.unpack_from('<HH', pe, base + offset + 12)
        for i in range(named + ids):
            name, target = struct.unpack_from('<II', pe, base + offset + 16 + 8 * i)
            yield ident(name), target

    found = {}
    for rtype, t in entries(0):
        for rname, n in entries(t & 0x7FFFFFFF):
            for lang, leaf in entries(n & 0x7FFFFFFF):
                data_rva, size = struct.unpack_from('<II', pe, base + leaf)
                start = rawptr + data_rva - vaddr
                found[(rtype, rname)] = (lang, pe[start:start + size])
    return found


def version_strings(blob):
    """The fixed file info and the StringFileInfo pairs of a VS_VERSIONINFO record."""
    def node(at):
        length, value_len, kind = struct.unpack_from('<HHH', blob, at)
        key_end = at + 6
        while blob[key_end:key_end + 2] != b'\0\0':
            key_end += 2
        key = blob[at + 6:key_end].decode('utf-16-le')
        value_at = (key_end + 2 + 3) & ~3
        return at, length, value_len, kind, key, value_at

    out = {}
    at, length, value_len, _, key, value_at = node(0)
    if key != 'VS_VERSION_INFO':
        raise SystemExit('version record has key %r' % key)
    sig, _, fv_ms, fv_ls, pv_ms, pv_ls = struct.unpack_from('<IIIIII', blob, value_at)
    if sig != 0xFEEF04BD:
        raise SystemExit('version record has no VS_FIXEDFILEINFO')
    out['FILEVERSION'] = '%d.%d.%d.%d' % (fv_ms >> 16, fv_ms & 0xFFFF, fv_ls >> 16, fv_ls & 0xFFFF)
    out['PRODUCTVERSION'] = '%d.%d.%d.%d' % (pv_ms >> 16, pv_ms & 0xFFFF, pv_ls >> 16, pv_ls & 0xFFFF)

    def walk(at, end, path):
        while at < end:
            start, length, value_len, kind, key, value_at = node(at)
            if length == 0:
                break
            if path == ['StringFileInfo', 'table']:
                out[key] = blob[value_at:value_at + 2 * value_len].decode('utf-16-le').rstrip('\0')
            elif key == 'Translation':
                lang, cp = struct.unpack_from('<HH', blob, value_at)
                out['Translation'] = '0x%04X, %d' % (lang, cp)
            else:
                child = (value_at + (2 * value_len if kind == 1 else value_len) + 3) & ~3
                walk(child, start + length, path + [key if not path else 'table'])
            at = (start + length + 3) & ~3

    walk((value_at + value_len + 3) & ~3, length, [])
    return out


def main():
    pe = open(sys.argv[1], 'rb').read()
    found = resources(pe)
    ok = True

    version = [v for (t, _), v in found.items() if t == RT_VERSION]
    print('Version record:')
    if version:
        lang, blob = version[0]
        for key, value in version_strings(blob).items():
            print('  %-17s %s' % (key, value))
    else:
        print('  MISSING')
        ok = False

    print('Icon groups:')
    groups = {n: v for (t, n), v in found.items() if t == RT_GROUP_ICON}
    for name, (lang, blob) in groups.items():
        count = struct.unpack_from('<HHH', blob, 0)[2]
        print('  %s (language %s): %d images' % (name, lang, count))
        for i in range(count):
            w, h, colours, _, planes, bpp, size, icon_id = struct.unpack_from('<BBBBHHIH', blob, 6 + 14 * i)
            image = found.get((RT_ICON, icon_id))
            kind = 'missing'
            if image:
                kind = 'PNG' if image[1][:8] == b'\x89PNG\r\n\x1a\n' else 'BMP'
                if len(image[1]) != size:
                    kind += ' (size differs from the group entry)'
                    ok = False
            else:
                ok = False
            print('    %3dx%-3d %2d bpp %6d bytes, icon %2d: %s' % (w or 256, h or 256, bpp, size, icon_id, kind))
    if 'MAINICON' not in groups:
        print('  MAINICON MISSING')
        ok = False

    print('Manifest:')
    manifest = found.get((RT_MANIFEST, 1))
    if manifest:
        print('  (id 1, language %s, %d bytes)' % (manifest[0], len(manifest[1])))
        for line in manifest[1].decode('utf-8').splitlines():
            print('  ' + line)
    else:
        print('  MISSING')
        ok = False
    sys.exit(0 if ok else 1)


if __name__ == '__main__':
    main()
