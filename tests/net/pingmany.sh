# shellcheck shell=bash
# Host "pingmany" for the ping measurements: one namespace on the bed's
# switch holding target_count addresses from 10.77.0.<first_host>, all
# answering ICMP (many_host.sh). Needs first_host, target_count and many_mac
# from the sourcing script, lan.env sourced and the bed up.

# shellcheck source-path=SCRIPTDIR source=many_host.sh
source "$(dirname "${BASH_SOURCE[0]}")/many_host.sh"

remove_many() { remove_many_host pingmany; }
add_many() { add_many_host pingmany "$many_mac" <(many_host_addresses "$first_host" "$target_count"); }
