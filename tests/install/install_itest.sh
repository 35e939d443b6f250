#!/usr/bin/env bash
# `cmake --install` of the build tree: the layout, a valid desktop entry, and
# a launcher that still finds the program after the tree is moved.
# Usage: install_itest.sh <build folder> <with program: 0|1>
set -euo pipefail
build=$1
with_program=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$tmp/first" >/dev/null

expected=(bin/vantorix share/applications/VantorixIt.desktop share/icons/hicolor/scalable/apps/VantorixIt.svg)
if [ "$with_program" = 1 ]; then
  expected+=(bin/VantorixIt share/VantorixIt/grammar.xsd)
fi
for f in "${expected[@]}"; do
  [ -e "$tmp/first/$f" ] || fail "missing $f"
done
[ -x "$tmp/first/bin/vantorix" ] || fail "bin/vantorix not executable"

entry=$tmp/first/share/applications/VantorixIt.desktop
out=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $out"
[ -z "$out" ] || fail "desktop-file-validate: $out"
grep -qx 'Exec=VantorixIt %U' "$entry" || fail "Exec line"
grep -q '^MimeType=.*x-scheme-handler/grammar;' "$entry" || fail "MimeType line"
grep -qx 'Icon=VantorixIt' "$entry" || fail "Icon line"
grep -qx 'Name=Vantorix It!' "$entry" || fail "Name line: the program's display name"

# Move the installed tree; the launcher looks beside its own resolved path.
mv "$tmp/first" "$tmp/moved"
cat >"$tmp/moved/bin/VantorixIt" <<'STUB'
#!/bin/sh
printf '%s\n' "$@" > "$VX_STUB_RECORD.part" && mv "$VX_STUB_RECORD.part" "$VX_STUB_RECORD"
STUB
chmod 755 "$tmp/moved/bin/VantorixIt"
mkdir -m 700 "$tmp/run"
touch "$tmp/some file"
mkdir "$tmp/links"
ln -s "$tmp/moved/bin/vantorix" "$tmp/links/vantorix"
(cd "$tmp" && XDG_RUNTIME_DIR=$tmp/run VX_STUB_RECORD=$tmp/record "$tmp/links/vantorix" "some file")
for _ in $(seq 100); do [ -e "$tmp/record" ] && break; sleep 0.1; done
[ "$(cat "$tmp/record" 2>/dev/null)" = "$tmp/some file" ] || fail "moved launcher did not start the program beside it"
echo "install layout ok"
