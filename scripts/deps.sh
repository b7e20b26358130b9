# Installs the Debian packages named as arguments that are not installed yet, as root or
# through sudo. Sourced by play.sh, test.sh and web.sh.
#
# The packages are for building and testing, not for running as services: a server among them
# (openssh-server, haproxy) would otherwise start at once and at every boot, listening on the
# network. So no service starts during the install (policy-rc.d, where the machine has none of
# its own), and every unit or init script that the install enabled is disabled again; what was
# enabled before stays as it was.
install_missing() {
  local missing=() p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  ((${#missing[@]})) || return 0
  echo "== installing: ${missing[*]}"
  local as_root=()
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "need root (or sudo) to install: ${missing[*]}" >&2; return 1; }
    as_root=(sudo)
  fi
  # A fresh machine often runs apt at boot: wait up to five minutes for its lock. sudo passes
  # no variable of the caller's on, so the frontend's is set behind it.
  local apt=("${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300)
  local enabled_before status=0 exit_trap
  enabled_before=$(enabled_services)
  "${apt[@]}" update -qq
  # A policy-rc.d left behind would keep every service from starting later: it goes however
  # the install ends, an interrupted one included.
  exit_trap=$(trap -p EXIT)
  # shellcheck disable=SC2064 # as_root is local: expanded now, as it stands for the install
  trap "services_released ${as_root[*]}" EXIT
  services_held "${as_root[@]}" || { eval "${exit_trap:-trap - EXIT}"; return 1; }
  "${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}" || status=$?
  services_released "${as_root[@]}"
  eval "${exit_trap:-trap - EXIT}"
  disable_new_services "$enabled_before" "${as_root[@]}"
  return "$status"
}

# What is enabled to start: systemd's units for the system and for every user's session (the
# links in the .wants and .requires folders of /etc), and the init scripts' start links. A line
# each, as KIND NAME.
enabled_services() {
  local link
  for link in /etc/systemd/system/*.wants/* /etc/systemd/system/*.requires/* \
    /etc/systemd/user/*.wants/* /etc/systemd/user/*.requires/*; do
    [ -L "$link" ] || continue
    case $link in
      /etc/systemd/user/*) echo "user ${link##*/}" ;;
      *) echo "system ${link##*/}" ;;
    esac
  done
  for link in /etc/rc[2-5].d/S*; do
    [ -L "$link" ] && echo "init ${link##*/S[0-9][0-9]}"
  done
  return 0
}

# policy-rc.d, when it exits 101, stops invoke-rc.d and deb-systemd-invoke from starting
# anything. One that is there already (a container's) decides by itself and stays.
policy_rc=/usr/sbin/policy-rc.d
policy_rc_ours=
services_held() {
  [ -e "$policy_rc" ] && return 0
  printf '%s\n' '#!/bin/sh' '# No service starts while KESTRIM installs its build and test packages.' \
    'exit 101' | "$@" tee "$policy_rc" >/dev/null && "$@" chmod 755 "$policy_rc" || return 1
  policy_rc_ours=1
}
services_released() {
  [ -n "$policy_rc_ours" ] && "$@" rm -f "$policy_rc"
  policy_rc_ours=
  return 0
}

# BEFORE [SUDO...]: disables what is enabled now and was not in BEFORE (enabled_services).
disable_new_services() {
  local before=$1 kind name disabled=()
  shift
  while read -r kind name; do
    [ -n "$name" ] || continue
    case $kind in
      system | user) disable_unit "$kind" "$name" "$@" ;;
      init)
        # systemctl disable takes an init script's links with its unit; the rest go here.
        if compgen -G "/etc/rc[2-5].d/S??$name" >/dev/null; then
          "$@" update-rc.d "$name" disable >/dev/null 2>&1 || true
        fi
        ;;
    esac
    disabled+=("${name%.service}")
  done < <(comm -13 <(sort -u <<<"$before") <(enabled_services | sort -u))
  ((${#disabled[@]})) || return 0
  echo "== left disabled, as before the install: $(printf '%s\n' "${disabled[@]}" | sort -u | xargs)"
}

# system|user UNIT [SUDO...]: disables a unit for the system or for every user's session,
# through systemctl where there is one (it knows the unit's aliases and its init script), else
# as the packages' own scripts do.
disable_unit() {
  local kind=$1 unit=$2 global=() user=()
  shift 2
  [ "$kind" = user ] && global=(--global) user=(--user)
  if command -v systemctl >/dev/null; then
    "$@" systemctl "${global[@]}" --quiet disable "$unit" 2>/dev/null && return 0
  fi
  "$@" deb-systemd-helper "${user[@]}" disable "$unit" >/dev/null 2>&1 || true
}
