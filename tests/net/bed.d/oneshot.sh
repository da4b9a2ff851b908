# Peers of the one-shot tools on host "oneshot" (see oneshot.env). Their
# configuration is written into the run's state directory; every listener
# binds the bed address only, except the Wake-on-LAN listener, which must
# see the LAN's broadcasts and so binds any address of its namespace.
#
# Files a test reads: $state/oneshot-wol.log, one line per datagram on port
# 9: the sender's address and the payload in hex.

oneshot_blob_bytes=$((16 * 1024 * 1024))   # the download endpoint's body

oneshot_zone() {
    cat <<ZONE
\$TTL 300
@       IN SOA   ns1.$QV_ONESHOT_ZONE. admin.$QV_ONESHOT_ZONE. 2026122701 3600 600 86400 60
@       IN NS    ns1.$QV_ONESHOT_ZONE.
@       IN MX    10 mail.$QV_ONESHOT_ZONE.
@       IN MX    20 backup.$QV_ONESHOT_ZONE.
ns1     IN A     $QV_ONESHOT_IP
www     IN A     $QV_ONESHOT_IP
www     IN AAAA  fd00:77::53
mail    IN A     $QV_ONESHOT_IP
alias   IN CNAME chain.$QV_ONESHOT_ZONE.
chain   IN CNAME www.$QV_ONESHOT_ZONE.
txt     IN TXT   "v=spf1 " "-all"
badtxt  IN TXT   "caf\195\169 " "\255bad"
ZONE
}

