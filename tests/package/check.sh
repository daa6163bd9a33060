#!/usr/bin/env bash
# Builds the Debian package from a build folder and checks its control fields, that it holds
# every file a user needs, and that its desktop entry, metainfo, manual pages and completion
# are sound. Usage: check.sh BUILD_DIR
set -euo pipefail
build="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/out/nimbrel_*_*.deb)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ "$(basename "$deb")" = "nimbrel_${version}_$(dpkg --print-architecture).deb" ] || { echo "package named $(basename "$deb")"; exit 1; }
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = nimbrel ] && [ "$(field Version)" = "$version" ] || { echo "wrong name or version"; exit 1; }
# Depends come from the libraries the programs link, not from a list of ours.
depends=$(field Depends)
for lib in libqt6widgets6 libqt6core6 libavcodec libavformat libswscale libc6; do
  grep -q "$lib" <<<"$depends" || { echo "Depends lacks $lib: $depends"; exit 1; }
done
# Listed whole first: grep -q ending the pipe early would fail it under pipefail.
control=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t)
grep -qx './postinst' <<<"$control" || { echo "no postinst"; exit 1; }
contents=$(dpkg-deb --contents "$deb" | sed -E 's/^([^ ]+ +){5}//')
for f in ./usr/bin/nimbrel ./usr/bin/nimbrel-batch "./usr/share/nimbrel/Nimbrel help.htm" \
         ./usr/share/nimbrel/help-images/opened.png ./usr/share/nimbrel/install-settings.sh \
         ./usr/share/applications/nimbrel.desktop ./usr/share/icons/hicolor/64x64/apps/nimbrel.png \
         ./usr/share/icons/hicolor/256x256/apps/nimbrel.png ./usr/share/metainfo/org.tarsewell.nimbrel.metainfo.xml \
         ./usr/share/man/man1/nimbrel.1.gz ./usr/share/man/man1/nimbrel-batch.1.gz \
         ./usr/share/bash-completion/completions/nimbrel-batch ./usr/share/bash-completion/completions/nimbrel; do
  grep -qxF -- "$f" <<<"$contents" || { echo "missing from the package: $f"; exit 1; }
done
# Nothing of the build or the tests goes in.
if grep -E 'test_|\.a$|/include/' <<<"$contents"; then echo "build files in the package"; exit 1; fi

dpkg-deb -x "$deb" "$work/root"
desktop-file-validate "$work/root/usr/share/applications/nimbrel.desktop"
appstreamcli validate --no-net "$work/root/usr/share/metainfo/org.tarsewell.nimbrel.metainfo.xml"
# The manual pages say what --help says, with the exit statuses and examples.
man -l "$work/root/usr/share/man/man1/nimbrel-batch.1.gz" 2>/dev/null | col -b >"$work/batch.txt"
for text in "Exit status" "EXAMPLES" "nimbrel-batch render" "--effect"; do
  grep -qF -- "$text" "$work/batch.txt" || { echo "nimbrel-batch(1) lacks: $text"; exit 1; }
done
man -l "$work/root/usr/share/man/man1/nimbrel.1.gz" 2>/dev/null | col -b >"$work/nimbrel.txt"
grep -q "Follow a moving object" "$work/nimbrel.txt" || { echo "nimbrel(1) lacks its description"; exit 1; }
# The completion offers the commands and the choices of --effect.
completion=$(bash -c "source /usr/share/bash-completion/bash_completion 2>/dev/null; \
  source '$work/root/usr/share/bash-completion/completions/nimbrel-batch'; \
  COMP_WORDS=(nimbrel-batch re); COMP_CWORD=1; COMP_LINE='nimbrel-batch re'; COMP_POINT=16; _nimbrel_batch; echo \${COMPREPLY[*]}; \
  COMP_WORDS=(nimbrel-batch render x.nmd --effect p); COMP_CWORD=4; COMP_LINE='nimbrel-batch render x.nmd --effect p'; COMP_POINT=37; \
  _nimbrel_batch; echo \${COMPREPLY[*]}")
[ "$completion" = $'render\npixellate' ] || { echo "completion gave: $completion"; exit 1; }
# One version everywhere.
[ "$("$build/app/nimbrel" --version)" = "nimbrel $version" ] && [ "$("$build/batch/nimbrel-batch" --version)" = "nimbrel-batch $version" ] ||
  { echo "--version disagrees with $version"; exit 1; }
echo "package ok: $(basename "$deb")"
