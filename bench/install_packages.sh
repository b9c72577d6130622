# Sourced by the benchmark scripts: install_packages PACKAGE... installs those of Debian's
# packages that are not installed yet (as root, or through sudo); the rest are left as they are.
# A package named in SKIP_PACKAGES (space-separated) is never installed.
install_packages() {
  local missing=() p
  for p in "$@"; do
    case " ${SKIP_PACKAGES:-} " in *" $p "*) continue ;; esac
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing: ${missing[*]}" >&2
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >&2
}
