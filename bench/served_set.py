"""A set of files for the download benchmarks. write_set(folder, files) writes each
(path, content) under folder/served/ with the manifest.json that lists it, and folder/paths,
the manifest paths in the order the updater fetches them (sorted). Run as

    served_set.py FOLDER BASE_URL

it writes the same downloads for the other programs, in that order: folder/curl.cfg (a curl
config) and folder/aria2.txt (an aria2c input file)."""
import hashlib
import json
import os
import sys
import urllib.parse


def write_set(folder, files):
    served = os.path.join(folder, "served")
    manifest = {}
    for path, content in files:
        full = os.path.join(served, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(content)
        manifest[path] = {"hash": hashlib.sha256(content).hexdigest()}
    with open(os.path.join(served, "manifest.json"), "w") as f:
        json.dump({"files": manifest}, f)
    with open(os.path.join(folder, "paths"), "w") as f:
        f.write("\n".join(sorted(manifest)) + "\n")


def write_url_lists(folder, base):
    paths = open(os.path.join(folder, "paths")).read().split()
    with open(os.path.join(folder, "curl.cfg"), "w") as c, \
            open(os.path.join(folder, "aria2.txt"), "w") as a:
        for p in paths:
            url = base + urllib.parse.quote(p, safe="")
            c.write(f'url = "{url}"\noutput = "{p}"\n')
            a.write(f"{url}\n  out={p}\n")


if __name__ == "__main__":
    write_url_lists(*sys.argv[1:3])
