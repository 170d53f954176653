/*
 * Starts a server whose routes all lead to answer(), which identifies the operation, records the
 * call, and then replies with the handler's answer or a default. Handlers, observer and recorded
 * calls are shared between the test and the server's threads under one mutex, and the read methods
 * return copies, so a test may look at them while requests still arrive. The constructor also
 * redirects the Play and token addresses through environment variables, so a PlayMock must be
 * created before the code under test asks for them.
 */
#pragma once
// A loopback Google: the token endpoint and the edits API. Every request is
// recorded and matched against the operations the API description in
// tests/fixtures declares (method, path, and uploadType=media on the media
// upload paths); a request it does not declare is answered 400 and listed in
// undeclared(). Answers come from per-operation handlers ("edits.insert",
// "edits.tracks.list", …, and "token").
#include <fmt/format.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_server.hpp"
#include "support/scoped_env.hpp"

namespace bq::testing {

// The defaults describe a plain success with an empty JSON object, so a handler names only what
// differs, as in MockAnswer{204, ""}.
struct MockAnswer {
  int status = 200;
  std::string body = "{}";
  std::string content_type = "application/json";
  // The head and half the body go out, then the connection closes: the answer
  // is lost on the way.
  bool cut_off = false;
};

struct PlayCall {
  std::string operation;  // "edits.insert", "token", or "" when undeclared
  std::string method;
  std::string path;
  std::map<std::string, std::string> params;  // path parameters by name
  httplib::Request request;
};

class PlayMock {
 public:
  using Handler = std::function<MockAnswer(const PlayCall&)>;

  PlayMock() {
    // Must finish before the server starts, because answer() reads operations_ without taking the
    // mutex.
    load_operations();
    auto dispatch = [this](const httplib::Request& request, httplib::Response& response) {
      answer(request, response);
    };
    // Catching all paths lets an unexpected request reach answer() and be recorded as undeclared,
    // instead of ending in the server's own 404.
    server_.server.Get(".*", dispatch);
    server_.server.Post(".*", dispatch);
    server_.server.Put(".*", dispatch);
    server_.server.Patch(".*", dispatch);
    server_.server.Delete(".*", dispatch);
    server_.start();
    env_.set("BRIGHTQUAY_PLAY_URL", server_.url());
    env_.set("BRIGHTQUAY_GOOGLE_TOKEN_URL", server_.url() + "/token");
    on("token", [](const PlayCall&) {
      return MockAnswer{200, R"({"access_token":"tok-1","expires_in":3599,"token_type":"Bearer"})"};
    });
    on("edits.insert", [](const PlayCall&) {
      return MockAnswer{200, R"({"id":"edit-7","expiryTimeSeconds":"1700000000"})"};
    });
    on("edits.delete", [](const PlayCall&) { return MockAnswer{204, ""}; });
    on("edits.commit", [](const PlayCall&) { return MockAnswer{200, R"({"id":"edit-7"})"}; });
  }

  // Replaces an earlier handler for the same operation, including the defaults set by the
  // constructor. A request that already copied the old handler still finishes with it.
  void on(const std::string& operation, Handler handler) {
    std::lock_guard guard(mutex_);
    handlers_[operation] = std::move(handler);
  }
  // Called with every request as it arrives, before its answer.
  void observe(std::function<void(const PlayCall&)> observer) {
    std::lock_guard guard(mutex_);
    observer_ = std::move(observer);
  }
  std::string url() const { return server_.url(); }
  // Each answer waits this long first, so that a page shows its running state.
  std::atomic<int> delay_ms = 0;

  std::vector<PlayCall> calls() {
    std::lock_guard guard(mutex_);
    return calls_;
  }
  // The operation names in the order they came.
  std::vector<std::string> operations() {
    std::vector<std::string> names;
    for (const auto& call : calls()) names.push_back(call.operation);
    return names;
  }
  std::vector<PlayCall> calls_of(const std::string& operation) {
    std::vector<PlayCall> found;
    for (const auto& call : calls())
      if (call.operation == operation) found.push_back(call);
    return found;
  }
  std::vector<std::string> undeclared() {
    std::vector<std::string> found;
    for (const auto& call : calls())
      if (call.operation.empty()) found.push_back(call.method + " " + call.path);
    return found;
  }

 private:
  // The names in params stand in the order of the capture groups in path; answer() relies on this
  // to pair them.
  struct Operation {
    std::string name;
    std::string method;
    std::regex path;
    std::vector<std::string> params;
    bool media = false;
  };

