// vlan-tagger IFNAME VID [OUTER]: makes IFNAME a trunk port of one VLAN without the kernel's 802.1Q
// support. Every frame IFNAME sends gets the 802.1Q tag VID (and outside it the 802.1ad tag OUTER,
// Q-in-Q, when given), and every frame it receives loses its tags again, by two small BPF programs on the
// interface's egress and ingress hooks (tcx). Frames captured on IFNAME therefore carry the tag in both
// directions, as on a VLAN sub-interface's parent. Prints "ready" once both are attached and keeps them until
// its standard input closes or it is ended. Tests only; needs root (CAP_BPF, CAP_NET_ADMIN) and a kernel with
// tcx (6.6 and later).
#include <linux/bpf.h>
#include <net/if.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Spelt out: older kernel headers do not have the tcx hooks yet.
constexpr unsigned kTcxIngress = 46;
constexpr unsigned kTcxEgress = 47;
constexpr int kSkbVlanPush = 18;
constexpr int kSkbVlanPop = 19;

long bpf(int command, bpf_attr &attr) {
    return syscall(__NR_bpf, command, &attr, sizeof attr);
}

bpf_insn instruction(__u8 code, __u8 dst, __u8 src, __s16 off, __s32 imm) {
    bpf_insn insn{};
    insn.code = code;
    insn.dst_reg = dst;
    insn.src_reg = src;
    insn.off = off;
    insn.imm = imm;
    return insn;
}

int load(const bpf_insn *program, unsigned count) {
    static char log[4096];
    bpf_attr attr{};
    attr.prog_type = BPF_PROG_TYPE_SCHED_CLS;
    attr.insns = reinterpret_cast<__u64>(program);
    attr.insn_cnt = count;
    attr.license = reinterpret_cast<__u64>("GPL");
    attr.log_buf = reinterpret_cast<__u64>(log);
    attr.log_size = sizeof log;
    attr.log_level = 1;
    const long fd = bpf(BPF_PROG_LOAD, attr);
    if (fd < 0)
        std::fprintf(stderr, "vlan-tagger: loading a program failed: %s\n%s\n", std::strerror(errno), log);
    return int(fd);
}

int attach(int program, unsigned ifindex, unsigned hook) {
    bpf_attr attr{};
    attr.link_create.prog_fd = __u32(program);
    attr.link_create.target_ifindex = ifindex;
    attr.link_create.attach_type = hook;
    const long fd = bpf(BPF_LINK_CREATE, attr);
    if (fd < 0)
        std::fprintf(stderr, "vlan-tagger: attaching failed: %s\n", std::strerror(errno));
    return int(fd);
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3 && argc != 4) {
        std::fputs("usage: vlan-tagger IFNAME VID [OUTER]\n", stderr);
        return 2;
    }
    const unsigned ifindex = if_nametoindex(argv[1]);
    const int vid = std::atoi(argv[2]);
    const int outer = argc == 4 ? std::atoi(argv[3]) : 0;
    if (ifindex == 0 || vid < 1 || vid > 4094 || outer < 0 || outer > 4094) {
        std::fputs("vlan-tagger: no such interface, or a VLAN id outside 1-4094\n", stderr);
        return 2;
    }
    constexpr __s32 tpid8021Q = 0x0081;  // htons(0x8100), as the helper takes it
    constexpr __s32 tpid8021AD = 0xA888; // htons(0x88A8)
    constexpr __s32 pass = 0;            // TCX_PASS
    // The tag pushed last is the outer one.
    const bpf_insn push[] = {
        instruction(BPF_ALU64 | BPF_MOV | BPF_X, BPF_REG_6, BPF_REG_1, 0, 0),
        instruction(BPF_ALU64 | BPF_MOV | BPF_K, BPF_REG_2, 0, 0, tpid8021Q),
        instruction(BPF_ALU64 | BPF_MOV | BPF_K, BPF_REG_3, 0, 0, vid),
        instruction(BPF_JMP | BPF_CALL, 0, 0, 0, kSkbVlanPush),
        instruction(BPF_ALU64 | BPF_MOV | BPF_X, BPF_REG_1, BPF_REG_6, 0, 0),
        instruction(BPF_ALU64 | BPF_MOV | BPF_K, BPF_REG_2, 0, 0, tpid8021AD),
        instruction(BPF_ALU64 | BPF_MOV | BPF_K, BPF_REG_3, 0, 0, outer),
        outer > 0 ? instruction(BPF_JMP | BPF_CALL, 0, 0, 0, kSkbVlanPush)
                  : instruction(BPF_ALU64 | BPF_MOV | BPF_K, BPF_REG_0, 0, 0, 0),
        instruction(BPF_ALU64 | BPF_MOV | BPF_K, BPF_REG_0, 0, 0, pass),
        instruction(BPF_JMP | BPF_EXIT, 0, 0, 0, 0),
    };
    const bpf_insn pop[] = {
        instruction(BPF_ALU64 | BPF_MOV | BPF_X, BPF_REG_6, BPF_REG_1, 0, 0),
        instruction(BPF_JMP | BPF_CALL, 0, 0, 0, kSkbVlanPop),
        instruction(BPF_ALU64 | BPF_MOV | BPF_X, BPF_REG_1, BPF_REG_6, 0, 0),
        outer > 0 ? instruction(BPF_JMP | BPF_CALL, 0, 0, 0, kSkbVlanPop)
                  : instruction(BPF_ALU64 | BPF_MOV | BPF_K, BPF_REG_0, 0, 0, 0),
        instruction(BPF_ALU64 | BPF_MOV | BPF_K, BPF_REG_0, 0, 0, pass),
        instruction(BPF_JMP | BPF_EXIT, 0, 0, 0, 0),
    };
    const int pushProgram = load(push, sizeof push / sizeof *push);
    const int popProgram = load(pop, sizeof pop / sizeof *pop);
    if (pushProgram < 0 || popProgram < 0)
        return 1;
    if (attach(pushProgram, ifindex, kTcxEgress) < 0 || attach(popProgram, ifindex, kTcxIngress) < 0)
        return 1;
    std::puts("ready");
    std::fflush(stdout);
    char buffer[64];
    while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    return 0;
}
