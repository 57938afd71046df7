#!/usr/bin/env python3
# The documentation's pictures: the bitmaps the end-to-end tests save from
# the client's window into <build>/docs, written as PNGs into docs/ (the
# README's picture of the zone, the front end, and the zone at noon and at
# midnight on the default level and on Ultra). Given an output, only the
# README's picture, written there.
#
#     scripts/zone-screenshot.py [build folder] [output]
#
# Only the standard library: the PNG's image data is deflated with zlib.
import os
import struct
import sys
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MAX_SIDE = 4096
# Each bitmap under <build>/docs and its picture under docs/.
PICTURES = [
    ('zone.bmp', 'start-zone.png'),
    ('front-end.bmp', 'front-end.png'),
    ('zone-noon-normal.bmp', 'zone-noon-normal.png'),
    ('zone-night-normal.bmp', 'zone-night-normal.png'),
    ('zone-noon-ultra.bmp', 'zone-noon-ultra.png'),
    ('zone-night-ultra.bmp', 'zone-night-ultra.png'),
]


def ReadBitmap(path):
    # Rows from the top, each a bytes object of RGB triples.
    with open(path, 'rb') as file:
        data = file.read()
    if len(data) < 54 or data[:2] != b'BM':
        raise ValueError('%s is not a Windows bitmap' % path)
    offset, = struct.unpack_from('<I', data, 10)
    width, height, _, bits, compression = struct.unpack_from('<iiHHI', data, 18)
    if bits not in (24, 32) or compression not in (0, 3) or not 0 < width <= MAX_SIDE or \
            not 0 < abs(height) <= MAX_SIDE:
        raise ValueError('%s: a %d-bit bitmap of %d x %d, not one of 24 or 32 bits' % (path, bits, width, height))
    step = bits // 8
    row_bytes = (width * step + 3) // 4 * 4
    if offset + row_bytes * abs(height) > len(data):
        raise ValueError('%s is cut short' % path)
    rows = []
    for y in range(abs(height)):
        # Bottom-up unless the height is negative.
        source = abs(height) - 1 - y if height > 0 else y
        start = offset + source * row_bytes
        row = bytearray(width * 3)
        for x in range(width):
            b, g, r = data[start + x * step:start + x * step + 3]
            row[x * 3:x * 3 + 3] = bytes((r, g, b))
        rows.append(bytes(row))
    return width, abs(height), rows


def Chunk(kind, body):
    return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body) & 0xffffffff)


def WritePng(path, width, height, rows):
    raw = b''.join(b'\x00' + row for row in rows)
    png = (b'\x89PNG\r\n\x1a\n' + Chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0)) +
           Chunk(b'IDAT', zlib.compress(raw, 9)) + Chunk(b'IEND', b''))
    with open(path, 'wb') as file:
        file.write(png)


def Convert(source, output):
    if not os.path.isfile(source):
        print('zone-screenshot: %s is missing: run the end-to-end test (test_tools_play) in that build first' % source,
              file=sys.stderr)
        return False
    try:
        width, height, rows = ReadBitmap(source)
    except ValueError as error:
        print('zone-screenshot: %s' % error, file=sys.stderr)
        return False
    os.makedirs(os.path.dirname(os.path.abspath(output)), exist_ok=True)
    WritePng(output, width, height, rows)
    print('zone-screenshot: %s (%d x %d) from %s' % (output, width, height, source))
    return True


def main(argv):
    build = argv[1] if len(argv) > 1 else os.path.join(ROOT, 'build', 'test')
    if len(argv) > 2:
        return 0 if Convert(os.path.join(build, 'docs', PICTURES[0][0]), argv[2]) else 1
    converted = [Convert(os.path.join(build, 'docs', bitmap), os.path.join(ROOT, 'docs', picture))
                 for bitmap, picture in PICTURES]
    return 0 if all(converted) else 1


if __name__ == '__main__':
    sys.exit(main(sys.argv))
