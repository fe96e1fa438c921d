# shellcheck shell=bash disable=SC2154  # $sandbox_state is common.sh's
# The guest's network, sourced by boot.sh: user-mode networking through slirp4netns, as rootless
# containers have it. The guest's namespace gets a device, tap0, whose packets slirp4netns turns
# into connections of its own on this machine, so that the guest reaches what a program here
# reaches, and nothing changes in this machine's network (no bridge, no firewall rule, no sysctl).
# But for this machine's loopback: the services that listen there alone are not the guest's to
# reach (--disable-host-loopback). Its name server (guest_dns) asks this machine's.

guest_dns=10.0.2.3

# start_network PID: connects the network namespace of the sandbox's process PID, and returns
# once its device is up. slirp4netns runs as this machine's root, which alone may open this
# machine's /dev/net/tun (0600), and makes the device in the guest's namespace through the guest's
# user namespace; then, before it reads a packet of the guest's, it goes into a mount namespace of
# its own over an empty root, keeps no capability but binding ports, and runs under its own
# seccomp filter. It ends with this script. Its messages go to build/sandbox/slirp4netns.log. Adds
# its process id to pids.
start_network() {
  local ready said
  exec {ready}< <(exec setpriv --pdeathsig TERM -- \
    slirp4netns --configure --mtu=65520 --disable-host-loopback --enable-sandbox --enable-seccomp \
    --userns-path="/proc/$1/ns/user" --netns-type=path --ready-fd=3 "/proc/$1/ns/net" tap0 \
    3>&1 >"$sandbox_state/slirp4netns.log" 2>&1 6>&- 7>&- 9>&-)
  pids+=($!)
  IFS= read -r -t 20 -u "$ready" said || true
  exec {ready}<&-
  [ "${said:-}" = 1 ] ||
    fail "the guest's network did not come up: see ${sandbox_state#"$top/"}/slirp4netns.log (or boot with --no-network)"
}
