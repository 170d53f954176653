/*
 * Lets a test compare a request with the published API description and get back one readable
 * sentence about the first mismatch. The public check finds the operation, then hands each query
 * value to check_query_value and the parsed body to check_value, which calls itself for nested
 * values. Both follow schema references through resolve. The parsed description is loaded in the
 * constructor and only read afterwards.
 */
#pragma once
// Checks one request against the operations that an OpenAPI description
// declares: the method and path, every query parameter (and the values of
// enumerated lists and bounded integers), and the JSON:API body of requests
// that take one (its data members, type, attributes and relationships).
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace bq::testing {

class OpenApiCheck {
 public:
  // A missing or malformed file makes the parse throw, so an object that exists holds a parsed
  // document.
  explicit OpenApiCheck(const std::string& file) {
    std::ifstream in(file);
    doc_ = nlohmann::json::parse(in);
  }

  // The App Store Connect description of the repository's fixtures, read once.
  static const OpenApiCheck& app_store_connect() {
    // A function-local static is built on the first call, and the language makes that safe when
    // several threads arrive at once.
    static const OpenApiCheck check(std::string(BQ_SOURCE_DIR) +
                                    "/tests/fixtures/app-store-connect-openapi-3.7.0.json");
    return check;
  }

  // Empty when the request is one the description declares, else what is wrong.
  std::string check(const std::string& method, const std::string& path,
                    const std::multimap<std::string, std::string>& query,
                    const std::string& body) const {
    const nlohmann::json* operation = nullptr;
    // The description keys its operations by lower-case method, so "PATCH" is looked up as
    // "patch". The cast to unsigned char is needed because tolower is undefined for negative
    // values.
    std::string lower = method;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& [pattern, item] : doc_["paths"].items()) {
      // A pattern that fits the path but lacks the method is skipped and the search goes on. Keys
      // come in sorted order and "{" sorts after letters and digits, so a literal segment is tried
      // before a placeholder in the same position.
      if (!matches(pattern, path) || !item.contains(lower)) continue;
      operation = &item[lower];
      break;
    }
    if (!operation) return method + " " + path + " is not a declared operation";

    for (const auto& [name, value] : query) {
      const nlohmann::json* parameter = nullptr;
      // A static empty array gives the conditional below two lvalues, so nothing is copied and the
      // parameter pointer stays valid after the loop.
      static const nlohmann::json none = nlohmann::json::array();
      const auto& parameters =
          operation->contains("parameters") ? operation->at("parameters") : none;
      for (const auto& p : parameters)
        if (p.value("in", "") == "query" && p.value("name", "") == name) parameter = &p;
      if (!parameter) return method + " " + path + ": undeclared query parameter " + name;
      auto problem = check_query_value(parameter->at("schema"), value);
      if (!problem.empty()) return method + " " + path + ": " + name + "=" + value + " " + problem;
    }

    // Without a declared body, only an empty one is accepted.
    if (!operation->contains("requestBody")) {
      if (!body.empty()) return method + " " + path + " takes no body";
      return {};
    }
    // Exceptions are turned off, so bad text gives a discarded value instead of a throw. An empty
    // body ends up here too when the operation declares one.
    auto parsed = nlohmann::json::parse(body, nullptr, false);
    if (parsed.is_discarded()) return method + " " + path + ": body is not JSON";
    const auto& schema =
        resolve(operation->at("requestBody").at("content").at("application/json").at("schema"));
    auto problem = check_value(schema, parsed, "body");
    return problem.empty() ? problem : method + " " + path + ": " + problem;
  }

 private:
  // Compares segment by segment, where a "{...}" segment takes any non-empty text:
  // "/v1/builds/{id}" fits "/v1/builds/build-42", both split into four parts with an empty first
  // one. getline yields nothing after a final slash, so a trailing slash makes no difference.
  static bool matches(const std::string& pattern, const std::string& path) {
    auto split = [](const std::string& text) {
      std::vector<std::string> parts;
      std::stringstream stream(text);
      std::string part;
      while (std::getline(stream, part, '/')) parts.push_back(part);
      return parts;
    };
    auto want = split(pattern), got = split(path);
    if (want.size() != got.size()) return false;
    for (std::size_t i = 0; i < want.size(); ++i) {
      if (want[i].starts_with("{") && want[i].ends_with("}")) {
        if (got[i].empty()) return false;
      } else if (want[i] != got[i]) {
        return false;
      }
    }
    return true;
  }

  // Looks up the last part of the reference, so "#/components/schemas/Build" leads to the schema
  // "Build", and repeats until there is no reference left. The result refers into doc_ or is the
  // argument itself, so the argument must outlive it.
  const nlohmann::json& resolve(const nlohmann::json& schema) const {
    if (!schema.contains("$ref")) return schema;
    auto ref = schema["$ref"].get<std::string>();
    return resolve(doc_["components"]["schemas"][ref.substr(ref.rfind('/') + 1)]);
  }

  // Returns only the end of a sentence, since check puts the parameter name and value in front of
  // it.
  std::string check_query_value(const nlohmann::json& raw, const std::string& value) const {
    const auto& schema = resolve(raw);
    auto type = schema.value("type", "");
    if (type == "array") {
      static const nlohmann::json any = nlohmann::json::object();
      const auto& items = resolve(schema.contains("items") ? schema.at("items") : any);
      std::stringstream stream(value);
      std::string item;
      // A list parameter is one comma-separated string: "a,b" is checked as "a" and then "b", and
      // one undeclared item fails the whole value.
      while (std::getline(stream, item, ',')) {
        if (items.contains("enum") &&
            std::find(items["enum"].begin(), items["enum"].end(), item) == items["enum"].end())
          return "has the undeclared value " + item;
      }
      return {};
    }
    if (type == "integer") {
      // Must come before the stoll below, which throws on text without a leading number. Signs and
      // spaces are refused as well. The maximum itself is allowed: with a maximum of 200, "200"
      // passes and "201" does not.
      if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos)
        return "is not an integer";
      if (schema.contains("maximum") && std::stoll(value) > schema["maximum"].get<long long>())
        return "is above the maximum";
    }
    if (schema.contains("enum") &&
        std::find(schema["enum"].begin(), schema["enum"].end(), value) == schema["enum"].end())
      return "is not one of the declared values";
    return {};
  }

  // The where text grows with the depth, as in "body.data.type", so a message points at the member
  // at fault. Array items keep the name of their array, without an index.
  std::string check_value(const nlohmann::json& raw, const nlohmann::json& value,
                          const std::string& where) const {
    const auto& schema = resolve(raw);
    // A choice between schemas is not followed, so whatever value stands there is accepted.
    if (schema.contains("oneOf") || schema.contains("anyOf")) return {};
    auto type = schema.value("type", "");
    if (schema.contains("enum") &&
        std::find(schema["enum"].begin(), schema["enum"].end(), value) == schema["enum"].end())
      return where + " has the undeclared value " + value.dump();
    if (type == "string" && !value.is_string()) return where + " must be a string";
    if (type == "integer" && !value.is_number_integer()) return where + " must be an integer";
    if (type == "number" && !value.is_number()) return where + " must be a number";
    if (type == "boolean" && !value.is_boolean()) return where + " must be a boolean";
    if (type == "array") {
      if (!value.is_array()) return where + " must be an array";
      for (const auto& item : value) {
        static const nlohmann::json any = nlohmann::json::object();
        auto problem =
            check_value(schema.contains("items") ? schema.at("items") : any, item, where);
        if (!problem.empty()) return problem;
      }
    }
    // A schema that lists properties without naming a type is treated as an object too.
    if (type == "object" || schema.contains("properties")) {
      if (!value.is_object()) return where + " must be an object";
      // It has to live through the loop, because the recursive calls work on references into it.
      const auto properties = schema.value("properties", nlohmann::json::object());  // a copy
      for (const auto& [key, member] : value.items()) {
        // An object schema that lists no properties therefore accepts only an empty object.
        if (!properties.contains(key)) return where + " has the undeclared member " + key;
        auto problem = check_value(properties[key], member, where + "." + key);
        if (!problem.empty()) return problem;
      }
      for (const auto& key : schema.value("required", nlohmann::json::array()))
        if (!value.contains(key.get<std::string>()))
          return where + " lacks the required member " + key.get<std::string>();
    }
    return {};
  }

  // Must not change after construction: resolve returns references into it and check keeps
  // pointers into it.
  nlohmann::json doc_;
};

}  // namespace bq::testing
