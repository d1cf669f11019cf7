// A TCP relay that holds every byte back by a chosen delay each way, as a
// network between a client and its file server would: it listens on
// 127.0.0.1:LISTEN and joins each client to 127.0.0.1:TARGET. Each direction
// is a delay line: a reader stamps what arrives, a writer sends it on when
// its time has come, so that the bytes in flight never wait on each other.
//
//   relay LISTEN TARGET DELAY_MS
//
// Runs until killed.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Chunk {
  Clock::time_point due;
  std::vector<char> bytes;  // empty: the sender closed
};

struct Line {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<Chunk> chunks;
};

void Pump(int from, int to, Clock::duration delay) {
  auto line = std::make_shared<Line>();
  std::thread writer([line, to] {
    for (;;) {
      Chunk chunk;
      {
        std::unique_lock lock(line->mutex);
        line->ready.wait(lock, [&] { return !line->chunks.empty(); });
        chunk = std::move(line->chunks.front());
        line->chunks.pop_front();
      }
      std::this_thread::sleep_until(chunk.due);
      if (chunk.bytes.empty()) {
        shutdown(to, SHUT_WR);
        return;
      }
      std::size_t sent = 0;
      while (sent < chunk.bytes.size()) {
        const ssize_t n =
            send(to, chunk.bytes.data() + sent, chunk.bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
          return;
        }
        sent += static_cast<std::size_t>(n);
      }
    }
  });
  std::vector<char> buffer(256 * 1024);
  for (;;) {
    const ssize_t n = recv(from, buffer.data(), buffer.size(), 0);
    Chunk chunk{Clock::now() + delay, {}};
    if (n > 0) {
      chunk.bytes.assign(buffer.data(), buffer.data() + n);
    }
    {
      std::lock_guard lock(line->mutex);
      line->chunks.push_back(std::move(chunk));
    }
    line->ready.notify_one();
    if (n <= 0) {
      break;
    }
  }
  writer.join();
}

int Connect(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (fd >= 0) {
      close(fd);
    }
    return -1;
  }
  return fd;
}

void NoDelay(int fd) {
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: relay LISTEN TARGET DELAY_MS\n");
    return 2;
  }
  const int listenPort = std::atoi(argv[1]);
  const int target = std::atoi(argv[2]);
  const auto delay = std::chrono::microseconds(static_cast<long>(std::atof(argv[3]) * 1000));
  const int server = socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(listenPort));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(server, 16) != 0) {
    std::perror("relay: listen");
    return 1;
  }
  for (;;) {
    const int client = accept(server, nullptr, nullptr);
    if (client < 0) {
      continue;
    }
    const int upstream = Connect(target);
    if (upstream < 0) {
      close(client);
      continue;
    }
    NoDelay(client);
    NoDelay(upstream);
    std::thread([client, upstream, delay] {
      std::thread back(Pump, upstream, client, delay);
      Pump(client, upstream, delay);
      back.join();
      close(client);
      close(upstream);
    }).detach();
  }
}
