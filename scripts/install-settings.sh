#!/usr/bin/env bash
# Creates Nimbrel's settings key in the machine-wide hive, with the values 70, 12, 4, 4, as an
# installer would. A hive that already holds the key is left exactly as it is.
# Usage: install-settings.sh HIVE_FILE
set -euo pipefail
hive="${1:?usage: install-settings.sh HIVE_FILE}"
section='[HKEY_LOCAL_MACHINE\SOFTWARE\Tarsewell\Nimbrel]'

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"
  elif command -v sudo >/dev/null; then sudo "$@"
  else echo "install-settings: need root rights to write $hive" >&2; return 1
  fi
}

if [ -f "$hive" ] && grep -qiF -- "$section" "$hive"; then
  exit 0
fi

dir="$(dirname "$hive")"
[ -d "$dir" ] || as_root mkdir -p "$dir"
block=$(printf '%s\n' "$section" '"Coeff"=dword:00000046' '"surround"=dword:0000000c' \
  '"pixsize"=dword:00000004' '"blur"=dword:00000004')
if [ -s "$hive" ]; then
  printf '\n%s\n' "$block" | as_root tee -a "$hive" >/dev/null
else
  printf 'Windows Registry Editor Version 5.00\n\n%s\n' "$block" | as_root tee "$hive" >/dev/null
fi
# The user who installs may change the settings; everyone else may read them.
owner="${SUDO_USER:-$(id -un)}"
as_root chown "$owner" "$dir" "$hive"
as_root chmod 0644 "$hive"
