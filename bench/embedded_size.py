#!/usr/bin/python3
"""Size of the documents compiled into the program (Brotli-compressed, as embedded), per file and
in total, read from the build's generated source:

    bench/embedded_size.py [--build build/test]
"""
import argparse
import os
import re

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LIMIT = 20 * 1024


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "test"))
    args = parser.parse_args()
    with open(os.path.join(args.build, "generated", "embedded_documents.cpp")) as f:
        source = f.read()
    sizes = {name: len(re.findall(r"\d+", body))
             for name, body in re.findall(r"const unsigned char (kDoc\d+)\[\] = \{(.*?)\};", source, re.S)}
    total = 0
    for key, name in re.findall(r'\{"([^"]+)", (kDoc\d+), sizeof', source):
        print(f"{sizes[name]:8} B  {key}")
        total += sizes[name]
    print(f"{total:8} B  total ({total / 1024:.1f} KiB; goal <= {LIMIT // 1024} KiB)")


if __name__ == "__main__":
    main()
