#pragma once
// Propagation of `bq::Result` failures, with GCC's statement expressions. Not for
// coroutines: a macro that expands to `return` cannot stand there.
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "core/error.hpp"

// The value of a successful `expr` (nothing for Result<void>); a failure returns
// it from the enclosing function.
#define BQ_TRY(expr)                                                                \
  ({                                                                                \
    auto _bq_try_result = (expr);                                                   \
    if (!_bq_try_result) return std::unexpected(std::move(_bq_try_result.error())); \
    std::move(_bq_try_result).value();                                              \
  })

// For what cannot fail: aborts with the error's message when it does.
#define BQ_MUST(expr)                                                                    \
  ({                                                                                     \
    auto _bq_must_result = (expr);                                                       \
    if (!_bq_must_result) {                                                              \
      std::fprintf(stderr, "%s:%d: BQ_MUST(%s) failed: %s\n", __FILE__, __LINE__, #expr, \
                   _bq_must_result.error().message.c_str());                             \
      std::abort();                                                                      \
    }                                                                                    \
    std::move(_bq_must_result).value();                                                  \
  })
