#include "DravelinAPI/ApiInstance.h"

#include <fmt/format.h>

#include <iostream>

#include "Answers.h"
#include "DBCredentials/Credentials.h"
#include "util/Error.h"

namespace pelicote {

using nlohmann::json;

namespace {

Headers default_headers(const std::string& token) {
    return {
        {"accept", "application/json"}, {"content-type", "application/json"}, {"authtoken", token}};
}

std::string json_body(const json& data) {
    try {
        return data.dump();
    } catch (const json::exception& e) {
        throw Error(fmt::format("The request body cannot be written as JSON: {}", e.what()));
    }
}

// Lines end at LF, CR or CR LF; a line end at the very end of the text starts no further line.
std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        size_t end = text.find_first_of("\r\n");
        lines.emplace_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        size_t next = end + 1;
        if (text[end] == '\r' && next < text.size() && text[next] == '\n') ++next;
        text.remove_prefix(next);
    }
    return lines;
}

// Fields are separated by runs of two or more blanks; a lone blank or a tab belongs to a field.
std::vector<std::string> split_fields(std::string_view line) {
    std::vector<std::string> fields(1);
    for (size_t i = 0; i < line.size();) {
        size_t run = 0;
        while (i + run < line.size() && line[i + run] == ' ') ++run;
        if (run >= 2) {
            fields.emplace_back();
        } else if (run == 1) {
            fields.back() += ' ';
        } else {
            fields.back() += line[i];
            run = 1;
        }
        i += run;
    }
    return fields;
}

std::vector<std::vector<std::string>> split_table(std::string_view text) {
    try {
        std::vector<std::vector<std::string>> rows;
        for (const auto& line : split_lines(text)) rows.push_back(split_fields(line));
        return rows;
    } catch (const std::exception&) {
        std::cout << "Something went wrong" << std::endl;
        throw;
    }
}

size_t jobid_position(const std::vector<std::string>& header) {
    for (size_t i = 0; i < header.size(); ++i)
        if (header[i] == "JOBID") return i;
    throw Error("The Nexhold job list has no \"JOBID\" column");
}

std::string job_history_command(const Credentials& credentials,
                                const std::optional<DateTime>& from_date,
                                const std::optional<DateTime>& to_date) {
    static constexpr const char* date_format = "%m/%d/%Y %H:%M:%S";
    std::string command = fmt::format("jlist jobhistory -c {} -a {} -js Completed -{}",
                                      credentials.localhost, credentials.agent, "dispJobTimeUnix");
    if (from_date) command += " -st " + format_date_time(*from_date, date_format);
    if (to_date) command += " -et " + format_date_time(*to_date, date_format);
    return command;
}

// The endpoint as messages name it. A user id from an answer stands inside the permissions
// endpoint, so a long one is cut.
std::string endpoint_label(std::string_view endpoint) {
    constexpr size_t limit = 80;
    if (endpoint.size() <= limit) return std::string(endpoint);
    return std::string(endpoint.substr(0, limit)) + "...";
}

}  // namespace

ApiInstance::ApiInstance(std::string URL_, std::string authtoken, std::string uname_,
                         http::Limits limits)
    : ApiInstance(std::move(URL_), std::move(authtoken), std::move(uname_),
                  std::make_shared<http::HttpClient>(limits)) {}

ApiInstance::ApiInstance(std::string URL_, std::string authtoken, std::string uname_,
                         std::shared_ptr<const http::Transport> transport)
    : URL(std::move(URL_)),
      uname(std::move(uname_)),
      params(),
      data(json::object()),
      auth_token(std::move(authtoken)),
      headers(default_headers(auth_token)),
      transport_(std::move(transport)) {}

std::string ApiInstance::answer_text(std::string_view method, const std::string& endpoint,
                                     const Headers& request_headers, const Params& query,
                                     const std::string& body) const {
    return transport_->send(method, URL + endpoint, query, request_headers, body);
}

json ApiInstance::answer_json(std::string_view method, const std::string& endpoint,
                              const Headers& request_headers, const Params& query,
                              const std::string& body) const {
    return answers::parse(answer_text(method, endpoint, request_headers, query, body),
                          endpoint_label(endpoint), auth_token);
}

json ApiInstance::generic_get(const std::string& endpoint, const Headers& request_headers,
                              const json& body, const Params& query) const {
    return answer_json("GET", endpoint, request_headers, query, json_body(body));
}

json ApiInstance::generic_post_json(const std::string& endpoint, const Headers& request_headers,
                                    const json& body, const Params& query) const {
    return answer_json("POST", endpoint, request_headers, query, json_body(body));
}

Answer ApiInstance::generic_post_url_encoded(const std::string& endpoint,
                                             const Headers& request_headers,
                                             const FormFields& fields, const Params& query,
                                             bool json_return) const {
    std::string body = http::form_encode(fields);
    if (json_return) return answer_json("POST", endpoint, request_headers, query, body);
    return answer_text("POST", endpoint, request_headers, query, body);
}

Answer ApiInstance::execute_jcommand(const std::string& jcommand,
                                     const std::optional<std::string>& input_xml,
                                     bool json_return) const {
    Headers form_headers = headers;
    form_headers["content-type"] = "application/x-www-form-urlencoded";
    std::string xml = input_xml && !input_xml->empty() ? *input_xml : DEFAULT_REQUEST_XML;
    FormFields fields{{"command", jcommand}, {"inputRequestXML", xml}};
    return generic_post_url_encoded("ExecuteJCommand", form_headers, fields, params, json_return);
}

void ApiInstance::agedata(const std::string& filename) const {
    // The name stands between single quotes in the command; a quote or line break in it would
    // end that quoting and change the command the Nexhold runs.
    if (filename.find_first_of(std::string_view("'\r\n\0", 4)) != std::string::npos)
        throw Error("agedata: the file name holds a quote or a line break");
    execute_jcommand(fmt::format("joperation agedata -delbyjobid -af '{}'", filename));
}

std::vector<std::string> ApiInstance::get_job_ids(const Credentials& credentials,
                                                  const std::optional<DateTime>& from_date,
                                                  const std::optional<DateTime>& to_date) const {
    std::string command = job_history_command(credentials, from_date, to_date);
    auto text = std::get<std::string>(execute_jcommand(command));
    auto rows = split_table(text);
    if (rows.empty()) throw Error("The Nexhold answered the job list with no line");
    if (rows[0][0] == "No jobs to display.") {
        answers::logger().debug("No Dravelin backup jobs found for specified date range");
        return {};
    }
    size_t position = jobid_position(rows[0]);
    std::vector<std::string> job_ids;
    for (size_t row = 2; row < rows.size(); ++row) {
        if (position >= rows[row].size())
            throw Error(fmt::format("Line {} of the Nexhold job list has no JOBID field", row + 1));
        job_ids.push_back(rows[row][position]);
    }
    return job_ids;
}

}  // namespace pelicote
