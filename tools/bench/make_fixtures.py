#!/usr/bin/env python3
"""Writes the files the benchmark script serves and updates, under one folder:

  www/static/kestrel3/android/version_1.0.html, repository_1.0.json   the update server
  www/content/<name>                                                  the content files
  client/Application Support/com.brevo.tarnwick/<name>                 the app's content, some stale
  changed.curl                                                        curl -K list of the changed files
  changed.list                                                        the same as "URL<TAB>PATH" lines (tw-bench-curl files)

usage: make_fixtures.py DIR PORT [--files N] [--changed M] [--size BYTES]
"""
import argparse
import hashlib
import json
import os
import random


def main():
    p = argparse.ArgumentParser()
    p.add_argument("dir")
    p.add_argument("port", type=int)
    p.add_argument("--files", type=int, default=1000)
    p.add_argument("--changed", type=int, default=100)
    p.add_argument("--size", type=int, default=10 * 1024)
    a = p.parse_args()

    rng = random.Random(20261223)
    www = os.path.join(a.dir, "www")
    android = os.path.join(www, "static", "kestrel3", "android")
    content = os.path.join(www, "content")
    client = os.path.join(a.dir, "client", "Application Support", "com.brevo.tarnwick")
    fetched = os.path.join(a.dir, "curl-out")
    for d in (android, content, client, fetched):
        os.makedirs(d, exist_ok=True)

    base = "http://127.0.0.1:%d/content/" % a.port
    # Every tenth file is stale, spread over the folder rather than bunched at one end.
    step = max(1, a.files // max(1, a.changed))
    changed = set(range(0, a.files, step)[: a.changed])
    spread = a.size // 5  # sizes within ±20 % of the one asked, not all alike
    entries, curl_lines, list_lines = [], [], []
    for i in range(a.files):
        name = "res_%04d.bin" % i
        size = a.size - spread + rng.randrange(2 * spread + 1)
        data = rng.randbytes(size)
        with open(os.path.join(content, name), "wb") as f:
            f.write(data)
        local = rng.randbytes(size) if i in changed else data
        with open(os.path.join(client, name), "wb") as f:
            f.write(local)
        entries.append({"name": name, "md5": hashlib.md5(data).hexdigest(), "flag": "0"})
        if i in changed:
            curl_lines.append('url = "%s%s"\noutput = "%s"\n' % (base, name, os.path.join(fetched, name)))
            list_lines.append("%s%s\t%s\n" % (base, name, os.path.join(fetched, name)))

    manifest = {
        "main_version": "1.0",
        "quick_login": "http://127.0.0.1:%d/game" % a.port,
        "base_url": base,
        "res": json.dumps(entries, separators=(",", ":")),
    }
    with open(os.path.join(android, "repository_1.0.json"), "w") as f:
        json.dump(manifest, f)
    with open(os.path.join(android, "version_1.0.html"), "w") as f:
        f.write("bench-%d" % a.files)
    with open(os.path.join(a.dir, "changed.curl"), "w") as f:
        f.writelines(curl_lines)
    with open(os.path.join(a.dir, "changed.list"), "w") as f:
        f.writelines(list_lines)


if __name__ == "__main__":
    main()
