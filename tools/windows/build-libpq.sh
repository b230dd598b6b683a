#!/usr/bin/env bash
# Builds libpq for 64-bit Windows with MinGW-w64 from Debian's sources (the same PostgreSQL 15 and
# OpenSSL 3.0 releases, with Debian's patches, as the Linux build uses), OpenSSL linked into it:
# one libpq.dll that needs nothing but Windows and the C runtime every Windows has (msvcrt.dll),
# like the rest of the MinGW build. A libpq built with Microsoft's compiler would need the Visual
# C++ runtime (VCRUNTIME140.dll), which a clean Windows does not have.
#
#   bash tools/windows/build-libpq.sh DIR     -> DIR/bin/libpq.dll, DIR/lib/libpq.dll.a, DIR/include
#
# The sources are pinned by the hash of their Debian source description (.dsc), which names the
# hashes of the tarballs; dpkg-source checks those. They come from Debian's pool, or once Debian
# has moved on, from its snapshot archive.
# WK_WIN_JOBS  parallel jobs (default 2)
set -euo pipefail
out=${1:?usage: build-libpq.sh DIR}
jobs=${WK_WIN_JOBS:-2}

# name version pool-folder dsc-sha256
sources=(
  "openssl 3.0.19-1~deb12u2 debian-security/pool/updates/main/o/openssl 41e248cd9117c13ab0b7fdd2b54451630697c07bf2428dba2cc604e397d79fe6"
  "postgresql-15 15.18-0+deb12u1 debian-security/pool/updates/main/p/postgresql-15 d940b57dd029ef0712212164410fcb51854c883f3fc0c3a11486acdfd2ca5947"
)
host=x86_64-w64-mingw32
work=$out.work
rm -rf "$work" "$out" && mkdir -p "$work/dl"

# fetch FILE FOLDER [SHA1]: from the pool, else from the snapshot archive (which keeps every file
# Debian ever published, found there by the SHA-1 the .dsc names for it).
fetch() {
  local file=$1 folder=$2 sha1=${3:-}
  curl -fsSL --retry 2 -o "$work/dl/$file" "https://deb.debian.org/$folder/$file" && return 0
  [ -n "$sha1" ] && curl -fsSL --retry 2 -o "$work/dl/$file" "https://snapshot.debian.org/file/$sha1" && return 0
  echo "cannot download $file from Debian" >&2
  return 1
}
for entry in "${sources[@]}"; do
  read -r name version folder dsc_sha256 <<<"$entry"
  dsc=${name}_$version.dsc
  fetch "$dsc" "$folder"
  echo "$dsc_sha256  $work/dl/$dsc" | sha256sum -c --quiet
  # The files the .dsc names, with their SHA-1 for the snapshot archive.
  sed -n '/^Checksums-Sha1:/,/^[A-Z]/p' "$work/dl/$dsc" | awk 'NF == 3 {print $1, $3}' |
    while read -r sha1 file; do fetch "$file" "$folder" "$sha1"; done
  # dpkg-source checks each file against the pinned .dsc and applies Debian's patches.
  (cd "$work" && dpkg-source -q --no-check -x "dl/$dsc" "$name" >/dev/null)
done

# OpenSSL as static libraries. A MinGW build would look for its configuration under /usr/local/ssl,
# which on Windows is C:\usr\local\ssl, a folder any user may create: the folders are those of a
# Windows OpenSSL, which only administrators can write.
ssl=$work/openssl
# Their compilers' warnings are theirs: kept in a log, shown when the build fails.
log=$work/build.log
quiet() { "$@" >>"$log" 2>&1 || { tail -40 "$log" >&2; echo "failed: $*" >&2; exit 1; }; }
(cd "$ssl" && quiet ./Configure mingw64 --cross-compile-prefix=$host- no-shared no-module no-tests)
quiet make -C "$ssl" -j"$jobs" build_libs \
  OPENSSLDIR='C:/Program Files/Common Files/SSL' \
  ENGINESDIR='C:/Program Files/OpenSSL/lib/engines-3' \
  MODULESDIR='C:/Program Files/OpenSSL/lib/ossl-modules'

# libpq alone, with OpenSSL, without what a client library does not need (readline, zlib, ICU).
pg=$work/postgresql-15
(cd "$pg" && quiet ./configure --host=$host --without-readline --without-zlib --without-icu \
   --with-ssl=openssl --with-includes="$ssl/include" --with-libraries="$ssl" \
   LIBS="-lcrypt32 -lws2_32 -lgdi32")
quiet make -C "$pg/src/interfaces/libpq" -j"$jobs"

mkdir -p "$out/bin" "$out/lib" "$out/include"
cp "$pg/src/interfaces/libpq/libpq.dll" "$out/bin/"
$host-strip --strip-unneeded "$out/bin/libpq.dll"
cp "$pg/src/interfaces/libpq/libpq.a" "$out/lib/libpq.dll.a"
cp "$pg/src/interfaces/libpq/libpq-fe.h" "$pg/src/include/postgres_ext.h" \
   "$pg/src/include/pg_config_ext.h" "$out/include/"
rm -rf "$work"
