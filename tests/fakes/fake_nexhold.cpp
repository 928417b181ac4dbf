// fake_nexhold <config.json>: a stand-in for the Nexhold's REST interface, listening on
// 127.0.0.1 only.
//
// Config (a JSON object; every member optional unless marked):
//   "port_file"   (required) path; the bound port number is written there (whole, via rename)
//                 once the server listens.
//   "port"        port to bind; 0 or absent picks a free port.
//   "token"       the expected "authtoken" header value; a request without it, or with
//                 another value, gets 401 and {"errorCode":401,"errorMessage":"Unauthorized"}.
//                 Absent: any token is accepted. httplib drops a field with an empty value,
//                 so a request without the field matches the token "".
//   "record"      path; each request is appended as one JSON line
//                 {"method","path","query","headers","body"} before it is answered. "path" and
//                 "query" are the raw request target split at "?"; "headers" maps lower-case
//                 names to values; "body" is the raw body. Form posts also get "form", the
//                 decoded fields.
//   "lifetime_s"  seconds after which the server ends by itself (default 600); SIGTERM or
//                 SIGINT end it at once.
//   "bodies"      raw answer texts by key (need not be JSON):
//                   "user"        GET  /webconsole/api/User
//                   "permissions" GET  /webconsole/api/Security/USER_ENTITY/<id>/Permissions
//                   "client"      GET  /webconsole/api/Client
//                   "pruning"     POST /webconsole/api/ExecuteJCommand whose inputRequestXML
//                                 holds DA_CONFIG_DISABLE_RMAN_EXTERNAL_PRUNING
//                   "rac"         ... whose inputRequestXML holds
//                   App_GetAssociatedDBInstanceListReq "jcommand"    any other ExecuteJCommand
//                 Defaults describe a site that passes the authorization gate.
//   "status"      HTTP status by the same keys (default 200).
//   "redirect"    a URL; every request is answered 302 with this Location instead.
// Any other request gets 404.

#include <httplib.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "FakeIo.h"

using nlohmann::json;

