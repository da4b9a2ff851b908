# The SNMP agent on host "snmp" (see snmp.env). Its configuration lives in
# the run's state directory and it listens on the bed address only.
#
# Tests stop and start the agent through $state/snmp-agent (written here):
#   snmp-agent stop    ends snmpd and waits until its port is free
#   snmp-agent start   starts it again and waits until it answers
# The script carries this run's names, so it works from any namespace.

snmp_agent_conf() {
    cat <<CONF
agentAddress udp:$QV_SNMP_IP:161
rocommunity $QV_SNMP_COMMUNITY $QV_LAN_SUBNET
sysName $QV_SNMP_SYSNAME
sysDescr $QV_SNMP_SYSDESCR
sysLocation quorvel test bed
sysContact nobody
sysServices 72
CONF
}

# The control script; every name in it is fixed now, for this run.
snmp_agent_control() {
    cat <<SCRIPT
#!/usr/bin/env bash
set -euo pipefail
ns=$(ns snmp)
state=$state
limit_s=$ready_timeout_s
bound() { ip netns exec "\$ns" ss -Hlun "sport = :161" | grep -q .; }
wait_for() {  # wait_for yes|no: until the port is bound or free
    local deadline=\$((SECONDS + limit_s))
    while :; do
        if bound; then [ "\$1" = yes ] && return 0; else [ "\$1" = no ] && return 0; fi
        [ "\$SECONDS" -lt "\$deadline" ] || { echo "snmp-agent: timed out" >&2; exit 1; }
        sleep $ready_poll_s
    done
}
case \${1:-} in
    start)
        bound && exit 0
        SNMP_PERSISTENT_DIR="\$state/snmp-persist" SNMPCONFPATH="\$state/snmp-conf" MIBDIRS="\$state/snmp-conf" MIBS="" \\
            ip netns exec "\$ns" timeout $peer_lifetime_s /usr/sbin/snmpd -f -C -c "\$state/snmpd.conf" \\
            -p "\$state/snmpd.pid" -Lf "\$state/snmp-agent.log" -I -smux \\
            >>"\$state/snmp-agent.log" 2>&1 </dev/null &
        wait_for yes
        ;;
    stop)
        [ -s "\$state/snmpd.pid" ] && kill -TERM "\$(cat "\$state/snmpd.pid")" 2>/dev/null || true
        wait_for no
        ;;
    *) echo "usage: snmp-agent start|stop" >&2; exit 2 ;;
esac
SCRIPT
}

bed_up_snmp() {
    attach_to_switch snmp "$QV_SNMP_IP" "$QV_SNMP_MAC"
    link_up snmp eth0
    ip -n "$(ns snmp)" route add default via "$QV_ROUTER_IP"
    printf '%s %s\n' "$QV_SNMP_IP" "$QV_SNMP_NAME" >>"/etc/netns/$(ns scanner)/hosts"

    in_ns snmp nft -f - <<NFT
table inet quorvel_snmp {
    counter $QV_SNMP_SILENT_COUNTER {}
    chain input {
        type filter hook input priority 0; policy accept;
        udp dport $QV_SNMP_SILENT_PORT counter name $QV_SNMP_SILENT_COUNTER drop
    }
}
NFT

    # Empty folders of this run for the agent's and snmpget's net-snmp
    # state and configuration: a first run on a machine behaves as any other.
    mkdir -p "$state/snmp-persist" "$state/snmpget-persist" "$state/snmp-conf"
    snmp_agent_conf >"$state/snmpd.conf"
    snmp_agent_control >"$state/snmp-agent"
    chmod 0755 "$state/snmp-agent"
    "$state/snmp-agent" start
}
