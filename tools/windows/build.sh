#!/usr/bin/env bash
# Builds wKalvora for 64-bit Windows on Debian 12 with MinGW-w64: wKalvora.exe, wkalvora-sync.exe
# and the test programs, a self-contained folder with everything they load, and the installer
# wkalvora-1.0.0-setup.exe (NSIS). See README, "Windows".
#
#   bash tools/windows/build.sh [--no-tests] [--no-installer]
#
# WK_WIN_BUILD_DIR   the cross build folder (default build-win of the checkout)
# WK_HOST_BUILD_DIR  a Linux build of the checkout for the tools run at build time and by the
#                    Windows tests: wkicongen, wk-orderservice (default build-win-host)
# WK_WIN_CACHE       where the Windows Qt is unpacked and libpq built (default ~/.cache/wkalvora-win)
# WK_WIN_JOBS        parallel jobs (default 2)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${WK_WIN_BUILD_DIR:-$root/build-win}
host_build=${WK_HOST_BUILD_DIR:-$root/build-win-host}
cache=${WK_WIN_CACHE:-$HOME/.cache/wkalvora-win}
jobs=${WK_WIN_JOBS:-2}
# The shared cross-built Qt beside the checkout (../shared/qt6-mingw; its README says how to rebuild it).
qt_archive=${WK_QT_MINGW_ARCHIVE:-$root/../shared/qt6-mingw/qt-6.4.2-mingw-w64.tar.xz}
with_tests=ON
with_installer=1
for arg in "$@"; do
  case $arg in
    --no-tests) with_tests=OFF ;;
    --no-installer) with_installer=0 ;;
    *) echo "unknown argument: $arg" >&2; exit 2 ;;
  esac
done

started=$(date +%s)

# 1. Packages: the Linux build's, the MinGW-w64 compilers, Wine, NSIS, icoutils (wrestool).
bash "$root/tools/install-deps.sh" g++-mingw-w64-x86-64-posix mingw-w64-tools qt6-base-dev-tools \
  ninja-build wine64 fonts-wine nsis icoutils osslsigncode curl

# 2. Qt for Windows, unpacked once.
qt=$cache/qt6-mingw
if [ ! -f "$qt/lib/cmake/Qt6/qt.toolchain.cmake" ]; then
  [ -f "$qt_archive" ] || { echo "No MinGW Qt at $qt_archive (see ../shared/qt6-mingw/README.md beside the checkout, or set WK_QT_MINGW_ARCHIVE)" >&2; exit 1; }
  mkdir -p "$cache"
  tar -xJf "$qt_archive" -C "$cache"
fi

# 3. libpq, built with MinGW from Debian's sources (tools/windows/build-libpq.sh), once for each
#    version of that script.
pg=$cache/libpq-mingw-$(sha256sum "$root/tools/windows/build-libpq.sh" | cut -c1-12)
if [ ! -f "$pg/lib/libpq.dll.a" ]; then
  bash "$root/tools/windows/build-libpq.sh" "$pg"
fi

# 4. The Linux tools the cross build runs (the icon renderer) and the Windows tests talk to (the
#    order service).
export CCACHE_BASEDIR=$root CCACHE_DIR=${CCACHE_DIR:-$HOME/.ccache}
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S "$root" -B "$host_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
cmake --build "$host_build" -j"$jobs" --target wkicongen wk-orderservice

# 5. The cross build.
cmake -G Ninja -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" \
  -DCMAKE_TOOLCHAIN_FILE="$qt/lib/cmake/Qt6/qt.toolchain.cmake" \
  -DWK_ICONGEN="$host_build/src/app/resources/wkicongen" \
  -DPostgreSQL_INCLUDE_DIR="$pg/include" -DPostgreSQL_TYPE_INCLUDE_DIR="$pg/include" \
  -DPostgreSQL_LIBRARY="$pg/lib/libpq.dll.a" \
  -DBUILD_TESTING=$with_tests >/dev/null
targets=(wKalvora wkalvora-sync)
if [ "$with_tests" = ON ]; then
  mapfile -t test_targets < <(cd "$build" && ninja -t targets all | sed -n 's/^\(tst_[a-z_]*\): phony$/\1/p' | sort -u)
  targets+=("${test_targets[@]}" wk-latencyproxy)
fi
cmake --build "$build" -j"$jobs" --target "${targets[@]}"

