#pragma once
// Usage pings: batches of queued events sent as base64url JSON in the query
// parameter `b` of a GET to the maker's "/ping".
#include <cstdint>
#include <functional>
#include <string>

#include "telemetry/event_queue.hpp"

namespace bq::telemetry {

// YYYY-MM-DDTHH:MM:SSZ
std::string format_utc_timestamp(std::uint64_t seconds);

// The ping object, compact, keys sorted at every level.
std::string ping_object_text(const Batch& batch, std::uint64_t now);
// "{ping_url}?b=..." ("&" when the address holds a "?" already).
std::string ping_address(const std::string& ping_url, const std::string& object_text);

// Gives true when the server answered 200-299.
using PingSender = std::function<bool(const std::string& address)>;
// One GET with the telemetry user agent and a 2 s limit.
bool send_ping(const std::string& address);

// One pass of sending, blocking: at most 10 batches while the server accepts
// them. Serialised process-wide, so two callers never send the same events.
void send_cycle(const std::string& ping_url, const PingSender& send = send_ping);

}  // namespace bq::telemetry
