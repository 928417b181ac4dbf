// The server checks of ApiInstance: the user's permissions, the pruning setting and the RAC
// instance registration.

#include <fmt/format.h>

#include <algorithm>
#include <pugixml.hpp>
#include <set>

#include "Answers.h"
#include "CaseFold.h"
#include "DravelinAPI/ApiInstance.h"
#include "util/Error.h"

namespace pelicote {

using nlohmann::json;

namespace {

constexpr std::int64_t DELETE_PERMISSION_ID = 34;

std::optional<json> find_user_id(const json& answer, const std::string& username) {
    const json& users = answers::member(answer, "users");
    if (!users.is_array()) throw Error("The Nexhold's \"users\" member is not a list");
    for (const json& user : users) {
        const json& entity = answers::member(user, "userEntity");
        const json& name = answers::member(entity, "userName");
        if (name.is_string() && name.get<std::string>() == username)
            return answers::member(entity, "userId");
    }
    return std::nullopt;
}

// The client id goes into an XML attribute value, so markup characters in it are escaped.
std::string xml_escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string rac_request_xml(const json& client_id) {
    return fmt::format(
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>"
        "<App_GetAssociatedDBInstanceListReq><agent _type_=\"4\" applicationId=\"80\" "
        "clientId=\"{}\"/></App_GetAssociatedDBInstanceListReq>",
        xml_escaped(answers::as_text(client_id, "clientId")));
}

// The parser accepts more than XML allows; the checks it leaves out are made here: exactly one
// root element, no text beside it, and no attribute named twice in an element.
void load_xml(pugi::xml_document& document, const std::string& text) {
    auto result =
        document.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_fragment);
    if (!result)
        throw Error(fmt::format("The Nexhold answer is not well-formed XML: {} at offset {}",
                                result.description(), result.offset));
    size_t roots = 0;
    size_t texts = 0;
    for (pugi::xml_node node : document.children()) {
        roots += node.type() == pugi::node_element;
        texts += node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata;
    }
    if (roots != 1 || texts != 0)
        throw Error(
            "The Nexhold answer is not well-formed XML: it needs one root element and no "
            "text outside it");
}

// Finds whether the document nests elements deeper than allowed. pugixml's traversal keeps its
// own stack, so measuring cannot itself run out of stack.
class DepthCheck : public pugi::xml_tree_walker {
  public:
    bool for_each(pugi::xml_node&) override {
        too_deep = static_cast<size_t>(depth()) >= answers::MAX_DEPTH;
        return !too_deep;
    }
    bool too_deep = false;
};

void check_depth(pugi::xml_document& document) {
    DepthCheck check;
    document.traverse(check);
    if (check.too_deep)
        answers::fail("The Nexhold's answer to ExecuteJCommand is nested too deeply");
}

// The attribute's name is not quoted: it is the answer's text, of any length.
void check_unique_attributes(pugi::xml_node element) {
    std::set<std::string_view> names;
    for (pugi::xml_attribute attribute : element.attributes())
        if (!names.insert(attribute.name()).second)
            throw Error(
                "The Nexhold answer is not well-formed XML: an element holds an attribute twice");
}

// Every element named "racDBInstance" outside any XML namespace, in document order (root
// included). A prefixed name never equals the plain name; a default namespace is tracked from
// the "xmlns" attributes in scope.
std::vector<pugi::xml_node> rac_instances(const pugi::xml_document& document) {
    std::vector<pugi::xml_node> found;
    std::vector<std::pair<pugi::xml_node, std::string_view>> pending;  // element, default ns
    pending.emplace_back(document.document_element(), std::string_view());
    while (!pending.empty()) {
        auto [element, inherited] = pending.back();
        pending.pop_back();
        check_unique_attributes(element);
        pugi::xml_attribute xmlns = element.attribute("xmlns");
        std::string_view ns = xmlns ? std::string_view(xmlns.value()) : inherited;
        if (ns.empty() && std::string_view(element.name()) == "racDBInstance")
            found.push_back(element);
        for (pugi::xml_node child = element.last_child(); child; child = child.previous_sibling())
            if (child.type() == pugi::node_element) pending.emplace_back(child, ns);
    }
    return found;
}

}  // namespace

std::optional<json> ApiInstance::get_user_id(const std::string& username) const {
    Params query = params;
    query["level"] = "10";
    json answer = generic_get("User", headers, data, query);
    std::optional<json> user_id;
    try {
        user_id = find_user_id(answer, username);
    } catch (const std::exception&) {
        throw Error("Unable to get Nexhold user information. Check auth token");
    }
    if (!user_id) answers::logger().error(fmt::format("User {} not found", uname));
    return user_id;
}

json ApiInstance::get_user_permissions(const json& user_id) const {
    std::string endpoint =
        fmt::format("Security/{}/{}/Permissions", "USER_ENTITY",
                    http::encode_path_segment(answers::as_text(user_id, "userId")));
    return answers::member(generic_get(endpoint, headers, data, params), "permissions");
}

bool ApiInstance::authenticate() const {
    std::map<std::string, bool> req_permissions{{"delete", false}};
    // Without a user id there are no permissions to ask for; the test fails.
    std::optional<json> user_id = get_user_id(uname);
    json permissions = user_id ? get_user_permissions(*user_id) : json::array();
    if (!permissions.is_array()) throw Error("The Nexhold's \"permissions\" member is not a list");
    auto all_met = [&] {
        return std::all_of(req_permissions.begin(), req_permissions.end(),
                           [](const auto& entry) { return entry.second; });
    };
    for (const json& entry : permissions) {
        if (answers::is_integer(answers::member(entry, "permissionId"), DELETE_PERMISSION_ID))
            req_permissions["delete"] = true;
        if (all_met()) {
            answers::logger().debug(fmt::format("Required permissions met for user {}", uname));
            return true;
        }
    }
    answers::logger().error(fmt::format("Required permissions not met for user {}", uname));
    return false;
}

bool ApiInstance::check_rman_pruning() const {
    try {
        json answer =
            std::get<json>(execute_jcommand("joperation execute", PRUNING_REQUEST_XML, true));
        const json& list = answers::member(answer, "paramRespList");
        if (!list.is_array() || list.empty())
            throw Error("The Nexhold's \"paramRespList\" member is not a list with an entry");
        return answers::is_integer(answers::member(list[0], "value"), 0);
    } catch (const std::exception& e) {
        answers::logger().exception(e);
        return false;
    }
}

json ApiInstance::get_client_id() const {
    return answers::member(generic_get("Client", headers, data, params), "clientId");
}

bool ApiInstance::verify_registration_rac(const std::string& instance_name) const {
    std::string folded = case_fold(instance_name);
    answers::logger().debug("Retrieving client id");
    json client_id = get_client_id();
    answers::logger().debug("Getting list of RAC databases for node");
    auto text =
        std::get<std::string>(execute_jcommand("joperation execute", rac_request_xml(client_id)));
    pugi::xml_document document;
    load_xml(document, text);
    check_depth(document);
    for (pugi::xml_node instance : rac_instances(document)) {
        pugi::xml_attribute sid = instance.attribute("instanceOracleSID");
        if (!sid)
            throw Error("A racDBInstance element of the Nexhold answer has no instanceOracleSID");
        if (sid.value() == folded) return true;
    }
    return false;
}

}  // namespace pelicote
