// The URL type: parsing any text, and every operation on what parses, keeps
// the parts and the text in agreement.
#include "core/url.h"
#include "fuzz_input.h"

namespace {

using parlune::Url;

void checkAgrees(const Url& u) {
  const std::optional<Url> again = Url::parse(u.string());
  PARLUNE_FUZZ_CHECK(again.has_value());
  PARLUNE_FUZZ_CHECK(again->scheme() == u.scheme());
  PARLUNE_FUZZ_CHECK(again->host() == u.host());
  PARLUNE_FUZZ_CHECK(again->port() == u.port());
  PARLUNE_FUZZ_CHECK(again->user() == u.user());
  PARLUNE_FUZZ_CHECK(again->password() == u.password());
  PARLUNE_FUZZ_CHECK(again->path() == u.path());
  PARLUNE_FUZZ_CHECK(again->query() == u.query());
  PARLUNE_FUZZ_CHECK(again->fragment() == u.fragment());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input = parlune::fuzz::text(data, size);
  // The first line is a URL; the rest is a component or reference for the operations.
  const auto newline = input.find('\n');
  const std::string first = input.substr(0, newline);
  const std::string rest = newline == std::string::npos ? std::string() : input.substr(newline + 1);
  const std::optional<Url> u = Url::parse(first);
  if (!u) return 0;
  checkAgrees(*u);
  checkAgrees(u->appendingPathComponent(rest));
  checkAgrees(u->withFragment(rest));
  checkAgrees(u->withQuery(rest));
  checkAgrees(u->withPath(rest));
  if (const std::optional<Url> resolved = u->resolving(rest)) checkAgrees(*resolved);
  if (const std::optional<Url> built = Url::build(u->scheme(), u->host(), u->port(), rest)) checkAgrees(*built);
  (void)parlune::percentEncodeQueryValue(rest);
  return 0;
}
