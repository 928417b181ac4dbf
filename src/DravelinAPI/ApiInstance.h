#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "util/DateTime.h"

namespace pelicote {

struct Credentials;

using Headers = std::map<std::string, std::string>;
using Params = std::map<std::string, std::string>;
using FormFields = std::map<std::string, std::string>;
// An answer read as JSON, or as text.
using Answer = std::variant<nlohmann::json, std::string>;

// The client of the Nexhold REST interface. No field changes after construction.
class ApiInstance {
public:
    ApiInstance(std::string URL, std::string authtoken, std::string uname);

    nlohmann::json generic_get(const std::string& endpoint, const Headers& headers,
                               const nlohmann::json& data, const Params& params) const;
    nlohmann::json generic_post_json(const std::string& endpoint, const Headers& headers,
                                     const nlohmann::json& data, const Params& params) const;
    Answer generic_post_url_encoded(const std::string& endpoint, const Headers& headers,
                                    const FormFields& data, const Params& params,
                                    bool json_return = false) const;
    Answer execute_jcommand(const std::string& jcommand,
                            const std::optional<std::string>& input_xml = std::nullopt,
                            bool json_return = false) const;
    void agedata(const std::string& filename) const;
    std::vector<std::string> get_job_ids(const Credentials& credentials,
                                         const std::optional<DateTime>& from_date,
                                         const std::optional<DateTime>& to_date) const;

    // Server checks.
    std::optional<nlohmann::json> get_user_id(const std::string& username) const;
    nlohmann::json get_user_permissions(const nlohmann::json& user_id) const;
    bool authenticate() const;
    bool check_rman_pruning() const;
    nlohmann::json get_client_id() const;
    bool verify_registration_rac(const std::string& instance_name) const;

    const std::string URL;
    const std::string uname;
    const Params params;
    const nlohmann::json data;
    const std::string auth_token;
    const Headers headers;
};

}  // namespace pelicote
