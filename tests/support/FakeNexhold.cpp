#include "FakeNexhold.h"

#include <signal.h>
#include <sys/prctl.h>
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

}  // namespace

FakeNexhold::FakeNexhold(nlohmann::json config) {
    const std::string port_file = dir_.file("port");
    config["port_file"] = port_file;
    config["record"] = dir_.file("requests.jsonl");
    config["lifetime_s"] = 120;
    write_text(dir_.file("config.json"), config.dump());
    std::string program = fake_program("fake_nexhold");
    std::string config_path = dir_.file("config.json");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlive a crashed test
        ::execl(program.c_str(), program.c_str(), config_path.c_str(), nullptr);
        ::_exit(127);
    }
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(port_file) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!std::filesystem::exists(port_file)) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        throw std::runtime_error("fake_nexhold did not start");
    }
    port_ = std::stoi(read_text(port_file));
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

std::vector<nlohmann::json> FakeNexhold::requests() const {
    std::vector<nlohmann::json> out;
    if (!std::filesystem::exists(dir_.file("requests.jsonl"))) return out;
    std::istringstream lines(read_text(dir_.file("requests.jsonl")));
    for (std::string line; std::getline(lines, line);) out.push_back(nlohmann::json::parse(line));
    return out;
}

}  // namespace pelicote::testing
