#!/usr/bin/env python3
"""Writes the hostile worlds too big (or too special) to keep in the repository into FOLDER:
names of 70,000 characters, 6,000 nested groups, a 50 MB string, a gzip bomb, an Inline
of a gzip file that inflates past any memory limit, FIFOs for a world and a texture, and
Inlines and an EXTERNPROTO of gzip'd files (an Inventor file, a VRML 1.0 file, a VRML97 world).

    make-hostile-worlds.py FOLDER [INFLATED_MIB]
"""
import gzip
import os
import shutil
import sys

HEADER = "#VRML V2.0 utf8\n"


def write(folder, name, text):
    with open(os.path.join(folder, name), "w") as out:
        out.write(text)


def main():
    folder = sys.argv[1]
    inflated = int(sys.argv[2]) if len(sys.argv) > 2 else 600
    os.makedirs(folder, exist_ok=True)
    long_name = "n" * 70000
    write(folder, "long-def.wrl", HEADER + "DEF %s Transform {}\n" % long_name)
    write(folder, "long-use.wrl", HEADER + "DEF a Transform {}\nGroup { children [ USE %s ] }\n" % long_name)
    write(folder, "long-type.wrl", HEADER + "%s {}\n" % long_name)
    write(folder, "long-field.wrl", HEADER + "Transform { %s 1 }\n" % long_name)
    write(folder, "long-route.wrl",
          HEADER + "DEF a Transform {}\nDEF b Transform {}\nROUTE a.%s TO b.set_rotation\n" % long_name)
    write(folder, "nested.wrl",
          HEADER + "Group { children [ " * 6000 + "Shape { geometry Box {} }" + " ] }" * 6000 + "\n")
    write(folder, "string.wrl", HEADER + 'WorldInfo { info "' + "s" * (50 << 20) + '" }\n')
    # Geometry that repeats: a few kilobytes of gzip data for every megabyte of world.
    face = "0 1 2 -1 " * 1000
    body = (HEADER + "Shape { geometry IndexedFaceSet { coord Coordinate { point [ 0 0 0, 1 0 0, 0 1 0 ] }"
            " coordIndex [ ")
    with gzip.open(os.path.join(folder, "bomb.wrz"), "wt", compresslevel=9) as out:
        out.write(body)
        chunk = face * 128
        for _ in range((inflated << 20) // len(chunk) + 1):
            out.write(chunk)
        out.write("] } }\n")
    with gzip.open(os.path.join(folder, "inlined.wrl.gz"), "wt", compresslevel=9) as out:
        out.write(HEADER + "Shape { geometry PointSet { coord Coordinate { point [ ")
        chunk = "0 0 0, " * 100000
        for _ in range((inflated << 20) // len(chunk) + 1):
            out.write(chunk)
        out.write("] } } }\n")
    write(folder, "gzip-inline.wrl", HEADER + 'Inline { url "inlined.wrl.gz" }\n')
    for fifo in ("fifo.wrl", "texture.fifo"):
        path = os.path.join(folder, fifo)
        if os.path.exists(path):
            os.remove(path)
        os.mkfifo(path)
    here = os.path.dirname(os.path.abspath(__file__))
    fixtures = os.path.join(here, "..", "fixtures")
    shutil.copy(os.path.join(fixtures, "hostile", "texture-fifo.wrl"), folder)
    # Gzip'd, the other scene formats are refused by their header as plain ones are.
    for source, packed in (("hostile/inventor.wrl", "inventor.wrl.gz"), ("hostile/vrml1.wrl", "vrml1.wrl.gz"),
                           ("worlds/lit.wrl", "lit.wrl.gz")):
        with open(os.path.join(fixtures, source), "rb") as plain, \
                gzip.GzipFile(os.path.join(folder, packed), "wb", mtime=0) as out:
            out.write(plain.read())
    for packed in ("inventor", "vrml1", "lit"):
        write(folder, "gzip-inline-%s.wrl" % packed, HEADER + 'Inline { url "%s.wrl.gz" }\n' % packed)
    write(folder, "gzip-externproto-inventor.wrl",
          HEADER + 'EXTERNPROTO Other [] "inventor.wrl.gz"\nOther {}\nShape { geometry Box {} }\n')


if __name__ == "__main__":
    main()
