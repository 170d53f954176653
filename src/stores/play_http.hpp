#pragma once
// The pieces of a Google request that read their answer themselves: the
// exchange awaited from a UI task, the JSON reading of a body whatever its
// status, and the status as people read it.
#include <string>

#include "core/error.hpp"
#include "core/json.hpp"
#include "net/http.hpp"
#include "ui/task.hpp"

namespace bq::stores {

// Sends on the blocking pool and resumes on the UI thread.
ui::Task<Result<net::HttpResponse>> send_http(net::HttpRequest request);

// "Bearer {}" as the Authorization header of a Google Play request.
net::HeaderList bearer_header(const std::string& access_token);

// The whole body as one JSON value; an empty or non-JSON body fails with
// "error decoding response body: {}".
[[nodiscard]] Result<json::Value> decode_json_body(const net::HttpResponse& response);

// A JSON value on one line, for messages; text that is not UTF-8 is replaced.
std::string compact_json(const json::Value& value);

// "404 Not Found"; a code without a standard phrase "599 <unknown status code>".
std::string http_status_text(long status);

}  // namespace bq::stores
