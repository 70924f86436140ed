#!/usr/bin/env bash
# The Debian package made from the build tree as scripts/package.sh makes it, checked as Debian
# checks one (lintian), unpacked into a scratch root, and its command run there on a sample video.
#
#   deb_package_test.sh SOURCE_DIR BUILD_DIR MAKE_SAMPLE_VIDEO
#
# Exits 77 (skipped) when a tool it needs is missing and it cannot be installed (not root); as
# root a missing tool is a failure.
set -euo pipefail
source_dir=$1
build_dir=$2
make_sample_video=$3

missing=()
for tool in cpack dpkg-deb dpkg-shlibdeps lintian desktop-file-validate man xmllint zcat; do
    command -v "$tool" >/dev/null || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "missing: ${missing[*]} (scripts/install-deps.sh --tests installs them)" >&2
    [ "$(id -u)" -eq 0 ] && exit 1
    exit 77
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

deb=$("$source_dir/scripts/package.sh" "$build_dir" "$scratch/out")
echo "package: $deb"

# The name: the project's version as CMakeLists.txt has it, and the machine's architecture.
version=$(sed -n 's/^project([A-Za-z]* VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
[ "$(basename "$deb")" = "skelvanto_${version}_$(dpkg --print-architecture).deb" ] ||
    fail "package file name $(basename "$deb"), version $version"

# The control fields; the libraries' packages come from the binaries.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = skelvanto ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version-1" ] || fail "Version: $(field Version)"
[ "$(field Section)" = science ] || fail "Section: $(field Section)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
for library in libqt6widgets6 libopencv-core libavformat libxlsxwriter libc6; do
    field Depends | grep -q "$library" || fail "Depends lacks $library: $(field Depends)"
done

# lintian: no errors; its warnings are shown.
lintian --tag-display-limit 0 "$deb" >"$scratch/lintian.txt" 2>&1 || true
cat "$scratch/lintian.txt"
if grep -q '^E:' "$scratch/lintian.txt"; then
    fail "lintian reports errors"
fi

root=$scratch/root
dpkg -x "$deb" "$root"

for program in bin/skelvanto bin/skelvanto-gui lib/skelvanto/skelvanto-run; do
    [ -x "$root/usr/$program" ] || fail "no /usr/$program"
    # Every library it links is found on this system.
    if ldd "$root/usr/$program" | grep -q 'not found'; then
        fail "$program links a library that is not found"
    fi
done

# The desktop entry starts the installed window with the file it is given, and names an icon
# that is installed.
desktop=$root/usr/share/applications/skelvanto.desktop
desktop-file-validate "$desktop" || fail "desktop-file-validate on skelvanto.desktop"
grep -qx 'Exec=skelvanto-gui %f' "$desktop" || fail "the desktop entry's Exec"
grep -q '^MimeType=.*video/x-msvideo;' "$desktop" || fail "the desktop entry opens no .avi"
grep -q '^MimeType=.*video/mp4;' "$desktop" || fail "the desktop entry opens no .mp4"
icon=$(sed -n 's/^Icon=//p' "$desktop")
xmllint --noout "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ||
    fail "no icon $icon.svg that reads as XML"

# The manual pages render without a warning, and give every option --help lists, and every
# settings key, an entry of its own (the line after .TP), not only a place in the synopsis.
help=$("$root/usr/bin/skelvanto" --help)
for page in skelvanto skelvanto-gui; do
    file=$root/usr/share/man/man1/$page.1.gz
    [ -f "$file" ] || {
        fail "no manual page $page.1.gz"
        continue
    }
    warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l "$file" 2>&1 \
        >/dev/null || true)
    [ -z "$warnings" ] || fail "$page.1 renders with warnings: $warnings"
done
# The entries' heads, without their font changes and with their minus signs as typed.
entries() {
    zcat "$1" | sed -e 's/\\f[BIRP]//g' -e 's/\\://g' -e 's/\\-/-/g' -e 's/\\&//g' -e 's/\\e/\\/g' |
        awk 'after_tp { print } { after_tp = ($0 == ".TP") }'
}
command_entries=$(entries "$root/usr/share/man/man1/skelvanto.1.gz")
window_entries=$(entries "$root/usr/share/man/man1/skelvanto-gui.1.gz")
options=$(printf '%s\n' "$help" | sed -n 's/^  \(-[-a-z]*\).*/\1/p' | sort -u)
[ -n "$options" ] || fail "no options read from --help"
for option in $options; do
    grep -qwe "$option" <<<"$command_entries" || fail "skelvanto.1 has no entry for $option"
done
keys=$(printf '%s\n' "$help" | sed -n 's/^  \([a-z_]*\.[a-z_0-9]*\) (default.*/\1/p')
[ -n "$keys" ] || fail "no settings keys read from --help"
for key in $keys; do
    grep -qF "$key (default" <<<"$command_entries" || fail "skelvanto.1 has no entry for $key"
    grep -qF "$key (default" <<<"$window_entries" || fail "skelvanto-gui.1 has no entry for $key"
done

# The documentation Debian asks for, and the cluster files.
doc=$root/usr/share/doc/skelvanto
head -1 "$doc/copyright" |
    grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "copyright is not in the machine-readable format"
zcat "$doc/changelog.Debian.gz" | head -1 | grep -q "^skelvanto ($version-1) " ||
    fail "changelog.Debian.gz does not start with this version"
for file in README.md Snakefile skelvanto-array.sbatch; do
    cmp -s "$source_dir/cluster/$file" "$doc/cluster/$file" || fail "cluster/$file not installed"
done

# The installed command tracks a video.
"$make_sample_video" "$scratch/sample.avi" 40 320 240 20 >/dev/null
code=0
"$root/usr/bin/skelvanto" track "$scratch/sample.avi" --out "$scratch/run" --no-video \
    --progress none 2>"$scratch/track.log" || code=$?
if [ "$code" -ne 0 ]; then
    cat "$scratch/track.log" >&2
    fail "skelvanto track exits $code"
fi
python3 -c 'import json, sys; sys.exit(json.load(open(sys.argv[1]))["status"] != "done")' \
    "$scratch/run/run.json" || fail "run.json does not say done"

[ "$failures" -eq 0 ] || exit 1
echo "the package installs, passes lintian and tracks"
