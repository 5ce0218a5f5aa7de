#!/usr/bin/env python3
# Draws the layered test game's sources (run once; the files it writes are committed): a large
# landscape, a girl with transparency to stand in it, a smiling face for her, and a short MIDI
# file with names and text that an import leaves out.
import math, os, random, struct, zlib

here = os.path.dirname(os.path.abspath(__file__))

def png(path, w, h, pixels, alpha):
    """pixels: a function (x, y) -> (r, g, b, a)."""
    rows = b''
    for y in range(h):
        row = bytearray([0])
        for x in range(w):
            r, g, b, a = pixels(x, y)
            row += bytes([r, g, b, a] if alpha else [r, g, b])
        rows += bytes(row)
    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)
    head = struct.pack('>IIBBBBB', w, h, 8, 6 if alpha else 2, 0, 0, 0)
    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', head) + chunk(b'IDAT', zlib.compress(rows, 9)) + chunk(b'IEND', b''))

def clamp(v):
    return max(0, min(255, int(round(v))))

random.seed(28)
noise = [[random.uniform(-1, 1) for _ in range(640)] for _ in range(400)]

def landscape(x, y):
    # Sky from deep to pale blue, a few clouds, green hills with grass texture, a path.
    hill = 250 + 30 * math.sin(x / 80.0) + 12 * math.sin(x / 23.0 + 1)
    if y < hill:
        t = y / hill
        r, g, b = 60 + 120 * t, 120 + 100 * t, 220 + 30 * t
        c = max(0.0, math.sin(x / 60.0) * math.sin(y / 25.0 + 0.5) - 0.4) * 1.6
        r, g, b = r + (250 - r) * c, g + (250 - g) * c, b + (250 - b) * c
    else:
        t = (y - hill) / (400 - hill)
        r, g, b = 70 - 30 * t, 150 - 50 * t, 50 - 20 * t
        n = noise[y][x] * 18
        r, g, b = r + n * 0.5, g + n, b + n * 0.3
        if abs(x - 320 - (y - 300) * 0.8) < 10 + (y - hill) * 0.3:
            r, g, b = 170 + n, 150 + n, 110 + n
    return clamp(r), clamp(g), clamp(b), 255

GIRL_W, GIRL_H = 180, 330
SKIN, SHADE = (246, 206, 178), (218, 164, 136)

def ellipse(x, y, cx, cy, rx, ry):
    """Coverage 0-1 of an ellipse with a one-pixel soft edge."""
    d = math.hypot((x - cx) / rx, (y - cy) / ry)
    return max(0.0, min(1.0, (1 - d) * min(rx, ry) + 0.5))

def over(dst, src, a):
    return tuple(d + (s - d) * a for d, s in zip(dst, src)), a

def girl(x, y, smile=False):
    col, alpha = (0, 0, 0), 0.0
    def put(c, a):
        nonlocal col, alpha
        if a <= 0:
            return
        col = tuple(d * (1 - a) + s * a for d, s in zip(col, c)) if alpha > 0 else c
        alpha = alpha + a * (1 - alpha)
    # Dress, arms, neck, head, hair, eyes, mouth.
    put((200, 60, 80), ellipse(x, y, 90, 250, 62, 90))
    for ax in (30, 150):
        put(SKIN, ellipse(x, y, ax, 215, 12, 55))
    put(SHADE, ellipse(x, y, 90, 140, 14, 18))
    sh = max(0.0, min(1.0, (x - 60) / 70.0))
    face = tuple(s + (d - s) * sh * 0.6 for s, d in zip(SKIN, SHADE))
    put(face, ellipse(x, y, 90, 90, 46, 54))
    hair = (110, 60, 30)
    put(hair, ellipse(x, y, 90, 62, 52, 38) * (1 if y < 70 or abs(x - 90) > 36 else 0))
    for ex in (72, 108):
        if smile:
            put((60, 30, 20), ellipse(x, y, ex, 92, 8, 2))
        else:
            put((255, 255, 255), ellipse(x, y, ex, 92, 8, 6))
            put((60, 90, 160), ellipse(x, y, ex, 92, 4, 5))
    if smile:
        put((190, 70, 70), ellipse(x, y, 90, 118, 12, 6) * (1 if y > 116 else 0))
    else:
        put((190, 90, 90), ellipse(x, y, 90, 118, 8, 2))
    return clamp(col[0]), clamp(col[1]), clamp(col[2]), clamp(alpha * 255)

png(os.path.join(here, 'art/meadow.png'), 640, 400, landscape, False)
png(os.path.join(here, 'art/girl.png'), GIRL_W, GIRL_H, girl, True)
# The smiling face: the part of the girl around her eyes and mouth, in her own pixels from 52,76.
png(os.path.join(here, 'art/girl-smile.png'), 76, 52, lambda x, y: girl(x + 52, y + 76, True), True)

def midi(path):
    def var(n):
        out = [n & 0x7F]
        n >>= 7
        while n:
            out.insert(0, 0x80 | (n & 0x7F))
            n >>= 7
        return bytes(out)
    def track(events):
        data = b''.join(var(d) + e for d, e in events) + b'\x00\xff\x2f\x00'
        return b'MTrk' + struct.pack('>I', len(data)) + data
    tempo = [(0, b'\xff\x03\x05Meter'), (0, b'\xff\x01\x0cmade by hand'),
             (0, b'\xff\x51\x03\x07\xa1\x20'), (0, b'\xff\x58\x04\x04\x02\x18\x08')]
    melody = [(0, b'\xff\x03\x06melody'), (0, b'\xc0\x49'), (0, b'\xb0\x07\x64')]
    for n in [72, 74, 76, 79, 76, 74, 72, 67] * 2:
        melody += [(0, bytes([0x90, n, 90])), (440, bytes([0x80, n, 64]))]
    bass = [(0, b'\xff\x03\x04bass'), (0, b'\xc1\x20')]
    for n in [48, 43, 45, 41] * 2:
        bass += [(0, bytes([0x91, n, 80])), (880, bytes([0x81, n, 64]))]
    with open(path, 'wb') as f:
        f.write(b'MThd' + struct.pack('>IHHH', 6, 1, 3, 480) + track(tempo) + track(melody) + track(bass))

midi(os.path.join(here, 'music/meadow.mid'))