oneshot_reverse_zone() {
    cat <<ZONE
\$TTL 300
@       IN SOA   ns1.$QV_ONESHOT_ZONE. admin.$QV_ONESHOT_ZONE. 1 3600 600 86400 60
@       IN NS    ns1.$QV_ONESHOT_ZONE.
${QV_ONESHOT_IP##*.}      IN PTR   www.$QV_ONESHOT_ZONE.
ZONE
}

oneshot_unbound_conf() {
    local reverse
    reverse=$(awk -F. '{print $3"."$2"."$1".in-addr.arpa"}' <<<"$QV_ONESHOT_IP")
    cat <<CONF
server:
    interface: $QV_ONESHOT_IP
    port: 53
    do-ip6: no
    do-daemonize: no
    chroot: ""
    username: ""
    directory: "$state"
    pidfile: "$state/oneshot-unbound.pid"
    use-syslog: no
    logfile: ""
    verbosity: 1
    module-config: "iterator"
    # The same order every time, so two askers see the same answer.
    rrset-roundrobin: no
    access-control: 10.77.0.0/16 allow
    # Both zones lie inside unbound's built-in empty zones ("test." and
    # the private reverse ones); let queries through to the auth-zones.
    local-zone: "$QV_ONESHOT_ZONE." transparent
    local-zone: "$reverse." transparent
remote-control:
    control-enable: no
auth-zone:
    name: "$QV_ONESHOT_ZONE"
    zonefile: "$state/oneshot.zone"
    for-downstream: yes
    for-upstream: no
    fallback-enabled: no
auth-zone:
    name: "$reverse"
    zonefile: "$state/oneshot-reverse.zone"
    for-downstream: yes
    for-upstream: no
    fallback-enabled: no
CONF
}

oneshot_nginx_conf() {
    local n
    cat <<CONF
load_module /usr/lib/nginx/modules/ngx_http_echo_module.so;
daemon off;
user root;
worker_processes 1;
pid $state/oneshot-nginx.pid;
error_log $state/oneshot-nginx-error.log;
events { worker_connections 64; }
http {
    access_log $state/oneshot-nginx-access.log;
    client_body_temp_path $state/oneshot-nginx/body;
    proxy_temp_path $state/oneshot-nginx/proxy;
    fastcgi_temp_path $state/oneshot-nginx/fastcgi;
    uwsgi_temp_path $state/oneshot-nginx/uwsgi;
    scgi_temp_path $state/oneshot-nginx/scgi;
    default_type application/octet-stream;
    server {
        listen $QV_ONESHOT_IP:80;
        listen $QV_ONESHOT_IP:443 ssl;
        ssl_certificate $state/oneshot-cert.pem;
        ssl_certificate_key $state/oneshot-key.pem;
        root $state/oneshot-www;
        client_max_body_size 64m;

        location = /ok { return 200 "hello\n"; }
        location = /missing { return 404; }
        location = /chunked { echo "chunk one"; echo "chunk two"; }
        location = /blob { }
        # PUT stores the body.
        location = /put { dav_methods PUT; }
        # PUT refused, POST read and accepted.
        location = /post-only {
            if (\$request_method = PUT) { return 405; }
            echo_read_request_body;
            echo "taken";
        }
        location = /post-missing {
            if (\$request_method = PUT) { return 405; }
            return 404;
        }
        location = /tiny-limit { client_max_body_size 1k; dav_methods PUT; }
        location = /to-file { return 302 file:///etc/hostname; }
        location = /r0 { return 200 "end of the chain\n"; }
CONF
    for n in 1 2 3 4 5 6 7; do
        echo "        location = /r$n { return 302 /r$((n - 1)); }"
    done
    cat <<CONF
    }
}
CONF
}

oneshot_wol_listener() {
    cat <<'PY'
import socket, sys, time
log, ready, lifetime = sys.argv[1], sys.argv[2], float(sys.argv[3])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("0.0.0.0", 9))
s.settimeout(0.5)
open(ready, "w").write("ready\n")
end = time.monotonic() + lifetime
while time.monotonic() < end:
    try:
        data, sender = s.recvfrom(4096)
    except socket.timeout:
        continue
    with open(log, "a") as out:
        out.write(f"{sender[0]} {data.hex()}\n")
PY
}

bed_up_oneshot() {
    attach_to_switch oneshot "$QV_ONESHOT_IP" "$QV_ONESHOT_MAC"
    ip -n "$(ns oneshot)" addr add "$QV_ONESHOT_SERVFAIL_IP/$QV_LAN_PREFIX" dev eth0
    link_up oneshot eth0
    ip -n "$(ns oneshot)" route add default via "$QV_ROUTER_IP"
    ip -n "$(ns oneshot)" addr add "$QV_ONESHOT_MUTE_RESOLVER_IP/$QV_LAN_PREFIX" dev eth0

    # Questions to the silent port vanish; the counter says how many came.
    # At the mute resolver's address port 53 says nothing either way.
    in_ns oneshot nft -f - <<NFT
table inet quorvel_oneshot {
    counter $QV_ONESHOT_SILENT_COUNTER {}
    chain input {
        type filter hook input priority 0; policy accept;
        udp dport $QV_ONESHOT_SILENT_DNS_PORT counter name $QV_ONESHOT_SILENT_COUNTER drop
        ip daddr $QV_ONESHOT_MUTE_RESOLVER_IP udp dport 53 drop
        ip daddr $QV_ONESHOT_MUTE_RESOLVER_IP tcp dport 53 drop
    }
}
NFT

    oneshot_zone >"$state/oneshot.zone"
    oneshot_reverse_zone >"$state/oneshot-reverse.zone"
    oneshot_unbound_conf >"$state/oneshot-unbound.conf"
    start_peer oneshot unbound timeout "$peer_lifetime_s" /usr/sbin/unbound -d -c "$state/oneshot-unbound.conf"

    mkdir -p "$state/oneshot-www" "$state/oneshot-nginx"
    truncate -s "$oneshot_blob_bytes" "$state/oneshot-www/blob"
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=$QV_ONESHOT_IP" \
        -keyout "$state/oneshot-key.pem" -out "$state/oneshot-cert.pem" >/dev/null 2>&1
    oneshot_nginx_conf >"$state/oneshot-nginx.conf"
    start_peer oneshot nginx timeout "$peer_lifetime_s" /usr/sbin/nginx -c "$state/oneshot-nginx.conf" \
        -p "$state/oneshot-nginx" -e "$state/oneshot-nginx-error.log"

    oneshot_wol_listener >"$state/oneshot-wol.py"
    start_peer oneshot wol "$python" "$state/oneshot-wol.py" "$state/oneshot-wol.log" "$state/oneshot-wol.ready" \
        "$peer_lifetime_s"

    wait_until "unbound" udp_bound oneshot 53
    # Started once unbound holds port 53, which the wait above looks for.
    start_peer oneshot servfail "$python" "$here/peers/dns_servfail.py" "$QV_ONESHOT_SERVFAIL_IP" \
        "$state/oneshot-servfail.ready" "$peer_lifetime_s"
    wait_until "the SERVFAIL name server" test -s "$state/oneshot-servfail.ready"
    wait_until "nginx" oneshot_tcp_bound 80
    wait_until "the Wake-on-LAN listener" test -s "$state/oneshot-wol.ready"
}

oneshot_tcp_bound() { in_ns oneshot ss -Hltn "sport = :$1" | grep -q .; }
