#!/bin/sh
# Runs in the guest, as its root, just before the supervisor (the rest of its arguments), at every
# boot: it brings the project's part of the guest's own system up to this checkout's, and leaves
# the rest as the guest has it. Written in the guest's own shell, so that every path below is the
# guest's, whatever links the guest has made.
#   - The accounts: the image folder's /etc/passwd and /etc/group (bound at /run/host/accounts/)
#     replace the guest's entries of the same names; the accounts and groups that the guest's
#     packages added stay. Each account of the image folder without a password entry gets a locked
#     one, so that passwd and su know it.
#   - sudo: the members of the group sudo (the session user) act as root without a password, as on
#     a desktop the person owns.
#   - The host name resolves, which sudo asks for.
#   - The image folder's Weston wrapper is bound over /usr/bin/weston, which no package may then
#     replace (a mount point cannot be renamed over): Weston's package puts its /usr/bin/weston at
#     /usr/bin/weston.distrib instead (a diversion, as Debian's dpkg-divert makes them), where the
#     wrapper finds it, so that its upgrades go through.
set -eu
accounts=/run/host/accounts

# merge PROJECT GUEST: GUEST with PROJECT's entries in place of those of the same names.
merge() {
  sed 's/:.*/:/; s/^/^/' "$1" >/run/kestry-names
  { cat "$1" && grep -v -f /run/kestry-names "$2" || true; } >"$2.kestry-new"
  chmod 644 "$2.kestry-new"
  mv "$2.kestry-new" "$2"
  rm /run/kestry-names
}
merge "$accounts/passwd" /etc/passwd
merge "$accounts/group" /etc/group
cut -d: -f1 "$accounts/passwd" | while read -r name; do
  grep -q "^$name:" /etc/shadow || echo "$name:*:19000:0:99999:7:::" >>/etc/shadow
done
if [ -d /etc/sudoers.d ]; then
  echo '%sudo ALL=(ALL:ALL) NOPASSWD: ALL' >/etc/sudoers.d/kestry-session
  chmod 440 /etc/sudoers.d/kestry-session
fi
[ -e /etc/hosts ] || printf '127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n' >/etc/hosts
grep -q '[[:space:]]kestry-guest$' /etc/hosts 2>/dev/null || echo '127.0.1.1 kestry-guest' >>/etc/hosts
grep -qx /usr/bin/weston /var/lib/dpkg/diversions 2>/dev/null ||
  dpkg-divert --quiet --local --no-rename --divert /usr/bin/weston.distrib --add /usr/bin/weston
exec "$@"
