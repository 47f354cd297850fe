#!/usr/bin/env bash
# Regenerates the real-frame fixtures of the decode tests: SIPp calls over UDP and TCP, pings
# (one of them fragmented) and the ARP that goes with them, between two network namespaces made
# here for the purpose, captured by tcpdump; then what tshark says about each frame. The third
# capture is taken below VLAN sub-interfaces, so its frames carry their tags: a SIPp call over
# IPv6 on VLAN 77, SIP messages too long for the link (fragmented, over IPv4 and IPv6), and a
# message on a VLAN stacked inside an 802.1ad one (Q-in-Q).
#
#   sudo tests/decode/data/make-fixtures.sh [NAME...]
#
# Writes NAME.pcap and NAME.tshark for sip-udp, sip-tcp and sip-tagged (all of them unless named),
# and for sip-tagged also sip-tagged.reassembled, tshark's view with fragments put together. Needs
# root, iproute2, sipp, tcpdump and tshark. Touches nothing outside the two namespaces it creates
# and removes.
set -euo pipefail
cd "$(dirname "$0")"

ns_a=talvenna-i13-deca
ns_b=talvenna-i13-decb
wanted=("$@")
addr_a=10.231.47.1
addr_b=10.231.47.2
work=$(mktemp -d)

cleanup() {
    untag 2>/dev/null || true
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
ip -n "$ns_a" addr add fd77::1/64 dev veth-tdec-a nodad
ip -n "$ns_b" addr add fd77::2/64 dev veth-tdec-b nodad
# VLAN tags come from the test tagger (tests/common/vlan-tagger.cpp) rather than from VLAN
# sub-interfaces: it needs no 802.1Q support in the kernel, and the frames on the wire are the same.
g++ -O1 -o "$work/vlan-tagger" ../../common/vlan-tagger.cpp
taggers=()
writers=()
# tag VID [OUTER]: from now on both veths carry VLAN VID (inside 802.1ad VLAN OUTER).
tag() {
    untag
    for side in a b; do
        local ns=$ns_a fifo=$work/tagger-$side.in writer
        if [[ $side == b ]]; then ns=$ns_b; fi
        rm -f "$fifo"
        mkfifo "$fifo"
        ip netns exec "$ns" "$work/vlan-tagger" "veth-tdec-$side" "$@" <"$fifo" >"$work/tagger-$side" &
        taggers+=($!)
        # The tagger ends when its input closes: this shell holds the writing end until untag.
        exec {writer}>"$fifo"
        writers+=("$writer")
        for _ in $(seq 50); do grep -q ready "$work/tagger-$side" && break; sleep 0.1; done
    done
}
untag() {
    for writer in "${writers[@]}"; do exec {writer}>&-; done
    for pid in "${taggers[@]}"; do wait "$pid" 2>/dev/null || true; done
    taggers=()
    writers=()
}
# Offloads would hand tcpdump frames longer than the link: these captures show the frames as sent.
for side in a b; do
    ns=$ns_a
    if [[ $side == b ]]; then ns=$ns_b; fi
    ip netns exec "$ns" ethtool -K "veth-tdec-$side" tso off gso off gro off tx off rx off >/dev/null 2>&1 || true
done

# capture NAME COMMANDS...: records the traffic of COMMANDS on A's side into NAME.pcap.
capture() {
    local name=$1
    shift
    if [[ ${#wanted[@]} -gt 0 && ! " ${wanted[*]} " == *" $name "* ]]; then
        return
    fi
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
    if [[ $name == sip-tagged ]]; then
        tshark -r "$name.pcap" -o ip.defragment:FALSE -o ipv6.defragment:FALSE \
            -T fields -E header=y -E separator=/t -E occurrence=a -E aggregator=, \
            -e frame.number -e frame.len -e eth.src -e eth.dst -e eth.type -e vlan.etype -e vlan.id \
            -e ip.src -e ip.dst -e ip.flags.mf -e ip.frag_offset -e ip.proto \
            -e ipv6.src -e ipv6.dst -e ipv6.plen -e ipv6.nxt -e ipv6.fraghdr.offset -e ipv6.fraghdr.more \
            -e udp.srcport -e udp.dstport -e udp.payload -e data.data \
            >"$name.tshark"
        # With fragments put together: the frame that completes a datagram carries all of it.
        tshark -r "$name.pcap" -Y 'udp && (ip.flags.mf == 0 || ipv6) && (ip.frag_offset > 0 || ipv6.fraghdr.offset > 0)' \
            -T fields -E header=y -E separator=/t -E occurrence=f \
            -e frame.number -e udp.srcport -e udp.dstport -e udp.payload \
            >"$name.reassembled"
    fi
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

# A SIP message of `size` bytes from A to B's port 5060 over UDP: longer than the link, it leaves
# in fragments.
long_message() {
    local to=$1 size=$2
    local message
    message=$(printf 'INVITE sip:100@%s SIP/2.0\r\nVia: SIP/2.0/UDP a;branch=z9hG4bK-%s\r\nFrom: "Long Body" <sip:7001@a>;tag=l1\r\nTo: <sip:100@b>\r\nCall-ID: long-%s@a\r\nCSeq: 1 INVITE\r\nContact: <sip:7001@a>\r\nContent-Type: application/sdp\r\n\r\n' "$to" "$size" "$size")
    while ((${#message} < size)); do message+=$'a=fmtp:101 0-16 a long attribute line of the session body\r\n'; done
    printf '%s' "$message" | ip netns exec "$ns_a" timeout 2 bash -c "cat >/dev/udp/$to/5060" || true
}

tagged_traffic() {
    tag 77
    ip netns exec "$ns_b" sipp -sn uas -t u1 -i fd77::2 -p 5062 -m 1 -nostdin -timeout 15s \
        >"$work/uas-tagged.out" 2>&1 &
    local uas=$!
    sleep 0.5
    ip netns exec "$ns_a" sipp -sn uac -t u1 -i fd77::1 -p 5061 -s 100 -m 1 -d 100 -nostdin -timeout 10s \
        -timeout_error "[fd77::2]:5062" >"$work/uac-tagged.out" 2>&1
    wait "$uas" || true
    long_message fd77::2 3000
    long_message "$addr_b" 2600
    tag 200 100
    printf 'OPTIONS sip:100@%s SIP/2.0\r\nCall-ID: qinq@a\r\n\r\n' "$addr_b" |
        ip netns exec "$ns_a" timeout 2 bash -c "cat >/dev/udp/$addr_b/5060" || true
    sleep 0.5
    untag
}

capture sip-udp udp_traffic
capture sip-tcp tcp_traffic
capture sip-tagged tagged_traffic
ls -l ./*.pcap
