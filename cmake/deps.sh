# Sourced by ./test and ./run: installs the Debian packages the build needs when they are missing.
KAVIK_PACKAGES=(cmake ninja-build g++ clang qt6-base-dev qt6-charts-dev qt6-image-formats-plugins
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev ffmpeg libtiff-dev libjpeg62-turbo-dev
  libgtest-dev libgmock-dev libbenchmark-dev libclang-rt-14-dev xvfb xauth)

kavik_install_deps() {
  local missing=()
  for p in "${KAVIK_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing missing packages: ${missing[*]}"
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then
      sudo=(sudo)
    else
      echo "These packages are missing and this user cannot install them: ${missing[*]}" >&2
      echo "Install them as root (apt-get install -y ${missing[*]}) and run again." >&2
      exit 1
    fi
  fi
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}"
}