# 6. The self-contained folder: the programs, the Qt DLLs and plugins they load, libpq and its
#    DLLs, the MinGW runtime.
dist=$build/dist/wKalvora
rm -rf "$dist" && mkdir -p "$dist/platforms" "$dist/tls" "$dist/styles" "$dist/imageformats"
cp "$build/wKalvora.exe" "$build/wkalvora-sync.exe" "$dist/"
x86_64-w64-mingw32-strip "$dist/"*.exe
# Signed when a certificate is given (WK_SIGN_PKCS12, see tools/windows/sign.sh): after the strip,
# which would break the signature.
for exe in "$dist/"*.exe; do bash "$root/tools/windows/sign.sh" "$exe"; done
runtime_dlls() {
  cp "$qt/bin/Qt6Core.dll" "$qt/bin/Qt6Gui.dll" "$qt/bin/Qt6Widgets.dll" "$qt/bin/Qt6Network.dll" "$1/"
  cp "$pg/bin/"*.dll "$1/"
  cp /usr/lib/gcc/x86_64-w64-mingw32/12-posix/libstdc++-6.dll \
     /usr/lib/gcc/x86_64-w64-mingw32/12-posix/libgcc_s_seh-1.dll \
     /usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll "$1/"
  # The MinGW runtime comes with its symbols, which no user needs (libstdc++ alone: 23.7 MB, about
  # 2 MB without them). The other DLLs come built as they ship and stay untouched.
  x86_64-w64-mingw32-strip --strip-unneeded "$1/libstdc++-6.dll" "$1/libgcc_s_seh-1.dll" "$1/libwinpthread-1.dll"
}
runtime_dlls "$dist"
cp "$qt/plugins/platforms/qwindows.dll" "$dist/platforms/"
cp "$qt/plugins/tls/qschannelbackend.dll" "$dist/tls/"
for dir in styles imageformats; do
  if compgen -G "$qt/plugins/$dir/*.dll" >/dev/null; then
    cp "$qt/plugins/$dir/"*.dll "$dist/$dir/"
  else
    rmdir "$dist/$dir"
  fi
done
# Every DLL that the folder's files import is in the folder or is part of Windows 10 itself (the
# oldest Windows this Qt runs on): a clean desk has nothing else, no Visual C++ runtime above all.
windows_dlls=(advapi32 authz bcrypt comdlg32 crypt32 d3d11 d3d9 dnsapi dwmapi dwrite dxgi gdi32 imm32
  iphlpapi kernel32 mpr msvcrt netapi32 ole32 oleaut32 secur32 shcore shell32 shlwapi user32 userenv
  uxtheme version winhttp winmm wldap32 ws2_32 wtsapi32)
shipped=" $(cd "$dist" && ls -- *.dll | tr 'A-Z' 'a-z' | tr '\n' ' ')"
missing=$(find "$dist" -iname '*.dll' -o -iname '*.exe' | while read -r f; do
    x86_64-w64-mingw32-objdump -p "$f" | sed -n 's/^.*DLL Name: //p' | tr -d '\r' | while read -r dll; do
      low=${dll,,}
      [[ $low == api-ms-win-* ]] && continue   # Windows' API sets, the universal C runtime among them
      [[ " ${windows_dlls[*]} " == *" ${low%.dll} "* || $shipped == *" $low "* ]] && continue
      echo "  ${f#"$dist"/} imports $dll"
    done
  done)
[ -z "$missing" ] || { echo "DLLs neither in the folder nor part of Windows:"; echo "$missing"; exit 1; } >&2

# The test programs run from the build folder (tools/windows/check.sh puts winrt/ on Wine's PATH
# and QT_PLUGIN_PATH on winrt/plugins): the same DLLs, the offscreen platform, and Qt Test.
if [ "$with_tests" = ON ]; then
  rt=$build/winrt
  rm -rf "$rt" && mkdir -p "$rt/plugins/platforms" "$rt/plugins/tls"
  runtime_dlls "$rt"
  cp "$qt/bin/Qt6Test.dll" "$rt/"
  cp "$qt/plugins/platforms/qoffscreen.dll" "$qt/plugins/platforms/qwindows.dll" "$rt/plugins/platforms/"
  cp "$qt/plugins/tls/qschannelbackend.dll" "$rt/plugins/tls/"
fi

# 7. The installer.
if [ "$with_installer" = 1 ]; then
  # Every file of the folder, by name: the uninstaller deletes these and then the folders if empty.
  {
    echo '!macro WK_INSTALL_FILES'
    (cd "$dist" && find . -type d | sort) | while read -r dir; do
      rel=${dir#./}; [ "$dir" = . ] && rel=
      win=${rel//\//\\}
      echo "  SetOutPath \"\$INSTDIR${win:+\\$win}\""
      (cd "$dist/$rel" && find . -maxdepth 1 -type f | sort) | while read -r f; do
        echo "  File \"$dist/${rel:+$rel/}${f#./}\""
      done
    done
    echo '  SetOutPath "$INSTDIR"'
    echo '!macroend'
    echo '!macro WK_UNINSTALL_FILES'
    (cd "$dist" && find . -type f | sort) | while read -r f; do
      rel=${f#./}; echo "  Delete \"\$INSTDIR\\${rel//\//\\}\""
    done
    (cd "$dist" && find . -mindepth 1 -type d | sort -r) | while read -r d; do
      rel=${d#./}; echo "  RMDir \"\$INSTDIR\\${rel//\//\\}\""
    done
    echo '!macroend'
  } > "$dist.files.nsh"
  # What "Apps & features" shows as the program's size.
  size_kb=$(du -sk "$dist" | cut -f1)
  sign=()
  [ -z "${WK_SIGN_PKCS12:-}" ] || sign=(-DSIGN="bash $root/tools/windows/sign.sh")
  makensis -V2 -DDIST="$dist" -DICON="$build/src/app/resources/wkalvora.ico" -DSIZE_KB="$size_kb" "${sign[@]}" \
    -DOUTFILE="$build/wkalvora-1.0.0-setup.exe" "$root/packaging/windows/wkalvora.nsi"
  echo "Installer: $build/wkalvora-1.0.0-setup.exe"
fi
echo "Folder: $dist"
echo "Built in $(( $(date +%s) - started )) s"
