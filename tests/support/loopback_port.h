// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// What the tests and benchmarks that start a server of their own need of the loopback.

// `count` TCP ports on 127.0.0.1 that nothing listens on now, all different: the kernel's choice
// for sockets bound to port 0, released for the server to take once the last is bound (released
// one by one, the kernel may hand the same port to the next socket that asks).
inline std::vector<int> FreeLoopbackPorts(std::size_t count) {
    std::vector<int> probes;
    std::vector<int> ports;
    for (std::size_t i = 0; i < count; ++i) {
        const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
        probes.push_back(probe);
        ports.push_back(ntohs(address.sin_port));
    }
    for (const int probe : probes) ::close(probe);
    return ports;
}

inline int FreeLoopbackPort() {
    return FreeLoopbackPorts(1).front();
}

// Whether a server accepts connections on `port` of 127.0.0.1.
inline bool LoopbackAccepts(int port) {
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool accepted =
        ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(probe);
    return accepted;
}