namespace {

const json DEFAULT_BODIES = {
    {"user", R"({"users":[{"userEntity":{"userName":"admin","userId":1}}]})"},
    {"permissions", R"({"permissions":[{"permissionId":34}]})"},
    {"client", R"({"clientId":2})"},
    {"pruning",
     R"({"paramRespList":[{"param":"DA_CONFIG_DISABLE_RMAN_EXTERNAL_PRUNING","value":0}]})"},
    {"rac", R"(<App_GetAssociatedDBInstanceListResp/>)"},
    {"jcommand", "No jobs to display.\n"},
};

json config;
std::mutex record_mutex;
std::atomic<bool> listening_ended{false};

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string form_decode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
                   hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

json form_fields(const std::string& body) {
    json fields = json::object();
    size_t start = 0;
    while (start <= body.size() && !body.empty()) {
        size_t end = body.find('&', start);
        std::string pair = body.substr(start, end == std::string::npos ? end : end - start);
        size_t eq = pair.find('=');
        fields[form_decode(pair.substr(0, eq))] =
            eq == std::string::npos ? "" : form_decode(pair.substr(eq + 1));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return fields;
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// httplib adds the peer's and its own address as pseudo header fields; they are left out.
json header_object(const httplib::Headers& headers) {
    json out = json::object();
    for (const auto& [name, value] : headers) {
        if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
            name == "LOCAL_PORT")
            continue;
        std::string key = lower(name);
        out[key] = out.contains(key) ? out[key].get<std::string>() + ", " + value : value;
    }
    return out;
}

json record_of(const httplib::Request& req) {
    size_t mark = req.target.find('?');
    json entry = {{"method", req.method},
                  {"path", req.target.substr(0, mark)},
                  {"query", mark == std::string::npos ? "" : req.target.substr(mark + 1)},
                  {"headers", header_object(req.headers)},
                  {"body", req.body}};
    if (lower(req.get_header_value("Content-Type"))
            .starts_with("application/x-www-form-urlencoded"))
        entry["form"] = form_fields(req.body);
    return entry;
}

void record(const httplib::Request& req) {
    if (!config.contains("record")) return;
    std::lock_guard lock(record_mutex);
    std::ofstream out(config["record"].get<std::string>(), std::ios::app | std::ios::binary);
    out << record_of(req).dump(-1, ' ', false, json::error_handler_t::replace) << "\n";
}

// Which configured answer a request gets; empty for none.
std::string answer_key(const httplib::Request& req) {
    const std::string prefix = "/webconsole/api/";
    std::string path = req.target.substr(0, req.target.find('?'));
    if (!path.starts_with(prefix)) return {};
    std::string endpoint = path.substr(prefix.size());
    if (req.method == "GET" && endpoint == "User") return "user";
    if (req.method == "GET" && endpoint == "Client") return "client";
    if (req.method == "GET" && endpoint.starts_with("Security/USER_ENTITY/") &&
        endpoint.ends_with("/Permissions"))
        return "permissions";
    if (req.method != "POST" || endpoint != "ExecuteJCommand") return {};
    std::string xml = form_fields(req.body).value("inputRequestXML", "");
    if (xml.find("DA_CONFIG_DISABLE_RMAN_EXTERNAL_PRUNING") != std::string::npos) return "pruning";
    if (xml.find("App_GetAssociatedDBInstanceListReq") != std::string::npos) return "rac";
    return "jcommand";
}

std::string content_type(const std::string& key) {
    if (key == "rac") return "application/xml";
    if (key == "jcommand") return "text/plain";
    return "application/json";
}

void answer(const httplib::Request& req, httplib::Response& res) {
    record(req);
    if (config.contains("redirect")) {
        res.status = 302;
        res.set_header("Location", config["redirect"].get<std::string>());
        return;
    }
    if (config.contains("token") && req.get_header_value("authtoken") != config["token"]) {
        res.status = 401;
        res.set_content(R"({"errorCode":401,"errorMessage":"Unauthorized"})", "application/json");
        return;
    }
    std::string key = answer_key(req);
    if (key.empty()) {
        res.status = 404;
        res.set_content(R"({"errorCode":404,"errorMessage":"Not found"})", "application/json");
        return;
    }
    json bodies = config.value("bodies", json::object());
    res.status = config.value("status", json::object()).value(key, 200);
    res.set_content(bodies.value(key, DEFAULT_BODIES[key].get<std::string>()), content_type(key));
}

// Waits for SIGTERM or SIGINT (blocked in every thread, so only this wait receives them) or the
// end of the lifetime, then stops the server; again until it has stopped, in case the signal
// came before it started listening.
void stop_on_signal_or_lifetime(httplib::Server& server, const sigset_t& signals) {
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(config.value("lifetime_s", 600));
    timespec tick{0, 200'000'000};
    while (!listening_ended && std::chrono::steady_clock::now() < deadline) {
        if (sigtimedwait(&signals, nullptr, &tick) > 0) break;
    }
    while (!listening_ended) {
        server.stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void write_port_file(int port) {
    std::string path = config["port_file"].get<std::string>();
    fake::write_file(path + ".tmp", std::to_string(port));
    if (std::rename((path + ".tmp").c_str(), path.c_str()) != 0) std::exit(99);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: fake_nexhold <config.json>\n";
        return 2;
    }
    config = json::parse(fake::read_file(argv[1]));
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    httplib::Server server;
    server.Get(".*", answer);
    server.Post(".*", answer);
    int wanted = config.value("port", 0);
    int port = wanted == 0 ? server.bind_to_any_port("127.0.0.1")
                           : (server.bind_to_port("127.0.0.1", wanted) ? wanted : -1);
    if (port <= 0) {
        std::cerr << "fake_nexhold: cannot bind\n";
        return 1;
    }
    std::thread stopper(stop_on_signal_or_lifetime, std::ref(server), std::cref(signals));
    write_port_file(port);
    server.listen_after_bind();
    listening_ended = true;
    stopper.join();
    return 0;
}
