#include "FakeNexhold.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace pelicote::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Waits up to `limit` for the child to end; true when it did.
bool reaped_within(pid_t pid, std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

enum class Tie { to_this_process, none };

pid_t start_server(const std::string& config_path, Tie tie) {
    std::string program = fake_program("fake_nexhold");
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid > 0) return pid;
    if (tie == Tie::to_this_process) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlive a crashed test
    } else {
        // Out of the terminal's reach, and holding no pipe of whoever started us open.
        ::setsid();
        int null = ::open("/dev/null", O_RDWR);
        for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
    }
    ::execl(program.c_str(), program.c_str(), config_path.c_str(), nullptr);
    ::_exit(127);
}

// The port the server writes once it listens; the server is killed when it does not come.
int wait_for_port(pid_t pid, const std::string& port_file) {
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(port_file) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!std::filesystem::exists(port_file)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        throw std::runtime_error("fake_nexhold did not start");
    }
    return std::stoi(read_text(port_file));
}

// Writes the configuration with the members every server gets; returns its path.
std::string write_config(nlohmann::json config, const std::string& dir, int lifetime_s) {
    config["port_file"] = dir + "/port";
    config["record"] = dir + "/requests.jsonl";
    config["lifetime_s"] = lifetime_s;
    write_text(dir + "/config.json", config.dump());
    return dir + "/config.json";
}

// Whether `server` still runs: a pid taken over by another program, or a zombie waiting for
// whoever adopted it, has another command line.
bool still_running(const DetachedNexhold& server) {
    std::string cmdline;
    try {
        cmdline = read_text("/proc/" + std::to_string(server.pid) + "/cmdline");
    } catch (const std::exception&) {
        return false;
    }
    return cmdline.find(server.config_path) != std::string::npos;
}

bool gone_within(const DetachedNexhold& server, std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    while (still_running(server) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return !still_running(server);
}

}  // namespace

FakeNexhold::FakeNexhold(nlohmann::json config) {
    // Tied to this process, which stops it; the lifetime only bounds a server left by accident,
    // and must outlast the longest benchmark run.
    const std::string config_path = write_config(std::move(config), dir_.path(), 3600);
    pid_ = start_server(config_path, Tie::to_this_process);
    port_ = wait_for_port(pid_, dir_.file("port"));
}

FakeNexhold::~FakeNexhold() {
    ::kill(pid_, SIGTERM);
    if (!reaped_within(pid_, std::chrono::seconds(5))) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

std::string FakeNexhold::address() const {
    return "127.0.0.1:" + std::to_string(port_);
}

std::string FakeNexhold::base_url() const {
    return "http://" + address() + "/webconsole/api/";
}

DetachedNexhold start_detached_nexhold(nlohmann::json config, const std::string& dir,
                                       int lifetime_s) {
    std::filesystem::create_directories(dir);
    std::filesystem::remove(dir + "/port");
    DetachedNexhold server;
    server.config_path = write_config(std::move(config), dir, lifetime_s);
    server.pid = start_server(server.config_path, Tie::none);
    server.port = wait_for_port(server.pid, dir + "/port");
    return server;
}

void stop_detached_nexhold(const DetachedNexhold& server) {
    if (!still_running(server)) return;
    ::kill(server.pid, SIGTERM);
    if (gone_within(server, std::chrono::seconds(5))) return;
    ::kill(server.pid, SIGKILL);
    if (!gone_within(server, std::chrono::seconds(5)))
        throw std::runtime_error("fake_nexhold " + std::to_string(server.pid) + " did not stop");
}

std::vector<nlohmann::json> FakeNexhold::requests() const {
    std::vector<nlohmann::json> out;
    if (!std::filesystem::exists(dir_.file("requests.jsonl"))) return out;
    std::istringstream lines(read_text(dir_.file("requests.jsonl")));
    for (std::string line; std::getline(lines, line);) out.push_back(nlohmann::json::parse(line));
    return out;
}

SilentListener::SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw std::runtime_error("SilentListener: cannot listen");
    port_ = ntohs(address.sin_port);
}

SilentListener::~SilentListener() {
    ::close(fd_);
}

std::string SilentListener::address() const {
    return "127.0.0.1:" + std::to_string(port_);
}

std::string SilentListener::base_url() const {
    return "http://" + address() + "/webconsole/api/";
}

}  // namespace pelicote::testing
