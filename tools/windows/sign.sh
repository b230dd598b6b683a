#!/usr/bin/env bash
# Signs one Windows program in place (Authenticode, SHA-256) with the certificate the environment
# names; tools/windows/build.sh runs it for the programs, and NSIS for the uninstaller and the
# installer it writes. Without WK_SIGN_PKCS12 it signs nothing.
#   WK_SIGN_PKCS12=cert.p12 WK_SIGN_PASSWORD_FILE=pass.txt [WK_SIGN_TIMESTAMP_URL=http://...] \
#     bash tools/windows/sign.sh FILE.exe
set -euo pipefail
file=$1
[ -n "${WK_SIGN_PKCS12:-}" ] || exit 0
[ -f "$WK_SIGN_PKCS12" ] || { echo "no certificate at WK_SIGN_PKCS12=$WK_SIGN_PKCS12" >&2; exit 1; }
# The password comes from a file, never from the command line, where every user could read it.
args=(sign -pkcs12 "$WK_SIGN_PKCS12" -h sha256 -n "wKalvora" -in "$file" -out "$file.signed")
[ -z "${WK_SIGN_PASSWORD_FILE:-}" ] || args+=(-readpass "$WK_SIGN_PASSWORD_FILE")
[ -z "${WK_SIGN_TIMESTAMP_URL:-}" ] || args+=(-ts "$WK_SIGN_TIMESTAMP_URL")
osslsigncode "${args[@]}" >/dev/null
mv "$file.signed" "$file"
echo "Signed: $file"
