/*
 * Hands out the held token and replaces it through make_asc_token once it is stale. A failed
 * signing returns the error and leaves the held token and its age unchanged.
 */
#include "stores/asc_token_keeper.hpp"

#include "stores/asc_auth.hpp"

// GCC 12 takes the coroutine frames' own allocator for a mismatched one here.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace bq::stores {

ui::Task<Result<std::string>> AscTokenKeeper::token() {
  constexpr auto renew_after = std::chrono::minutes(15);
  // The larger figure, not the sum: a wait slept in full is already in the elapsed time.
  auto age = std::max<std::chrono::steady_clock::duration>(std::chrono::steady_clock::now() - made_,
                                                           waited_);
  if (!token_.empty() && age < renew_after) co_return token_;
  auto fresh = co_await make_asc_token(project_);
  if (!fresh) co_return std::unexpected(std::move(fresh.error()));
  token_ = *fresh;
  made_ = std::chrono::steady_clock::now();
  waited_ = {};
  ++signed_;
  co_return token_;
}

}  // namespace bq::stores
