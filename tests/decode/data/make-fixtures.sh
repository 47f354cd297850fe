#!/usr/bin/env bash
# Regenerates the real-frame fixtures of the decode tests: SIPp calls over UDP and TCP, pings
# (one of them fragmented) and the ARP that goes with them, between two network namespaces made
# here for the purpose, captured by tcpdump; then what tshark says about each frame.
#
#   sudo tests/decode/data/make-fixtures.sh
#
# Writes sip-udp.pcap, sip-tcp.pcap and a .tshark file beside each. Needs root, iproute2, sipp,
# tcpdump and tshark. Touches nothing outside the two namespaces it creates and removes.
set -euo pipefail
cd "$(dirname "$0")"

ns_a=talvenna-decode-a
ns_b=talvenna-decode-b
addr_a=10.231.47.1
addr_b=10.231.47.2
work=$(mktemp -d)

cleanup() {
    for pid in $(jobs -p); do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    ip netns del "$ns_a" 2>/dev/null || true
    ip netns del "$ns_b" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

ip netns add "$ns_a"
ip netns add "$ns_b"
ip link add veth-tdec-a netns "$ns_a" type veth peer name veth-tdec-b netns "$ns_b"
ip -n "$ns_a" addr add "$addr_a/24" dev veth-tdec-a
ip -n "$ns_b" addr add "$addr_b/24" dev veth-tdec-b
# Fixed hardware addresses make the fixtures the same from run to run.
ip -n "$ns_a" link set veth-tdec-a address 02:54:56:00:00:01
ip -n "$ns_b" link set veth-tdec-b address 02:54:56:00:00:02
for ns in "$ns_a" "$ns_b"; do ip -n "$ns" link set lo up; done
ip -n "$ns_a" link set veth-tdec-a up
ip -n "$ns_b" link set veth-tdec-b up

# capture NAME COMMANDS...: records the traffic of COMMANDS on A's side into NAME.pcap.
capture() {
    local name=$1
    shift
    ip -n "$ns_a" neigh flush dev veth-tdec-a
    ip -n "$ns_b" neigh flush dev veth-tdec-b
    ip netns exec "$ns_a" tcpdump -i veth-tdec-a -U -s 0 -w "$work/$name.pcap" 2>"$work/$name.tcpdump" &
    local dump=$!
    # tcpdump says so on stderr once it listens.
    for _ in $(seq 50); do grep -q listening "$work/$name.tcpdump" && break; sleep 0.1; done
    "$@"
    sleep 0.5
    kill -INT "$dump"
    wait "$dump" || true
    cp "$work/$name.pcap" "$name.pcap"
    tshark -r "$name.pcap" -o ip.defragment:FALSE -o tcp.desegment_tcp_streams:FALSE \
        -T fields -E header=y -E separator=/t -E occurrence=f \
        -e frame.number -e frame.len -e eth.src -e eth.dst -e eth.type \
        -e ip.version -e ip.hdr_len -e ip.dsfield -e ip.len -e ip.id -e ip.flags -e ip.frag_offset \
        -e ip.ttl -e ip.proto -e ip.checksum -e ip.src -e ip.dst \
        -e tcp.srcport -e tcp.dstport -e tcp.seq_raw -e tcp.ack_raw -e tcp.hdr_len -e tcp.flags \
        -e tcp.window_size_value -e tcp.checksum -e tcp.urgent_pointer -e tcp.payload \
        -e udp.srcport -e udp.dstport -e udp.length -e udp.checksum -e udp.payload \
        -e icmp.type -e icmp.code -e icmp.checksum \
        >"$name.tshark"
}

sip_calls() {
    local transport=$1
    ip netns exec "$ns_b" sipp -sn uas -t "$transport" -i "$addr_b" -p 5060 -m 1 -nostdin \
        -timeout 15s >"$work/uas-$transport.out" 2>&1 &
    local uas=$!
    sleep 0.5
    ip netns exec "$ns_a" sipp -sn uac -t "$transport" -i "$addr_a" -p 5061 -s 100 -m 1 -d 100 \
        -nostdin -timeout 10s -timeout_error "$addr_b:5060" >"$work/uac-$transport.out" 2>&1
    wait "$uas" || true
    sleep 0.5
}

udp_traffic() {
    sip_calls u1
    ip netns exec "$ns_a" ping -c 1 -W 1 "$addr_b" >/dev/null
    # Larger than the link: two fragments, the second one without an ICMP header of its own.
    ip netns exec "$ns_a" ping -c 1 -W 1 -s 1600 "$addr_b" >/dev/null
    # Nobody listens on 5070: B answers with an ICMP port-unreachable.
    printf 'OPTIONS sip:nobody@%s SIP/2.0\r\n\r\n' "$addr_b" |
        ip netns exec "$ns_a" timeout 2 bash -c "cat >/dev/udp/$addr_b/5070" || true
}

tcp_traffic() {
    sip_calls t1
}

capture sip-udp udp_traffic
capture sip-tcp tcp_traffic
ls -l sip-udp.pcap sip-tcp.pcap
