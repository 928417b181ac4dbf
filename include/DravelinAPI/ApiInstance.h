#pragma once

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "DravelinAPI/HttpClient.h"
#include "util/DateTime.h"

namespace pelicote {

struct Credentials;

using Headers = std::map<std::string, std::string>;
using Params = std::map<std::string, std::string>;
using FormFields = std::map<std::string, std::string>;
// An answer read as JSON, or as text.
using Answer = std::variant<nlohmann::json, std::string>;

// The client of the Nexhold REST interface. No field changes after construction. Every request
// goes to URL followed directly by an endpoint, is bounded by the time limits of HttpClient and
// never follows a redirect. Transport failures and answers that should be JSON but are not throw
// Error; no message holds the token. An answer read as JSON or XML may be nested at most
// answers::MAX_DEPTH levels deep. Log lines go to the logger "DravelinAPI".
class ApiInstance {
  public:
    // `limits` exists for tests; the program always uses the default limits.
    ApiInstance(std::string URL, std::string authtoken, std::string uname,
                http::Limits limits = {});
    // A client whose requests go through `transport` instead of HTTP.
    ApiInstance(std::string URL, std::string authtoken, std::string uname,
                std::shared_ptr<const http::Transport> transport);

    // The generic exchange: one request with exactly `headers` and `params`, whatever the answer's
    // status. generic_get sends `data` as a JSON body even though the method is GET.
    nlohmann::json generic_get(const std::string& endpoint, const Headers& headers,
                               const nlohmann::json& data, const Params& params) const;
    nlohmann::json generic_post_json(const std::string& endpoint, const Headers& headers,
                                     const nlohmann::json& data, const Params& params) const;
    Answer generic_post_url_encoded(const std::string& endpoint, const Headers& headers,
                                    const FormFields& data, const Params& params,
                                    bool json_return = false) const;
    // Posts the form fields "command" and "inputRequestXML" to "ExecuteJCommand"; an absent or
    // empty `input_xml` sends DEFAULT_REQUEST_XML.
    Answer execute_jcommand(const std::string& jcommand,
                            const std::optional<std::string>& input_xml = std::nullopt,
                            bool json_return = false) const;
    // Sends "joperation agedata -delbyjobid -af '<filename>'" and ignores the answer. Throws Error
    // for a file name holding a quote or a line break, which would change the command.
    void agedata(const std::string& filename) const;
    // The JOBID column of the completed jobs in this host's job history; empty when the Nexhold
    // answers "No jobs to display.". Throws Error for an empty answer, a header without "JOBID"
    // or a row without a field at its position.
    std::vector<std::string> get_job_ids(const Credentials& credentials,
                                         const std::optional<DateTime>& from_date,
                                         const std::optional<DateTime>& to_date) const;

    // Server checks.
    // The "userId" of the first user named exactly `username`; none (after an ERROR line) when
    // there is no such user. An answer of another shape throws Error "Unable to get Nexhold user
    // information. Check auth token".
    std::optional<nlohmann::json> get_user_id(const std::string& username) const;
    // The "permissions" array of the user; throws Error when the answer has none.
    nlohmann::json get_user_permissions(const nlohmann::json& user_id) const;
    // True iff `uname` holds the delete permission: an entry whose "permissionId" is the JSON
    // integer 34. False (with an ERROR line) when it does not or when the user is unknown;
    // throws Error for an entry without "permissionId" reached before the one that grants it.
    bool authenticate() const;
    // True iff the first "paramRespList" entry's "value" is the JSON integer 0. Never throws: a
    // failure is logged and gives false.
    bool check_rman_pruning() const;
    nlohmann::json get_client_id() const;
    // True iff a "racDBInstance" element without namespace, in document order, has an
    // "instanceOracleSID" equal to the case-folded `instance_name`. Throws Error for an answer
    // that is not well-formed XML and for such an element without that attribute before a match.
    bool verify_registration_rac(const std::string& instance_name) const;

    static constexpr const char* DEFAULT_REQUEST_XML =
        "<App_SetControlPanelParametersRequest>   <preventAdminAccessToUserData>true"
        "</preventAdminAccessToUserData> </App_SetControlPanelParametersRequest> ";
    static constexpr const char* PRUNING_REQUEST_XML =
        "<MediaManager_MMConfigsParamReq><paramReqList>DA_CONFIG_DISABLE_RMAN_EXTERNAL_PRUNING"
        "</paramReqList></MediaManager_MMConfigsParamReq>";

    const std::string URL;
    const std::string uname;
    const Params params;
    const nlohmann::json data;
    const std::string auth_token;
    const Headers headers;

  private:
    std::string answer_text(std::string_view method, const std::string& endpoint,
                            const Headers& headers, const Params& params,
                            const std::string& body) const;
    nlohmann::json answer_json(std::string_view method, const std::string& endpoint,
                               const Headers& headers, const Params& params,
                               const std::string& body) const;

    std::shared_ptr<const http::Transport> transport_;
};

}  // namespace pelicote
