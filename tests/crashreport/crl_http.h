// A one-thread HTTP listener on 127.0.0.1 that keeps every request it gets
// (head and body) and answers 200.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Accepts one connection at a time on a background thread. A request is stored only after the
// reply is sent and the client is closed, and requests() returns a copy taken under the mutex.
class HttpListener {
public:
    HttpListener()
    {
        // Port 0 in the zeroed address lets the system pick a free loopback port, which
        // getsockname reads back. On any failure m_port stays 0 and no thread starts.
        m_socket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(m_socket, 4) != 0 ||
            getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    ~HttpListener()
    {
        // Serve polls with a 50 ms timeout, so it sees m_stop within about that time, and the
        // socket is closed only after the thread has joined.
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        close(m_socket);
    }
    unsigned port() const { return m_port; }
    std::vector<std::string> requests()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }

private:
    void Serve()
    {
        while (!m_stop) {
            pollfd ready = {m_socket, POLLIN, 0};
            if (poll(&ready, 1, 50) <= 0)
                continue;
            const int client = accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            std::string request = Read(client);
            static const char kReply[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            send(client, kReply, sizeof kReply - 1, MSG_NOSIGNAL);
            close(client);
            std::lock_guard<std::mutex> lock(m_mutex);
            m_requests.push_back(std::move(request));
        }
    }
    // The head, then as many body bytes as Content-Length says.
    static std::string Read(int client)
    {
        std::string data;
        size_t need = std::string::npos;
        char buffer[65536];
        // need stays npos until the blank line ends the head. For example, a head ending at offset
        // 100 with Content-Length 50 gives need 100 + 4 + 50 = 154, and without the field the body
        // is taken as empty. Five seconds of silence or a closed peer end the read early.
        while (data.size() < need) {
            pollfd ready = {client, POLLIN, 0};
            if (poll(&ready, 1, 5000) <= 0)
                break;
            const ssize_t n = recv(client, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            data.append(buffer, size_t(n));
            const size_t head = data.find("\r\n\r\n");
            if (need == std::string::npos && head != std::string::npos) {
                const size_t field = data.find("Content-Length: ");
                need = head + 4 + (field < head ? std::strtoul(data.c_str() + field + 16, nullptr, 10) : 0);
            }
        }
        return data;
    }

    int m_socket = -1;
    unsigned m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<std::string> m_requests;
};
