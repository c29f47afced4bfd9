#!/usr/bin/env python3
"""The dry run as a short Python script, the peer of bench/scale.sh: fetch the manifest, read
and digest every listed file, name the out-of-date ones. Runs in the installation folder with
TARNWICK_UPDATE_HOST and SSL_CERT_FILE set as for the updater."""
import hashlib, json, os, ssl, urllib.request

url = "https://" + os.environ["TARNWICK_UPDATE_HOST"] + "/tarnwick/files/manifest.json"
context = ssl.create_default_context(cafile=os.environ.get("SSL_CERT_FILE"))
files = json.loads(urllib.request.urlopen(url, context=context).read())["files"]
count = 0
for path, entry in files.items():
    try:
        with open(os.path.join(".", path), "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
    except OSError:
        digest = None
    if digest != entry["hash"]:
        print("♻️ Out-of-date: " + path)
        count += 1
print(f"[3/5] 🔍 Dry-run complete. {count} file(s) would be updated.")