  // Turns a path template into an anchored pattern. For example,
  // "v3/{packageName}/edits/{editId}:commit" becomes "^/v3/([^/:]+)/edits/([^/:]+):commit$" with
  // params packageName and editId.
  void add_operation(const std::string& name, const std::string& method, std::string path,
                     bool media) {
    Operation op{name, method, {}, {}, media};
    std::string pattern = "^";
    if (!path.starts_with("/")) path = "/" + path;
    static const std::regex param(R"(\{\+?([A-Za-z]+)\})");
    std::size_t at = 0;
    for (auto it = std::sregex_iterator(path.begin(), path.end(), param);
         it != std::sregex_iterator(); ++it) {
      // The literal text between parameters is escaped, so that a dot in the template matches only
      // a dot.
      pattern += std::regex_replace(path.substr(at, it->position() - at),
                                    std::regex(R"([.^$|()\[\]*+?\\])"), R"(\$&)");
      // Excluding the colon keeps "edit-7:commit" from matching as an edit id, which would confuse
      // a commit with a request on the edit itself.
      pattern += "([^/:]+)";
      op.params.push_back((*it)[1]);
      at = it->position() + it->length();
    }
    pattern += std::regex_replace(path.substr(at), std::regex(R"([.^$|()\[\]*+?\\])"), R"(\$&)");
    op.path = std::regex(pattern + "$");
    operations_.push_back(std::move(op));
  }

  // Follows nested resources and builds dotted names on the way: prefix "edits.", resource
  // "images" and method "upload" give "edits.images.upload".
  void walk(const nlohmann::json& resources, const std::string& prefix) {
    for (auto& [name, resource] : resources.items()) {
      if (resource.contains("methods"))
        for (auto& [method_name, method] : resource["methods"].items()) {
          std::string id = prefix + name + "." + method_name;
          add_operation(id, method["httpMethod"], method["path"], false);
          // An upload method is registered twice under one name, since its media path differs from
          // its ordinary one.
          if (method.contains("mediaUpload"))
            add_operation(id, method["httpMethod"],
                          method["mediaUpload"]["protocols"]["simple"]["path"], true);
        }
      if (resource.contains("resources")) walk(resource["resources"], prefix + name + ".");
    }
  }

  void load_operations() {
    std::ifstream in(std::string(BQ_SOURCE_DIR) + "/tests/fixtures/androidpublisher-v3.json");
    // If the file cannot be read there is no JSON to parse, so parse throws and the mock is not
    // constructed.
    auto description = nlohmann::json::parse(in);
    walk(description["resources"], "");
  }

  void answer(const httplib::Request& request, httplib::Response& response) {
    PlayCall call{"", request.method, request.path, {}, request};
    if (request.method == "POST" && request.path == "/token") {
      call.operation = "token";
    } else {
      for (const auto& op : operations_) {
        std::smatch match;
        if (op.method != request.method || !std::regex_match(request.path, match, op.path))
          continue;
        if (op.media && request.get_param_value("uploadType") != "media") continue;
        call.operation = op.name;
        // match[0] is the whole path, so the first parameter is in match[1].
        for (std::size_t i = 0; i < op.params.size(); ++i) call.params[op.params[i]] = match[i + 1];
        break;
      }
    }
    Handler handler;
    std::function<void(const PlayCall&)> observer;
    {
      // The lock covers only recording and copying. Handler and observer run after it is released,
      // so they may call on() or calls() themselves without a deadlock.
      std::lock_guard guard(mutex_);
      calls_.push_back(call);
      if (auto found = handlers_.find(call.operation); found != handlers_.end())
        handler = found->second;
      observer = observer_;
    }
    if (observer) observer(call);
    // An undeclared request gets the 400 whatever handlers are set; a declared one without a
    // handler gets 200 and an empty object.
    MockAnswer reply = call.operation.empty()
                           ? MockAnswer{400, R"({"error":{"message":"undeclared request"}})"}
                       : handler ? handler(call)
                                 : MockAnswer{200, "{}"};
    if (delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms.load()));
    response.status = reply.status;
    if (reply.cut_off) {
      response.set_content_provider(
          reply.body.size() + 1, reply.content_type,
          [body = reply.body](std::size_t, std::size_t, httplib::DataSink& sink) {
            sink.write(body.data(), body.size() / 2);
            return false;
          });
      return;
    }
    if (!reply.body.empty()) response.set_content(reply.body, reply.content_type);
  }

  std::vector<Operation> operations_;
  // Guards handlers_, observer_ and calls_. operations_ needs no lock because it does not change
  // after construction.
  std::mutex mutex_;
  std::map<std::string, Handler> handlers_;
  std::function<void(const PlayCall&)> observer_;
  std::vector<PlayCall> calls_;
  // Stays below the data that its routes reach through this: members are destroyed in reverse
  // order, so the server goes before the handlers and recorded calls.
  LoopbackServer server_;
  EnvOverrides env_;
};

}  // namespace bq::testing
