"""The embedding example's pictures: each shows the avatar standing in the middle of the screen,
and each pair (the engine's context, the app's) shows the same picture, edges aside (the
read-back takes 4 samples a pixel, the app's framebuffer 1).
  avatar_pictures.py A.png B.png [C.png D.png ...]   (pairs)"""
import struct
import sys
import zlib


def load(path):
    data = open(path, "rb").read()
    width, height = struct.unpack(">II", data[16:24])
    pos, idat = 8, b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        if kind == b"IDAT":
            idat += data[pos + 8:pos + 8 + length]
        pos += 12 + length
    raw, row = zlib.decompress(idat), width * 4 + 1
    if any(raw[y * row] != 0 for y in range(height)):
        sys.exit(f"{path}: a row filter this check does not decode")
    return width, height, [raw[y * row + 1:(y + 1) * row] for y in range(height)]


def avatar_rows(width, height, rows):
    """Rows whose middle fifth holds the avatar's own colours: skin, or its clothes' blues."""
    found = 0
    for r in rows[height // 8:height * 7 // 8]:
        px = [r[x * 4:x * 4 + 3] for x in range(width * 2 // 5, width * 3 // 5)]
        own = sum(1 for p in px if (p[0] > 200 and 150 < p[1] < 225 and p[2] < 200) or
                  (p[2] > 150 and p[0] < 140))
        if own > len(px) // 5:
            found += 1
    return found


def main(paths):
    for first, second in zip(paths[::2], paths[1::2]):
        pictures = [load(first), load(second)]
        for path, (width, height, rows) in zip((first, second), pictures):
            found = avatar_rows(width, height, rows)
            if found < height // 3:
                sys.exit(f"{path}: no avatar in the middle ({found} of {height} rows show it)")
        (width, height, a), (w2, h2, b) = pictures
        if (width, height) != (w2, h2):
            sys.exit(f"{first} and {second} differ in size")
        far = sum(1 for y in range(height) for x in range(width * 4) if abs(a[y][x] - b[y][x]) > 48)
        if far > width * height * 4 // 50:
            sys.exit(f"{first} and {second} differ in {far} of {width * height * 4} values")
    print(f"avatar_pictures: {len(paths)} pictures show the avatar, alike in pairs")


main(sys.argv[1:])
