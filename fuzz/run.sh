#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for SECONDS (default 60); fails when any
# target finds a crash. Usage: fuzz/run.sh [SECONDS] [TARGET...]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
build="$root/build-fuzz"
seconds="${1:-60}"; shift || true
targets=("$@"); [ ${#targets[@]} -gt 0 ] || targets=(project hive clip render matcher)
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNIMBREL_FUZZ=ON \
  -DNIMBREL_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target $(printf 'fuzz_%s ' "${targets[@]}") >/dev/null

# Seeds: the shared corpus for clips, small files of each kind for the readers.
seeds="$build/seeds"
mkdir -p "$seeds"/{project,hive,clip,render,matcher}
corpus_dir="$root/../shared/corpus"
if [ ! -d "$corpus_dir" ]; then
  # A scratch clone finds the clips beside the repository it was cloned from.
  origin="$(git -C "$root" config --get remote.origin.url || true)"
  if [ -n "$origin" ]; then corpus_dir="$origin/../shared/corpus"; fi
fi
if [ -d "$corpus_dir" ]; then
  find "$corpus_dir" -name '*.avi' -size -200k -exec cp -n {} "$seeds/clip/" \;
  # The small clips in other containers (MP4, MOV, Matroska, WebM, ...) beside them.
  [ -d "$corpus_dir/../corpus-video" ] && find "$corpus_dir/../corpus-video" -type f ! -name '*.tsv' ! -name '*.md' \
    -size -120k -exec cp -n {} "$seeds/clip/" \;
fi
printf 'Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarsewell\\Nimbrel]\n"Coeff"=dword:00000046\n"surround"=dword:0000000c\n"pixsize"="4"\n"blur"=hex(4):04,00,00,00\n' > "$seeds/hive/standard.reg"
python3 - "$seeds/project/two.nmd" <<'PY'
import struct, sys
path = b"/tmp/clip.avi"
head = bytes([len(path)]) + path + bytes(255 - len(path)) + struct.pack("<i", 3)
body = struct.pack("<4d", 10, 20, 24, 16) + struct.pack("<4d", -1, 0, 0, 0) + struct.pack("<4d", 11.5, float("nan"), 1e300, -4)
open(sys.argv[1], "wb").write(head + body)
PY
# A block's payload as the program writes it (CBOR), with a tiny PNG as the clone patch.
python3 - "$seeds/project/payload.cbor" <<'PY'
import struct, sys, zlib
def head(major, n):
    return bytes([major << 5 | n]) if n < 24 else bytes([major << 5 | 25]) + struct.pack(">H", n)
def enc(v):
    if isinstance(v, bool): return bytes([0xF5 if v else 0xF4])
    if isinstance(v, int): return head(0, v)
    if isinstance(v, bytes): return head(2, len(v)) + v
    if isinstance(v, str): return head(3, len(v.encode())) + v.encode()
    if isinstance(v, list): return head(4, len(v)) + b"".join(enc(x) for x in v)
    return head(5, len(v)) + b"".join(enc(k) + enc(x) for k, x in v.items())
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
raw = b"".join(b"\0" + bytes([200, 100, 50] * 3) for _ in range(2))
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 3, 2, 8, 2, 0, 0, 0)) + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")
scores = struct.pack("<3d", 0.9, float("nan"), 0.5)
disguise = {"effect": 3, "colour": "#0c2238", "pixsize": 5, "blur": 2, "clone": png}
rect = lambda *v: struct.pack("<%dd" % len(v), *v)
second = {"name": "Plate", "x": rect(4, -1, 30), "y": rect(5, 0, 6), "w": rect(9, 0, 50), "h": rect(7, 0, 9), "inverse": True}
open(sys.argv[1], "wb").write(enc({"objects": [{"name": "Object 1", "score": scores, "source": bytes([1, 2, 3]), "disguise": disguise}, second]}))
# At the reader's limits: one object past the 1000 kept; a patch whose head claims more pixels than
# the budget has left (refused before it is decoded), and one larger than the 64 x 48 frame.
seeds = sys.argv[1].rsplit("/", 1)[0]
many = {"objects": [{"name": "o%d" % k} for k in range(1001)]}
open(seeds + "/many.cbor", "wb").write(enc(many))
def claims(w, h):
    return png[:8] + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) + chunk(b"IEND", b"")
over = {"objects": [{"name": "small", "disguise": dict(disguise)},
                    {"name": "budget", "disguise": dict(disguise, clone=claims(16384, 4096))},
                    {"name": "wide", "disguise": dict(disguise, clone=claims(100, 100))}]}
open(seeds + "/patches.cbor", "wb").write(enc(over))
PY
printf 'frame,x,y,w,h,score,source,object\n0,10,20,8,6,,hand,Object 1\n2,12,22,8,6,0.875,tracked,"a, ""b"""\n' > "$seeds/project/track.csv"
head -c 4096 /dev/urandom > "$seeds/render/random"
head -c 4096 /dev/urandom > "$seeds/matcher/random"

status=0
for t in "${targets[@]}"; do
  work="$build/corpus/$t"
  mkdir -p "$work"
  export ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=1"
  if "$build/fuzz/fuzz_$t" "$work" "$seeds/$t" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 \
       -timeout=20 -artifact_prefix="$build/crash-$t-" -print_final_stats=1 >"$build/$t.log" 2>&1; then
    echo "fuzz_$t: $(grep -E '^stat::number_of_executed_units' "$build/$t.log" | awk '{print $2}') runs, no crash"
  else
    echo "fuzz_$t: FAILED (see $build/$t.log and $build/crash-$t-*)"
    tail -30 "$build/$t.log"
    status=1
  fi
done
exit $status
