# Builds firmware package fixtures: makepackages.py <folder> <layout.json>, where the layout maps a
# file name to {"meta": text or null, "digest": "ok"|"upper"|"nospace"|"wrong"|"empty",
# "cut": bytes to drop from the end, "rootfs": size of the payload's image, 10240 by default}.
import hashlib
import io
import json
import sys
import tarfile


def member(archive, name, data):
    info = tarfile.TarInfo(name)
    info.size = len(data)
    archive.addfile(info, io.BytesIO(data))


def package(meta, digest, cut, rootfs=10240):
    inner = io.BytesIO()
    with tarfile.open(fileobj=inner, mode="w", format=tarfile.USTAR_FORMAT) as archive:
        if meta is not None:
            member(archive, "meta-data.json", meta.encode())
        member(archive, "rootfs.img", (bytes(range(256)) * (rootfs // 256 + 1))[:rootfs])
    payload = inner.getvalue()
    md5 = hashlib.md5(payload).hexdigest()
    text = {
        "ok": md5 + "  upgrade.tar\n",
        "upper": md5.upper() + "  upgrade.tar\n",
        "nospace": md5 + "\n",
        "wrong": "0" * 32 + "  upgrade.tar\n",
        "empty": "",
    }[digest]
    outer = io.BytesIO()
    with tarfile.open(fileobj=outer, mode="w", format=tarfile.USTAR_FORMAT) as archive:
        member(archive, "upgrade.tar", payload)
        member(archive, "upgrade.tar.md5", text.encode())
    data = outer.getvalue()
    return data[: len(data) - cut] if cut else data


folder, layout = sys.argv[1], json.loads(sys.argv[2])
for name, entry in layout.items():
    with open(folder + "/" + name, "wb") as out:
        out.write(package(entry.get("meta"), entry.get("digest", "ok"), entry.get("cut", 0),
                          entry.get("rootfs", 10240)))
